// Audio object configuration: the stream format loaded into the object, the frame, subframe,
// cut-off and noise-substitution values derived from it, the extension layers the advanced options
// select, and the routines installed by stream kind. Floating point appears only here, at set-up,
// in single precision where the derived values depend on its rounding.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "WmaAudioObject.h"
#include "WmaAudioSetup.h"
#include "WmaBandLayout.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaContextSetup.h"
#include "WmaKernelLevels.h"
#include "WmaKernels.h"
#include "WmaPcmOutput.h"
#include "WmaProKernels.h"
#include "WmaRoots.h"
#include "WmaTables.h"
#include "WmaTransform.h"

namespace codecpack::wma {
namespace {

// Float to unsigned with the conversion's undefined ends closed off.
uint32_t toU32(float v) {
    // Written as a negated comparison so that NaN gives 0 too, along with zero and negative
    // values.
    if (!(v > 0.0f)) return 0;
    // 4294967040 is the largest float below 2^32; from there on the result saturates.
    if (v >= 4294967040.0f) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

int32_t toI32(double v) {
    // NaN fails this comparison as well and gives INT32_MIN.
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Halves move away from zero on both sides: 2.5 gives 3 and -0.5 gives -1, where a plain floor(v +
// 0.5) would give 0 for the latter.
int32_t roundHalfAway(float v) { return toI32(v < 0.0f ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f)); }

// Sample accessors by output format.
void putFloat(int32_t, uint8_t*, const WmaAudioObject*, int32_t) {}
// The float format has no integer access: reads give 0 and writes leave the buffer alone, yet both
// slots hold a callable function.
int32_t getFloat(const uint8_t*, int32_t, int32_t, int32_t) { return 0; }

// Stores the low 16 bits, low byte first, without clipping, so the value must already be in range.
// index counts single samples, not frames of all channels.
void audioConfigPut16(int32_t value, uint8_t* buffer, const WmaAudioObject*, int32_t index) {
    const uint32_t v = static_cast<uint32_t>(value);
    uint8_t* p = buffer + 2 * static_cast<size_t>(index);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
int32_t audioConfigGet16(const uint8_t* buffer, int32_t, int32_t, int32_t index) {
    const uint8_t* p = buffer + 2 * static_cast<size_t>(index);
    // The step through int16_t extends the sign: bytes FF FF give -1, not 65535.
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

void store24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}
int32_t load24(const uint8_t* p) {
    const uint32_t u =
        static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    // Moving bit 23 up to bit 31 and shifting back arithmetically extends the sign: 0xFFFFFF
    // becomes -1.
    return static_cast<int32_t>(u << 8) >> 8;
}

void put20In3(int32_t value, uint8_t* buffer, const WmaAudioObject*, int32_t index) {
    // The 20 bits sit at the top of the 24, so a value of 1 is stored as 10 00 00. Multiplying
    // unsigned keeps negative samples well defined.
    store24(buffer + 3 * static_cast<size_t>(index), static_cast<uint32_t>(value) * 16u);
}
int32_t get20In3(const uint8_t* buffer, int32_t, int32_t, int32_t index) {
    // load24 has extended the sign already, so this shift drops the four low filler bits and keeps
    // negative values negative.
    return load24(buffer + 3 * static_cast<size_t>(index)) >> 4;
}

void put24In3(int32_t value, uint8_t* buffer, const WmaAudioObject*, int32_t index) {
    store24(buffer + 3 * static_cast<size_t>(index), static_cast<uint32_t>(value));
}
int32_t get24In3(const uint8_t* buffer, int32_t, int32_t, int32_t index) {
    return load24(buffer + 3 * static_cast<size_t>(index));
}

// Aligns the sample to the top of its container, low byte first: 24 bits in four bytes are shifted
// up by 8. It depends on containerBits, which audio_object_derive_parameters fills in, so that
// must have run before samples are written here.
void putGeneric(int32_t value, uint8_t* buffer, const WmaAudioObject* audio, int32_t index) {
    const int32_t bytes = audio->containerBytes;
    const int shift = std::clamp(audio->containerBits - audio->bitsPerSample, 0, 31);
    const uint32_t v = static_cast<uint32_t>(value) << shift;
    uint8_t* p = buffer + static_cast<size_t>(bytes) * static_cast<size_t>(index);
    for (int32_t i = 0; i < bytes && i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Reverses putGeneric by loading the bytes into the top of a 32-bit word and shifting down with
// the sign. For 12 bits in two bytes, F0 FF becomes 0xFFF00000, and the shift by 20 gives -1.
int32_t getGeneric(const uint8_t* buffer, int32_t containerBytes, int32_t bitsPerSample, int32_t index) {
    const int32_t bytes = std::clamp(containerBytes, 1, 4);
    const uint8_t* p = buffer + static_cast<size_t>(bytes) * static_cast<size_t>(index);
    uint32_t word = 0;
    for (int32_t i = 0; i < bytes; ++i) word |= static_cast<uint32_t>(p[i]) << (8 * (4 - bytes + i));
    const int shift = std::clamp(32 - bitsPerSample, 0, 31);
    return static_cast<int32_t>(word) >> shift;
}

// Tells whether the decoder options suit the stream: lossless takes just the side-value option,
// and folding down needs version 3 or later. The object's version and lossless fields must be set
// before the call.
bool decoderFlagsAllowed(const WmaAudioObject& audio, uint16_t flags) {
    uint16_t allowed;
    if (audio.lossless != 0) {
        allowed = kWmaOptSideValue;
    } else if (audio.version <= 2) {
        allowed = kWmaOptHalfRate | kWmaOptDoubleRate | kWmaOptSideValue | kWmaOptKeepFexSpectrum |
                  kWmaOptSkipChexMix;
    } else {
        allowed = kWmaOptHalfRate | kWmaOptDoubleRate | kWmaOptSideValue | kWmaOptFoldDown |
                  kWmaOptKeepFexSpectrum | kWmaOptSkipChexMix;
    }
    // One bit outside the allowed set refuses the whole word, unknown bits included.
    return (flags & ~allowed) == 0;
}

// The emitPcm slot of an object configured for float output. The set-up refuses float output
// (wma_check_pcm_format), so no decoder ever holds such an object; one made without the set-up fails
// here rather than write integer samples where floats are expected.
int32_t emit_pcm_float(WmaAudioObject*, uint8_t*, int32_t) { return kWmaFail; }

}  // namespace

// Returns null when memory runs out. The kernel tables and routine slots are filled at once from
// the current vector level; install_reconstruction_routines later sets the slots again to match
// the configured format.
std::unique_ptr<WmaAudioObject> audio_object_new() {
    std::unique_ptr<WmaAudioObject> audio = wmaNew<WmaAudioObject>();
    if (!audio) return nullptr;
    audio->emitPcm = emit_pcm_clipped;
    audio->kernels = &wmaKernels(wmaVectorLevel());
    audio->proKernels = &wmaProKernels(wmaVectorLevel());
    audio->transformDctIV = audio->kernels->dctIv;
    audio->fft = audio->kernels->fft;
    return audio;
}

// Replaces the channel count and mask when the advanced options name a coded layout, and otherwise
// passes the given ones through. With options 0x2004 and layout code 5 a stream is coded as six
// channels with mask 0x3F. Either output pointer may be null.
void coded_channel_layout_from_options(uint32_t advancedOptions, uint32_t advancedOptions2, uint32_t channels,
                                       uint32_t* channelsOut, uint32_t channelMask, uint32_t* maskOut) {
    static constexpr uint32_t kLayoutChannels[8] = {0, 2, 3, 4, 5, 6, 6, 8};
    static constexpr uint32_t kLayoutMasks[8] = {0, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x60F, 0xFF};
    uint32_t outChannels = channels;
    uint32_t outMask = channelMask;
    const uint32_t top = advancedOptions & 0xE000u;
    if ((top == 0x2000u || top == 0x4000u) && (advancedOptions & 0x4u) != 0) {
        const uint32_t code = advancedOptions2 & 7u;
        // Code 0 names no layout, so the caller's values stand.
        if (code != 0) {
            outChannels = kLayoutChannels[code];
            outMask = kLayoutMasks[code];
        }
    }
    if (channelsOut != nullptr) *channelsOut = outChannels;
    if (maskOut != nullptr) *maskOut = outMask;
}

// Stores the stream format, then works out the coded channel layout, the transform rate and the
// extension mode, in that order because later steps read earlier results. The lossless field is
// read but not set here, so it must be valid beforehand. A refusal leaves the object partly
// filled.
int32_t audio_object_set_format(WmaAudioObject& audio, int32_t version, int32_t flag, int32_t frameSize,
                                int32_t sampleRate, uint16_t channels, int32_t containerBytes,
                                uint16_t bitsPerSample, uint32_t channelMask, int32_t bytesPerSecond,
                                int32_t blockAlign, uint32_t encodeOptions, uint32_t advancedEncodeOptions,
                                int32_t advancedEncodeOptions2, int32_t outputRate, int32_t floatOutput,
                                const uint16_t* decoderFlags) {
    audio.variant = flag;
    audio.frameSize = frameSize;
    audio.sampleRate = sampleRate;
    audio.containerBytes = containerBytes;
    audio.floatOutput = floatOutput;
    audio.bitsPerSample = bitsPerSample;
    audio.channels = channels;
    audio.sourceChannels = channels;
    audio.version = version;
    const int bits = std::clamp<int>(bitsPerSample, 1, 32);
    // For 16 bits this gives 32767, and its complement below gives -32768. The shift is done in 64
    // bits so that 32-bit samples also stay in range.
    audio.validSampleMax = static_cast<int32_t>((uint64_t{1} << (bits - 1)) - 1);
    audio.validSampleMin = ~audio.validSampleMax;
    audio.bytesPerSecond = bytesPerSecond;
    audio.channelMask = channelMask;
    audio.sourceChannelMask = channelMask;
    audio.packetBits = static_cast<int32_t>(8u * static_cast<uint32_t>(blockAlign));
    audio.encodeOptions = encodeOptions;
    audio.advancedEncodeOptions = advancedEncodeOptions;
    audio.advancedEncodeOptions2 = advancedEncodeOptions2;
    audio.blockAlignBytes = blockAlign;
    audio.blockAlignBytesWidth = blockAlign <= 1 ? 1 : wma_bit_length(static_cast<uint32_t>(blockAlign)) + 1;
    audio.packetBitsWidth = wma_bit_length(8u * static_cast<uint32_t>(blockAlign)) + 1;

    // The source fields keep the format's own layout; from here on channels and channelMask
    // describe what is coded, which can differ.
    if (version >= 3) {
        uint32_t c = audio.channels;
        uint32_t m = audio.channelMask;
        coded_channel_layout_from_options(advancedEncodeOptions,
                                          static_cast<uint32_t>(advancedEncodeOptions2), c, &c, m, &m);
        audio.channels = static_cast<uint16_t>(c);
        audio.channelMask = m;
    }
    audio.layoutChannels = audio.channels;
    audio.layoutChannelMask = audio.channelMask;

    uint16_t flags = decoderFlags != nullptr ? *decoderFlags : 0;
    if (!decoderFlagsAllowed(audio, flags)) return kWmaFormatRefused;
    // Asking for half and double rate together cancels both, and the output rate then decides.
    if ((flags & kWmaOptHalfRate) != 0 && (flags & kWmaOptDoubleRate) != 0) {
        flags = static_cast<uint16_t>(flags & ~(kWmaOptHalfRate | kWmaOptDoubleRate));
    }

    audio.transformRate = sampleRate;
    audio.rateShift = 0;
    // An explicit rate option wins over outputRate, which is looked at only when neither option is
    // left.
    if ((flags & kWmaOptHalfRate) != 0) {
        audio.rateShift = 1;
        audio.transformRate = sampleRate >> 1;
    } else if ((flags & kWmaOptDoubleRate) != 0) {
        audio.rateShift = -1;
        audio.transformRate = static_cast<int32_t>(2u * static_cast<uint32_t>(sampleRate));
    } else if (outputRate > 0 && sampleRate > 0 && outputRate != sampleRate) {
        const double ratio = std::log2(static_cast<double>(sampleRate) / static_cast<double>(outputRate));
        // The nearest power of two is taken: 48000 to 24000 gives shift 1, while 44100 to 48000
        // rounds to 0 and leaves the transform at the stream's rate.
        audio.rateShift = std::clamp(roundHalfAway(static_cast<float>(ratio)), -8, 8);
        audio.transformRate = audio.rateShift >= 0 ? sampleRate >> audio.rateShift
                                                   : static_cast<int32_t>(static_cast<uint32_t>(sampleRate)
                                                                          << -audio.rateShift);
    }
    // From here rateShift holds just the magnitude and the two flags hold the direction. The
    // transform rate had to be computed before the sign was dropped.
    audio.rateShiftDown = audio.rateShiftUp = audio.reducedTransform = 0;
    if (audio.rateShift < 0) {
        audio.rateShiftUp = 1;
        audio.rateShift = -audio.rateShift;
    } else if (audio.rateShift > 0) {
        audio.rateShiftDown = 1;
        if (version >= 3 && audio.lossless == 0) audio.reducedTransform = 1;
    }

    // This must follow the channel layout, because it tests the coded channel count, and precede
    // the code below, which reads extensionLayer.
    if (const int32_t rc = audio_object_read_extension_mode(audio); rc != kWmaOk) return rc;

    audio.pureLosslessShift = audio.coefficientGuardBits = 5;
    if (version >= 3) {
        audio.baseLayerOnly = audio.extensionLayer == 0 ? 1 : 0;
        if (audio.baseLayerOnly != 0) {
            audio.coefficientGuardBits = 5;
            audio.pureLosslessShift = audio.bitsPerSample > 16 ? 0 : 5;
        }
    }
    return kWmaOk;
}

// Decodes the extension mode from the top three bits of the low 16 of the advanced options. For
// 0x2003 with six channels it gives mode 2 with tiledFex and extensionLayer on and chexOn off.
// Versions below 3 return with the fields untouched.
int32_t audio_object_read_extension_mode(WmaAudioObject& audio) {
    if (audio.version < 3) return kWmaOk;
    const uint32_t a = audio.advancedEncodeOptions;
    const uint32_t top = a & 0xE000u;
    audio.extensionMode = (top == 0x8000u || top == 0xC000u) ? 1
                          : top == 0x2000u                   ? 2
                          : top == 0x4000u                   ? 3
                                                             : 0;
    audio.fexMode1 = audio.extensionMode == 1 ? 1 : 0;
    audio.fexMode23 = (audio.extensionMode == 2 || audio.extensionMode == 3) ? 1 : 0;
    // Lossless streams keep extensionMode as read but use neither kind of extension, so the blocks
    // below are skipped for them.
    if (audio.lossless != 0) audio.fexMode1 = audio.fexMode23 = 0;
    audio.extensionLayer = 0;
    if (audio.fexMode1 != 0) {
        audio.fexPresent = 1;
        audio.tiledFex = audio.chexOn = audio.extensionLayer = 0;
    }
    if (audio.fexMode23 != 0) {
        audio.fexPresent = 1;
        audio.tiledFex = (a & 0x2u) != 0 ? 1 : 0;
        // Bit 0x4 alone is not enough: with a single coded channel chexOn stays off.
        audio.chexOn = ((a & 0x4u) != 0 && audio.channels > 1) ? 1 : 0;
        audio.extTilesOn = (audio.chexOn != 0 || audio.tiledFex != 0) ? 1 : 0;
        audio.extensionLayer = (a & 0x1u) != 0 ? 1 : 0;
        // Multichannel streams in these modes play their base layer: the set-up passes the
        // extension data over (WmaSetup.cpp).
    }
    audio.extensionBuffers = (audio.fexPresent != 0 || audio.extensionLayer != 0) ? 1 : 0;
    return kWmaOk;
}

int32_t noise_substitution_setup(WmaAudioObject& audio) {
    const int32_t r = audio.sampleRate;
    const uint32_t b = audio.bitsPerSampleQ27;
    const uint32_t w = audio.weightedBitsPerSampleQ27;
    const bool v1 = audio.version == 1;
    const float f = static_cast<float>(r) * 0.5f;
    audio.noiseSubstitution = 1;
    audio.noiseStartFrequency = f;
    auto at = [&](float factor) { audio.noiseStartFrequency = f * factor; };
    auto off = [&] { audio.noiseSubstitution = 0; };
    // Version 1 matches exact rates and later versions match ranges. A 32000 Hz stream therefore
    // takes the 22050 branch in version 2 but the final branch in version 1.
    auto rateIs = [&](int32_t exact, int32_t low, int32_t high) {
        return v1 ? r == exact : (r >= low && r < high);
    };
    if (audio.version >= 3) {
        off();
    } else if (!v1 && r > 48000) {
        off();
    } else if (v1 ? r == 44100 : (r >= 44100 && r <= 48000)) {
        if (w < 0x4E147B0u) {
            at(0.4f);
        } else {
            off();
        }
    } else if (rateIs(22050, 22050, 44100)) {
        if (w >= 0x947AE10u) {
            off();
        } else if (w < 0x5C28F60u) {
            at(0.6f);
        } else {
            at(0.7f);
        }
    } else if (rateIs(16000, 16000, 22050)) {
        // From this rate down the plain density is compared, not the one weighted by channel
        // count.
        if (b > 0x4000000u) {
            at(0.5f);
            audio.noiseParameter = 3;
        } else {
            at(0.3f);
        }
    } else if (rateIs(11025, 11025, 16000)) {
        if (b >= 0x7333330u) audio.noiseParameter = 3;
        at(0.7f);
    } else if (rateIs(8000, 8000, 11025)) {
        if (b <= 0x5000000u) {
            at(0.5f);
        } else if (b > 0x6000000u) {
            off();
        } else {
            at(0.65f);
        }
    } else {
        if (b >= 0x6666668u) {
            at(0.75f);
        } else if (b < 0x4CCCCD0u) {
            at(0.5f);
        } else {
            at(0.6f);
        }
    }
    return kWmaOk;
}

// Derives the working values from the format that audio_object_set_format stored, so it must run
// after it. Densities come first, since the noise decision, the coefficient tables and the packet
// offset width all depend on them.
int32_t audio_object_derive_parameters(WmaAudioObject& audio) {
    const int32_t version = audio.version;
    const uint32_t e = audio.encodeOptions;
    if (version > 2) audio.superframes = 1;

    if (audio.floatOutput == 0) {
        // Packs the sample width less one above two bits for the container bytes less one: 24 bits
        // in three bytes give 92 | 2 = 94. select_sample_accessors switches on this code.
        audio.pcmFormatCode =
            (static_cast<int32_t>(audio.bitsPerSample) * 4 - 4) | (audio.containerBytes - 1);
    } else if (audio.floatOutput == 1) {
        audio.pcmFormatCode = kWmaPcmFloat;
    }
    audio.containerBits = 8 * audio.containerBytes;

    // The product is formed in 64 bits to avoid overflow, and a zero channel count or rate gives
    // density 0 instead of a division by zero. The source channels count here, not the coded ones.
    const float den = static_cast<float>(static_cast<int64_t>(audio.sourceChannels) * audio.sampleRate);
    const float g = den > 0.0f ? static_cast<float>(audio.bytesPerSecond) * 8.0f / den : 0.0f;
    const float h = audio.sourceChannels == 2 ? g * 1.6f : audio.sourceChannels > 2 ? g * 1.48f : g;
    // 134217728 is 2^27, so one bit per sample becomes 0x8000000; densities of 32 and above
    // saturate in toU32.
    audio.bitsPerSampleQ27 = toU32(g * 134217728.0f);
    audio.weightedBitsPerSampleQ27 = toU32(h * 134217728.0f);

    audio.lfeChannel = -1;
    if ((audio.channelMask & 0x8u) != 0) {
        // Channels are ordered by mask bit, so the index is the number of set bits up to 0x8, less
        // one: mask 0x3F gives 3 and mask 0xB gives 2.
        audio.lfeChannel = static_cast<int16_t>(std::popcount(audio.channelMask & 0xFu) - 1);
    }

    audio.windowLength = 2 * audio.frameSize;
    audio.halfFrameSize = audio.frameSize / 2;

    if (version <= 2) {
        audio.exponentCoding = (e & 0x1u) != 0 ? 1 : 0;
        // The LPC curve stays at the frame's resolution whatever option 0x20 says (a shorter subframe
        // takes its first weights): that is how the encoder weighted what it quantised. Evaluated at
        // the subframe size, every short subframe of an LPC stream had its tones misweighted, bursts
        // of thousands of LSB at each attack.
        audio.lpcPerSubframe = 0;
        audio.superframes = (e & 0x2u) != 0 ? 1 : 0;
        // Variable subframes need both bits, 0x2 and 0x4; bit 0x2 alone turns on superframes only.
        audio.variableSubframes = (e & 0x6u) == 0x6u ? 1 : 0;
        if (audio.variableSubframes == 0) {
            audio.maxSubframes = 1;
        } else {
            const int32_t perChannel =
                audio.sourceChannels > 0 ? audio.bytesPerSecond / audio.sourceChannels : 0;
            // The base is 2 below 4000 bytes per second for each channel and 8 otherwise, doubled
            // up to three times by two option bits.
            audio.maxSubframes = (perChannel < 4000 ? 2 : 8) << ((e >> 3) & 3u);
        }
        // Keeps a subframe at 128 samples or more: a frame of 512 has a window of 1024 and allows
        // at most 4. Frames too small for that still get one subframe, so the divisions below
        // never see zero.
        audio.maxSubframes = std::max(1, std::min(audio.maxSubframes, audio.windowLength / 128 / 2));
    } else {
        audio.exponentCoding = audio.lpcPerSubframe = audio.superframes = 1;
        // Three option bits give 1 to 128 subframes.
        audio.maxSubframes = 1 << ((e >> 3) & 7u);
        audio.variableSubframes = audio.maxSubframes > 1 ? 1 : 0;
    }
    audio.sizeLevelCount = version == 1 ? 1 : wma_bit_length(static_cast<uint32_t>(audio.maxSubframes)) + 1;
    // A 4096 window with 8 subframes gives a smallest window of 512, a size of 256 and a quarter
    // value of 128.
    audio.minSubframeWindow = audio.windowLength / audio.maxSubframes;
    audio.minSubframeSize = audio.minSubframeWindow / 2;
    audio.minSubframeQuarter = audio.minSubframeSize / 2;

    audio.noiseMultiplier = audio.exponentCoding == 1 ? 0.02f : 0.04f;
    const int32_t noiseResult = noise_substitution_setup(audio);

    audio.frameSizeLog2 = wma_bit_length(static_cast<uint32_t>(audio.frameSize));
    audio.frameLowCutoff = audio.lowCutoff = version == 1 ? 3 : 0;
    // Up to version 2 the top nine percent of the frame is cut off, with the division rounding
    // down: a frame of 2048 gives 2048 - 184 = 1864.
    audio.frameHighCutoff = audio.highCutoff =
        version <= 2 ? audio.frameSize - (9 * audio.frameSize) / 100 : audio.frameSize;

    if (version >= 3) {
        audio.coefficientTableSet = 2;
    } else {
        // At 32000 Hz and above, a weighted density under about 0.72 picks set 1 and one under
        // about 1.16 picks set 2. Anything denser, and all lower rates, use set 3.
        const uint32_t w = audio.weightedBitsPerSampleQ27;
        audio.coefficientTableSet = 3;
        if (audio.sampleRate >= 32000) {
            if (w < 0x5C28F60u) {
                audio.coefficientTableSet = 1;
            } else if (w < 0x947AE10u) {
                audio.coefficientTableSet = 2;
            }
        }
    }

    audio_object_output_sizes(audio, 0);

    if (version <= 2) {
        // This is the mean number of bytes one channel takes per frame: stereo at 44100 Hz and
        // 8000 bytes per second with frames of 2048 comes to about 185.8, rounded to 186.
        const float bytes = static_cast<float>(audio.bitsPerSampleQ27) * (1.0f / 134217728.0f) *
                            static_cast<float>(audio.frameSize) * 0.125f;
        const int32_t b = roundHalfAway(bytes);
        audio.packetOffsetBits = wma_bit_length(static_cast<uint32_t>(std::max(b, 0))) + 2;
    } else {
        audio.packetOffsetBits = wma_bit_length(static_cast<uint32_t>(audio.packetBits)) + 1;
    }

    if (version == 1 && audio.outputFrameSize > 0) {
        // The scale sqrt(2 / N) is held in Q30: an output frame of 512 gives 0.0625, stored as
        // 67108864. The check on outputFrameSize keeps zero out of the division.
        audio.v1NormScale = toI32(std::sqrt(2.0 / audio.outputFrameSize) * 1073741824.0);
    }

    build_leading_zero_table();

    if (version >= 3) {
        // These option bits are not accepted from version 3 on. The refusal comes after the values
        // above were written, so a refused object is left half derived.
        if ((e & 0xDE00u) != 0) return kWmaFormatRefused;
        audio.proCoefficients = 1;
        audio.frameLengthPrefix = (e & 0x40u) != 0 ? 1 : 0;
        audio.dynamicRangeControl = (e & 0x80u) != 0 ? 1 : 0;
        audio.monoSource = audio.sourceChannels == 1 ? 1 : 0;
        audio.encodeOption100 = (e & 0x100u) != 0 ? 1 : 0;
        audio.longPacketHeader = (e & 0x1000u) != 0 ? 1 : 0;
    }
    return noiseResult;
}

// Finds for each subframe size the band where noise substitution begins. It needs the band counts
// and edges of the levels as well as the start frequency from noise_substitution_setup. With
// substitution off nothing is written, so the first-band values must not be relied on then.
int32_t noise_first_bands(WmaAudioObject& audio) {
    if (audio.noiseSubstitution == 0) return kWmaOk;
    int32_t* first = audio.levelFirstNoiseBands.data();
    if (audio.version == 1) {
        const int32_t n = audio.levelBandCounts.data()[0];
        first[0] = n - 1;
        const uint32_t c = toU32(audio.noiseStartFrequency);
        bool found = false;
        // The limit of 25 bounds the index into the frequency table, whatever the band count says.
        for (int32_t i = 0; i < n && i < 25; ++i) {
            if (static_cast<uint32_t>(kWmaCriticalFrequenciesV12[i]) > c) {
                first[0] = i;
                found = true;
                break;
            }
        }
        // No band lies above the start frequency, so there is nothing to fill and substitution is
        // switched off for the stream.
        if (!found) audio.noiseSubstitution = 0;
        if (audio.noiseSubstitution != 0 && first[0] <= 0) return kWmaFormatRefused;
    } else {
        const float reciprocal = 1.0f / static_cast<float>(audio.sampleRate);
        for (int32_t level = 0; level < audio.sizeLevelCount; ++level) {
            const int32_t count = audio.levelBandCounts.data()[static_cast<size_t>(level)];
            const int32_t* edges = audio.levelBandEdges.data() + level * kWmaMaxBandEdges;
            // The last band is the fallback when no edge lies beyond the start bin.
            first[level] = count - 1;
            const float size = static_cast<float>(audio.windowLength >> level);
            // Turns the frequency into a rounded bin: 8820 Hz at 44100 Hz gives bin 819 for a
            // window of 4096 and bin 410 for 2048.
            const int32_t b = toI32(size * audio.noiseStartFrequency * reciprocal + 0.5f);
            for (int32_t k = 1; k < count; ++k) {
                if (edges[k] > b) {
                    // The first edge beyond the bin closes the band that holds it, hence k - 1.
                    first[level] = k - 1;
                    break;
                }
            }
            // Noise must leave at least band 0 to coded values, so a start in that band, or a
            // level with a single band, refuses the format.
            if (first[level] <= 0) return kWmaFormatRefused;
        }
    }
    audio.firstNoiseBand = first[0];
    return kWmaOk;
}

// Computes for each subframe size how many bins cover the range up to 220 Hz. At 44100 Hz a window
// of 4096 gives 20.9, rounded up to 21.
void level_low_bins(WmaAudioObject& audio) {
    const float reciprocal = 1.0f / static_cast<float>(audio.sampleRate);
    for (int32_t level = 0; level < audio.sizeLevelCount; ++level) {
        const int32_t b = audio.windowLength >> level;
        const float v = static_cast<float>(b) * 220.0f * reciprocal + 0.5f;
        const int32_t bins = toI32(std::ceil(static_cast<double>(v)));
        // Short windows are held to at least 4 bins, but never more than half the window: 256 at
        // 44100 Hz would give 2 and gets 4.
        audio.levelLowBins.data()[static_cast<size_t>(level)] = std::min(std::max(bins, 4), b / 2);
    }
    audio.lowBin220 = audio.levelLowBins.data()[0];
}

// Picks a matching pair, so samples are read back in the layout in which they were written.
void select_sample_accessors(WmaGetSampleFn* get, WmaPutSampleFn* put, int32_t pcmFormatCode) {
    switch (pcmFormatCode) {
        case kWmaPcmFloat:
            *get = getFloat;
            *put = putFloat;
            break;
        case kWmaPcm16In2:
            *get = audioConfigGet16;
            *put = audioConfigPut16;
            break;
        case kWmaPcm20In3:
            *get = get20In3;
            *put = put20In3;
            break;
        case kWmaPcm24In3:
            *get = get24In3;
            *put = put24In3;
            break;
        // Other combinations, such as 24 bits in four bytes with code 95, use the general pair,
        // which works from the container and sample widths at run time.
        default:
            *get = getGeneric;
            *put = putGeneric;
            break;
    }
}

// Fills the object's routine slots for the final format, so pcmFormatCode and floatOutput must be
// settled first. An object without a kernel table falls back to the current vector level.
int32_t install_reconstruction_routines(WmaAudioObject& audio) {
    select_sample_accessors(&audio.getSample, &audio.putSample, audio.pcmFormatCode);
    // The kernels of the level chosen when the decoder was created.
    const WmaKernels& kernels = audio.kernels != nullptr ? *audio.kernels : wmaKernels(wmaVectorLevel());
    audio.transformDctIV = kernels.dctIv;
    audio.fft = kernels.fft;
    // Float objects get the routine that fails, so a wrongly configured object reports an error at
    // its first output.
    audio.emitPcm = audio.floatOutput != 0 ? emit_pcm_float : emit_pcm_clipped;
    return kWmaOk;
}

}  // namespace codecpack::wma
