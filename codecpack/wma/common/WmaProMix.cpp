// The output stage's mixing matrices: the stream's speakers panned onto the output's by their angles,
// built once at set-up.
#include "WmaProMix.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaFoldDown.h"
#include "WmaRecords.h"

namespace codecpack::wma {
namespace {

// Builds the gain matrix that carries the stream's channels to the output's, one row per output
// and one column per source. wma_build_downmix allocates the storage in the context and fills it
// from the designed fold-down, from a speaker-mask conversion or as an identity, in that order of
// preference. The mask conversion sets the low-frequency channel aside, has wma_pan_gains place
// the others by angle, then weaves the low-frequency row and column back in. A fold-down must be
// set up by wma_fold_down_setup before wma_build_downmix can use it. The context's matrix pointers
// are cleared first and set last, so a failed build leaves them null.
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kProMixOutOfRange = static_cast<int32_t>(0x80040000u);
constexpr int32_t kLfeBit = 0x8;
// Degrees, indexed by the bit number in the speaker mask. Bit 3 is the low-frequency speaker,
// whose entry wma_build_mask_downmix never uses because it clears that bit before panning.
constexpr float kSpeakerAngle[11] = {330, 30, 0, 0, 225, 135, 345, 15, 180, 250, 110};

// The angle of each channel (the k-th channel takes the k-th set bit), or false for a channel
// without a known speaker.
bool channelAngles(uint32_t channels, uint32_t mask, std::vector<float>& angles) {
    angles.clear();
    // Stops once enough angles are found, so higher bits left in the mask are ignored; too few
    // bits fail at the end.
    for (int32_t bit = 0; bit < 32 && angles.size() < channels; ++bit) {
        if ((mask & (1u << bit)) == 0) continue;
        if (bit > 10) return false;
        angles.push_back(kSpeakerAngle[bit]);
    }
    return angles.size() == channels;
}

}  // namespace

// The strict comparison keeps equal angles in their first order and lets the loop end; swapping
// equal ones would repeat forever.
void wma_sort_angles(float* angles, int32_t* indices, int32_t n) {
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int32_t i = 0; i + 1 < n; ++i) {
            if (angles[i] > angles[i + 1]) {
                std::swap(angles[i], angles[i + 1]);
                std::swap(indices[i], indices[i + 1]);
                swapped = true;
            }
        }
    }
}

// Each source feeds the two outputs on either side of it on the circle, with a cosine and a sine
// gain whose squares add up to 1. The whole matrix is then scaled by its largest row sum. The rows
// are cleared at the start, so their old contents are lost even on failure. Needs at least one
// output channel.
int32_t wma_pan_gains(uint32_t sourceChannels, uint32_t sourceMask, uint32_t outputChannels,
                      uint32_t outputMask, float** gains) {
    for (uint32_t o = 0; o < outputChannels; ++o) std::fill(gains[o], gains[o] + sourceChannels, 0.0f);
    // These masks differ only in the rear pair, bits 9 and 10 against bits 4 and 5, so channels
    // map one to one. Panning would instead spread a source at 250 degrees over the outputs at 225
    // and 330.
    const bool swapSides =
        sourceChannels == 5 && outputChannels == 5 &&
        ((sourceMask == 0x607 && outputMask == 0x37) || (sourceMask == 0x37 && outputMask == 0x607));
    if (swapSides) {
        for (uint32_t c = 0; c < 5; ++c) gains[c][c] = 1.0f;
        return kWmaOk;
    }
    std::vector<float> src;
    std::vector<float> out;
    if (!channelAngles(sourceChannels, sourceMask, src) || !channelAngles(outputChannels, outputMask, out))
        return kFail;
    const int32_t n = static_cast<int32_t>(outputChannels);
    // Sorting loses the channel order, so these indices lead each sorted angle back to its own row
    // or column.
    std::vector<int32_t> outIndex(outputChannels);
    for (int32_t i = 0; i < n; ++i) outIndex[static_cast<size_t>(i)] = i;
    std::vector<int32_t> srcIndex(sourceChannels);
    for (uint32_t i = 0; i < sourceChannels; ++i) srcIndex[i] = static_cast<int32_t>(i);
    std::vector<float> sortedSrc = src;
    wma_sort_angles(sortedSrc.data(), srcIndex.data(), static_cast<int32_t>(sourceChannels));
    wma_sort_angles(out.data(), outIndex.data(), n);
    std::vector<float> width(static_cast<size_t>(n));
    for (int32_t k = 0; k + 1 < n; ++k)
        width[static_cast<size_t>(k)] = out[static_cast<size_t>(k + 1)] - out[static_cast<size_t>(k)];
    // The last gap runs through 360 degrees: outputs at 30 and 330 give 30 - 330 + 360 = 60.
    width[static_cast<size_t>(n - 1)] = out[0] - out[static_cast<size_t>(n - 1)] + 360.0f;
    for (uint32_t s = 0; s < sourceChannels; ++s) {
        const float f = sortedSrc[s];
        const int32_t column = srcIndex[s];
        if (n == 1) {
            gains[outIndex[0]][column] = 1.0f;
            continue;
        }
        // The pair across 0 degrees is the default; it serves sources at or below the first output
        // angle and those above the last.
        int32_t start = n - 1;
        int32_t end = 0;
        if (f > out[0]) {
            for (int32_t k = 1; k < n; ++k) {
                if (f <= out[static_cast<size_t>(k)]) {
                    start = k - 1;
                    end = k;
                    break;
                }
            }
        }
        // For a source at 0 between outputs at 330 and 30, d is -330, then 30 after the turn is
        // added. Half of the 60-degree gap makes theta 45 degrees, so both gains are about 0.707.
        float d = f - out[static_cast<size_t>(start)];
        while (d < 0) d += 360.0f;
        const double theta = static_cast<double>(d) / width[static_cast<size_t>(start)] * 1.5707963267948966;
        gains[outIndex[static_cast<size_t>(start)]][column] =
            static_cast<float>(std::max(std::cos(theta), 0.0));
        gains[outIndex[static_cast<size_t>(end)]][column] =
            static_cast<float>(std::max(std::sin(theta), 0.0));
    }
    // The largest row sum is the most that one output can collect when all sources peak together;
    // dividing by it brings that row to about 1.
    float largest = 0;
    for (int32_t o = 0; o < n; ++o) {
        float sum = 0;
        for (uint32_t s = 0; s < sourceChannels; ++s) sum += gains[o][s];
        largest = std::max(largest, sum);
    }
    if (largest <= 0) return kFail;
    // One factor for all rows keeps the balance between outputs. Left, right and centre into two
    // speakers give a row sum of 1.707, so 1 becomes 0.586 and 0.707 becomes 0.414 after rounding
    // to thousandths.
    for (int32_t o = 0; o < n; ++o) {
        for (uint32_t s = 0; s < sourceChannels; ++s)
            gains[o][s] = std::trunc(gains[o][s] * 1000.0f / largest + 0.5f) / 1000.0f;
    }
    return kWmaOk;
}

int32_t wma_build_mask_downmix(uint32_t sourceChannels, uint32_t sourceMask, uint32_t outputChannels,
                               uint32_t outputMask, int32_t** q23, float** gains) {
    // A limit of 2047 allows bits 0 to 10 only, which are the entries of kSpeakerAngle.
    if (sourceChannels < 1 || sourceChannels > 32 || outputChannels < 1 || outputChannels > 32 ||
        sourceMask < 1 || sourceMask > 2047 || outputMask < 1 || outputMask > 2047)
        return kProMixOutOfRange;
    if (static_cast<uint32_t>(std::popcount(sourceMask)) != sourceChannels ||
        static_cast<uint32_t>(std::popcount(outputMask)) != outputChannels)
        return kWmaInvalidArg;
    // Channels follow the mask's bits upwards, so the low-frequency channel's index is the number
    // of set bits below bit 3: mask 0x3F gives 3, mask 0xB gives 2. Without that speaker it is -1,
    // which matches no channel.
    const int32_t i = (sourceMask & kLfeBit) != 0 ? std::popcount(sourceMask & 0x7u) : -1;
    const int32_t j = (outputMask & kLfeBit) != 0 ? std::popcount(outputMask & 0x7u) : -1;
    const uint32_t panSource = sourceChannels - (i >= 0 ? 1 : 0);
    const uint32_t panOutput = outputChannels - (j >= 0 ? 1 : 0);
    // A mask holding only the low-frequency speaker leaves nothing to pan.
    if (panSource == 0 || panOutput == 0) return kProMixOutOfRange;
    std::vector<std::vector<float>> pan(panOutput, std::vector<float>(panSource, 0.0f));
    std::vector<float*> rows(panOutput);
    for (uint32_t o = 0; o < panOutput; ++o) rows[o] = pan[o].data();
    const uint32_t clear = ~static_cast<uint32_t>(kLfeBit);
    if (const int32_t rc =
            wma_pan_gains(panSource, sourceMask & clear, panOutput, outputMask & clear, rows.data());
        rc != kWmaOk)
        return rc;
    const double one = 8388608.0;  // 2^23
    const double n = outputChannels;
    // The counters po and ps index the panned matrix, which has no low-frequency row or column, so
    // they stand still when o or s is that channel.
    for (uint32_t o = 0, po = 0; o < outputChannels; ++o) {
        std::fill(q23[o], q23[o] + sourceChannels, 0);
        std::fill(gains[o], gains[o] + sourceChannels, 0.0f);
        // A low-frequency output takes only the low-frequency source at full gain, or stays silent
        // if there is none.
        if (static_cast<int32_t>(o) == j) {
            if (i >= 0) {
                q23[o][i] = 0x800000;
                gains[o][i] = 1.0f;
            }
            continue;
        }
        for (uint32_t s = 0, ps = 0; s < sourceChannels; ++s) {
            if (static_cast<int32_t>(s) == i) {
                // Without a low-frequency output, that source goes equally to all outputs. For two
                // outputs its gain is 0.2 / 2.2, about 0.091, and the panned gains shrink by 2 /
                // 2.2, so a row that summed to 1 still does.
                if (j < 0) {
                    q23[o][s] = static_cast<int32_t>(std::trunc(0.2 / (n + 0.2) * one));
                    gains[o][s] = static_cast<float>(0.2 / (n + 0.2));
                }
                continue;
            }
            double g = pan[po][ps];
            if (i >= 0 && j < 0) g = g * n / (n + 0.2);
            q23[o][s] = static_cast<int32_t>(std::trunc(g * one));
            gains[o][s] = static_cast<float>(g);
            ++ps;
        }
        ++po;
    }
    return kWmaOk;
}

int32_t wma_fold_down_setup(WmaDecoderContext& context, const WmaPcmFormat& source) {
    context.foldDownMatrix = nullptr;
    std::shared_ptr<WmaFoldDown> design = std::make_shared<WmaFoldDown>();
    const int32_t rc = wma_fold_down_design(*design, static_cast<int32_t>(source.channels),
                                            source.channelMask, static_cast<int32_t>(source.bitsPerSample),
                                            static_cast<int32_t>(source.sampleRate), context.foldDownParam);
    if (rc != kWmaOk) return rc;
    context.foldDown = std::move(design);
    // Points into the design held by context.foldDown, so the two must be replaced together.
    context.foldDownMatrix = context.foldDown->matrix.data();
    return kWmaOk;
}

int32_t wma_build_downmix(WmaDecoderContext& context, uint32_t sourceChannels, uint32_t sourceMask,
                          uint32_t outputChannels, uint32_t outputMask) {
    // Cleared before the allocations below, which replace the storage these pointers refer to.
    context.downmixMatrix = nullptr;
    context.downmixWork = nullptr;
    context.downmixRows = 0;
    if (sourceChannels < 1 || sourceChannels > 32 || outputChannels < 1 || outputChannels > 32)
        return kProMixOutOfRange;
    const size_t words = static_cast<size_t>(sourceChannels) * outputChannels;
    if (wmaAllocate(context.downmixWords, words) != kWmaOk ||
        wmaAllocate(context.downmixWorkWords, words) != kWmaOk ||
        wmaAllocate(context.downmixRowPointers, outputChannels) != kWmaOk ||
        wmaAllocate(context.downmixWorkRowPointers, outputChannels) != kWmaOk)
        return kWmaOutOfMemory;
    for (uint32_t o = 0; o < outputChannels; ++o) {
        context.downmixRowPointers.data()[o] =
            context.downmixWords.data() + static_cast<size_t>(o) * sourceChannels;
        context.downmixWorkRowPointers.data()[o] =
            context.downmixWorkWords.data() + static_cast<size_t>(o) * sourceChannels;
    }
    int32_t** q23 = context.downmixRowPointers.data();
    float** work = context.downmixWorkRowPointers.data();
    int32_t rc = kWmaOk;
    if (context.foldDownReady != 0 && context.foldDownMatrix != nullptr) {
        // The designed fold-down's rows, kept at the scale they were designed in (never applied).
        for (uint32_t o = 0; o < outputChannels && o < 3; ++o) {
            for (uint32_t s = 0; s < sourceChannels; ++s) {
                const float v = context.foldDownMatrix[o * sourceChannels + s];
                work[o][s] = v;
                // Scaled by 2^30, where the other branches use 2^23.
                q23[o][s] = static_cast<int32_t>(std::trunc(static_cast<double>(v) * 1073741824.0));
            }
        }
    } else if (context.channelConvert != 0) {
        rc = wma_build_mask_downmix(sourceChannels, sourceMask, outputChannels, outputMask, q23, work);
    } else if (sourceChannels != outputChannels) {
        rc = kProMixOutOfRange;
    } else {
        // Only the diagonal is written; the other words keep what wmaAllocate gave them.
        for (uint32_t o = 0; o < outputChannels; ++o) {
            q23[o][o] = 0x800000;
            work[o][o] = 1.0f;
        }
    }
    if (rc != kWmaOk) return rc;
    // Published only now that every row is filled.
    context.downmixMatrix = q23;
    context.downmixWork = work;
    context.downmixRows = static_cast<int32_t>(outputChannels);
    return kWmaOk;
}

}  // namespace codecpack::wma
