#include "jobs/filters/pcm_to_cd.h"

#include <ks.h>
#include <ksmedia.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define ORV_PCM_SSE 1
#endif

namespace filters {

namespace {

// Zero crossings of the sinc either side and the Kaiser window's shape: about 90 dB of stop band.
constexpr int kZeroCrossings = 24;
constexpr double kKaiserBeta = 8.6;
// The pass band ends a little below the lower Nyquist frequency, so the transition band fits.
constexpr double kPassBand = 0.92;
constexpr int kTableStepsPerCrossing = 512;
// Above this many offsets the per-offset taps would outgrow the cache; such rates take the
// interpolated table at every output frame instead.
constexpr uint32_t kMaxPhases = 2048;
// History frames kept before it is compacted.
constexpr size_t kHistSlack = 65536;
// Frames decoded or written per step.
constexpr size_t kChunkFrames = 1024;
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

uint32_t CommonDivisor(uint32_t a, uint32_t b)
{
    while (b != 0) {
        const uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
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
    m_phased = false;
    m_coef.clear();
    if (m_resample) {
        BuildFilter();
        BuildPhases();
    }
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

void CPcmToCd::BuildPhases()
{
    const uint32_t common = CommonDivisor(m_shape.rate, kCdRate);
    const uint32_t phases = kCdRate / common;
    if (phases > kMaxPhases)
        return;
    m_phases = phases;
    m_phaseStep = m_shape.rate / common;
    // Output frame n sits at input position idx + p / phases and reads frames idx - span to
    // idx + span + 1, each weighted by the same tabulated window the general path uses.
    m_taps = uint32_t(2 * m_span + 2);
    m_coef.assign(size_t(phases) * m_taps * 2, 0.0f);
    for (uint32_t p = 0; p < phases; ++p) {
        float* c = &m_coef[size_t(p) * m_taps * 2];
        for (uint32_t j = 0; j < m_taps; ++j) {
            const double t = std::fabs(double(p) / phases + m_span - double(j));
            const float w = t < m_halfWidth ? Tap(t) : 0.0f;
            c[2 * j] = c[2 * j + 1] = w;
        }
    }
    m_phased = true;
    // Silence before the first frame, so that the first outputs read no frame before the history.
    m_hist.assign(size_t(m_span + 1) * 2, 0.0f);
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

void CPcmToCd::DecodeFrames(const uint8_t* data, size_t count, float* to) const
{
    const size_t block = m_shape.blockAlign;
    if (!m_shape.isFloat && m_shape.bits == 16 && m_shape.channels == 2 && m_weightL[0] == 1 && m_weightL[1] == 0
        && m_weightR[0] == 0 && m_weightR[1] == 1) {
        // Plain stereo, the decoders' usual output: each side is its own channel.
        for (size_t i = 0; i < count; ++i, data += 4) {
            to[2 * i] = float(int16_t(data[0] | (data[1] << 8)) / 32768.0);
            to[2 * i + 1] = float(int16_t(data[2] | (data[3] << 8)) / 32768.0);
        }
        return;
    }
    for (size_t i = 0; i < count; ++i, data += block)
        Decode(data, &to[2 * i], &to[2 * i + 1]);
}

void CPcmToCd::PutFrame(float left, float right, uint8_t* to)
{
    for (float v : {left, right}) {
        // Clipped, then rounded half up; floor() by truncation, without branches that noise
        // would make unpredictable.
        const double s = std::max(-32768.0, std::min(32767.0, double(v) * 32768.0 + 0.5));
        int q = int(s);
        q -= double(q) > s ? 1 : 0;
        *to++ = uint8_t(q & 0xFF);
        *to++ = uint8_t((q >> 8) & 0xFF);
    }
}

void CPcmToCd::Convert(const uint8_t* data, size_t size, std::vector<uint8_t>* out)
{
    const size_t block = m_shape.blockAlign;
    if (block == 0)
        return;
    // Whole frames go in runs; a frame split between calls waits in the carry.
    auto frames = [&](const uint8_t* f, size_t count) {
        m_inFrames += count;
        if (m_pass) {
            out->insert(out->end(), f, f + count * block);
            return;
        }
        // Through a small buffer and appended: a vector's resize would clear the room first.
        float pairs[2 * kChunkFrames];
        uint8_t bytes[kCdFrameBytes * kChunkFrames];
        while (count > 0) {
            const size_t n = std::min(count, kChunkFrames);
            DecodeFrames(f, n, pairs);
            if (m_resample)
                m_hist.insert(m_hist.end(), pairs, pairs + 2 * n);
            else {
                for (size_t i = 0; i < n; ++i)
                    PutFrame(pairs[2 * i], pairs[2 * i + 1], &bytes[i * kCdFrameBytes]);
                out->insert(out->end(), bytes, bytes + n * kCdFrameBytes);
            }
            f += n * block;
            count -= n;
        }
    };
    if (!m_carry.empty()) {
        size_t take = std::min(size, block - m_carry.size());
        m_carry.insert(m_carry.end(), data, data + take);
        data += take;
        size -= take;
        if (m_carry.size() < block)
            return;
        frames(m_carry.data(), 1);
        m_carry.clear();
    }
    if (size >= block) {
        const size_t count = size / block;
        frames(data, count);
        data += count * block;
        size -= count * block;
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
    if (m_phased) {
        ResamplePhased(atEnd, out);
        return;
    }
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
        const size_t at = out->size();
        out->resize(at + kCdFrameBytes);
        PutFrame(float(l), float(r), &(*out)[at]);
        ++m_outFrames;
    }
    // Frames no future output reaches are dropped, in large steps.
    const int64_t next = int64_t(m_outFrames * rate / kCdRate);
    const int64_t keepFrom = next - m_span - 1;
    if (keepFrom > int64_t(m_histBase) + int64_t(kHistSlack)) {
        size_t drop = size_t(uint64_t(keepFrom) - m_histBase);
        m_hist.erase(m_hist.begin(), m_hist.begin() + ptrdiff_t(drop * 2));
        m_histBase += drop;
    }
}

void CPcmToCd::ResamplePhased(bool atEnd, std::vector<uint8_t>* out)
{
    // History positions count the leading silence: input frame k is at k + m_span + 1.
    const uint64_t rate = m_shape.rate;
    const uint64_t due = (m_inFrames * kCdRate + rate - 1) / rate;
    if (atEnd) {
        // Silence after the last frame for the taps that reach past it.
        m_hist.resize(m_hist.size() + size_t(m_span + 2) * 2, 0.0f);
    }
    const uint64_t num = m_outFrames * rate;
    uint64_t idx = num / kCdRate;
    uint32_t phase = uint32_t((num % kCdRate) / (kCdRate / m_phases));
    const uint32_t whole = m_phaseStep / m_phases, part = m_phaseStep % m_phases;
    // The last output whose taps (up to idx + span + 1) are all in: idx + span + 1 < frames in.
    uint64_t count = 0;
    if (atEnd)
        count = due > m_outFrames ? due - m_outFrames : 0;
    else if (m_inFrames > uint64_t(m_span) + 1) {
        // Outputs n with floor(n * rate / 44,100) < frames in - span - 1.
        const uint64_t limit = m_inFrames - uint64_t(m_span) - 1;
        const uint64_t end = (limit * kCdRate + rate - 1) / rate;
        count = end > m_outFrames ? end - m_outFrames : 0;
    }
    const uint32_t taps = m_taps;
    uint8_t bytes[kCdFrameBytes * kChunkFrames];
    while (count > 0) {
        const size_t frames = size_t(std::min<uint64_t>(count, kChunkFrames));
        uint8_t* to = bytes;
        for (size_t n = 0; n < frames; ++n, to += kCdFrameBytes) {
            // First tap idx - span sits at history position idx + 1.
            const float* h = &m_hist[size_t(idx + 1 - m_histBase) * 2];
            const float* c = &m_coef[size_t(phase) * taps * 2];
            float l, r;
#ifdef ORV_PCM_SSE
            // Four sums side by side, so that the additions need not wait for each other.
            __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
            uint32_t j = 0;
            for (; j + 8 <= taps; j += 8) {
                a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(h + 2 * j), _mm_loadu_ps(c + 2 * j)));
                a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(h + 2 * j + 4), _mm_loadu_ps(c + 2 * j + 4)));
                a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(h + 2 * j + 8), _mm_loadu_ps(c + 2 * j + 8)));
                a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(h + 2 * j + 12), _mm_loadu_ps(c + 2 * j + 12)));
            }
            for (; j < taps; j += 2)
                a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(h + 2 * j), _mm_loadu_ps(c + 2 * j)));
            a0 = _mm_add_ps(_mm_add_ps(a0, a1), _mm_add_ps(a2, a3));
            float lanes[4];
            _mm_storeu_ps(lanes, a0);
            l = lanes[0] + lanes[2];
            r = lanes[1] + lanes[3];
#else
            float l0 = 0, r0 = 0, l1 = 0, r1 = 0;
            for (uint32_t j = 0; j < taps; j += 2) {
                l0 += c[2 * j] * h[2 * j];
                r0 += c[2 * j + 1] * h[2 * j + 1];
                l1 += c[2 * j + 2] * h[2 * j + 2];
                r1 += c[2 * j + 3] * h[2 * j + 3];
            }
            l = l0 + l1;
            r = r0 + r1;
#endif
            PutFrame(l, r, to);
            idx += whole;
            phase += part;
            if (phase >= m_phases) {
                phase -= m_phases;
                ++idx;
            }
        }
        out->insert(out->end(), bytes, to);
        m_outFrames += frames;
        count -= frames;
    }
    // Frames no future output reaches are dropped, in large steps.
    const uint64_t keepFrom = m_outFrames * rate / kCdRate + 1;  // history position of the next first tap
    if (keepFrom > m_histBase + kHistSlack) {
        const size_t drop = size_t(keepFrom - m_histBase);
        m_hist.erase(m_hist.begin(), m_hist.begin() + ptrdiff_t(drop * 2));
        m_histBase += drop;
    }
}

}  // namespace filters
