// Turns decoded PCM of any common shape into CD audio: 44,100 Hz, 16-bit, stereo.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace filters {

constexpr uint32_t kCdRate = 44100;
constexpr uint32_t kCdFrameBytes = 4;  // two 16-bit channels

struct PcmShape {
    bool isFloat = false;
    uint16_t channels = 0;
    uint16_t bits = 0;        // container bits per sample: 8, 16, 24 or 32
    uint32_t rate = 0;
    uint16_t blockAlign = 0;
    uint32_t channelMask = 0;  // speaker positions; 0 when the format names none
};

// Reads a WAVEFORMATEX (or EXTENSIBLE) block of cb bytes. False for anything but integer PCM of
// 8 (unsigned), 16, 24 or 32 bits or 32-bit float, 1-8 channels, a sane rate and a block
// alignment that matches.
bool ReadPcmShape(const WAVEFORMATEX* wf, size_t cb, PcmShape* out);

// The stream converter: feed it the input bytes in any slicing, take CD frames out.
class CPcmToCd {
public:
    // Starts a new stream of this shape (which ReadPcmShape accepted).
    void Start(const PcmShape& shape);
    // True when the input already is CD audio and passes byte for byte.
    bool PassThrough() const { return m_pass; }
    // Appends the CD bytes the input yields so far.
    void Convert(const uint8_t* data, size_t size, std::vector<uint8_t>* out);
    // Appends what the resampler still holds at the end of the stream.
    void Finish(std::vector<uint8_t>* out);

    uint64_t InputFrames() const { return m_inFrames; }

private:
    void Decode(const uint8_t* frame, float* left, float* right) const;
    // Decodes `count` whole frames into stereo pairs at `to`.
    void DecodeFrames(const uint8_t* data, size_t count, float* to) const;
    static void PutFrame(float left, float right, uint8_t* to);
    void BuildFilter();
    void BuildPhases();
    // Output frames whose input window is complete (or, at the end, all that are due).
    void Resample(bool atEnd, std::vector<uint8_t>* out);
    void ResamplePhased(bool atEnd, std::vector<uint8_t>* out);
    float Tap(double t) const;

    PcmShape m_shape;
    bool m_pass = false;
    bool m_resample = false;
    std::vector<float> m_weightL, m_weightR;  // down-mix, one weight per input channel
    std::vector<uint8_t> m_carry;              // a partial input frame
    uint64_t m_inFrames = 0;

    // Band-limited resampling: a Kaiser-windowed sinc, tabulated over its half width.
    double m_cutoff = 1.0;    // of the input's Nyquist frequency
    double m_halfWidth = 0;   // in input frames
    int m_span = 0;           // input frames either side that a tap can reach
    std::vector<float> m_table;
    double m_tableStep = 0;   // table entries per input frame
    std::vector<float> m_hist;  // stereo input frames from m_histBase on
    uint64_t m_histBase = 0;
    uint64_t m_outFrames = 0;

    // When the two rates have a small common grid (48,000 -> 44,100 is 160 input steps to 147
    // output steps), every output frame falls on one of m_phases offsets between input frames:
    // the taps of each offset are computed once, and the history then starts with m_span + 1
    // frames of silence so that no tap needs a bounds check.
    bool m_phased = false;
    uint32_t m_phases = 0;          // offsets per input frame
    uint32_t m_phaseStep = 0;       // input frames per output frame, in 1/m_phases
    uint32_t m_taps = 0;            // taps per output frame (even)
    std::vector<float> m_coef;      // per offset: each tap twice (left, right), m_taps * 2
};

}  // namespace filters
