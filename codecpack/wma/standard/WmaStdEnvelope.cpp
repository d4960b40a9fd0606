// Standard envelope and noise-band side information.
#include "WmaStdEnvelope.h"

#include <algorithm>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaGain.h"
#include "WmaHuffman.h"
#include "WmaLpc.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

// 2^21 is 1.0 on the 21-fraction-bit scale that wma_band_mean_square assumes for envelope weights.
constexpr uint32_t kFlatWeight = 0x200000;

// The band's coded range in the current subframe: [start, end), or false once the bands reach the
// high cut-off.
bool noiseBandRange(const WmaAudioObject& audio, int32_t band, int32_t* start, int32_t* end) {
    *start = std::max(audio.bandEdges[band], audio.noiseStartBin);
    // Edges 100 and 140 with noiseStartBin 110 and highCutoff 130 give [110, 130).
    if (*start >= audio.highCutoff) return false;
    *end = std::min(audio.highCutoff, audio.bandEdges[band + 1]);
    // A band wholly below noiseStartBin still returns true with end at or below start, so callers
    // must accept an empty or negative width.
    return true;
}

}  // namespace

// Takes one of three paths per channel: a sent envelope on a coded channel is read and built, an
// unsent one is resized from the previous subframe, and a sent one on an uncoded channel becomes
// flat without taking bits.
int32_t wma_read_lsp_envelope(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    const int16_t* list = audio.subframeChannels.data();
    // The index is not reset here, so whoever enters this state must zero it. On a resume,
    // finished channels are skipped, which matters because resample_envelope works in place and a
    // second run would resize the weights again.
    for (; context.channelLoopIndex < audio.subframeChannelCount; ++context.channelLoopIndex) {
        WmaChannelState& channel = audio.channelStates[list[context.channelLoopIndex]];
        const bool sent = channel.tile != nullptr && *channel.tile->scaleFactorSent != 0;
        if (channel.coded != 0 && sent) {
            // The indices already read stay in channel.lspIndex, so a resume goes on with the next
            // one. The polynomials are built only once all ten are present.
            for (; context.itemLoopIndex < 10; ++context.itemLoopIndex) {
                uint32_t index = 0;
                if (const int32_t rc =
                        wma_bits_get(reader, wma_lsp_index_bits(context.itemLoopIndex), &index);
                    rc != kWmaOk) {
                    return rc;
                }
                channel.lspIndex[context.itemLoopIndex] = static_cast<uint8_t>(index);
            }
            int32_t p[5];
            int32_t q[5];
            int32_t a[10];
            lsp_to_polynomials(channel.lspIndex, p, q);
            lpc_from_polynomials(p, q, a);
            if (const int32_t rc = lpc_envelope(audio, a, channel); rc != kWmaOk) return rc;
        } else if (!sent) {
            // Resizing reads sizes[subframeIndex - 1], so the first subframe of a tile must not
            // get here.
            if (channel.subframeIndex > 0) resample_envelope(channel);
        } else if (channel.envelope != nullptr) {
            // With the maximum equal to every weight, each bin's weight relative to the maximum is
            // 1.
            channel.maxWeight = kFlatWeight;
            std::fill(channel.envelope, channel.envelope + std::max<int32_t>(channel.subframeSize, 0),
                      kFlatWeight);
        }
        // Without this the next channel would start past its tenth index and reuse old ones.
        context.itemLoopIndex = 0;
    }
    return kWmaOk;
}

// Runs two states in one call: once the flags of all listed channels are in, control falls through
// to the powers. A resume enters at whichever state tileHeaderState names.
int32_t wma_read_noise_bands(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    const int16_t* list = audio.subframeChannels.data();
    if (context.tileHeaderState == kWmaHeaderNoiseFlags) {
        for (; context.channelLoopIndex < audio.subframeChannelCount; ++context.channelLoopIndex) {
            WmaChannelState& channel = audio.channelStates[list[context.channelLoopIndex]];
            // A channel's flags are read whole: the bits are there before the first is taken.
            const int32_t bits = audio.bandCount - audio.firstNoiseBand;
            // The band loop keeps no resume position, so the wait happens before anything of the
            // channel is changed. The figure is an upper limit, as the loop stops early at the
            // high cut-off.
            if (bits > 0) {
                if (const int32_t rc = wma_bits_ensure(reader, bits); rc != kWmaOk) return rc;
            }
            if (channel.coded != 0) {
                uint8_t* flags = channel.noiseBandFlags;
                // Entry 0 is not a band flag but the number of flags set, which the powers state
                // uses as its loop count.
                flags[0] = 0;
                // Bins below the noise start are coded whatever the flags say, and each unflagged
                // band adds its own. With lowCutoff 0, noiseStartBin 100, an unflagged [100, 140)
                // and a flagged [140, 200), the count ends at 140.
                channel.codedCount = std::max(0, audio.noiseStartBin - audio.lowCutoff);
                int32_t band = audio.firstNoiseBand;
                for (; band < audio.bandCount; ++band) {
                    int32_t start = 0;
                    int32_t end = 0;
                    if (!noiseBandRange(audio, band, &start, &end)) break;
                    uint32_t bit = 0;
                    if (const int32_t rc = wma_bits_get(reader, 1, &bit); rc != kWmaOk) return rc;
                    flags[band] = static_cast<uint8_t>(bit);
                    if (bit != 0) {
                        ++flags[0];
                    } else {
                        channel.codedCount += std::max(0, end - start);
                    }
                }
                // Clears the entry of the band that lay past the high cut-off, where the loop
                // stopped.
                if (band < audio.bandCount) flags[band] = 0;
            } else {
                // A count of 0 later gives the channel an empty coefficient area in readScaleFlag.
                channel.codedCount = 0;
            }
            context.itemLoopIndex = static_cast<int16_t>(audio.firstNoiseBand);
        }
        // The state moves on before any power is read, so a stop among the powers does not read
        // the flags again.
        context.tileHeaderState = kWmaHeaderNoisePowers;
        context.channelLoopIndex = 0;
        context.itemLoopIndex = 0;
    }
    if (context.tileHeaderState == kWmaHeaderNoisePowers) {
        const WmaCodeTable* code = context.tables != nullptr ? context.tables->noisePowerCode : nullptr;
        for (; context.channelLoopIndex < audio.subframeChannelCount; ++context.channelLoopIndex) {
            WmaChannelState& channel = audio.channelStates[list[context.channelLoopIndex]];
            // Skipping the reset below does no harm: itemLoopIndex is already 0 whenever a new
            // channel is reached.
            if (channel.coded == 0) continue;
            const int32_t count = channel.noiseBandFlags[0];
            int32_t* power = channel.noiseBandPowers;
            // Powers are packed in the order of the flagged bands, not indexed by band number.
            for (; context.itemLoopIndex < count; ++context.itemLoopIndex) {
                const int32_t i = context.itemLoopIndex;
                if (i == 0) {
                    uint32_t first = 0;
                    if (const int32_t rc = wma_bits_get(reader, 7, &first); rc != kWmaOk) return rc;
                    // Seven bits give -19 to 108.
                    power[0] = static_cast<int32_t>(first) - 19;
                } else {
                    // The table is needed only from the second power on, so a channel with a
                    // single flagged band decodes without it.
                    if (code == nullptr) return kWmaBadData;
                    int32_t symbol = 0;
                    if (const int32_t rc = wma_huff_read_symbol(*code, reader, &symbol); rc != kWmaOk)
                        return rc;
                    // Symbol 18 repeats the previous power. A first field of 50 gives 31, and
                    // symbol 20 after it gives 33. The previous power is read from the channel, so
                    // the chain survives a resume.
                    power[i] = power[i - 1] + symbol - 18;
                }
            }
            context.itemLoopIndex = 0;
        }
        context.tileHeaderState = kWmaHeaderScaleFlag;
        context.channelLoopIndex = 0;
        context.itemLoopIndex = 0;
    }
    return kWmaOk;
}

// Must run after the envelopes of the subframe are complete, since it measures their weights.
void wma_noise_band_gains_lpc(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    for (int32_t c = 0; c < audio.channels; ++c) {
        WmaChannelState& channel = audio.channelStates[c];
        if (channel.coded == 0 || channel.envelope == nullptr) continue;
        WmaFraction energy[32];
        int32_t count = 0;
        for (int32_t band = audio.firstNoiseBand; band < audio.bandCount && count < 32; ++band) {
            int32_t start = 0;
            int32_t end = 0;
            if (!noiseBandRange(audio, band, &start, &end)) break;
            // Energies are packed like the powers, so entry j of both belongs to the same flagged
            // band.
            if (channel.noiseBandFlags[band] == 1) {
                energy[count++] = wma_band_mean_square(channel.envelope + start, end - start);
            }
        }
        // The last flagged band is the reference, so every energy has to be known before the first
        // ratio is taken.
        for (int32_t j = 0; j + 1 < count; ++j)
            channel.bandGains[j] = frac_sqrt_ratio(energy[j], energy[count - 1]);
        if (count > 0) channel.bandGains[count - 1] = kWmaFracOne;
        // The flag count is rewritten to the number of gains stored.
        channel.noiseBandFlags[0] = static_cast<uint8_t>(count);
    }
}

// Sums the squares, shifts the sum up to keep precision, divides its high word by the count and
// scales the quotient into a 31-bit mantissa. Four weights of 2^21 sum to 2^44; shift becomes 18,
// the high word 2^30, the quotient 2^28, and two more bits give {30, 2^30}, which is 1.0.
WmaFraction wma_band_mean_square(const uint32_t* values, int32_t count) {
    if (count <= 0) return WmaFraction{0, 0};
    uint64_t sum = 0;
    int32_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    // Four squares a step in two 64-bit lanes (the even and the odd words); the sum wraps as the
    // plain one does, so the order of its terms changes nothing.
    __m128i lanes = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        const __m128i odd = _mm_srli_epi64(v, 32);
        lanes = _mm_add_epi64(lanes, _mm_add_epi64(_mm_mul_epu32(v, v), _mm_mul_epu32(odd, odd)));
    }
    sum = static_cast<uint64_t>(_mm_cvtsi128_si64(lanes)) +
          static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
#endif
    // Takes the up to three values left by the vector loop, or all of them where that loop is not
    // built.
    for (; i < count; ++i) sum += static_cast<uint64_t>(values[i]) * values[i];
    if (sum == 0) return WmaFraction{0, 0};
    int32_t shift = 0;
    // Steps of three are taken only below 2^60, so no set bit is lost; the single steps then bring
    // the sum to 2^62 or above.
    while ((sum >> 60) == 0) {
        sum <<= 3;
        shift += 3;
    }
    while ((sum >> 62) == 0) {
        sum <<= 1;
        shift += 1;
    }
    // The high word is at least 2^30 here, so a count up to that leaves a nonzero quotient, which
    // the scaling loop below needs to end.
    uint32_t quotient = static_cast<uint32_t>(sum >> 32) / static_cast<uint32_t>(count);
    int32_t more = 0;
    while (quotient < (1u << 29)) {
        quotient <<= 2;
        more += 2;
    }
    if (quotient < (1u << 30)) {
        quotient <<= 1;
        more += 1;
    }
    // A single value can leave the quotient at 2^31 or above: one bit fewer keeps it positive.
    if (quotient >= (1u << 31)) {
        quotient >>= 1;
        more -= 1;
    }
    // The 10 is 42 less 32: squares of 21-bit fractions carry 42 fraction bits, and taking the
    // high word dropped 32.
    return WmaFraction{shift + 10 + more, static_cast<int32_t>(quotient)};
}

// Works in place and leaves maxWeight alone, so after shrinking the maximum may exceed every
// weight kept.
void resample_envelope(WmaChannelState& channel) {
    if (channel.tile == nullptr || channel.envelope == nullptr) return;
    const int32_t a = channel.tile->sizes[channel.subframeIndex - 1];
    const int32_t b = channel.tile->sizes[channel.subframeIndex];
    uint32_t* w = channel.envelope;
    if (a <= 0 || b <= 0 || a == b) return;
    if (b < a) {
        const int32_t step = a / b;
        // Ascending order is required: the source i * step is never below i, so it is still
        // unwritten. From 2048 to 512, w[1] takes w[4].
        for (int32_t i = 0; i < std::min<int32_t>(channel.subframeSize, b); ++i) w[i] = w[i * step];
    } else {
        const int32_t repeat = b / a;
        // Descending order is required: the source i / repeat is never above i. From 256 to 1024,
        // w[1023] takes w[255], and w[0] to w[3] all end as w[0].
        for (int32_t i = b - 1; i >= 0; --i) w[i] = w[i / repeat];
    }
}

}  // namespace codecpack::wma
