#include "jobs/filters/pcm_to_cd.h"

#include <ks.h>
#include <ksmedia.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace filters {

namespace {

// Zero crossings of the sinc either side and the Kaiser window's shape: about 90 dB of stop band.
constexpr int kZeroCrossings = 24;
constexpr double kKaiserBeta = 8.6;
// The pass band ends a little below the lower Nyquist frequency, so the transition band fits.
constexpr double kPassBand = 0.92;
constexpr int kTableStepsPerCrossing = 512;
const double kPi = 3.14159265358979323846;

const GUID kSubtypePcm = {WAVE_FORMAT_PCM, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kSubtypeFloat = {WAVE_FORMAT_IEEE_FLOAT, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The layouts a format without a channel mask is taken to have.
uint32_t DefaultMask(unsigned channels)
{
    switch (channels) {
    case 1: return SPEAKER_FRONT_CENTER;
    case 2: return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    case 3: return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER;
    case 4: return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 5:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_BACK_LEFT
               | SPEAKER_BACK_RIGHT;
    case 6: return KSAUDIO_SPEAKER_5POINT1;
    case 7: return KSAUDIO_SPEAKER_5POINT1 | SPEAKER_BACK_CENTER;
    default: return KSAUDIO_SPEAKER_7POINT1_SURROUND;
    }
}

// How much of one speaker goes to the left and to the right output.
void SpeakerWeights(uint32_t speaker, float* left, float* right)
{
    const float side = 0.70710678f;
    const uint32_t leftFront = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_LEFT_OF_CENTER;
    const uint32_t rightFront = SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_RIGHT_OF_CENTER;
    const uint32_t leftOther = SPEAKER_BACK_LEFT | SPEAKER_SIDE_LEFT | SPEAKER_TOP_FRONT_LEFT | SPEAKER_TOP_BACK_LEFT;
    const uint32_t rightOther =
        SPEAKER_BACK_RIGHT | SPEAKER_SIDE_RIGHT | SPEAKER_TOP_FRONT_RIGHT | SPEAKER_TOP_BACK_RIGHT;
    *left = *right = 0;
    if (speaker & leftFront)
        *left = 1;
    else if (speaker & rightFront)
        *right = 1;
    else if (speaker & leftOther)
        *left = side;
    else if (speaker & rightOther)
        *right = side;
    else if (speaker != SPEAKER_LOW_FREQUENCY)
        *left = *right = side;  // centres, and channels the mask does not place
}

double BesselI0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-12)
            break;
    }
    return sum;
}

}  // namespace

bool ReadPcmShape(const WAVEFORMATEX* wf, size_t cb, PcmShape* out)
{
    // The first 16 bytes (PCMWAVEFORMAT) are all a plain PCM format needs.
    if (wf == nullptr || out == nullptr || cb < 16)
        return false;
    PcmShape s;
    if (wf->wFormatTag == WAVE_FORMAT_PCM)
        s.isFloat = false;
    else if (wf->wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
        s.isFloat = true;
    else if (wf->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        if (cb < sizeof(WAVEFORMATEXTENSIBLE) || wf->cbSize < 22)
            return false;
        const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wf);
        if (ext->SubFormat == kSubtypePcm)
            s.isFloat = false;
        else if (ext->SubFormat == kSubtypeFloat)
            s.isFloat = true;
        else
            return false;
        s.channelMask = ext->dwChannelMask;
    } else
        return false;
    s.channels = wf->nChannels;
    s.bits = wf->wBitsPerSample;
    s.rate = wf->nSamplesPerSec;
    s.blockAlign = wf->nBlockAlign;
    if (s.channels < 1 || s.channels > 8)
        return false;
    if (s.isFloat ? s.bits != 32 : (s.bits != 8 && s.bits != 16 && s.bits != 24 && s.bits != 32))
        return false;
    if (s.rate < 1000 || s.rate > 768000)
        return false;
    if (s.blockAlign != s.channels * s.bits / 8)
        return false;
    *out = s;
    return true;
}

void CPcmToCd::Start(const PcmShape& shape)
{
    m_shape = shape;
    m_pass = !shape.isFloat && shape.channels == 2 && shape.bits == 16 && shape.rate == kCdRate;
    m_resample = shape.rate != kCdRate;
    m_carry.clear();
    m_inFrames = 0;
    m_hist.clear();
    m_histBase = 0;
    m_outFrames = 0;

    m_weightL.assign(shape.channels, 0.0f);
    m_weightR.assign(shape.channels, 0.0f);
    if (shape.channels == 1) {
        m_weightL[0] = m_weightR[0] = 1;  // mono is duplicated
    } else {
        // Speakers take the mask's bits from the lowest up; channels past them stay unplaced.
        uint32_t mask = shape.channelMask != 0 ? shape.channelMask : DefaultMask(shape.channels);
        uint32_t bit = 1;
        float sumL = 0, sumR = 0;
        for (unsigned c = 0; c < shape.channels; ++c) {
            while (bit != 0 && (mask & bit) == 0)
                bit <<= 1;
            SpeakerWeights(bit, &m_weightL[c], &m_weightR[c]);
            if (bit != 0)
                bit <<= 1;
            sumL += m_weightL[c];
            sumR += m_weightR[c];
        }
        // A sound common to all channels keeps its level, so the mix never needs to clip.
        for (unsigned c = 0; c < shape.channels; ++c) {
            if (sumL > 0 && sumR > 0) {
                m_weightL[c] /= sumL;
                m_weightR[c] /= sumR;
            } else {
                m_weightL[c] = m_weightR[c] = 1.0f / shape.channels;
            }
        }
    }
    if (m_resample)
        BuildFilter();
}

void CPcmToCd::BuildFilter()
{
    m_cutoff = kPassBand * std::min(1.0, double(kCdRate) / m_shape.rate);
    m_halfWidth = kZeroCrossings / m_cutoff;
    m_span = int(std::ceil(m_halfWidth));
    m_tableStep = kTableStepsPerCrossing * m_cutoff;
    size_t entries = size_t(std::ceil(m_halfWidth * m_tableStep)) + 2;
    m_table.resize(entries);
    const double norm = BesselI0(kKaiserBeta);
    for (size_t i = 0; i < entries; ++i) {
        double t = i / m_tableStep;
        double r = t / m_halfWidth;
        double window = r < 1 ? BesselI0(kKaiserBeta * std::sqrt(1 - r * r)) / norm : 0;
        double x = m_cutoff * t;
        double sinc = x == 0 ? 1 : std::sin(kPi * x) / (kPi * x);
        m_table[i] = float(m_cutoff * sinc * window);
    }
}

float CPcmToCd::Tap(double t) const
{
    double pos = t * m_tableStep;
    size_t i = size_t(pos);
    double f = pos - double(i);
    return float(m_table[i] * (1 - f) + m_table[i + 1] * f);
}

void CPcmToCd::Decode(const uint8_t* frame, float* left, float* right) const
{
    double l = 0, r = 0;
    const unsigned bytes = m_shape.bits / 8;
    for (unsigned c = 0; c < m_shape.channels; ++c) {
        const uint8_t* p = frame + c * bytes;
        double v;
        if (m_shape.isFloat) {
            float f;
            std::memcpy(&f, p, 4);
            v = std::isfinite(f) ? f : 0.0;
        } else if (bytes == 1)
            v = (int(p[0]) - 128) / 128.0;
        else if (bytes == 2)
            v = int16_t(p[0] | (p[1] << 8)) / 32768.0;
        else if (bytes == 3)
            v = (int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24)) >> 8) / 8388608.0;
        else
            v = int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24))
                / 2147483648.0;
        l += m_weightL[c] * v;
        r += m_weightR[c] * v;
    }
    *left = float(l);
    *right = float(r);
}

void CPcmToCd::PutFrame(float left, float right, std::vector<uint8_t>* out) const
{
    for (float v : {left, right}) {
        double s = std::floor(double(v) * 32768.0 + 0.5);
        int16_t q = int16_t(std::max(-32768.0, std::min(32767.0, s)));
        out->push_back(uint8_t(q & 0xFF));
        out->push_back(uint8_t((q >> 8) & 0xFF));
    }
}

void CPcmToCd::Convert(const uint8_t* data, size_t size, std::vector<uint8_t>* out)
{
    const size_t block = m_shape.blockAlign;
    if (block == 0)
        return;
    auto frame = [&](const uint8_t* f) {
        ++m_inFrames;
        if (m_pass) {
            out->insert(out->end(), f, f + block);
            return;
        }
        float l, r;
        Decode(f, &l, &r);
        if (m_resample) {
            m_hist.push_back(l);
            m_hist.push_back(r);
        } else
            PutFrame(l, r, out);
    };
    if (!m_carry.empty()) {
        size_t take = std::min(size, block - m_carry.size());
        m_carry.insert(m_carry.end(), data, data + take);
        data += take;
        size -= take;
        if (m_carry.size() < block)
            return;
        frame(m_carry.data());
        m_carry.clear();
    }
    while (size >= block) {
        frame(data);
        data += block;
        size -= block;
    }
    m_carry.assign(data, data + size);
    if (m_resample)
        Resample(false, out);
}

void CPcmToCd::Finish(std::vector<uint8_t>* out)
{
    m_carry.clear();  // a partial frame at the very end carries no sound
    if (m_resample)
        Resample(true, out);
}

void CPcmToCd::Resample(bool atEnd, std::vector<uint8_t>* out)
{
    const uint64_t rate = m_shape.rate;
    // The output covers the input's duration: ceil(frames in x 44,100 / rate) frames.
    const uint64_t due = (m_inFrames * kCdRate + rate - 1) / rate;
    for (;;) {
        const uint64_t num = m_outFrames * rate;
        const int64_t idx = int64_t(num / kCdRate);
        const double x = double(idx) + double(num % kCdRate) / kCdRate;
        if (atEnd ? m_outFrames >= due : uint64_t(idx + m_span) >= m_inFrames)
            break;
        double l = 0, r = 0;
        for (int64_t k = idx - m_span; k <= idx + m_span + 1; ++k) {
            if (k < int64_t(m_histBase) || uint64_t(k) >= m_inFrames)
                continue;  // before the start or past the end: silence
            double t = std::fabs(x - double(k));
            if (t >= m_halfWidth)
                continue;
            double w = Tap(t);
            size_t at = size_t(uint64_t(k) - m_histBase) * 2;
            l += w * m_hist[at];
            r += w * m_hist[at + 1];
        }
        PutFrame(float(l), float(r), out);
        ++m_outFrames;
    }
    // Frames no future output reaches are dropped, in large steps.
    const int64_t next = int64_t(m_outFrames * rate / kCdRate);
    const int64_t keepFrom = next - m_span - 1;
    if (keepFrom > int64_t(m_histBase) + 65536) {
        size_t drop = size_t(uint64_t(keepFrom) - m_histBase);
        m_hist.erase(m_hist.begin(), m_hist.begin() + ptrdiff_t(drop * 2));
        m_histBase += drop;
    }
}

}  // namespace filters
