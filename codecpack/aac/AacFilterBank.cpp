// The filter bank stage: per channel the inverse MDCT (AacImdct.cpp), the sine and
// Kaiser-Bessel-derived windows, overlap-add and 16-bit PCM with saturation, through the handle's
// kernels. Time values carry 8 times the standard's output sample (three fraction bits).
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "AacDecoder.h"
#include "AacKernels.h"
#include "AacTransform.h"
#include "decoder_api.h"
#include "fixed_point.h"

namespace codecpack::aac {

// One channel's 1024 time values as samples at every stride-th position. The time block and the
// PCM block (the caller's buffer or the staging block) never overlap; saying so lets the common
// strides run four samples per step.
void writePcmPlain(const int32_t* __restrict y, int16_t* __restrict out, int32_t stride) {
    if (stride == 2) {
        for (int32_t n = 0; n < 1024; ++n) out[2 * n] = timeToPcm(y[n]);
    } else if (stride == 1) {
        for (int32_t n = 0; n < 1024; ++n) out[n] = timeToPcm(y[n]);
    } else {
        for (int32_t n = 0; n < 1024; ++n) out[n * stride] = timeToPcm(y[n]);
    }
}

// The windowing of windowFrame: v[n] = windowed(v[n], w[n] or w[count - 1 - n]), or added to sum.
void windowPlain(int32_t* v, const int32_t* w, int32_t count, bool reversed, int32_t* sum) {
    for (int32_t n = 0; n < count; ++n) {
        const int32_t r = windowed(v[n], reversed ? w[count - 1 - n] : w[n]);
        if (sum != nullptr) {
            sum[n] += r;
        } else {
            v[n] = r;
        }
    }
}

// The overlap-add of a windowed frame that is not ONLY_LONG: its first half added to the overlap,
// saturating, gives the time values; its second half is the next overlap.
void overlapFramePlain(const int32_t* frame, int32_t* overlap, int32_t* time) {
    for (int32_t n = 0; n < 1024; ++n) {
        time[n] = sat32(static_cast<int64_t>(overlap[n]) + frame[n]);
        overlap[n] = frame[1024 + n];
    }
}

namespace {

#if defined(__SSE2__)
// windowed() on four lanes: the unsigned 32 x 32 products of SSE2 give the high words of the
// unsigned values, from which the signed ones follow by subtracting b where a < 0 and a where b < 0.
inline __m128i windowed4(__m128i a, __m128i b) {
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(a, b), 32);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    const __m128i high = _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
    const __m128i fixA = _mm_and_si128(_mm_srai_epi32(a, 31), b);
    const __m128i fixB = _mm_and_si128(_mm_srai_epi32(b, 31), a);
    return _mm_sub_epi32(_mm_sub_epi32(high, fixA), fixB);
}

inline __m128i load4(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// p[3], p[2], p[1], p[0].
inline __m128i load4Reversed(const int32_t* p) { return _mm_shuffle_epi32(load4(p), 0x1B); }
inline void store4(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

// ONLY_LONG in one pass over the transform's middle half y (1024 values): the folded frame is
// -y[511 - n], y[n - 512] for the rising half and y[n + 512], y[1535 - n] for the falling one.
// The transform's values stay below 2^30 in magnitude (the post-rotation saturates there), so each
// windowed half is below 2^29 and the sum of two fits without saturation.
void overlapLong(const int32_t* y, const int32_t* rise, const int32_t* fall, int32_t* overlap,
                 int32_t* time) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int32_t n = 0; n < 512; n += 4) {
        const __m128i v = _mm_sub_epi32(zero, load4Reversed(y + 508 - n));
        store4(time + n, _mm_add_epi32(load4(overlap + n), windowed4(v, load4(rise + n))));
    }
    for (int32_t n = 512; n < 1024; n += 4)
        store4(time + n, _mm_add_epi32(load4(overlap + n), windowed4(load4(y + n - 512), load4(rise + n))));
    for (int32_t n = 0; n < 512; n += 4)
        store4(overlap + n, windowed4(load4(y + n + 512), load4Reversed(fall + 1020 - n)));
    for (int32_t n = 512; n < 1024; n += 4)
        store4(overlap + n, windowed4(load4Reversed(y + 1532 - n), load4Reversed(fall + 1020 - n)));
#else
    for (int32_t n = 0; n < 512; ++n) time[n] = overlap[n] + windowed(-y[511 - n], rise[n]);
    for (int32_t n = 512; n < 1024; ++n) time[n] = overlap[n] + windowed(y[n - 512], rise[n]);
    for (int32_t n = 0; n < 512; ++n) overlap[n] = windowed(y[n + 512], fall[1023 - n]);
    for (int32_t n = 512; n < 1024; ++n) overlap[n] = windowed(y[1535 - n], fall[1023 - n]);
#endif
}
// The windowed frame (2048 values at half scale) of channel j's coefficients into `frame`.
void windowFrame(const AacKernels& k, const FilterBankTables& t, const AacIcsInfo& ics, int32_t prevShape,
                 const int32_t* x, int32_t guard, int32_t* frame) {
    const int32_t shape = ics.window_shape & 1;
    const int32_t* longPrev = t.window[0][prevShape];
    const int32_t* longCur = t.window[0][shape];
    const int32_t* shortPrev = t.window[1][prevShape];
    const int32_t* shortCur = t.window[1][shape];
    if (ics.window_sequence == kEightShort) {
        alignas(32) int32_t buf[256];
        std::memset(frame, 0, sizeof(int32_t) * 2048);
        for (int32_t w = 0; w < 8; ++w) {
            imdctFolded(k, x + 128 * w, buf, 256, guard);
            const int32_t* rise = w == 0 ? shortPrev : shortCur;
            int32_t* o = frame + 448 + 128 * w;
            k.window(buf, rise, 128, false, o);
            k.window(buf + 128, shortCur, 128, true, o + 128);
        }
        return;
    }
    imdctFolded(k, x, frame, 2048, guard);
    if (ics.window_sequence == kLongStop) {
        for (int32_t n = 0; n < 448; ++n) frame[n] = 0;
        k.window(frame + 448, shortPrev, 128, false, nullptr);
        for (int32_t n = 576; n < 1024; ++n) frame[n] = sar32(frame[n], 1);
    } else {
        k.window(frame, longPrev, 1024, false, nullptr);
    }
    if (ics.window_sequence == kLongStart) {
        for (int32_t n = 1024; n < 1472; ++n) frame[n] = sar32(frame[n], 1);
        k.window(frame + 1472, shortCur, 128, true, nullptr);
        for (int32_t n = 1600; n < 2048; ++n) frame[n] = 0;
    } else {
        k.window(frame + 1024, longCur, 1024, true, nullptr);
    }
}

// The time values of a channel of an SBR stream, with kAacFineTimeBits more fraction bits: the
// same windows and overlap through an inverse MDCT that keeps those bits. The overlap is brought to
// this scale (or back) when a stream starts or stops carrying SBR.
void fineTimeValues(const AacKernels& k, const FilterBankTables& t, const AacIcsInfo& ics, int32_t prevShape,
                    const int32_t* x, int32_t guard, int32_t* frame, int32_t* overlap, int32_t* y) {
    AacKernels fine = k;
    fine.imdctCore = k.imdctCoreFine;
    windowFrame(fine, t, ics, prevShape, x, guard, frame);
    k.overlapFrame(frame, overlap, y);
}

void rescaleOverlap(int32_t* overlap, bool toFine) {
    for (int32_t n = 0; n < 1024; ++n)
        overlap[n] = toFine ? sat32(static_cast<int64_t>(overlap[n]) * (1 << kAacFineTimeBits))
                            : static_cast<int32_t>(rshr64(overlap[n], kAacFineTimeBits));
}

}  // namespace

int16_t aac_time_to_pcm(int32_t y) { return timeToPcm(y); }

int32_t aac_pcm_stride(const AacDecoder* d) {
    // A partial mask packs the selected channels; at least two positions, as mono selections are
    // packed again by the output stage.
    if (d->channel_count > 2 && d->channel_mask != 0xFFFF)
        return std::max(2, aac_count_selected(d, 0, d->channel_count));
    if (d->channel_mode == 2 && d->channel_count == 1) return 2;
    return std::clamp(d->channel_count, 1, kMaxChannels);
}

int32_t aac_filter_bank(AacDecoder* d, int32_t channels) {
    const FilterBankTables& t = filterBankTables();
    const AacKernels& k = *d->kernels;
    const int32_t stride = aac_pcm_stride(d);
    auto* pcm = reinterpret_cast<int16_t*>(d->pcm);
    auto* timeValues = reinterpret_cast<int32_t*>(d->time_block);
    alignas(64) int32_t frame[2048];
    // Once the stream carries SBR, its output comes from the SBR stage, which needs the finer core;
    // streams with long-term prediction keep the scale its history is kept in.
    const bool fine = d->sbr != nullptr && !d->sbr_disabled && d->object_type != 4;
    for (int32_t j = 0; j < channels; ++j) {
        d->sbr_time[j] = timeValues + 1024 * j;
        d->sbr_time_ready[j] = 0;
        d->sbr_time_fine[j] = fine ? 1 : 0;
        if (!aac_channel_selected(d, j)) continue;
        const int32_t s = d->state_index[j];
        if (d->overlap[s] == nullptr) {
            d->overlap[s] = d->blocks.overlap[s].allocate(1032);
            if (d->overlap[s] == nullptr) return ERR_NO_MEMORY;
        }
        int32_t pos = 0;
        if (d->channel_count <= 2) {
            pos = d->channels_so_far + j;
        } else if (d->channel_mask == 0xFFFF) {
            pos = d->slot_of_index[std::clamp(d->channels_so_far + j, 0, kMaxChannels - 1)];
        } else {
            pos = d->selected_count + aac_selected_before(d, j);
        }
        pos = std::clamp(pos, 0, 2 * kMaxChannels - 1);
        const AacIcsInfo& ics = d->ch[j].ics;
        const int32_t* x = d->spectral + 1024 * j;
        const int32_t guard = std::max(0, 4 - headroomOf(k, x, 1024));
        int32_t* overlap = d->overlap[s];
        int32_t* y = timeValues + 1024 * j;
        bool written = false;
        if (fine != (d->overlap_fine[s] != 0)) {
            rescaleOverlap(overlap, fine);
            d->overlap_fine[s] = fine ? 1 : 0;
        }
        if (fine) {
            if (ics.window_sequence == kOnlyLong && k.longFrameFine != nullptr) {
                k.longFrameFine(x, guard, t.window[0][d->prev_window_shape[s] & 1],
                                t.window[0][ics.window_shape & 1], overlap, y);
            } else {
                fineTimeValues(k, t, ics, d->prev_window_shape[s] & 1, x, guard, frame, overlap, y);
            }
            // PCM at the core rate, should the access unit carry no SBR data for the element after all.
            d->core_pcm_pending[j] = 1;
            d->core_pcm_pos[j] = pos;
            d->core_pcm_stride[j] = stride;
            written = true;
        } else if (ics.window_sequence == kOnlyLong) {
            const int32_t* rise = t.window[0][d->prev_window_shape[s] & 1];
            const int32_t* fall = t.window[0][ics.window_shape & 1];
            if (k.longFrame != nullptr) {
                written = stride <= 2;
                k.longFrame(x, guard, rise, fall, overlap, y, written ? pcm + pos : nullptr, stride);
            } else {
                k.imdctCore(x, frame, 2048, guard);
                overlapLong(frame, rise, fall, overlap, y);
            }
        } else {
            windowFrame(k, t, ics, d->prev_window_shape[s] & 1, x, guard, frame);
            k.overlapFrame(frame, overlap, y);
        }
        if (!written) k.writePcm(y, pcm + pos, stride);
        d->sbr_time_ready[j] = 1;
        d->prev_window_shape[s] = ics.window_shape & 1;
    }
    return DEC_OK;
}

void aac_write_core_pcm(AacDecoder* d) {
    auto* pcm = reinterpret_cast<int16_t*>(d->pcm);
    for (int32_t j = 0; j < 2; ++j) {
        if (!d->core_pcm_pending[j]) continue;
        d->core_pcm_pending[j] = 0;
        alignas(64) int32_t coarse[1024];
        const int32_t* y = d->sbr_time[j];
        for (int32_t n = 0; n < 1024; ++n) coarse[n] = static_cast<int32_t>(rshr64(y[n], kAacFineTimeBits));
        d->kernels->writePcm(coarse, pcm + d->core_pcm_pos[j], d->core_pcm_stride[j]);
    }
}

}  // namespace codecpack::aac
