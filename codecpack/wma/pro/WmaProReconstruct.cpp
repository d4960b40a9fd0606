// Version-3 reconstruction: levels to coefficients with their headroom, the channel groups' inverse
// transforms, the band gains, the inverse transform and the overlap with the start delay.
#include "WmaProReconstruct.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaExt.h"
#include "WmaGain.h"
#include "WmaKernels.h"
#include "WmaLossless.h"
#include "WmaOverlap.h"
#include "WmaProKernels.h"
#include "WmaProState.h"

namespace codecpack::wma {
namespace {

constexpr int32_t kProReconstructMaxBands = 28;

// Sums the decoder keeps in 32 bits wrap as two's complement; shifts go through unsigned values
// and never reach the word's width.
inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
const WmaProKernels& kernelsOf(const WmaAudioObject& audio) {
    return audio.proKernels != nullptr ? *audio.proKernels : wmaProKernels(VectorLevel::plain);
}

void shiftWords(const WmaAudioObject& audio, int32_t* x, int32_t count, int32_t e) {
    if (x == nullptr || e == 0) return;
    kernelsOf(audio).shiftWords(x, count, e);
}

const int16_t* subframeList(const WmaAudioObject& audio) { return audio.subframeChannels.data(); }

bool anyCoded(const WmaAudioObject& audio) {
    const int16_t* list = subframeList(audio);
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        if (audio.channelStates[list[k]].coded != 0) return true;
    }
    return false;
}

bool scaleFactorsSent(const WmaChannelState& channel) {
    return channel.tile != nullptr && channel.tile->scaleFactorSent != nullptr &&
           *channel.tile->scaleFactorSent != 0;
}

int32_t bandLevel(const WmaAudioObject& audio, const WmaChannelState& channel, const int32_t* sf,
                  int32_t band) {
    return channel.stepModifier + audio.quantStep - (channel.maxScaleFactor - sf[band]) * channel.scaleStep;
}

// ceil(log2 v) for v >= 1, at most 63.
int32_t ceilLog2(uint64_t v) {
    if (v <= 1) return 0;
    return std::min(64 - __builtin_clzll(v - 1), 63);
}

// A channel's magnitude times its largest step, rounded up: 64 bits. False when the step's fraction
// bits would make a shift count outside 0..63.
bool timesStep(const WmaFraction& step, uint64_t& v) {
    if (v == 0) return true;
    if (step.fracBits < 0 || step.fracBits > 63) return false;
    const uint64_t product = v * static_cast<uint64_t>(static_cast<uint32_t>(step.mantissa));
    const uint64_t round = step.fracBits == 0 ? 0 : (uint64_t{1} << step.fracBits) - 1;
    v = step.fracBits == 0 ? product : (product + round) >> step.fracBits;
    return true;
}

// The shift that makes a magnitude v fill targetBits; 0 for v = 0.
int32_t fillShift(uint64_t v, int32_t targetBits) { return v == 0 ? 0 : targetBits - ceilLog2(v); }

// Band b's step gain as the band scaling applies it: the words times `mantissa`, shifted right by
// `shift` (0..32). False for a gain shift outside 0..63.
// `rows` are the decibel table's (wma_db_table_rows).
bool bandGain(const WmaAudioObject& audio, const WmaChannelState& channel, const int32_t* sf, int32_t b,
              const WmaFraction* rows, int32_t& mantissa, int32_t& shift) {
    // wma_db_to_fraction, the table's rows read here.
    const int32_t level = bandLevel(audio, channel, sf, b);
    WmaFraction gain = level >= kWmaDbTableLow && level <= kWmaDbTableHigh ? rows[level - kWmaDbTableLow]
                                                                           : wma_db_to_fraction(level, 0);
    gain.fracBits += channel.stepHeadroom;
    // A negative shift count has no meaning; an oversized one could not be applied.
    if (gain.fracBits > 63 || gain.fracBits < 0) return false;
    shift = std::min(gain.fracBits, 32);
    mantissa = gain.fracBits <= 32 ? gain.mantissa : (gain.mantissa >> (gain.fracBits - 32));
    return true;
}

// The channels of a group in subframe order, with their coefficient arrays.
int32_t groupChannels(const WmaAudioObject& audio, const WmaChannelTransformRecord& group, int32_t** out) {
    const int16_t* list = subframeList(audio);
    int32_t n = 0;
    for (int32_t k = 0; k < audio.subframeChannelCount && n < kWmaMaxCodedChannels; ++k) {
        const int32_t c = list[k];
        if (c >= 0 && c < kWmaMaxCodedChannels && group.membership[c] == 1)
            out[n++] = audio.channelStates[c].coefficients;
    }
    return n;
}

// The group's channels are about to change: their magnitudes from the common normalisation no
// longer hold.
void forgetMagnitudes(WmaAudioObject& audio, const WmaChannelTransformRecord& group) {
    const int16_t* list = subframeList(audio);
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        const int32_t c = list[k];
        if (c >= 0 && c < kWmaMaxCodedChannels && group.membership[c] == 1)
            audio.channelStates[c].knownMagnitudeValid = 0;
    }
}

void applyGroup(WmaAudioObject& audio, const WmaChannelTransformRecord& group, int32_t limit) {
    int32_t* x[kWmaMaxCodedChannels] = {};
    const int32_t n = groupChannels(audio, group, x);
    if (n != group.groupChannelCount || n < 2) return;
    for (int32_t i = 0; i < n; ++i) {
        if (x[i] == nullptr) return;
    }
    forgetMagnitudes(audio, group);
    const int32_t bands = std::min(audio.bandCount, kProReconstructMaxBands);
    const bool stereoFast =
        audio.channels == 2 && group.predefined == 1 && group.transformType == kWmaTransformSumDifference;
    const int32_t* m = group.matrix;
    int32_t* acc = audio.transformAccumulators.data();
    // Every bin is transformed on its own, so neighbouring bands that are both on (or both off) go
    // through the kernels as one range: fewer calls and fewer tails.
    const auto apply = [&](int32_t from, int32_t to, bool on) {
        if (from >= to) return true;
        if (stereoFast) {
            int32_t* l = x[0];
            int32_t* r = x[1];
            if (on) {
                for (int32_t i = from; i < to; ++i) {
                    const int32_t a = l[i];
                    const int32_t c = r[i];
                    l[i] = static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(c));
                    r[i] = wrapAdd(a, c);
                }
            } else {
                // x 362/256 on the exact product, cut to 32 bits: the band scaling's kernel.
                kernelsOf(audio).scaleWords(l + from, to - from, 362, 8);
                kernelsOf(audio).scaleWords(r + from, to - from, 362, 8);
            }
            return true;
        }
        if (!on) return true;
        // Two channels take the same wrapping row sums of Q30 products as more do.
        if (n > 2 && acc == nullptr) return false;
        kernelsOf(audio).groupTransform(x, n, m, from, to);
        return true;
    };
    int32_t runFrom = 0;
    int32_t runTo = 0;
    bool runOn = false;
    for (int32_t b = 0; b < bands; ++b) {
        const int32_t from = audio.bandEdges[b];
        const int32_t to = std::min(limit, audio.bandEdges[b + 1]);
        if (from >= to) continue;
        const bool on = group.bandOn[b] != 0;
        if (from == runTo && on == runOn) {
            runTo = to;
            continue;
        }
        if (!apply(runFrom, runTo, runOn)) return;
        runFrom = from;
        runTo = to;
        runOn = on;
    }
    apply(runFrom, runTo, runOn);
}

// The inverse transform of every non-derived channel of the subframe. With `denormalise` the
// transform's last pass also takes each channel's last rescaling where the decoder's kernels run the
// transform: wma_denormalise_coefficients then finds a shift of 0 and only clears the fields.
void inverseTransform(WmaAudioObject& audio, bool denormalise) {
    const int16_t* list = subframeList(audio);
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        WmaChannelState& channel = audio.channelStates[list[k]];
        if (channel.derivedChannel != 0 || channel.coefficients == nullptr) continue;
        const int32_t l = channel.subframeSize;
        if (l <= 0) continue;
        const int32_t g = ((1 << 30) / l) * 2;
        if (channel.transformLength > l)
            std::memset(channel.coefficients + l, 0,
                        sizeof(int32_t) * static_cast<size_t>(channel.transformLength - l));
        if (denormalise && audio.kernels != nullptr && audio.transformDctIV == audio.kernels->dctIv) {
            const int32_t r = channel.accumulatedShift - channel.stepHeadroom - audio.coefficientGuardBits;
            audio.kernels->dctIvShifted(channel.coefficients, g, channel.transformLength, audio.fft, 0, -r);
            channel.accumulatedShift = channel.stepHeadroom + audio.coefficientGuardBits;
        } else if (audio.transformDctIV != nullptr) {
            audio.transformDctIV(channel.coefficients, g, nullptr, channel.transformLength, audio.fft, 0);
        }
    }
}

// The per-channel normalisation with the step, the low-frequency channel's cut, the band gains and
// the last per-channel normalisation, for a subframe no extension layer touches. The shift with the
// step, the gains and the last magnitude are one pass over each channel (the kernels' fused band
// scaling): the shift of a word and its gain follow each other word by word exactly as the separate
// passes apply them, and the last magnitude is taken of the words that pass stores. Without an
// extension layer nothing changes the words between the gains and that magnitude. Every step that
// could fail is checked first: false, with nothing changed, sends the subframe through the separate
// steps, which fail where they always did.
bool fusedScaling(WmaAudioObject& audio, int32_t extent) {
    const int16_t* list = subframeList(audio);
    const int32_t count = audio.subframeChannelCount;
    if (count <= 0 || count > kWmaMaxCodedChannels) return false;
    const int32_t n = std::min<int32_t>(audio.channelStates[list[0]].transformLength, extent);
    const int32_t bands = std::min(audio.bandCount, kProReconstructMaxBands);
    if (bands > 0 && audio.bandEdges == nullptr) return false;
    int32_t mantissas[kWmaMaxCodedChannels][kProReconstructMaxBands];
    int32_t shifts[kWmaMaxCodedChannels][kProReconstructMaxBands];
    const WmaFraction* const rows = wma_db_table_rows();
    for (int32_t k = 0; k < count; ++k) {
        const WmaChannelState& channel = audio.channelStates[list[k]];
        if (channel.derivedChannel != 0) continue;
        const int32_t* sf = scaleFactorsSent(channel) ? channel.scaleFactors : channel.savedScaleFactors;
        const int32_t limit = std::min<int32_t>(channel.subframeSize, audio.codedLimit);
        if (channel.coefficients == nullptr || sf == nullptr || channel.scaleFactorSize <= 0 ||
            channel.subframeSize <= 0 || limit > n || channel.stepMax.fracBits < 0 ||
            channel.stepMax.fracBits > 63)
            return false;
        for (int32_t b = 0; b < bands; ++b) {
            if (!bandGain(audio, channel, sf, b, rows, mantissas[k][b], shifts[k][b])) return false;
        }
    }
    const WmaProKernels& kernels = kernelsOf(audio);
    const auto onePass = kernels.shiftScaleMagnitude != nullptr ? kernels.shiftScaleMagnitude
                                                                : wma_pro_shift_scale_magnitude_plain;
    for (int32_t k = 0; k < count; ++k) {
        WmaChannelState& channel = audio.channelStates[list[k]];
        if (channel.derivedChannel != 0) continue;
        int32_t* x = channel.coefficients;
        uint64_t v = channel.knownMagnitudeValid != 0 ? channel.knownMagnitude : kernels.magnitude(x, n);
        timesStep(channel.stepMax, v);
        const int32_t withStep = fillShift(v, 29);
        channel.accumulatedShift += withStep;
        // The cut comes after the magnitude above; zeros stay zeros through the shift and the gains.
        if (list[k] == audio.lfeChannel && audio.lowBin220 < channel.transformLength) {
            const int32_t from = std::max(audio.lowBin220, 0);
            std::memset(x + from, 0, sizeof(int32_t) * static_cast<size_t>(channel.transformLength - from));
        }
        audio.sampleIndex = -1;
        const uint64_t scaled = onePass(x, n, withStep, audio.bandEdges, bands, mantissas[k], shifts[k],
                                        std::min<int32_t>(channel.subframeSize, audio.codedLimit));
        channel.knownMagnitudeValid = 0;
        const int32_t last = fillShift(scaled, 29);
        channel.accumulatedShift += last;
        shiftWords(audio, x, n, last);
    }
    return true;
}

// After the common normalisation by `shift`, the magnitude of each channel's first n words follows
// from the one taken before it (left in knownMagnitude), with no pass of its own, where the shift is a left
// one (>= 0) whose result stays below 2^31: the OR of the magnitudes bounds every word's, so no word wraps,
// each word's magnitude moves left with it, and so does their OR. A channel whose shifted words fall short of
// n, or whose words could wrap, is left to the pass.
void rememberMagnitudes(WmaAudioObject& audio, int32_t shift, int32_t n) {
    if (shift < 0 || shift >= 32) return;
    const int16_t* list = subframeList(audio);
    for (int32_t k = 0; k < audio.subframeChannelCount && k < kWmaMaxCodedChannels; ++k) {
        WmaChannelState& channel = audio.channelStates[list[k]];
        if (channel.derivedChannel != 0 || channel.coefficients == nullptr || channel.transformLength < n)
            continue;
        const uint64_t v = channel.knownMagnitude << shift;
        if (v >= (uint64_t{1} << 31)) continue;
        channel.knownMagnitude = v;
        channel.knownMagnitudeValid = 1;
    }
}

}  // namespace

void wma_compute_step_headroom(WmaAudioObject& audio) {
    const int16_t* list = subframeList(audio);
    const int32_t bands = std::min(audio.bandCount, kProReconstructMaxBands);
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        WmaChannelState& channel = audio.channelStates[list[k]];
        const int32_t* sf = scaleFactorsSent(channel) ? channel.scaleFactors : channel.savedScaleFactors;
        int32_t lo = 100000;
        int32_t hi = -100000;
        if (sf != nullptr && bands > 0 && channel.scaleStep > 0) {
            // A band's level rises with its scale factor (the step is positive): the extreme levels
            // are those of the smallest and the largest scale factor.
            int32_t least = sf[0];
            int32_t most = sf[0];
            for (int32_t b = 1; b < bands; ++b) {
                least = std::min(least, sf[b]);
                most = std::max(most, sf[b]);
            }
            lo =
                channel.stepModifier + audio.quantStep - (channel.maxScaleFactor - least) * channel.scaleStep;
            hi = channel.stepModifier + audio.quantStep - (channel.maxScaleFactor - most) * channel.scaleStep;
        } else {
            for (int32_t b = 0; b < bands && sf != nullptr; ++b) {
                const int32_t level = bandLevel(audio, channel, sf, b);
                lo = std::min(lo, level);
                hi = std::max(hi, level);
            }
        }
        channel.stepHeadroom = lo <= 0 ? 0 : lo >= 187 ? 30 : (lo - 1) / 6;
        channel.stepMax = wma_db_to_fraction(hi, channel.stepHeadroom);
    }
}

int32_t wma_pro_coded_extent(const WmaAudioObject& audio) {
    const int16_t* list = subframeList(audio);
    int32_t extent = std::max<int32_t>(audio.codedLimit, 0);
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k)
        extent = std::max<int32_t>(extent, audio.channelStates[list[k]].codedLength);
    return extent;
}

int32_t wma_normalise_coefficients(WmaAudioObject& audio, int32_t targetBits, int32_t withStep,
                                   int32_t common, int32_t extent) {
    const int16_t* list = subframeList(audio);
    const int32_t count = audio.subframeChannelCount;
    if (count <= 0) return kWmaOk;
    const int32_t n = std::min<int32_t>(audio.channelStates[list[0]].transformLength, extent);
    int32_t smallest = 64;
    for (int32_t k = 0; k < count && k < kWmaMaxCodedChannels; ++k) {
        WmaChannelState& channel = audio.channelStates[list[k]];
        if (channel.derivedChannel != 0 || channel.coefficients == nullptr) continue;
        // |-2^31| stays negative and sets the high word.
        uint64_t v = kernelsOf(audio).magnitude(channel.coefficients, n);
        if (common != 0) channel.knownMagnitude = v;
        if (withStep != 0 && !timesStep(channel.stepMax, v)) return kWmaBadData;
        const int32_t e = fillShift(v, targetBits);
        if (v != 0) smallest = std::min(smallest, e);
        if (common == 0) {
            channel.knownMagnitudeValid = 0;
            channel.accumulatedShift += e;
            shiftWords(audio, channel.coefficients, n, e);
        }
    }
    if (common != 0) {
        for (int32_t k = 0; k < count; ++k) {
            WmaChannelState& channel = audio.channelStates[list[k]];
            if (channel.coefficients == nullptr) continue;
            channel.accumulatedShift += smallest;
            shiftWords(audio, channel.coefficients, std::min<int32_t>(channel.transformLength, extent),
                       smallest);
        }
        if (withStep == 0) {
            rememberMagnitudes(audio, smallest, n);
        } else {
            for (int32_t k = 0; k < count; ++k) audio.channelStates[list[k]].knownMagnitudeValid = 0;
        }
    }
    return kWmaOk;
}

int32_t wma_scale_bands(WmaAudioObject& audio, WmaChannelState& channel, int32_t sent) {
    if (channel.scaleFactorSize <= 0 || channel.subframeSize <= 0) return kWmaBadData;
    // (The full-range frequency extension, which would take the whole transform, is not decoded.)
    const int32_t limit = std::min<int32_t>(channel.subframeSize, audio.codedLimit);
    const int32_t* sf = sent != 0 ? channel.scaleFactors : channel.savedScaleFactors;
    int32_t* x = channel.coefficients;
    if (sf == nullptr || x == nullptr) return kWmaBadData;
    channel.knownMagnitudeValid = 0;
    const int32_t bands = std::min(audio.bandCount, kProReconstructMaxBands);
    const WmaFraction* const rows = wma_db_table_rows();
    for (int32_t b = 0; b < bands; ++b) {
        const int32_t from = audio.bandEdges[b];
        const int32_t to = std::min(limit, audio.bandEdges[b + 1]);
        int32_t m = 0;
        int32_t s = 0;
        if (!bandGain(audio, channel, sf, b, rows, m, s)) return kWmaBadData;
        if (to - from >= 8) {
            kernelsOf(audio).scaleWords(x + from, to - from, m, s);
        } else {
            // The narrow low bands in place (the plain form's arithmetic), not worth a call.
            for (int32_t i = from; i < to; ++i)
                x[i] = static_cast<int32_t>((static_cast<int64_t>(x[i]) * m) >> s);
        }
    }
    return kWmaOk;
}

void wma_denormalise_coefficients(WmaAudioObject& audio) {
    const int16_t* list = subframeList(audio);
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        WmaChannelState& channel = audio.channelStates[list[k]];
        if (channel.derivedChannel != 0) continue;
        const int32_t r = channel.accumulatedShift - channel.stepHeadroom - audio.coefficientGuardBits;
        shiftWords(audio, channel.coefficients, channel.transformLength, -r);
        channel.accumulatedShift = 0;
        channel.stepHeadroom = 0;
    }
}

int32_t wma_pro_inverse_channel_transform(WmaAudioObject& audio, int32_t layer) {
    auto* groups = static_cast<WmaChannelTransformRecord*>(audio.channelGroups);
    if (audio.channelGroupCount == 0 || groups == nullptr) return kWmaInvalidArg;
    if (!anyCoded(audio)) return kWmaOk;
    const int32_t limit = audio.codedLimit;
    for (int32_t g = audio.channelGroupCount - 1; g >= 0; --g) {
        const WmaChannelTransformRecord& group = groups[g];
        if (group.firstLayer != layer || group.groupChannelCount <= 1) continue;
        if (group.predefined == 1 && group.transformType == kWmaTransformIdentity) continue;
        applyGroup(audio, group, limit);
    }
    return kWmaOk;
}

int32_t wma_pro_prepare_subframe(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    const int16_t* list = subframeList(audio);
    const int32_t count = audio.subframeChannelCount;
    for (int32_t k = 0; k < count; ++k) audio.channelStates[list[k]].knownMagnitudeValid = 0;
    for (int32_t k = 0; k < count; ++k) {
        WmaChannelState& channel = audio.channelStates[list[k]];
        if (channel.derivedChannel != 0 || channel.coefficients == nullptr) continue;
        channel.hasNonZero = 0;
        if (channel.coded == 0) {
            std::memset(channel.coefficients, 0,
                        sizeof(int32_t) * static_cast<size_t>(std::max<int32_t>(channel.transformLength, 0)));
        } else if (audio.startupState == 3) {
            channel.hasNonZero =
                std::any_of(channel.coefficients,
                            channel.coefficients + std::max<int32_t>(channel.subframeSize, 0),
                            [](int32_t v) { return v != 0; })
                    ? 1
                    : 0;
        }
    }
    const bool coded = anyCoded(audio);
    const bool base = audio.baseLayerOnly != 0;
    const int32_t extent = wma_pro_coded_extent(audio);
    if (coded && base) wma_compute_step_headroom(audio);
    wma_fill_fixed_group_matrices(context);
    if (const int32_t rc = wma_build_group_rotations(context); rc != kWmaOk) return rc;
    if (coded && base) {
        if (const int32_t rc = wma_normalise_coefficients(audio, audio.channelShift, 0, 1, extent);
            rc != kWmaOk)
            return rc;
    }
    for (int32_t layer : {1, 0}) {
        if (const int32_t rc = wma_pro_inverse_channel_transform(audio, layer); rc != kWmaOk) return rc;
    }
    return kWmaOk;
}

int32_t wma_pro_scale_subframe(WmaDecoderContext& context, int32_t onePass, bool* tookOnePass) {
    WmaAudioObject& audio = *context.audio;
    const int16_t* list = subframeList(audio);
    const int32_t count = audio.subframeChannelCount;
    const bool coded = anyCoded(audio);
    const bool base = audio.baseLayerOnly != 0;
    // Past the extent every coefficient is zero, and stays zero through the shifts, the channel
    // transforms (which stop at the coded limit) and the band gains: the passes stop there. The
    // extension layers may fill values past it, so with one on, the last pass takes every value.
    const int32_t extent = wma_pro_coded_extent(audio);
    const bool extensionFills = audio.fexMode1 != 0 || audio.fexMode23 != 0 || audio.fexPresent != 0 ||
                                audio.extTilesOn != 0 || audio.extensionLayer != 0 ||
                                audio.enhancementPresent != 0 || audio.chexOn != 0;
    // Without an extension layer the extension's finish below leaves the coefficients alone.
    const bool fused = onePass != 0 && coded && base && !extensionFills && fusedScaling(audio, extent);
    if (tookOnePass != nullptr) *tookOnePass = fused;
    if (fused) return wma_ext_subframe_finish(context);
    if (coded && base) {
        if (const int32_t rc = wma_normalise_coefficients(audio, 29, 1, 0, extent); rc != kWmaOk) return rc;
    }
    if (coded) {
        for (int32_t k = 0; k < count; ++k) {
            WmaChannelState& channel = audio.channelStates[list[k]];
            if (channel.derivedChannel != 0) continue;
            if (list[k] == audio.lfeChannel && channel.coefficients != nullptr &&
                audio.lowBin220 < channel.transformLength) {
                const int32_t from = std::max(audio.lowBin220, 0);
                std::memset(channel.coefficients + from, 0,
                            sizeof(int32_t) * static_cast<size_t>(channel.transformLength - from));
            }
            audio.sampleIndex = -1;
            if (const int32_t rc = wma_scale_bands(audio, channel, scaleFactorsSent(channel) ? 1 : 0);
                rc != kWmaOk)
                return rc;
        }
    }
    if (const int32_t rc = wma_ext_subframe_finish(context); rc != kWmaOk) return rc;
    if (coded && base) {
        if (const int32_t rc =
                wma_normalise_coefficients(audio, 29, 0, 0, extensionFills ? INT32_MAX : extent);
            rc != kWmaOk)
            return rc;
    }
    return kWmaOk;
}

int32_t wma_pro_reconstruct_subframe(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    if (const int32_t rc = wma_pro_prepare_subframe(context); rc != kWmaOk) return rc;
    // The one pass where the vector level has a form of it that takes less time than the three.
    const int32_t onePass = kernelsOf(audio).shiftScaleMagnitude != nullptr ? 1 : 0;
    if (const int32_t rc = wma_pro_scale_subframe(context, onePass); rc != kWmaOk) return rc;
    const bool coded = anyCoded(audio);
    if (!coded && audio.fexPresent == 0 && audio.extensionLayer == 0) return kWmaOk;
    inverseTransform(audio, coded && audio.baseLayerOnly != 0);
    if (!coded) return kWmaOk;
    if (audio.baseLayerOnly != 0) wma_denormalise_coefficients(audio);
    return kWmaOk;
}

int32_t wma_overlap_subframe_pro(WmaAudioObject& audio, int32_t) {
    WmaProState& pro = wma_pro_state(audio);
    if (pro.losslessSubframe != 0) return wma_pure_lossless_overlap(audio);
    if (audio.extTilesOn == 1) return wma_ext_base_subframe_done(audio);
    const int16_t* list = subframeList(audio);
    const int32_t count = audio.subframeChannelCount;
    const int32_t g = audio.coefficientGuardBits;
    const auto half = [&](const WmaChannelState& ch) {
        int32_t start = 0;
        int32_t end = 0;
        wma_overlap_left_bounds(audio, ch.prevSubframeSize, ch.curSubframeSize, &start, &end);
        return (end - start) / 2;
    };
    // The guard bits leave the samples outside the cross-fade (0 <= g < 32: a plain right shift).
    const auto dropGuard = [&](int32_t* x, int32_t from, int32_t to) {
        if (to > from && g > 0) kernelsOf(audio).shiftWords(x + from, to - from, -g);
    };
    for (int32_t k = 0; k < count; ++k) {
        WmaChannelState& ch = audio.channelStates[list[k]];
        if (ch.samples == nullptr) continue;
        dropGuard(ch.samples, -ch.prevSubframeSize / 2, -half(ch));
    }
    // The reversal, the cross-fade and the guard shift up to the middle run as one pass per channel;
    // a pair of channels with the same previous size shares the first one's recurrence.
    const bool pair = count == 2 && audio.channelStates[list[0]].prevSubframeSize ==
                                        audio.channelStates[list[1]].prevSubframeSize;
    for (int32_t k = 0; k < count; ++k) {
        WmaChannelState& ch = audio.channelStates[list[k]];
        wma_overlap_channel_to_middle(audio, ch, pair ? audio.channelStates[list[0]] : ch);
    }
    return kWmaOk;
}

void wma_pro_start_delay(WmaAudioObject& audio, int32_t flag) {
    if (audio.lossless != 0 || audio.channelStates == nullptr || audio.startDelay.empty()) return;
    int32_t delay;
    if (audio.startTrimPresent == 0) {
        int32_t x = -audio.outputFrameSize;
        if (flag == 0) {
            x = 0;
            for (int32_t c = 0; c < audio.channels; ++c) {
                const WmaTileRecord* tile = audio.channelStates[c].tile;
                if (tile != nullptr && tile->count > 0)
                    x = std::max(x, wma_to_output_rate(audio, tile->sizes[0]));
            }
        }
        delay = (x + audio.outputFrameSize) / 2;
        if (audio.extTilesOn != 0) {
            audio.startTrimPresent = 1;
            audio.startTrim = delay;
            wma_ext_apply_start_trim(audio);
        }
    } else {
        delay = wma_to_output_rate(audio, audio.startTrim);
    }
    for (int32_t c = 0; c < audio.channels; ++c) audio.startDelay.data()[c] = delay;
}

}  // namespace codecpack::wma
