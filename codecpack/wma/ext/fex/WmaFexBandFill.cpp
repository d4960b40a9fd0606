// Frequency-extension band fill: copy, noise, mixed and measured-copy bands.
#include "WmaFexBandFill.h"

#include <algorithm>
#include <cstdlib>

namespace codecpack::wma {
namespace {

// Rebuilds one band of the extended spectrum and leaves its level at the coded targets.
// fex_fill_band checks the band's coded fields, picks a source from its mode (lower coefficients
// or the noise table), then walks the first-list entries the band covers: each is measured, and
// the measured norm goes with the source to fex_scaled_write. The context is shared working state:
// its bandStart moves with each sub-band and is put back on the way out, and the write state's
// targets pointer is switched before the writes that need other targets. Input that cannot be
// filled returns the bad-stream code.
constexpr int32_t kFexBandFillBadStream = static_cast<int32_t>(0x80040002u);

// Turns the coded norm type into its exponent p. 0 stands for an unknown type, which fex_fill_band
// rejects.
int32_t normOf(int32_t type) {
    switch (type) {
        case 0x4000000:
            return 1;
        case 0x8000000:
            return 2;
        case 0x10000000:
            return 4;
        default:
            return 0;
    }
}

// The guard is needed because __builtin_clz is undefined for 0. For example 5 gives 2 and 8 gives
// 3.
int32_t floorLog2(int32_t v) { return v <= 0 ? 0 : 31 - __builtin_clz(static_cast<uint32_t>(v)); }

// Gives f * count / 2^h with the fraction bits unchanged. The product is formed in 64 bits and
// clamped, since count may exceed 2^h and push the mantissa past 32 bits.
WmaFraction scaledBy(WmaFraction f, int64_t count, int32_t h) {
    WmaFraction r{f.fracBits, static_cast<int32_t>(std::clamp<int64_t>(
                                  (static_cast<int64_t>(f.mantissa) * count) >> h, INT32_MIN, INT32_MAX))};
    wma_frac_normalize(r);
    return r;
}

// The defaults are what a band without coded modes gets: noise, p = 2, positive sign, offset 0.
struct Band {
    int32_t mode = 1;
    int32_t p = 2;
    int32_t sign = 1;
    int32_t offset = 0;
    int32_t noisePos = 0;
};

// The targets' running index and count, saved around a write that must not consume a target.
struct SavedNorms {
    explicit SavedNorms(WmaFexWriteState& s)
        : state(s), index(s.normIndex), count(s.normCount), override_(s.normOverride), norm(s.overrideNorm) {}
    // Has to be called by hand, as there is no destructor doing it. The targets pointer is not
    // among the saved values, so callers set it themselves.
    void restore() const {
        state.normIndex = index;
        state.normCount = count;
        state.normOverride = override_;
        state.overrideNorm = norm;
    }
    WmaFexWriteState& state;
    int32_t index;
    int32_t count;
    int32_t override_;
    WmaFraction norm;
};

}  // namespace

// Works in three stages: decode and check the fields of band a, choose the source with its wrap
// length and cursor, then run the loop for the mode. Mode 2 makes two complementary writes per
// sub-band, mode 4 on the base path makes a trial write first, and the rest share the last loop.
int32_t fex_fill_band(WmaFexFillContext& ctx, int32_t a, int32_t* destination, WmaFraction gain) {
    const int32_t L = ctx.extensionEnd;
    Band band;
    if (ctx.bandModesOn != 0) {
        band.mode = ctx.bandMode[a];
        // The tile path takes norm type and sign from the lists unconditionally; the base path
        // does so only where the channel's flags say they were coded, else p = 2 and a positive
        // sign apply.
        band.p = (ctx.fromBase != 0 || ctx.scaleFlag != 0) ? normOf(ctx.normType[a]) : 2;
        band.sign = (ctx.fromBase != 0 || ctx.signFlag != 0) ? (ctx.sign[a] < 0 ? -1 : 1) : 1;
        band.offset = ctx.valuesA[a];
        if (band.p == 0) return kFexBandFillBadStream;
    }
    band.noisePos = ctx.valuesB != nullptr ? ctx.valuesB[a] : 0;
    const int32_t width = ctx.bandWidth;
    const int32_t available = std::max(0, std::min(width, L - ctx.bandStart));

    if (ctx.skipRebuild != 0) return 0;
    if (ctx.fromBase != 0 &&
        (ctx.fixedBandCount != 0 || ctx.bandStarts == nullptr || ctx.bandStarts[0] != ctx.rangeStart))
        return kFexBandFillBadStream;
    // A band that starts at or past the end of the source range is left untouched and is not an
    // error.
    if (available == 0) return 0;
    if (width <= 0) return kFexBandFillBadStream;
    // A band reaching past the channel's block would be written outside it.
    if (ctx.write.block != nullptr &&
        (ctx.bandStart < 0 || int64_t{ctx.bandStart} + width > ctx.write.blockSize ||
         destination != ctx.write.block + ctx.bandStart))
        return kFexBandFillBadStream;

    // The draw comes after the early returns, so a band that is skipped does not advance the
    // random generator.
    if (ctx.skipValueOne != 0 && band.mode == 1) {
        if (ctx.random == nullptr) return kFexBandFillBadStream;
        band.offset = wma_fex_noise_offset(wma_fex_random_next(*ctx.random), width);
        if (band.offset < 0) return kFexBandFillBadStream;
    }

    // Index of the band's first entry in the first list. With 2, 3 and 1 entries per band, band 2
    // starts at entry 5.
    int32_t first = 0;
    for (int32_t i = 0; i < a; ++i) first += ctx.subBandsPerBand[i];

    WmaFexSource source;
    int32_t D = 0;
    int32_t W = 0;
    int32_t cursor = 0;
    bool sourceQ27 = false;
    switch (band.mode) {
        case 0:
        case 2:
        case 4: {
            // Source positions were coded for a tile of another size and are scaled to this one:
            // offset 100 from a 2048 tile becomes 25 in a 512 tile. The product is formed in 64
            // bits before dividing.
            if (ctx.fromBase != 0) {
                if (ctx.sourceTileSize <= 0) return kFexBandFillBadStream;
                band.offset = static_cast<int32_t>(static_cast<int64_t>(band.offset) * ctx.tileSize /
                                                   ctx.sourceTileSize);
                band.noisePos = static_cast<int32_t>(static_cast<int64_t>(band.noisePos) * ctx.tileSize /
                                                     ctx.sourceTileSize);
            }
            if (band.offset < 0 || ctx.base == nullptr) return kFexBandFillBadStream;
            source.values = ctx.base + band.offset;
            D = std::min(std::max(L - band.offset, 0), width);
            W = D;
            // The source would run into the band being written. Where that is permitted, the wrap
            // length shrinks to the gap: band start 100, offset 90 and width 32 give W = 10.
            if (ctx.bandStart - band.offset < width) {
                if (ctx.allowShortSource == 0 && ctx.ownStartMode == 0) return kFexBandFillBadStream;
                W = ctx.bandStart - band.offset;
            }
            break;
        }
        case 1: {
            if (ctx.noiseTable == nullptr) return kFexBandFillBadStream;
            // On the tile path the coded offset is moved on by the band's running position, which
            // then grows by the width. Offset 1000 with position 64 reads from 1064 - 1024 = 40.
            // The position saturates instead of overflowing.
            if (ctx.fromBase != 0 && ctx.skipValueOne == 0) {
                if (ctx.bandBytes == nullptr) return kFexBandFillBadStream;
                const int32_t b = ctx.bandBytes[a];
                if (b < 0) return kFexBandFillBadStream;
                band.offset =
                    static_cast<int32_t>((static_cast<int64_t>(band.offset) + b) % kWmaFexNoiseEntries);
                ctx.bandBytes[a] = static_cast<int32_t>(std::min<int64_t>(int64_t{b} + width, INT32_MAX));
            }
            if (band.offset < 0 || band.offset >= kWmaFexNoiseEntries) return kFexBandFillBadStream;
            source.values = ctx.noiseTable;
            W = kWmaFexNoiseEntries;
            D = width;
            cursor = band.offset;
            sourceQ27 = true;
            break;
        }
        default:
            return kFexBandFillBadStream;
    }
    // A copy must have its full width readable: with the range end at 500, offset 480 and width
    // 32, D is 20 and the band is refused.
    if (D != width) return kFexBandFillBadStream;
    source.wrap = W;

    const int32_t savedStart = ctx.bandStart;
    int32_t remaining = D;
    int32_t* dst = destination;
    const int32_t subBands = ctx.subBandsPerBand[a];
    WmaFexWriteState& ws = ctx.write;
    auto advance = [&](int32_t g, int32_t n) {
        ctx.bandStart += ctx.write.bandWidths[g];
        dst += ctx.write.bandWidths[g];
        remaining -= n;
    };
    // Once the loops have moved bandStart, exits go through here so that the caller sees the
    // band's own start again, on errors too.
    auto finish = [&](int32_t rc) {
        ctx.bandStart = savedStart;
        ctx.eligibility.bandStart = savedStart;
        return rc;
    };

    if (band.mode == 2) {
        if (width > ctx.maxWidth || ctx.significance == nullptr || ctx.gainB == nullptr)
            return kFexBandFillBadStream;
        for (int32_t k = 0; k < subBands; ++k) {
            const int32_t g = first + k;
            if (g >= ws.bandCount) return kFexBandFillBadStream;
            ctx.noiseNorms[g] = ctx.fromBase != 0 ? wma_frac_mul(ctx.gainB[a], ctx.gains[g]) : ctx.gainB[a];
        }
        int32_t C = 0;
        int32_t noisePos = band.noisePos;
        for (int32_t k = 0; k < subBands; ++k) {
            const int32_t g = first + k;
            const int32_t n = std::min(remaining, ws.bandWidths[g]);
            if (n > ctx.maxWidth) return finish(kFexBandFillBadStream);
            ctx.eligibility.bandStart = ctx.bandStart;
            WmaFexSource s{source.values, W, C};
            int32_t F = 0;
            // E weights the whole mixture and F the copied part; the remaining E - F positions are
            // left to noise.
            const int32_t E =
                fex_mark_significant(s, ctx.eligibility, ctx.thresholdType, n, ctx.significance, F);
            if (E <= 0) return finish(kFexBandFillBadStream);
            // h is the smallest shift, at least 1, with F < 2^h. For E = 16 and F = 5 it is 3: the
            // sum is gain * 5/8 plus noise norm * 11/8, and the same h goes into the division by
            // E.
            const int32_t h = F <= 1 ? 1 : floorLog2(F) + 1;
            const WmaFraction part =
                wma_frac_add(scaledBy(ctx.gains[g], F, h), scaledBy(ctx.noiseNorms[g], E - F, h));
            ctx.bandNorms[g] = wma_frac_div_by(E, h, part.fracBits, part.mantissa);
            wma_frac_normalize(ctx.bandNorms[g]);

            // Copy and noise are two writes into one sub-band but must count as one target, so the
            // index and count are saved here and restored before the noise write.
            const SavedNorms before(ws);
            s.cursor = C;
            const WmaFraction copyNorm =
                fex_significant_rms(s, ctx.eligibility, ctx.significance, n, ctx.fracBits);
            WmaFexWrite w{dst, n, ctx.significance, 2, band.sign, 0, copyNorm, gain};
            ws.targets = ctx.bandNorms;
            s.cursor = C;
            if (const int32_t rc = fex_scaled_write(ws, w, s, ctx.eligibility, ctx.fracBits); rc != 0)
                return finish(rc);
            // Derives the position from last digits. E = 7, offset 25, width 32 and band start 143
            // give 2 + 20 + 300 = 322, and the modulus 1025 - 32 = 993 keeps the position plus
            // width within the table.
            if (ctx.paramFlag != 0) {
                noisePos = static_cast<int32_t>(
                    ((E + int64_t{band.offset}) % 10 + (width % 10) * 10 + (ctx.bandStart % 10) * 100) %
                    (kWmaFexNoiseEntries + 1 - width));
            }
            if (noisePos < 0 || noisePos + width > kWmaFexNoiseEntries || ctx.noiseTable == nullptr)
                return finish(kFexBandFillBadStream);
            // Must follow the copy write: the flags now select the positions the copy left out, so
            // the two writes do not overlap.
            fex_invert_flags(ctx.significance, n);
            WmaFexSource noise{ctx.noiseTable + noisePos, W, C};
            const WmaFraction noiseNorm =
                fex_significant_rms(noise, ctx.eligibility, ctx.significance, n, 27);
            before.restore();
            ws.targets = ctx.noiseNorms;
            noise.cursor = C;
            WmaFexWrite nw{dst, n, ctx.significance, 2, 1, 1, noiseNorm, gain};
            const int32_t rc = fex_scaled_write(ws, nw, noise, ctx.eligibility, ctx.fracBits);
            C = noise.cursor;
            if (rc != 0) return finish(rc);
            advance(g, n);
        }
        return finish(0);
    }

    if (band.mode == 4 && ctx.fromBase == 0) {
        if (ctx.significance == nullptr || width > ctx.maxWidth) return kFexBandFillBadStream;
        source.cursor = 0;
        for (int32_t k = 0; k < subBands; ++k) {
            const int32_t g = first + k;
            if (g >= ws.bandCount) return finish(kFexBandFillBadStream);
            const int32_t n = std::min(remaining, ws.bandWidths[g]);
            ctx.eligibility.bandStart = ctx.bandStart;
            const int32_t C = source.cursor;
            {
                // The trial write runs with a target of one on a separate cursor, so neither the
                // targets nor the real source position move. Its result serves for marking and
                // measuring.
                const SavedNorms before(ws);
                ws.normOverride = 1;
                ws.overrideNorm = kWmaFracOne;
                WmaFexSource s{source.values, W, C};
                WmaFexWrite w{dst, n, nullptr, band.p, 1, 0, WmaFraction{}, WmaFraction{}};
                const int32_t rc = fex_scaled_write(ws, w, s, ctx.eligibility, ctx.fracBits);
                before.restore();
                if (rc != 0) return finish(rc);
            }
            WmaFexSource written{dst, 0, 0};
            int32_t F = 0;
            fex_mark_significant(written, ctx.eligibility, ctx.thresholdType, n, ctx.significance, F);
            written.cursor = 0;
            const WmaFraction measured =
                fex_significant_rms(written, ctx.eligibility, ctx.significance, n, ctx.fracBits);
            // Clears the trial values before the real write, which uses the marks and the norm
            // measured from them.
            std::fill(dst, dst + n, 0);
            ws.targets = ctx.gains;
            WmaFexWrite w{dst, n, ctx.significance, band.p, band.sign, 0, measured, gain};
            if (const int32_t rc = fex_scaled_write(ws, w, source, ctx.eligibility, ctx.fracBits); rc != 0)
                return finish(rc);
            advance(g, n);
        }
        return finish(0);
    }

    // Copy and noise bands, and the tile path's measured copy.
    int32_t C = cursor;
    for (int32_t k = 0; k < subBands; ++k) {
        const int32_t g = first + k;
        if (g >= ws.bandCount) return finish(kFexBandFillBadStream);
        const int32_t n = std::min(remaining, ws.bandWidths[g]);
        ctx.eligibility.bandStart = ctx.bandStart;
        WmaFexSource measure{source.values, W, C};
        const WmaFraction norm =
            fex_source_norm(measure, ctx.eligibility, n, band.p, sourceQ27 ? 27 : ctx.fracBits);
        WmaFexSource s{source.values, W, C};
        ws.targets = ctx.gains;
        WmaFexWrite w{dst, n, nullptr, band.p, band.sign, sourceQ27 ? 1 : 0, norm, gain};
        if (const int32_t rc = fex_scaled_write(ws, w, s, ctx.eligibility, ctx.fracBits); rc != 0)
            return finish(rc);
        // Measuring and writing must have walked the same stretch of the source; otherwise the
        // norm belongs to other coefficients.
        if (s.cursor != measure.cursor) return finish(kFexBandFillBadStream);
        C = s.cursor;
        advance(g, n);
    }
    return finish(0);
}

}  // namespace codecpack::wma
