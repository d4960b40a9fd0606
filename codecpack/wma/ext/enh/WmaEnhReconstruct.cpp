// Band and range gains and the inverse channel transform of the enhancement layer.
#include "WmaEnhReconstruct.h"

#include <climits>
#include <cstdlib>

#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaEnhLayer.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

// Brings the enhancement layer's coefficients to their final scale in place and undoes the channel
// transform. The band and range gain routines build a decibel value from the layer's steps, turn
// it into a fraction with wma_enh_db_gain and apply that with the channel's headroom, while
// wma_enh_transform works across the arrays of a whole group. Intermediate products are 64 bits
// wide. The scalings return without a change when the channel is derived or has no coefficient
// array.
int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The nonlinear table's value for magnitude index k, continued linearly past its end.
int64_t tableValue(const WmaEnhancementLayer& layer, int64_t k) {
    const int32_t size = layer.bandTableSize;
    if (k < size) return layer.bandTable[k];
    const int64_t last = layer.bandTable[size - 1];
    const int64_t before = layer.bandTable[size - 2];
    // The last step of the table is repeated. If a table of 4 entries ends in 10, 14, then k = 4
    // gives 18 and k = 5 gives 22. This needs at least two entries, which wma_enh_band_gains
    // checks before it chooses the nonlinear path.
    return last + (k - size + 1) * (last - before);
}

// A null mask counts as nothing occupied, which lets wma_enh_transform use one loop for the masked
// and the unmasked case.
bool occupied(const uint8_t* mask, int32_t k) {
    return mask != nullptr && ((mask[k >> 3] >> (k & 7)) & 1u) != 0;
}

}  // namespace

WmaFraction wma_enh_band_level_gain(const WmaEnhancementLayer& layer, const WmaExtChannel& part,
                                    int32_t band) {
    // The band with the largest value gets just modifier plus quantisation step, and lower values
    // fall below it. With modifier 2, value 5, maximum 8, step 3 and quantisation step 40, x is 2
    // - 9 + 40 = 33.
    const int64_t x = static_cast<int64_t>(part.stepModifierLayer) +
                      static_cast<int64_t>(part.layerValues[band] - part.layerValueMax) * layer.valueStep +
                      layer.layerQuantStep;
    return wma_enh_db_gain(clamp32(x));
}

void wma_enh_band_gains(const WmaEnhancementLayer& layer, const WmaChannelState& channel,
                        const WmaExtChannel& part, int32_t limit, int32_t pureLosslessShift) {
    int32_t* c = part.extensionCoefficients;
    if (c == nullptr || channel.derivedChannel != 0 || layer.bandEdges == nullptr ||
        part.layerValues == nullptr)
        return;
    const bool nonlinear =
        layer.bandTableFixed == 0 && layer.bandTable != nullptr && layer.bandTableSize >= 2;
    const int32_t top = limit < channel.subframeSize ? limit : channel.subframeSize;
    for (int32_t i = 0; i < layer.valueCount; ++i) {
        const int32_t start = layer.bandEdges[i];
        const int32_t end = layer.bandEdges[i + 1];
        if (end < layer.startIndex) continue;
        const WmaFraction g = wma_enh_band_level_gain(layer, part, i);
        // A band that straddles the start index is scaled from the start index on, so positions
        // below it keep their values.
        const int32_t first = start > layer.startIndex ? start : layer.startIndex;
        const int32_t last = end < top ? end : top;
        for (int32_t k = first; k < last; ++k) {
            if (!nonlinear) {
                c[k] = wma_enh_apply_gain(c[k], g, channel.stepHeadroom);
                continue;
            }
            const int64_t index = std::llabs(static_cast<int64_t>(c[k])) >> (pureLosslessShift & 31);
            // Skipping index 0 avoids a division by zero below. Such a coefficient stays as it is,
            // without the band gain.
            if (index <= 0) continue;
            const int32_t scaled = wma_enh_apply_gain(c[k], g, channel.stepHeadroom);
            // The table carries 16 fraction bits. An entry of 196608 at index 2 gives 98304 per
            // unit, a factor of 1.5, so a scaled value of 100 becomes 150.
            c[k] = clamp32((static_cast<int64_t>(scaled) * (tableValue(layer, index) / index)) >> 16);
        }
    }
}

void wma_enh_range_gains(const WmaEnhancementLayer& layer, const WmaChannelState& channel,
                         const WmaExtChannel& part) {
    int32_t* c = part.extensionCoefficients;
    if (c == nullptr || channel.derivedChannel != 0 || part.rangePairs == nullptr) return;
    const int32_t base = layer.rangesPerChannel != 0 ? 16 : 0;
    for (int32_t j = 0; j < kWmaEnhMaxRanges; ++j) {
        const int32_t first = part.rangePairs[2 * j];
        const int32_t last = part.rangePairs[2 * j + 1];
        if (first < 0) break;
        // With ranges as bits one start value serves each range of the channel. Otherwise entry j
        // of the list belongs to pair j, and a missing list counts as 0.
        const int32_t coded = layer.rangesAsBits != 0 ? part.layerRangeStart
                                                      : (part.rangeList != nullptr ? part.rangeList[j] : 0);
        const WmaFraction g = wma_enh_db_gain(clamp32(base - static_cast<int64_t>(coded) * layer.rangeStep));
        // Range ends are inclusive, unlike band ends, hence the <= here.
        for (int32_t k = first; k <= last && k < channel.subframeSize; ++k)
            c[k] = wma_enh_apply_gain(c[k], g, channel.stepHeadroom);
    }
}

void wma_enh_range_scale(const WmaChannelState& channel, const WmaExtChannel& part) {
    int32_t* c = part.extensionCoefficients;
    if (c == nullptr || channel.derivedChannel != 0 || part.rangePairs == nullptr) return;
    const int32_t h = channel.stepHeadroom;
    constexpr int64_t kScale = 1361412608;
    for (int32_t j = 0; j < kWmaEnhMaxRanges; ++j) {
        const int32_t first = part.rangePairs[2 * j];
        const int32_t last = part.rangePairs[2 * j + 1];
        if (first < 0) break;
        for (int32_t k = first; k <= last && k < channel.subframeSize; ++k) {
            const int64_t v = c[k];
            if (h >= 0) {
                // The constant is shifted first and the product by 32 afterwards, 33 + h bits in
                // total: h = 2 shifts by 3 and then by 32.
                c[k] = clamp32((v * (kScale >> (h + 1 < 62 ? h + 1 : 62))) >> 32);
            } else {
                const int32_t shift = h + 33;
                c[k] =
                    clamp32(shift >= 0 ? (v * kScale) >> shift : (v * kScale) << (-shift < 20 ? -shift : 20));
            }
        }
    }
}

int32_t wma_enh_transform(const WmaChannelGroup& group, int32_t* const* channels, int32_t count,
                          const int32_t* mainEdges, int32_t mainBandCount, int32_t limit, int32_t startIndex,
                          const uint8_t* mask, bool pairCoded) {
    if (count <= 1 || (group.predefined != 0 && group.transformType == 2)) return kWmaOk;
    if (count > kWmaMaxCodedChannels || mainEdges == nullptr || mainBandCount > 28) return kWmaBadData;
    // With a mask the free positions may lie anywhere, so the start index does not apply.
    const int32_t from = mask != nullptr ? 0 : startIndex;
    if (count == 2 && pairCoded && group.predefined != 0 && group.transformType == 1) {
        int32_t* a = channels[0];
        int32_t* b = channels[1];
        for (int32_t i = 0; i < mainBandCount; ++i) {
            const int32_t bandStart = mainEdges[i];
            const int32_t bandEnd = mainEdges[i + 1] < limit ? mainEdges[i + 1] : limit;
            int32_t inner = from < bandEnd ? from : bandEnd;
            const int32_t first = bandStart > inner ? bandStart : inner;
            for (int32_t k = first; k < bandEnd; ++k) {
                if (occupied(mask, k)) continue;
                if (group.bandOn[i] != 0) {
                    const int64_t x = a[k];
                    const int64_t y = b[k];
                    // Both inputs were read before either is written. The pair 5 and 3 becomes 2
                    // and 8.
                    a[k] = clamp32(x - y);
                    b[k] = clamp32(x + y);
                } else {
                    // 362/256 is about the square root of 2, the gain the plain sum and difference
                    // have over an orthonormal pair, so bands with the transform off end up on the
                    // same scale: 100 becomes 141.
                    a[k] = static_cast<int32_t>((static_cast<int64_t>(a[k]) * 362) >> 8);
                    b[k] = static_cast<int32_t>((static_cast<int64_t>(b[k]) * 362) >> 8);
                }
            }
        }
        return kWmaOk;
    }
    if (group.matrix == nullptr) return kWmaBadData;
    int32_t in[kWmaMaxCodedChannels];
    for (int32_t i = 0; i < mainBandCount; ++i) {
        // Unlike the pair form above, the matrix form leaves bands that are off unscaled.
        if (group.bandOn[i] == 0) continue;
        const int32_t bandEnd = mainEdges[i + 1] < limit ? mainEdges[i + 1] : limit;
        for (int32_t k = mainEdges[i] > from ? mainEdges[i] : from; k < bandEnd; ++k) {
            if (occupied(mask, k)) continue;
            // The members' values are saved first because each output needs all inputs, and the
            // outputs overwrite them.
            for (int32_t m = 0; m < count; ++m) in[m] = channels[m][k];
            for (int32_t l = 0; l < count; ++l) {
                uint32_t sum = 0;
                for (int32_t m = 0; m < count; ++m) {
                    // The matrix is stored by rows with 30 fraction bits, so an entry of
                    // 0x20000000 halves a value: 12 gives 6. The unsigned sum wraps on overflow
                    // instead of being undefined.
                    const int64_t p = (static_cast<int64_t>(in[m]) * group.matrix[l * count + m]) >> 30;
                    sum += static_cast<uint32_t>(p);
                }
                channels[l][k] = static_cast<int32_t>(sum);
            }
        }
    }
    return kWmaOk;
}

}  // namespace codecpack::wma
