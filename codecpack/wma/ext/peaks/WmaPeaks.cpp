// The spectral peaks of the frequency extension.
#include "WmaPeaks.h"

#include <climits>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaEnhLayer.h"
#include "WmaExtension.h"
#include "WmaFexMasks.h"
#include "WmaFraction.h"
#include "WmaHuffman.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

// Rebuilds one channel's isolated spectral peaks for a subframe and writes them into its
// coefficients. wma_read_peaks drives it: a base offset flattens the band values above the start
// bin, then a mode says whether the peaks kept in the channel are moved, joined by new ones or
// dropped. updatePeaks and newPeaks edit the kept list in place, and writePeaks then reads a
// level, a shape and a sign for each entry. The fields follow one another without markers, so the
// order of the reads is fixed. An error code ends the call at once and leaves the state as it was
// at that point.
constexpr int32_t kWmaFail = static_cast<int32_t>(0x80004005u);

// Values of 1 and below, negative ones included, give 0, so a caller that adds 1 gets a one-bit
// field for them.
int32_t log2Floor(int32_t v) { return v > 1 ? wma_bit_length(static_cast<uint32_t>(v)) : 0; }

// Reads on the second reader; a shortage there is damaged data.
class PeakReader {
public:
    explicit PeakReader(WmaBitReader& r) : r_(r) {}
    int32_t bits(int32_t n, int32_t* value) {
        uint32_t v = 0;
        // A width of 0 consumes nothing and yields 0, which newPeaks relies on when only one
        // position is left to choose.
        if (n > 0) {
            const int32_t rc = wma_bits_get(r_, n, &v);
            if (rc != kWmaOk) return rc == kWmaNoMoreData ? kWmaBadData : rc;
        }
        *value = static_cast<int32_t>(v);
        return kWmaOk;
    }
    int32_t symbol(const WmaCodeTable* table, int32_t* value) {
        // A missing table is refused like damaged data, so a mode whose codes were not supplied
        // ends in an error code and not in a null access.
        if (table == nullptr || table->words == nullptr) return kWmaBadData;
        const int32_t rc = wma_huff_read_symbol(*table, r_, value);
        return rc == kWmaNoMoreData ? kWmaBadData : rc;
    }

private:
    WmaBitReader& r_;
};

// A peak value (Q16) in the coefficients' format.
int32_t scaled(int32_t q16, int32_t shift) {
    // The result has `shift` fraction bits. The left shift runs on unsigned so that overflow
    // wraps; the right shift rounds down, so with a shift of 0 the value 0x18000 (1.5) becomes 1
    // and its negative becomes -2.
    if (shift >= 16) return static_cast<int32_t>(static_cast<uint32_t>(q16) << ((shift - 16) & 31));
    return q16 >> (16 - shift);
}

// Sets the bit of bin k in the current mask, lowest bit first: bin 13 is bit 5 of byte 1. The mask
// is left alone while the enhancement layer is active, and bins at or beyond the frame size are
// ignored.
void markPosition(WmaAudioObject& audio, int32_t k) {
    if (audio.extensionBuffers == 0 || wma_ext(audio).enhancementActive != 0 ||
        audio.currentMask == nullptr || k >= audio.frameSize)
        return;
    audio.currentMask[k >> 3] = static_cast<uint8_t>(audio.currentMask[k >> 3] | (1u << (k & 7)));
}

// The band values the peaks flatten and their layout.
struct Bands {
    int32_t* values = nullptr;
    int32_t count = 0;
    const int16_t* edges16 = nullptr;
    const int32_t* edges32 = nullptr;
    // bandsOf fills just one of the two edge pointers, so the 16-bit one being set decides which
    // layout is read.
    int32_t edge(int32_t b) const { return edges16 != nullptr ? edges16[b] : edges32[b]; }
};

// Picks the values that will be overwritten: the layer's while it is active, otherwise the scale
// factors of this tile if it sent some, or the saved ones if it did not.
int32_t bandsOf(const WmaAudioObject& audio, WmaChannelState& ch, const WmaExtChannel& part,
                const WmaPeakBands* enhancement, Bands* out) {
    if (wma_ext(audio).enhancementActive != 0) {
        if (enhancement == nullptr || enhancement->edges == nullptr || part.layerValues == nullptr)
            return kWmaBadData;
        out->values = part.layerValues;
        out->count = enhancement->count;
        out->edges16 = enhancement->edges;
    } else {
        const bool sent =
            ch.tile != nullptr && ch.tile->scaleFactorSent != nullptr && *ch.tile->scaleFactorSent != 0;
        out->values = sent ? ch.scaleFactors : ch.savedScaleFactors;
        out->count = audio.bandCount;
        out->edges32 = audio.bandEdges;
        if (out->values == nullptr || out->edges32 == nullptr) return kWmaBadData;
    }
    // wma_read_peaks copies this many values into the channel's saved state, so a larger count
    // would run past its words.
    if (out->count < 0 || out->count > kWmaPeakStateWords) return kWmaBadData;
    return kWmaOk;
}

// Symbols 0 to 13 stand for -3 to 10. The two last symbols extend the range by three more bits: 14
// reaches 11 to 18 and 15 reaches -4 to -11, so symbol 15 with extra bits of 2 gives -6.
int32_t readBaseOffset(PeakReader& in, const WmaPeakCodeTables& t, int32_t* b) {
    int32_t s = 0;
    if (const int32_t rc = in.symbol(t.baseOffset, &s); rc != kWmaOk) return rc;
    int32_t extra = 0;
    if (s == 15 || s == 14) {
        if (const int32_t rc = in.bits(3, &extra); rc != kWmaOk) return rc;
    }
    *b = s == 15 ? -4 - extra : (s == 14 ? 11 + extra : s - 3);
    return kWmaOk;
}

// The kept peaks moved by their update symbols; 11 drops one.
int32_t updatePeaks(PeakReader& in, const WmaPeakCodeTables& t, int16_t* list, int32_t* count, int32_t size) {
    // The list is compacted in place: `kept` is at most `i`, so a write cannot destroy an entry
    // that is still to be read.
    int32_t kept = 0;
    for (int32_t i = 0; i < *count; ++i) {
        int32_t d = 0;
        if (const int32_t rc = in.symbol(t.positionUpdate, &d); rc != kWmaOk) return rc;
        if (d == 11) continue;
        // Symbols 0 to 10 move a peak by -5 to +5 bins, with 5 leaving it where it is.
        const int32_t position = list[i] + d - 5;
        if (position < 0 || position >= size) return kWmaBadData;
        list[kept++] = static_cast<int16_t>(position);
    }
    // The places freed by dropped peaks go back to -1, the same filling that wma_clear_peaks uses.
    for (int32_t i = kept; i < *count; ++i) list[i] = -1;
    *count = kept;
    return kWmaOk;
}

int32_t newPeaks(PeakReader& in, const WmaAudioObject& audio, int16_t* list, int32_t* count, int32_t size) {
    const int32_t room = audio.maxPeaks - *count;
    if (room <= 0) return kWmaBadData;
    int32_t n = 1;
    // With a single free place the number is 1 and no bits are spent. Otherwise up to three bits
    // hold the number less one; a 7 with more than nine places free opens a second field, so that
    // a 4 there means 12 new peaks.
    if (room > 1) {
        const int32_t k = log2Floor(room - 1) + 1;
        int32_t m = 0;
        if (const int32_t rc = in.bits(k > 3 ? 3 : k, &m); rc != kWmaOk) return rc;
        n = m + 1;
        if (m == 7 && room - 8 > 1) {
            int32_t m2 = 0;
            if (const int32_t rc = in.bits(log2Floor(room - 9) + 1, &m2); rc != kWmaOk) return rc;
            n = 8 + m2;
        } else if (m == 7) {
            n = 15;
        }
    }
    // This has to be settled before the first insertion, because the loop below adds to the list
    // without testing its limit again.
    if (*count + n > audio.maxPeaks) return kWmaBadData;
    int32_t delta = 0;
    int32_t capped = 0;
    if (const int32_t rc = in.bits(1, &delta); rc != kWmaOk) return rc;
    if (const int32_t rc = in.bits(1, &capped); rc != kWmaOk) return rc;
    const int32_t cap = log2Floor(size / 8);
    // Positions are coded as distances from the previous new peak. Starting one bin before the
    // start bin lets a distance field of 0 reach the start bin itself.
    int32_t w = wma_ext(audio).peakStartBin - 1;
    for (int32_t p = 0; p < n; ++p) {
        if (w >= size) return kWmaBadData;
        const int32_t v = delta != 0 ? 3 : 0;
        // The field is made just wide enough for the bins still left above the previous peak; the
        // three that the short step covers are taken off first. A field can still point past the
        // end, hence the range check below.
        int32_t width = size - w - v - 1 > 1 ? log2Floor(size - w - v - 2) + 1 : 0;
        if (capped != 0 && width > cap) width = cap;
        int32_t position = 0;
        int32_t field = 0;
        // The short form spends two bits on a step of 1 to 3 bins, and a 3 there adds a longer
        // field. From w = 99, a = 1 gives bin 101; from there a = 3 with a field of 10 gives 101 +
        // 3 + 1 + 10 = 115.
        if (delta != 0) {
            int32_t a = 0;
            if (const int32_t rc = in.bits(2, &a); rc != kWmaOk) return rc;
            if (a == 3) {
                if (const int32_t rc = in.bits(width, &field); rc != kWmaOk) return rc;
            }
            position = w + a + 1 + field;
        } else {
            if (const int32_t rc = in.bits(width, &field); rc != kWmaOk) return rc;
            position = w + 1 + field;
        }
        if (position < 0 || position >= size) return kWmaBadData;
        int32_t at = *count;
        // Insertion from the back puts the new peak among the kept ones in ascending order, behind
        // an entry at the same position.
        while (at > 0 && list[at - 1] > position) {
            list[at] = list[at - 1];
            --at;
        }
        list[at] = static_cast<int16_t>(position);
        ++*count;
        w = position;
    }
    return kWmaOk;
}

// Levels, shapes and signs of the listed peaks, written into the coefficients.
int32_t writePeaks(PeakReader& in, WmaAudioObject& audio, const WmaPeakCodeTables& t, WmaChannelState& ch,
                   int32_t size) {
    WmaExtChannel& chExt = wma_ext_channel(audio, ch);
    const int16_t* list = chExt.fexPeakList;
    // `l` is the lowest bin the next peak may start on.
    int32_t l = wma_ext(audio).peakStartBin - 1;
    for (int32_t p = 0; p < *chExt.fexPeakCount; ++p) {
        int32_t s = 0;
        if (const int32_t rc = in.symbol(t.levelIndex, &s); rc != kWmaOk) return rc;
        int32_t i = s + 1;
        // Symbols 0 to 3 are the indices 1 to 4; symbol 4 adds four bits for the indices 5 to 20.
        if (s == 4) {
            int32_t extra = 0;
            if (const int32_t rc = in.bits(4, &extra); rc != kWmaOk) return rc;
            i = 5 + extra;
        }
        const int32_t m = wma_peak_level(audio.peakLevelTable, audio.peakLevelCount, i);
        int32_t shape = 0;
        if (chExt.peakShapeMode != 0) {
            const bool seven = chExt.peakShapeMode == 2;
            if (const int32_t rc = in.symbol(seven ? t.shape7 : t.shape4, &shape); rc != kWmaOk) return rc;
            // The shape is checked against the mode's own number of shapes before fex_peak_shape
            // uses it.
            if (shape < 0 || shape >= (seven ? 7 : 4)) return kWmaFail;
        }
        int32_t u = m;
        int32_t v = m;
        fex_peak_shape(u, v, shape);
        int32_t sign = 0;
        if (const int32_t rc = in.bits(1, &sign); rc != kWmaOk) return rc;
        if (sign != 0) {
            u = -u;
            v = -v;
        }
        const int32_t w = list[p];
        // Updates can push neighbours past each other: peaks at 20 and 22 moved by +5 and -5 end
        // at 25 and 17. Such a peak is not written, but its level, shape and sign have already
        // been read, so the reader stays in step for the next one.
        if (w < l) {
            l = w;
            continue;
        }
        if (w < size) {
            ch.coefficients[w] = scaled(u, audio.pureLosslessShift);
            ch.codedLength = static_cast<uint16_t>(w + 1);
            markPosition(audio, w);
        }
        l = w + 1;
        // The second bin is written only inside the subframe and only when it is not zero, so a
        // zero leaves the coefficient already there. The next peak may start on this bin and
        // replace it.
        if (l < size && v != 0) {
            ch.coefficients[l] = scaled(v, audio.pureLosslessShift);
            ch.codedLength = static_cast<uint16_t>(w + 2);
            markPosition(audio, l);
        }
    }
    return kWmaOk;
}

}  // namespace

// The loop stops at the list's capacity whatever `count` says, and a channel without these buffers
// is left alone.
void wma_clear_peaks(WmaExtChannel& channel, int32_t count) {
    if (channel.fexPeakList != nullptr)
        for (int32_t i = 0; i < count && i < kWmaMaxPeaks; ++i) channel.fexPeakList[i] = -1;
    if (channel.fexPeakCount != nullptr) *channel.fexPeakCount = 0;
}

int32_t wma_peak_level(const int32_t* table, int32_t size, int32_t i) {
    if (table == nullptr || size < 2 || i < 0) return 0;
    if (i < size) return table[i];
    // Beyond the table the last step is repeated: with a table of 5 ending in 80, 100, index 6
    // gives 100 + 2 * 20 = 140. This needs two entries, hence the 0 for shorter tables, and 64
    // bits, because the product can exceed 32 before it is limited.
    const int64_t last = table[size - 1];
    const int64_t m = last + static_cast<int64_t>(i - (size - 1)) * (last - table[size - 2]);
    return m > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m);
}

int32_t wma_read_peaks(WmaDecoderContext& context, int32_t channel, const WmaPeakBands* enhancement,
                       int32_t* found) {
    *found = 0;
    if (!context.audio || !context.secondBitReader || channel < 0 || channel >= context.channelArrayCount)
        return kWmaBadData;
    WmaAudioObject& audio = *context.audio;
    WmaChannelState& ch = context.channels[static_cast<size_t>(channel)];
    WmaExtChannel& chExt = wma_ext_channel(audio, ch);
    const auto* tables = context.tables != nullptr
                             ? static_cast<const WmaPeakCodeTables*>(context.tables->spectralPeaks)
                             : nullptr;
    if (tables == nullptr || chExt.fexPeakList == nullptr || chExt.fexPeakCount == nullptr ||
        chExt.fexPeakState == nullptr)
        return kWmaBadData;
    // The list holds 32 peaks: a larger limit or count cannot be honoured.
    if (audio.maxPeaks > kWmaMaxPeaks || *chExt.fexPeakCount < 0 || *chExt.fexPeakCount > kWmaMaxPeaks)
        return kWmaBadData;
    PeakReader in(*context.secondBitReader);

    int32_t base = 0;
    if (const int32_t rc = readBaseOffset(in, *tables, &base); rc != kWmaOk) return rc;
    Bands bands;
    if (const int32_t rc = bandsOf(audio, ch, chExt, enhancement, &bands); rc != kWmaOk) return rc;
    // The start band becomes one more than the last band whose lower edge lies below the start
    // bin: edges 0, 16, 32, 64 and a start bin of 40 give 3.
    chExt.peakStartBand = 0;
    for (int32_t b = 0; b < bands.count; ++b)
        if (bands.edge(b) < wma_ext(audio).peakStartBin) chExt.peakStartBand = b + 1;
    // The copy must precede the flattening, which overwrites the values in place.
    auto* saved = static_cast<int32_t*>(chExt.fexPeakState);
    for (int32_t b = 0; b < bands.count; ++b) saved[b] = bands.values[b];
    if (bands.count > 0) {
        // The level comes from the last band before the start band, or from band 0 if there is
        // none. With values 10, 12, 14, 9, a start band of 3 and a base of -2, band 3 becomes 14 -
        // 2 = 12.
        const int32_t level = bands.values[chExt.peakStartBand > 0 ? chExt.peakStartBand - 1 : 0] + base;
        for (int32_t b = chExt.peakStartBand; b < bands.count; ++b) bands.values[b] = level;
    }

    // A channel without coefficients has no further peak fields, yet its bands are already
    // flattened. Emptying the list keeps later subframes from moving stale peaks.
    if (ch.coded == 0 || ch.coefficients == nullptr) {
        wma_clear_peaks(chExt, kWmaMaxPeaks);
        return kWmaOk;
    }
    int32_t mode = 0;
    if (const int32_t rc = in.bits(2, &mode); rc != kWmaOk) return rc;
    if (mode == 0) {
        wma_clear_peaks(chExt, kWmaMaxPeaks);
        return kWmaOk;
    }
    // Modes 2 and 3 move kept peaks, so they need a list that is not empty; modes 1 and 3 add new
    // ones.
    if (mode >= 2 && *chExt.fexPeakCount <= 0) return kWmaBadData;
    // The table choice is read once and then stays on the audio object for the channels and
    // subframes that follow, until the pending flag is set again.
    if (audio.peakTablePending != 0) {
        int32_t index = 0;
        if (const int32_t rc = in.bits(2, &index); rc != kWmaOk) return rc;
        uint16_t size = 0;
        audio.peakLevelTable = wma_enh_band_table(index, &size);
        audio.peakLevelCount = size;
        audio.peakTablePending = 0;
    }
    if (audio.peakLevelTable == nullptr) return kWmaBadData;
    const int32_t size = ch.subframeSize;
    if (size < 8 || size > audio.frameSize) return kWmaBadData;
    // Moves and new positions are coded in subframe bins, so the list is converted for the reads
    // and back at the end. A failure in between leaves it in subframe units; readPeaks in the
    // slots file then clears it.
    rescale_shorts(audio.frameSize, size, chExt.fexPeakList, *chExt.fexPeakCount);
    int32_t shapeBit = 0;
    if (const int32_t rc = in.bits(1, &shapeBit); rc != kWmaOk) return rc;
    chExt.peakShapeMode = 0;
    // One or two bits: 0 is no shape, 1 then 0 the four-shape mode, 1 then 1 the seven-shape mode.
    if (shapeBit != 0) {
        if (const int32_t rc = in.bits(1, &shapeBit); rc != kWmaOk) return rc;
        chExt.peakShapeMode = 1 + shapeBit;
    }
    if (mode >= 2) {
        if (const int32_t rc = updatePeaks(in, *tables, chExt.fexPeakList, chExt.fexPeakCount, size);
            rc != kWmaOk)
            return rc;
    }
    // New peaks come after the moves, since dropped peaks free places that newPeaks counts as
    // room.
    if (mode == 1 || mode == 3) {
        if (const int32_t rc = newPeaks(in, audio, chExt.fexPeakList, chExt.fexPeakCount, size); rc != kWmaOk)
            return rc;
    }
    if (const int32_t rc = writePeaks(in, audio, *tables, ch, size); rc != kWmaOk) return rc;
    rescale_shorts(size, audio.frameSize, chExt.fexPeakList, *chExt.fexPeakCount);
    *found = *chExt.fexPeakCount > 0 ? 1 : 0;
    return kWmaOk;
}

}  // namespace codecpack::wma
