// Filter bank and PCM output: the inverse MDCT through an N/4-point fixed-point complex FFT, the
// sine and Kaiser-Bessel-derived windows, overlap-add, and 16-bit PCM with saturation. Time values
// carry 8 times the standard's output sample (three fraction bits).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "AacDecoder.h"
#include "AacFixedPoint.h"
#include "AacTables.h"
#include "decoder_api.h"

namespace codecpack::aac {
namespace {

int32_t toQ31(double v) {
    return static_cast<int32_t>(std::clamp<double>(std::llround(v * 2147483648.0), -2147483648.0, 2147483647.0));
}

double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// Rising halves of the windows (the falling half is the rising one reversed), Q31.
void sineWindow(int32_t* w, int32_t n) {
    for (int32_t i = 0; i < n / 2; ++i) w[i] = toQ31(std::sin(M_PI * (i + 0.5) / n));
}

void kbdWindow(int32_t* w, int32_t n, double alpha) {
    const int32_t half = n / 2;
    double kernel[1025];
    double total = 0;
    for (int32_t j = 0; j <= half; ++j) {
        const double r = (j - half / 2.0) / (half / 2.0);
        kernel[j] = besselI0(M_PI * alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
        total += kernel[j];
    }
    double running = 0;
    for (int32_t i = 0; i < half; ++i) {
        running += kernel[i];
        w[i] = toQ31(std::sqrt(running / total));
    }
}

struct FilterBankTables {
    int32_t window[2][2][1024];  // [long, short][sine, KBD]
    int32_t rotCosLong[512], rotSinLong[512], rotCosShort[64], rotSinShort[64];
    int32_t fftCos[256], fftSin[256];
    uint16_t rev512[512], rev64[64];

    FilterBankTables() {
        sineWindow(window[0][0], 2048);
        kbdWindow(window[0][1], 2048, 4.0);
        sineWindow(window[1][0], 256);
        kbdWindow(window[1][1], 256, 6.0);
        for (int32_t k = 0; k < 512; ++k) {
            rotCosLong[k] = toQ31(std::cos(2 * M_PI * (k + 0.125) / 2048));
            rotSinLong[k] = toQ31(std::sin(2 * M_PI * (k + 0.125) / 2048));
        }
        for (int32_t k = 0; k < 64; ++k) {
            rotCosShort[k] = toQ31(std::cos(2 * M_PI * (k + 0.125) / 256));
            rotSinShort[k] = toQ31(std::sin(2 * M_PI * (k + 0.125) / 256));
        }
        for (int32_t k = 0; k < 256; ++k) {
            fftCos[k] = toQ31(std::cos(2 * M_PI * k / 512));
            fftSin[k] = toQ31(std::sin(2 * M_PI * k / 512));
        }
        for (int32_t i = 0; i < 512; ++i) rev512[i] = static_cast<uint16_t>(reverseBits(i, 9));
        for (int32_t i = 0; i < 64; ++i) rev64[i] = static_cast<uint16_t>(reverseBits(i, 6));
    }

    static int32_t reverseBits(int32_t v, int32_t bits) {
        int32_t r = 0;
        for (int32_t b = 0; b < bits; ++b) r |= ((v >> b) & 1) << (bits - 1 - b);
        return r;
    }
};

const FilterBankTables& tables() {
    static const FilterBankTables t;
    return t;
}

// (a * b) >> 31 rounded, in 64 bits.
inline int64_t mul31(int64_t a, int32_t b) { return rshr64(a * b, 31); }

// In-place inverse complex FFT of m = 64 or 512 points (input in bit-reversed order); every radix-2
// stage halves, so the result is the transform divided by m and never grows past its input.
void inverseFft(int32_t* re, int32_t* im, int32_t m) {
    const FilterBankTables& t = tables();
    for (int32_t len = 2; len <= m; len <<= 1) {
        const int32_t half = len / 2;
        const int32_t step = 512 / len;
        for (int32_t i = 0; i < m; i += len) {
            for (int32_t k = 0; k < half; ++k) {
                const int32_t a = i + k;
                const int32_t b = a + half;
                int64_t tr = re[b];
                int64_t ti = im[b];
                if (k != 0) {
                    const int32_t wr = t.fftCos[k * step];
                    const int32_t wi = t.fftSin[k * step];
                    tr = rshr64(static_cast<int64_t>(re[b]) * wr - static_cast<int64_t>(im[b]) * wi, 31);
                    ti = rshr64(static_cast<int64_t>(re[b]) * wi + static_cast<int64_t>(im[b]) * wr, 31);
                }
                const int64_t ar = re[a];
                const int64_t ai = im[a];
                re[a] = static_cast<int32_t>(sar64(ar + tr + 1, 1));
                im[a] = static_cast<int32_t>(sar64(ai + ti + 1, 1));
                re[b] = static_cast<int32_t>(sar64(ar - tr + 1, 1));
                im[b] = static_cast<int32_t>(sar64(ai - ti + 1, 1));
            }
        }
    }
}

int32_t saturate30(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -0x3FFFFFFF, 0x3FFFFFFF)); }

}  // namespace

// Inverse MDCT of n/2 coefficients into n values (n = 2048 or 256): out[i] = scale * sum_k
// in[k] cos(2 pi / n (i + n0)(k + 1/2)) with scale 2^-11 (long) or 2^-8 (short), so that the
// window's half-scale product gives the time scale. `guard` = 4 - headroom when positive.
void aac_imdct(const int32_t* in, int32_t* out, int32_t n, int32_t guard) {
    const FilterBankTables& t = tables();
    const bool isLong = n == 2048;
    const int32_t n2 = n / 2, n4 = n / 4, n8 = n / 8;
    const int32_t* rc = isLong ? t.rotCosLong : t.rotCosShort;
    const int32_t* rs = isLong ? t.rotSinLong : t.rotSinShort;
    const uint16_t* rev = isLong ? t.rev512 : t.rev64;
    int32_t re[512];
    int32_t im[512];
    for (int32_t k = 0; k < n4; ++k) {
        const int64_t a = sar32(in[n2 - 1 - 2 * k], guard);
        const int64_t b = sar32(in[2 * k], guard);
        const int32_t j = rev[k];
        re[j] = static_cast<int32_t>(rshr64(a * rc[k] - b * rs[k], 31));
        im[j] = static_cast<int32_t>(rshr64(a * rs[k] + b * rc[k], 31));
    }
    inverseFft(re, im, n4);
    // Post-rotation, dividing by 4 more; the guard shift comes back with saturation.
    int32_t* half = out + n4;
    auto post = [&](int64_t v) -> int32_t {
        const int64_t r = rshr64(v, 33);
        return guard > 0 ? saturate30(r * (int64_t{1} << guard)) : static_cast<int32_t>(r);
    };
    for (int32_t k = 0; k < n8; ++k) {
        const int32_t m1 = n8 - k - 1;
        const int32_t m2 = n8 + k;
        const int64_t a1 = im[m1], b1 = re[m1];
        const int64_t a2 = im[m2], b2 = re[m2];
        const int32_t r0 = post(b1 * rc[m1] - a1 * rs[m1]);
        const int32_t i1 = post(-(a1 * rc[m1] + b1 * rs[m1]));
        const int32_t r1 = post(b2 * rc[m2] - a2 * rs[m2]);
        const int32_t i0 = post(-(a2 * rc[m2] + b2 * rs[m2]));
        half[2 * m1] = r0;
        half[2 * m1 + 1] = i0;
        half[2 * m2] = r1;
        half[2 * m2 + 1] = i1;
    }
    for (int32_t k = 0; k < n4; ++k) {
        out[k] = -half[n4 - k - 1];
        out[n - k - 1] = half[n4 + k];
    }
}

namespace {

inline int32_t windowed(int32_t v, int32_t w) { return static_cast<int32_t>(sar64(static_cast<int64_t>(v) * w, 32)); }

int32_t headroomOfChannel(const int32_t* x) {
    uint32_t acc = 0;
    for (int32_t i = 0; i < 1024; ++i) acc |= magnitude(x[i]);
    return acc == 0 ? 31 : __builtin_clz(acc) - 1;
}

// The windowed frame (2048 values at half scale) of channel j's coefficients into `frame`.
void windowFrame(const FilterBankTables& t, const AacIcsInfo& ics, int32_t prevShape, const int32_t* x,
                 int32_t guard, int32_t* frame) {
    const int32_t shape = ics.window_shape & 1;
    const int32_t* longPrev = t.window[0][prevShape];
    const int32_t* longCur = t.window[0][shape];
    const int32_t* shortPrev = t.window[1][prevShape];
    const int32_t* shortCur = t.window[1][shape];
    if (ics.window_sequence == kEightShort) {
        int32_t buf[256];
        std::memset(frame, 0, sizeof(int32_t) * 2048);
        for (int32_t w = 0; w < 8; ++w) {
            aac_imdct(x + 128 * w, buf, 256, guard);
            const int32_t* rise = w == 0 ? shortPrev : shortCur;
            int32_t* o = frame + 448 + 128 * w;
            for (int32_t n = 0; n < 128; ++n) o[n] += windowed(buf[n], rise[n]);
            for (int32_t n = 0; n < 128; ++n) o[128 + n] += windowed(buf[128 + n], shortCur[127 - n]);
        }
        return;
    }
    aac_imdct(x, frame, 2048, guard);
    if (ics.window_sequence == kLongStop) {
        for (int32_t n = 0; n < 448; ++n) frame[n] = 0;
        for (int32_t n = 0; n < 128; ++n) frame[448 + n] = windowed(frame[448 + n], shortPrev[n]);
        for (int32_t n = 576; n < 1024; ++n) frame[n] = sar32(frame[n], 1);
    } else {
        for (int32_t n = 0; n < 1024; ++n) frame[n] = windowed(frame[n], longPrev[n]);
    }
    if (ics.window_sequence == kLongStart) {
        for (int32_t n = 1024; n < 1472; ++n) frame[n] = sar32(frame[n], 1);
        for (int32_t n = 0; n < 128; ++n) frame[1472 + n] = windowed(frame[1472 + n], shortCur[127 - n]);
        for (int32_t n = 1600; n < 2048; ++n) frame[n] = 0;
    } else {
        for (int32_t n = 0; n < 1024; ++n) frame[1024 + n] = windowed(frame[1024 + n], longCur[1023 - n]);
    }
}

inline int16_t toPcm(int32_t y) {
    const int64_t v = static_cast<int64_t>(y) + 4;
    if (v >= -(int64_t{1} << 18) && v < (int64_t{1} << 18)) return static_cast<int16_t>(sar64(v, 3));
    return v < 0 ? -32768 : 32767;
}

}  // namespace

int32_t aac_pcm_stride(const AacDecoder* d) {
    if (d->channel_count > 2 && d->channel_mask != 0xFFFF) return 2;
    if (d->channel_mode == 2 && d->channel_count == 1) return 2;
    return std::clamp(d->channel_count, 1, kMaxChannels);
}

int32_t aac_filter_bank(AacDecoder* d, int32_t channels) {
    const FilterBankTables& t = tables();
    const int32_t stride = aac_pcm_stride(d);
    auto* pcm = reinterpret_cast<int16_t*>(d->pcm);
    auto* timeValues = reinterpret_cast<int32_t*>(d->time_block);
    int32_t frame[2048];
    for (int32_t j = 0; j < channels; ++j) {
        d->sbr_time[j] = timeValues + 1024 * j;
        d->sbr_time_ready[j] = 0;
        if (!aac_channel_selected(d, j)) continue;
        const int32_t s = d->state_index[j];
        if (d->overlap[s] == nullptr) {
            d->overlap[s] = static_cast<int32_t*>(aac_aligned_alloc(4128));
            if (d->overlap[s] == nullptr) return ERR_NO_MEMORY;
        }
        const AacIcsInfo& ics = d->ch[j].ics;
        const int32_t* x = d->spectral + 1024 * j;
        const int32_t guard = std::max(0, 4 - headroomOfChannel(x));
        windowFrame(t, ics, d->prev_window_shape[s] & 1, x, guard, frame);
        int32_t* overlap = d->overlap[s];
        int32_t* y = timeValues + 1024 * j;
        for (int32_t n = 0; n < 1024; ++n) {
            y[n] = sat32(static_cast<int64_t>(overlap[n]) + frame[n]);
            overlap[n] = frame[1024 + n];
        }
        int32_t pos = 0;
        if (d->channel_count <= 2) {
            pos = d->channels_so_far + j;
        } else if (d->channel_mask == 0xFFFF) {
            pos = d->slot_of_index[std::clamp(d->channels_so_far + j, 0, kMaxChannels - 1)];
        } else {
            pos = d->selected_count + j;
        }
        pos = std::clamp(pos, 0, 2 * kMaxChannels - 1);
        for (int32_t n = 0; n < 1024; ++n) pcm[pos + n * stride] = toPcm(y[n]);
        d->sbr_time_ready[j] = 1;
        d->prev_window_shape[s] = ics.window_shape & 1;
    }
    return DEC_OK;
}

namespace {

constexpr int32_t kLtpCoefQ14[8] = {9352, 11413, 13320, 14931, 16137, 17496, 19572, 22438};

// The window of the current sequence over the 2048-value estimate, at the same half scale as the
// synthesis side (the window sequence is never EIGHT_SHORT here).
void windowEstimate(const FilterBankTables& t, const AacIcsInfo& ics, int32_t prevShape, int32_t* e) {
    const int32_t shape = ics.window_shape & 1;
    const int32_t* longPrev = t.window[0][prevShape];
    const int32_t* longCur = t.window[0][shape];
    const int32_t* shortPrev = t.window[1][prevShape];
    const int32_t* shortCur = t.window[1][shape];
    if (ics.window_sequence == kLongStop) {
        for (int32_t n = 0; n < 448; ++n) e[n] = 0;
        for (int32_t n = 0; n < 128; ++n) e[448 + n] = windowed(e[448 + n], shortPrev[n]);
        for (int32_t n = 576; n < 1024; ++n) e[n] = sar32(e[n], 1);
    } else {
        for (int32_t n = 0; n < 1024; ++n) e[n] = windowed(e[n], longPrev[n]);
    }
    if (ics.window_sequence == kLongStart) {
        for (int32_t n = 1024; n < 1472; ++n) e[n] = sar32(e[n], 1);
        for (int32_t n = 0; n < 128; ++n) e[1472 + n] = windowed(e[1472 + n], shortCur[127 - n]);
        for (int32_t n = 1600; n < 2048; ++n) e[n] = 0;
    } else {
        for (int32_t n = 0; n < 1024; ++n) e[1024 + n] = windowed(e[1024 + n], longCur[1023 - n]);
    }
}

// Forward MDCT of 2048 windowed values into 1024 coefficients, through the inverse transform:
// the input folds to the middle half, and with the alternating sign D the kernel's transpose is
// D * kernel * D. Output scale: 4 times sum z[n] cos(...) for z in the units of `z`, times 2^-13.
void forwardMdct(int32_t* z, int32_t* out) {
    int32_t u[1024];
    for (int32_t n = 512; n < 1024; ++n) u[n - 512] = sat32(static_cast<int64_t>(z[n]) - z[1023 - n]);
    for (int32_t n = 1024; n < 1536; ++n) u[n - 512] = sat32(static_cast<int64_t>(z[n]) + z[3071 - n]);
    uint32_t acc = 0;
    for (int32_t i = 0; i < 1024; ++i) {
        if (i & 1) u[i] = u[i] == INT32_MIN ? INT32_MAX : -u[i];
        acc |= magnitude(u[i]);
    }
    const int32_t headroom = acc == 0 ? 31 : __builtin_clz(acc) - 1;
    aac_imdct(u, z, 2048, std::max(0, 4 - headroom));
    for (int32_t i = 0; i < 1024; ++i) out[i] = (i & 1) ? -z[512 + i] : z[512 + i];
}

}  // namespace

int32_t aac_long_term_prediction(AacDecoder* d, int32_t channels) {
    if (d->object_type != 4) return DEC_OK;
    const FilterBankTables& t = tables();
    for (int32_t j = 0; j < channels; ++j) {
        if (!aac_channel_selected(d, j)) continue;
        AacChannelInfo& ch = d->ch[j];
        if (ch.ics.window_sequence == kEightShort || !ch.ltp.present) continue;
        const int32_t s = d->state_index[j];
        if (d->ltp_history[s] == nullptr) {
            d->ltp_history[s] = static_cast<int32_t*>(aac_aligned_alloc(16416));
            if (d->ltp_history[s] == nullptr) return ERR_NO_MEMORY;
        }
        const int32_t* h = d->ltp_history[s];
        const int32_t c = kLtpCoefQ14[ch.ltp.coef & 7];
        const int32_t lag = std::min<int32_t>(ch.ltp.lag, 2048);
        int32_t e[2048];
        for (int32_t n = 0; n < 2048; ++n) {
            const int32_t at = 2048 + n - lag;
            e[n] = at < 3072 ? sat32(static_cast<int64_t>(h[at]) * c) : 0;
        }
        windowEstimate(t, ch.ics, d->prev_window_shape[s] & 1, e);
        int32_t est[1024];
        forwardMdct(e, est);
        // e carried the sample times 2^14, the window halves it: the transform holds 4 times the
        // standard's sum; the coefficient unit is 32 times twice that sum, so 16 times more.
        for (int32_t i = 0; i < 1024; ++i) est[i] = sat32(static_cast<int64_t>(est[i]) * 16);
        if (ch.tns.present) aac_tns_window(d, ch, 0, est, true);
        int32_t* x = d->spectral + 1024 * j;
        const uint16_t* edge = kSwbLong[d->rate_index >= 0 && d->rate_index < 12 ? d->rate_index : 4];
        const int32_t bands = std::min<int32_t>(ch.ics.max_sfb, 40);
        for (int32_t sfb = 0; sfb < bands; ++sfb) {
            if (!ch.ltp.long_used[sfb]) continue;
            for (int32_t i = edge[sfb]; i < edge[sfb + 1]; ++i) x[i] = sat32(static_cast<int64_t>(x[i]) + est[i]);
        }
    }
    return DEC_OK;
}

void aac_ltp_update(AacDecoder* d, int32_t channels) {
    const auto* timeValues = reinterpret_cast<const int32_t*>(d->time_block);
    for (int32_t j = 0; j < channels; ++j) {
        if (!aac_channel_selected(d, j)) continue;
        const int32_t s = d->state_index[j];
        if (d->ltp_history[s] == nullptr) {
            // Allocated here too, so the first frame that predicts finds a history.
            d->ltp_history[s] = static_cast<int32_t*>(aac_aligned_alloc(16416));
            if (d->ltp_history[s] == nullptr) continue;
        }
        int32_t* h = d->ltp_history[s];
        std::memmove(h, h + 1024, 1024 * sizeof(int32_t));
        const int32_t* y = timeValues + 1024 * j;
        for (int32_t n = 0; n < 1024; ++n) h[1024 + n] = sar32(y[n], 3);
        const int32_t* overlap = d->overlap[s];
        for (int32_t n = 0; n < 1024; ++n) h[2048 + n] = overlap != nullptr ? sar32(overlap[n], 3) : 0;
    }
}

}  // namespace codecpack::aac
