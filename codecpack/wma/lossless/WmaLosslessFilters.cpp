// The lossless prediction filters and their buffers: the cascaded sign-LMS filters of each channel
// with their fast-update windows, the multichannel LMS filter, the AC filter and the LPC stage, and
// the resets that run at set-up and at every seekable tile.
#include <algorithm>
#include <cstring>

#include "WmaCodes.h"
#include "WmaKernels.h"
#include "WmaLossless.h"

namespace codecpack::wma {
namespace {

// Turns lossless residues back into samples, in place, and owns the buffers and resets of the
// filters that do so. Each filter adds or subtracts a scaled dot product of coefficients with
// earlier outputs, so samples must be run once and in order, and the history left by one call is
// where the next begins. The two LMS filters also adapt their coefficients after each nonzero
// residue, while the AC filter and LPC use the coefficients they are given. Allocation comes
// first, then a reset once orders, scalings and sent coefficients are known, then the runs. Sums
// go through uint32_t so that overflow wraps.
inline uint32_t losslessFiltersU32(int32_t v) { return static_cast<uint32_t>(v); }
inline int32_t losslessFiltersS32(uint32_t v) { return static_cast<int32_t>(v); }
inline int16_t s16(int32_t v) { return static_cast<int16_t>(v); }

// The update entries a speed change touches: `order` of them from the filter's position when
// option 0x100 is set, from the start otherwise.
int16_t* speedEntries(const WmaAudioObject& audio, CdlmsFilter& f) {
    // The position is at most the order and the buffer holds twice the largest order, so the
    // window of `order` entries fits from either start.
    return f.updates.data() + (audio.encodeOption100 != 0 ? f.position : 0);
}

// New update entries will be stored at 16 instead of 8, so those already stored are doubled too;
// otherwise old and new samples would pull on the coefficients at different scales.
void fastSpeed(const WmaAudioObject& audio, CdlmsFilter& f) {
    f.speedCode = 2;
    f.speed = 16;
    int16_t* u = speedEntries(audio, f);
    for (int32_t i = 0; i < f.order; ++i) u[i] = s16(u[i] * 2);
}

// Undoes fastSpeed. Entries stored at the fast speed are 16, 4 or 2 in size, depending on their
// age when the order is 32, so halving them is exact.
void normalSpeed(const WmaAudioObject& audio, CdlmsFilter& f) {
    f.speedCode = 1;
    f.speed = 8;
    int16_t* u = speedEntries(audio, f);
    for (int32_t i = 0; i < f.order; ++i) u[i] = s16(u[i] >> 1);
}

// The overloads let cdlmsRun pick the dot product by the type of its history pointer.
uint32_t dot(const int16_t* c, const int16_t* h, int32_t n) { return wma_cdlms_dot16_plain(c, h, n); }
uint32_t dot(const int16_t* c, const int32_t* h, int32_t n) { return wma_cdlms_dot32_plain(c, h, n); }

// One filter over `count` residues in place. Each sample's prediction is the dot product of the
// coefficients with the newest `order` history entries; the coefficients then move by the update
// entries in the direction of the residue's sign, and the output enters the history clipped to the
// source's width.
template <typename H>
void cdlmsRun(CdlmsFilter& f, int32_t* x, int32_t count, int32_t low, int32_t high) {
    const int32_t n = f.order;
    // The buffers are filled downwards: entry p is the newest and p + n - 1 the oldest that the
    // prediction uses, so coefficient 0 belongs to the newest sample.
    int32_t p = f.position;
    int16_t* coefs = f.coefs.data();
    int16_t* upd = f.updates.data();
    // The same storage is viewed as 16-bit or 32-bit entries depending on H. A filter therefore
    // has to stay with one width until cdlms_reset zeroes the whole buffer.
    H* hist = reinterpret_cast<H*>(f.history.data());
    const int32_t shift = f.scaling;
    const int16_t speed = f.speed;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t e = x[i];
        // The rounding term goes in before the arithmetic shift. With a scaling of 4 and a
        // rounding of 8, a dot product of 100 predicts (100 + 8) >> 4 = 6, and a residue of -2
        // gives the output 4.
        const uint32_t s = losslessFiltersU32(f.rounding) + dot(coefs, hist + p, n);
        const int32_t y =
            losslessFiltersS32(losslessFiltersU32(e) + losslessFiltersU32(losslessFiltersS32(s) >> shift));
        // The coefficients must move before the new entries are stored, while the update window
        // still lines up with the history that made this prediction. A residue of 0 means the
        // prediction was exact, so nothing moves.
        if (e != 0) wma_cdlms_update_plain(coefs, upd + p, n, e > 0 ? 1 : -1);
        // At the start of the buffer the newest n entries are copied to the upper half and filling
        // resumes just below them. With an order of 4, p goes from 0 to 3 and the window 3 to 6
        // holds the new entry and the three newest old ones. The window thus stays contiguous
        // without index wrapping in the dot product.
        if (p == 0) {
            std::memcpy(hist + n, hist, sizeof(H) * static_cast<size_t>(n));
            std::memcpy(upd + n, upd, sizeof(int16_t) * static_cast<size_t>(n));
            p = n - 1;
        } else {
            --p;
        }
        // Only the history is clipped; the caller gets the full y below, since clipping it would
        // change the decoded sample.
        hist[p] = static_cast<H>(std::clamp(y, low, high));
        // The update entry is the output's sign times the speed, and it shrinks with age. With an
        // order of 32 and a speed of 8 it counts 8 at first, 2 once it is two samples old and 1
        // from four samples on, so recent samples steer the coefficients most.
        upd[p] = y > 0 ? speed : (y < 0 ? s16(-speed) : int16_t{0});
        upd[p + f.order16] = s16(upd[p + f.order16] >> 2);
        upd[p + f.order8] = s16(upd[p + f.order8] >> 1);
        x[i] = y;
    }
    f.position = p;
}

}  // namespace

// ---- Buffers and resets.

int32_t mclms_alloc(WmaAudioObject& audio, MclmsState& mclms) {
    // The sizes are taken for the largest order, so that a smaller order chosen later needs no new
    // buffers. A failure returns at once and keeps what was already allocated; mclms_release gives
    // it all up.
    mclms.order = kMclmsMaxOrder;
    const size_t c = audio.channels;
    // One row of coefficients per output channel, each with `order` entries for every channel.
    if (wmaAllocate(mclms.coefs, c * c * kMclmsMaxOrder) != kWmaOk) return kWmaOutOfMemory;
    if (wmaAllocate(mclms.sentCoefs, c * c * kMclmsMaxOrder) != kWmaOk) return kWmaOutOfMemory;
    if (wmaAllocate(mclms.crossCoefs, c * c) != kWmaOk) return kWmaOutOfMemory;
    if (wmaAllocate(mclms.sentCrossCoefs, c * c) != kWmaOk) return kWmaOutOfMemory;
    if (wmaAllocate(mclms.history, kMclmsRing) != kWmaOk) return kWmaOutOfMemory;
    if (wmaAllocate(mclms.updates, kMclmsRing) != kWmaOk) return kWmaOutOfMemory;
    return kWmaOk;
}

void mclms_reset(WmaAudioObject& audio, MclmsState& mclms) {
    WmaLosslessState& lossless = wma_lossless_state(audio);
    const size_t c = audio.channels;
    // Without buffers there is nothing to reset, so decoders that never allocated this filter can
    // still call the common reset.
    if (mclms.coefs.empty() || mclms.history.empty()) return;
    // Two channels at order 4 give 8 taps per output and 16 coefficients in all. The rows are
    // packed by this number of taps, so a new order needs a reset before the next run.
    const size_t taps = c * static_cast<size_t>(mclms.order);
    std::fill_n(mclms.coefs.data(), c * taps, int16_t{0});
    std::fill_n(mclms.crossCoefs.data(), c * c, int16_t{0});
    // Coefficients sent in the stream replace the zeros as a starting point; otherwise the filter
    // learns from nothing.
    if (lossless.mclmsSendCoefs != 0) {
        std::copy_n(mclms.sentCoefs.data(), c * taps, mclms.coefs.data());
        std::copy_n(mclms.sentCrossCoefs.data(), c * c, mclms.crossCoefs.data());
    }
    std::fill_n(mclms.history.data(), kMclmsRing, 0);
    std::fill_n(mclms.updates.data(), kMclmsRing, int16_t{0});
    mclms.taps = static_cast<int32_t>(taps);
    mclms.speed = 1;
    mclms.ringStart = static_cast<int32_t>(taps);
    // The rounding is derived from the scaling, which therefore has to be set before the reset: a
    // scaling of 5 gives 16.
    mclms.rounding = wma_lossless_rounding(mclms.scaling);
}

void mclms_release(MclmsState& mclms) {
    mclms.coefs.reset();
    mclms.sentCoefs.reset();
    mclms.crossCoefs.reset();
    mclms.sentCrossCoefs.reset();
    mclms.history.reset();
    mclms.updates.reset();
}

// The history and update buffers take twice the order, because cdlmsRun copies its window to the
// upper half whenever it reaches the start.
int32_t cdlms_alloc(CdlmsFilter& filter) {
    filter.order = kCdlmsMaxOrder;
    if (wmaAllocate(filter.coefs, kCdlmsMaxOrder) != kWmaOk) return kWmaOutOfMemory;
    if (wmaAllocate(filter.sentCoefs, kCdlmsMaxOrder) != kWmaOk) return kWmaOutOfMemory;
    if (wmaAllocate(filter.history, 2 * kCdlmsMaxOrder) != kWmaOk) return kWmaOutOfMemory;
    if (wmaAllocate(filter.updates, 2 * kCdlmsMaxOrder) != kWmaOk) return kWmaOutOfMemory;
    return kWmaOk;
}

int32_t cdlms_reset(const WmaAudioObject& audio, CdlmsFilter& filter) {
    const WmaLosslessState& lossless = wma_lossless_state(audio);
    // The clamp keeps the position and the fills inside buffers sized for the largest order.
    const int32_t n = std::clamp(filter.order, 0, kCdlmsMaxOrder);
    filter.order16 = n >> 4;
    filter.order8 = n >> 3;
    // The first window is n to 2n - 1, all zeros after this reset; the first output is then stored
    // at n - 1.
    filter.position = n;
    if (filter.coefs.empty()) return kWmaOk;
    std::fill_n(filter.coefs.data(), n, int16_t{0});
    if (lossless.cdlmsSendCoefs != 0) {
        // Fewer coefficients may be sent than the order; the remaining ones keep the zeros written
        // above.
        std::copy_n(filter.sentCoefs.data(), std::clamp(filter.sentCount, 0, kCdlmsMaxOrder),
                    filter.coefs.data());
    }
    // The entire buffer is cleared, not just the part for the current order, so that no old entry
    // shows up in either history width.
    std::fill_n(filter.history.data(), 2 * kCdlmsMaxOrder, 0);
    std::fill_n(filter.updates.data(), 2 * kCdlmsMaxOrder, int16_t{0});
    filter.speedCode = 1;
    filter.speed = 8;
    filter.rounding = wma_lossless_rounding(filter.scaling);
    return kWmaOk;
}

// Version 2 and below have no predictor state, so the call succeeds without doing anything.
// `channels` is tested for presence only; the number of channels comes from the audio object.
int32_t lossless_filters_alloc(WmaAudioObject& audio, WmaChannelState* channels) {
    if (audio.version < 3 || channels == nullptr) return kWmaOk;
    WmaLosslessState& lossless = wma_lossless_state(audio);
    // The count stays 0 until the array exists, so a failed allocation does not leave a count
    // without channels behind it.
    lossless.channelCount = 0;
    if (audio.channels == 0) return kWmaOk;
    lossless.channels = wmaNewArray<WmaLosslessChannel>(audio.channels);
    if (!lossless.channels) return kWmaOutOfMemory;
    lossless.channelCount = audio.channels;
    for (int32_t c = 0; c < audio.channels; ++c) {
        WmaLosslessChannel& ch = lossless.channels[static_cast<size_t>(c)];
        ch.cdlmsCount = 4;
        for (CdlmsFilter& f : ch.cdlms) {
            if (const int32_t rc = cdlms_alloc(f); rc != kWmaOk) return rc;
            // The fresh filter still has the largest order here, so this gives it a valid position
            // and speed until a later reset applies the real order.
            cdlms_reset(audio, f);
        }
    }
    return kWmaOk;
}

// The high-speed and transient fields are not touched here; lossless_reset_channels clears those
// itself after this call.
void lossless_reset_channel_filters(WmaAudioObject& audio, WmaLosslessChannel& ch) {
    std::fill(std::begin(ch.lpcHistory), std::end(ch.lpcHistory), 0);
    std::fill(std::begin(ch.acFilterHistory), std::end(ch.acFilterHistory), 0);
    const int32_t count = std::clamp<int32_t>(ch.cdlmsCount, 0, 4);
    for (int32_t k = 0; k < count; ++k) cdlms_reset(audio, ch.cdlms[k]);
    ch.movingAverage = 0;
}

int32_t lossless_reset_channels(WmaAudioObject& audio, WmaChannelState* channels) {
    WmaLosslessState& lossless = wma_lossless_state(audio);
    // The multichannel filter is shared by all channels, so it is reset once and even when no
    // channel states are given.
    mclms_reset(audio, lossless.mclms);
    if (channels == nullptr) return kWmaOk;
    for (int32_t i = 0; i < audio.subframeChannelCount; ++i) {
        WmaLosslessChannel& ch =
            wma_lossless_channel(lossless, audio, channels[audio.subframeChannels.data()[i]]);
        lossless_reset_channel_filters(audio, ch);
        const int32_t count = std::clamp<int32_t>(ch.cdlmsCount, 0, 4);
        ch.highSpeedRemaining = 0;
        // wma_cdlms_cascade reads a negative position as no transient in the tile.
        ch.transientPosition = -1;
        ch.transientWords[0] = ch.transientWords[1] = 0;
        // The update entries were zeroed a moment ago, so normalSpeed only settles the speed
        // fields here.
        if (ch.highSpeedActive != 0) {
            ch.highSpeedActive = 0;
            for (int32_t k = 0; k < count; ++k) normalSpeed(audio, ch.cdlms[k]);
        }
    }
    return kWmaOk;
}

void wma_scale_by_step_plain(int32_t* values, int32_t count, int32_t step) {
    for (int32_t i = 0; i < count; ++i)
        values[i] = losslessFiltersS32(losslessFiltersU32(values[i]) * losslessFiltersU32(step));
}

int32_t scale_by_step(const WmaKernels& kernels, int32_t* values, int32_t count, int16_t step) {
    kernels.scaleByStep(values, count, step);
    return count;
}

// Each 16-bit factor is sign-extended before it becomes unsigned, so the low 32 bits of the sum
// equal those of the signed result even when it overflows.
uint32_t wma_cdlms_dot16_plain(const int16_t* coefs, const int16_t* history, int32_t n) {
    uint32_t s = 0;
    for (int32_t k = 0; k < n; ++k) s += losslessFiltersU32(coefs[k]) * losslessFiltersU32(history[k]);
    return s;
}

uint32_t wma_cdlms_dot32_plain(const int16_t* coefs, const int32_t* history, int32_t n) {
    uint32_t s = 0;
    for (int32_t k = 0; k < n; ++k) s += losslessFiltersU32(coefs[k]) * losslessFiltersU32(history[k]);
    return s;
}

// Sums are cut back to 16 bits and wrap: 32767 + 8 becomes -32761. The callers here pass 1 or -1
// and skip zero residues, because a sign of 0 would subtract.
void wma_cdlms_update_plain(int16_t* coefs, const int16_t* updates, int32_t n, int32_t sign) {
    if (sign > 0) {
        for (int32_t k = 0; k < n; ++k) coefs[k] = s16(coefs[k] + updates[k]);
    } else {
        for (int32_t k = 0; k < n; ++k) coefs[k] = s16(coefs[k] - updates[k]);
    }
}

// The limits are those of a signed 16-bit sample, so clipped outputs fit the narrow history.
void wma_cdlms_run16_plain(CdlmsFilter& filter, int32_t* samples, int32_t count) {
    cdlmsRun<int16_t>(filter, samples, count, -32768, 32767);
}

// The limits are those of a signed 24-bit sample, although the entries take 32 bits each.
void wma_cdlms_run32_plain(CdlmsFilter& filter, int32_t* samples, int32_t count) {
    cdlmsRun<int32_t>(filter, samples, count, -8388608, 8388607);
}

void wma_cdlms_cascade16_plain(CdlmsFilter* const* filters, int32_t count, int32_t* samples, int32_t n) {
    // The output of one filter is the residue of the next, so the order cannot be changed: filter
    // 0 runs last and leaves the final samples.
    for (int32_t k = count - 1; k >= 0; --k) wma_cdlms_run16_plain(*filters[k], samples, n);
}

// ---- Prediction filters.

void wma_cdlms_run(const WmaKernels& kernels, CdlmsFilter& filter, int32_t* samples, int32_t count,
                   bool narrow) {
    // The choice has to stay the same for a filter between resets, because both kernels share its
    // history buffer.
    if (narrow) {
        kernels.cdlmsRun16(filter, samples, count);
    } else {
        kernels.cdlmsRun32(filter, samples, count);
    }
}

// Splits the tile at c, b and d into a fast, a normal, a fast and a normal stretch, some of them
// possibly empty. The first fast stretch finishes what an earlier tile left over, and the second
// starts at the transient and lasts half a tile length.
int32_t wma_cdlms_cascade(WmaDecoderContext& context, WmaLosslessChannel& channel, int32_t* samples,
                          int32_t size) {
    const WmaAudioObject& audio = *context.audio;
    const int32_t l = size;
    const int32_t r = channel.highSpeedRemaining;
    const int32_t t = channel.transientPosition;
    int32_t c;
    int32_t b;
    int32_t d;
    int32_t rest;
    // No transient: only the remainder r is run fast, and whatever exceeds this tile is carried
    // on.
    if (t < 0) {
        c = b = d = std::min(r, l);
        // The transient starts after the remainder ends, so two fast stretches are needed. With l
        // = 512, r = 100 and t = 300, samples 0 to 99 and 300 to 511 run fast, and 300 + 256 - 512
        // = 44 samples are left for the next tile.
        rest = r - l;
    } else if (t > r) {
        c = r;
        b = t;
        d = std::min(t + l / 2, l);
        rest = t + l / 2 - l;
    } else {
        // The transient falls within the remainder, so both merge into one stretch up to the later
        // end: r = 200, t = 100 and l = 512 give max(200, 356) = 356.
        const int32_t e = std::max(r, t + l / 2);
        c = b = d = std::min(e, l);
        rest = e - l;
    }
    channel.highSpeedRemaining = std::max(rest, 0);
    // The filters keep 16-bit histories for sources of up to 16 bits and 24-bit ones above; the
    // kernels are those of the vector level chosen when the decoder was made.
    const bool narrow = audio.bitsPerSample <= 16;
    const WmaKernels& kernels = *audio.kernels;
    const int32_t count = std::clamp<int32_t>(channel.cdlmsCount, 0, 4);
    CdlmsFilter* filters[4] = {};
    for (int32_t k = 0; k < count; ++k) filters[k] = &channel.cdlms[k];
    const auto setSpeed = [&](bool fast) {
        for (int32_t k = 0; k < count; ++k)
            fast ? fastSpeed(audio, channel.cdlms[k]) : normalSpeed(audio, channel.cdlms[k]);
    };
    // Each filter switches speed at the same samples, so the cascade runs one stretch at a time, every
    // filter over it (the last one first).
    const auto run = [&](int32_t from, int32_t to) {
        if (to <= from) return;
        // Both branches run the last filter first; the wide case has no cascade kernel here and
        // loops over the single-filter one.
        if (narrow) {
            kernels.cdlmsCascade16(filters, count, samples + from, to - from);
        } else {
            for (int32_t k = count - 1; k >= 0; --k)
                kernels.cdlmsRun32(*filters[k], samples + from, to - from);
        }
    };
    // The speed is put back to normal after every fast stretch, even when the remainder continues
    // in the next tile, because that tile starts by setting it to fast again. Leaving it fast
    // would double the update entries twice.
    if (c > 0) {
        setSpeed(true);
        run(0, c);
        setSpeed(false);
    }
    run(c, b);
    if (d > b) {
        setSpeed(true);
        run(b, d);
        setSpeed(false);
    }
    run(d, l);
    return kWmaOk;
}

// The multichannel filter over `count` samples of every channel. C and T fix the channel count and
// the taps when they are not 0, so that the common layouts run with their loops unrolled.
template <int C, int T>
static void mclmsRun(WmaAudioObject& audio, MclmsState& m, int32_t count, int32_t* position) {
    const int32_t channels = C > 0 ? C : audio.channels;
    int32_t* rows[kWmaMaxCodedChannels];
    bool coded[kWmaMaxCodedChannels];
    for (int32_t n = 0; n < channels; ++n) {
        WmaChannelState& ch = audio.channelStates[n];
        rows[n] = ch.samples + *ch.tile->position;
        coded[n] = ch.coded != 0;
    }
    const int32_t taps = T > 0 ? T : std::clamp(m.taps, 0, kMclmsRing);
    const int32_t mask = kMclmsRing - 1;
    // p is the ring index where the next sample's entries go, and (p - 1 - j) & mask is the entry
    // for coefficient j. The mask also handles negative indices: -2 & 127 is 126.
    int32_t p = *position;
    int32_t v[kWmaMaxCodedChannels];
    int32_t* hist = m.history.data();
    int16_t* upd = m.updates.data();
    // The newest entry of each channel (the previous sample's outputs, clipped) is kept at hand: the
    // prediction adds their products last, so that the chain from one sample's outputs to the next
    // sample's does not go through the ring in memory.
    const int32_t older = std::max(taps - channels, 0);
    int32_t newest[kWmaMaxCodedChannels];
    // The ring holds one entry per channel for each sample, channel 0 first, so the last channel
    // is the newest entry and pairs with coefficient 0.
    for (int32_t n = 0; n < channels; ++n) newest[n] = hist[(p - channels + n) & mask];
    for (int32_t t = 0; t < count; ++t) {
        for (int32_t n = 0; n < channels; ++n) {
            const int32_t x = rows[n][t];
            int16_t* coefs = m.coefs.data() + static_cast<size_t>(n) * static_cast<size_t>(taps);
            int16_t* cross = m.crossCoefs.data() + static_cast<size_t>(n) * static_cast<size_t>(channels);
            if (coded[n]) {
                uint32_t s = losslessFiltersU32(m.rounding);
                // The older samples are read from the ring; the loop after this one adds the
                // newest from the local copy. Since sums wrap, the order of adding does not change
                // the result.
                for (int32_t j = taps - older; j < taps; ++j)
                    s += losslessFiltersU32(coefs[j]) * losslessFiltersU32(hist[(p - 1 - j) & mask]);
                for (int32_t j = 0; j < taps - older; ++j)
                    s += losslessFiltersU32(coefs[j]) * losslessFiltersU32(newest[channels - 1 - j]);
                // The cross terms use this very sample's outputs of the channels before n,
                // unclipped. Channels must therefore be rebuilt in ascending order, and channel 0
                // has no cross terms.
                for (int32_t i = 0; i < n; ++i) s += losslessFiltersU32(cross[i]) * losslessFiltersU32(v[i]);
                v[n] = losslessFiltersS32(losslessFiltersU32(x) +
                                          losslessFiltersU32(losslessFiltersS32(s) >> m.scaling));
                rows[n][t] = v[n];
            } else {
                // A channel that is not coded keeps its sample, but it still feeds the history and
                // the cross terms of the others, and its own coefficients adapt below if the
                // sample is not zero.
                v[n] = x;
            }
            if (x != 0) {
                // The residue's sign moves the coefficients along the update entries, and the cross
                // terms by the speed towards the signs of the channels already done.
                const int32_t sign = x > 0 ? 1 : -1;
                const int32_t speed = sign * m.speed;
                for (int32_t j = 0; j < taps; ++j) coefs[j] = s16(coefs[j] + sign * upd[(p - 1 - j) & mask]);
                for (int32_t i = 0; i < n; ++i)
                    cross[i] = s16(cross[i] + (v[i] > 0 ? speed : (v[i] < 0 ? -speed : 0)));
            }
        }
        // The ring is written after all channels are done, so that every channel of a sample
        // predicts from the same history. Clipping affects the history alone; the rows keep the
        // full outputs.
        for (int32_t n = 0; n < channels; ++n) {
            newest[n] = std::clamp(v[n], audio.sampleMin, audio.sampleMax);
            hist[(p + n) & mask] = newest[n];
            upd[(p + n) & mask] = v[n] > 0 ? m.speed : (v[n] < 0 ? s16(-m.speed) : int16_t{0});
        }
        // The step need not divide the ring's 128 entries: with three channels, 126 is followed by
        // 1, and the entries of one sample may wrap in the middle.
        p = (p + channels) & mask;
    }
    *position = p;
}

void wma_mclms_run(WmaAudioObject& audio, MclmsState& m, int32_t count, int32_t* position) {
    const int32_t channels = audio.channels;
    // The per-channel arrays in mclmsRun have a fixed size, so other channel counts must not reach
    // it.
    if (channels <= 0 || channels > kWmaMaxCodedChannels) return;
    // Stereo with orders 2, 4, 6 and 8 gives these tap counts. Other combinations take the general
    // form below, which computes the same results with run-time bounds.
    if (channels == 2) {
        switch (m.taps) {
            case 4:
                return mclmsRun<2, 4>(audio, m, count, position);
            case 8:
                return mclmsRun<2, 8>(audio, m, count, position);
            case 12:
                return mclmsRun<2, 12>(audio, m, count, position);
            case 16:
                return mclmsRun<2, 16>(audio, m, count, position);
            default:
                break;
        }
    }
    mclmsRun<0, 0>(audio, m, count, position);
}

void wma_ac_filter(WmaAudioObject& audio) {
    WmaLosslessState& lossless = wma_lossless_state(audio);
    // The history and the local copy below hold four entries, which bounds the order.
    const int32_t order = std::clamp(lossless.acFilterOrder, 0, 4);
    const int32_t shift = lossless.acFilterScaling;
    const int32_t* a = lossless.acFilterCoefs;
    for (int32_t i = 0; i < audio.subframeChannelCount; ++i) {
        WmaChannelState& ch = audio.channelStates[audio.subframeChannels.data()[i]];
        int32_t* y = ch.samples + *ch.tile->position;
        const int32_t l = ch.subframeSize;
        int32_t* h = wma_lossless_channel(lossless, audio, ch).acFilterHistory;
        // The loop has to go forwards, because y[m] is already an output when a later sample uses
        // it. For the first samples m is negative and the previous tile supplies the value: m = -1
        // reads h[0], its newest sample.
        for (int32_t j = 0; j < l; ++j) {
            uint32_t s = 0;
            for (int32_t k = 0; k < order; ++k) {
                const int32_t m = j - k - 1;
                s += losslessFiltersU32(a[k]) * losslessFiltersU32(m >= 0 ? y[m] : h[-m - 1]);
            }
            y[j] = losslessFiltersS32(losslessFiltersU32(y[j]) +
                                      losslessFiltersU32(losslessFiltersS32(s) >> shift));
        }
        // The new history is built aside because a tile shorter than the order still needs old
        // entries. With one sample and an order of 2, it becomes y[0] followed by the old h[0],
        // which a direct write would have overwritten.
        int32_t kept[4];
        for (int32_t k = 0; k < order; ++k) {
            const int32_t m = l - 1 - k;
            kept[k] = m >= 0 ? y[m] : h[-m - 1];
        }
        std::copy_n(kept, order, h);
    }
}

void wma_lpc_reconstruct(const WmaAudioObject& audio, int32_t* x, int32_t* history, const int32_t* c,
                         int32_t count, int32_t order) {
    const WmaLosslessState& lossless = wma_lossless_state(audio);
    const int32_t k = std::clamp(order, 0, 40);
    const int32_t shift = lossless.lpcScaling;
    const int32_t head = std::min(k, count);
    // A seekable tile must decode without the previous one, so the first `order` samples use fixed
    // differences instead of the history. At an order of 3 or more, residues 10, 2, 1 give 10,
    // then 2 + 10 = 12, then 1 + 2 * 12 - 10 = 15.
    if (lossless.seekableTile != 0) {
        for (int32_t i = 0; i < head; ++i) {
            if (i == 1) {
                x[1] = losslessFiltersS32(losslessFiltersU32(x[1]) + losslessFiltersU32(x[0]));
            } else if (i >= 2) {
                x[i] = losslessFiltersS32(losslessFiltersU32(x[i]) + 2u * losslessFiltersU32(x[i - 1]) -
                                          losslessFiltersU32(x[i - 2]));
            }
        }
    } else {
        // The first samples reach back into the history, newest entry first: sample 0 with
        // coefficient 0 reads history[0]. The prediction is subtracted here, whereas the other
        // filters add theirs.
        for (int32_t i = 0; i < head; ++i) {
            uint32_t s = 0;
            for (int32_t j = 0; j < k; ++j) {
                const int32_t m = i - 1 - j;
                s += losslessFiltersU32(c[j]) * losslessFiltersU32(m >= 0 ? x[m] : history[j - i]);
            }
            x[i] = losslessFiltersS32(losslessFiltersU32(x[i]) -
                                      losslessFiltersU32(losslessFiltersS32(s) >> shift));
        }
    }
    // From here on all the taps lie inside the tile, so the history test is not needed.
    for (int32_t i = head; i < count; ++i) {
        uint32_t s = 0;
        for (int32_t j = 0; j < k; ++j) s += losslessFiltersU32(c[j]) * losslessFiltersU32(x[i - 1 - j]);
        x[i] =
            losslessFiltersS32(losslessFiltersU32(x[i]) - losslessFiltersU32(losslessFiltersS32(s) >> shift));
    }
    // All 40 places are rewritten, newest first and whatever the order, so the next tile may use a
    // higher order than this one. After fewer than 40 samples the rest are zeros.
    std::fill_n(history, 40, 0);
    const int32_t kept = std::min(count, 40);
    for (int32_t j = 0; j < kept; ++j) history[j] = x[count - 1 - j];
}

}  // namespace codecpack::wma
