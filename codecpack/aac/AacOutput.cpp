// Output channel layout: where each decoded channel lands in the interleaved frame, which channels
// the mask selects, and the format the output stage reports for an access unit.
#include <algorithm>
#include <cstring>

#include "AacDecoder.h"
#include "decoder_api.h"

namespace codecpack::aac {
namespace {

// Builds a two-step channel map in the decoder and shapes the finished PCM for output. A decoded
// channel index leads through slot_of_index to a slot in the interleaved frame, and slot_bits
// gives that slot's speaker bit. The map must be built before selected channels are counted,
// because the count follows both tables to test the mask. The output stage runs on decoded PCM,
// rewrites it in place where the channel mode asks for it, and then records channel count, rate
// and size to match.
constexpr uint16_t kFrontCentre = 1, kFrontLeft = 2, kFrontRight = 4, kSideLeft = 8, kSideRight = 16;
constexpr uint16_t kBackLeft = 32, kBackRight = 64, kBackCentre = 128, kLfe = 256;

// One row of the map. firstSce applies when the stream opens with a single channel element,
// otherwise when it opens with another element. In row 3, firstSce {1, 0, 2} sends decoded channel
// 0 to slot 1, the centre, while {0, 2, 1} sends a leading pair to slots 0 and 2 and the later
// centre to slot 1.
struct Layout {
    uint8_t slots;
    uint16_t bits[8];
    uint8_t firstSce[8];
    uint8_t otherwise[8];
};

// Rows by channel configuration 0..7.
constexpr Layout kLayouts[8] = {
    {2, {kFrontLeft, kFrontRight}, {0, 1}, {0, 1}},
    {2, {kFrontLeft, kFrontRight}, {0, 1}, {0, 1}},
    {2, {kFrontLeft, kFrontRight}, {0, 1}, {0, 1}},
    {3, {kFrontLeft, kFrontCentre, kFrontRight}, {1, 0, 2}, {0, 2, 1}},
    {4, {kFrontLeft, kFrontCentre, kFrontRight, kBackCentre}, {1, 0, 2, 3}, {0, 2, 1, 3}},
    {5, {kFrontLeft, kFrontCentre, kFrontRight, kBackLeft, kBackRight}, {1, 0, 2, 3, 4}, {0, 2, 1, 3, 4}},
    {6,
     {kFrontLeft, kFrontCentre, kFrontRight, kBackLeft, kBackRight, kLfe},
     {1, 0, 2, 3, 4, 5},
     {0, 2, 1, 3, 4, 5}},
    {8,
     {kFrontLeft, kFrontCentre, kFrontRight, kSideLeft, kSideRight, kBackLeft, kBackRight, kLfe},
     {1, 0, 2, 3, 4, 5, 6, 7},
     {0, 2, 1, 3, 4, 5, 6, 7}},
};

// Slots are handed out in the order front, side, back, LFE, and decoded channels map straight to
// them except for a three-channel front.
void mapFromProgramConfig(AacDecoder* d, const AacProgramConfig& p) {
    int32_t slot = 0;
    auto add = [&](uint16_t bit) {
        // Slots beyond kMaxChannels are dropped, so a large program config cannot write past the
        // map.
        if (slot < kMaxChannels) {
            d->slot_bits[slot] = bit;
            d->slot_of_index[slot] = static_cast<uint8_t>(slot);
            ++slot;
        }
    };
    if (p.front_channels == 3) {
        add(kFrontLeft);
        add(kFrontCentre);
        add(kFrontRight);
        const bool cpeFirst = p.num_front > 0 && p.front_is_cpe[0];
        static constexpr uint8_t kCpeFirst[3] = {0, 2, 1};
        static constexpr uint8_t kSceFirst[3] = {1, 0, 2};
        // Replaces the straight mapping that add stored for slots 0 to 2, since the centre is
        // decoded first or last but sits in the middle of the frame.
        for (int32_t i = 0; i < 3; ++i) d->slot_of_index[i] = cpeFirst ? kCpeFirst[i] : kSceFirst[i];
    } else if (p.front_channels == 2) {
        add(kFrontLeft);
        add(kFrontRight);
    } else if (p.front_channels == 1) {
        add(kFrontCentre);
    }
    for (int32_t i = 0; i + 1 < p.side_channels; i += 2) {
        add(kSideLeft);
        add(kSideRight);
    }
    // Back channels go in pairs and an odd last one becomes back centre: three give left, right,
    // centre.
    for (int32_t i = 0; i < p.back_channels; i += 2) {
        if (i + 1 < p.back_channels) {
            add(kBackLeft);
            add(kBackRight);
        } else {
            add(kBackCentre);
        }
    }
    for (int32_t i = 0; i < p.lfe_elements; ++i) add(kLfe);
}

}  // namespace

void aac_build_channel_map(AacDecoder* d) {
    if (d->channel_count <= 2) {
        d->slot_bits[0] = kFrontLeft;
        d->slot_bits[1] = kFrontRight;
        d->slot_of_index[0] = 0;
        d->slot_of_index[1] = 1;
        return;
    }
    // An explicit program config takes precedence over the table; the value 1 picks the ADIF
    // header's config, any other non-zero value the in-band one.
    if (d->layout_from_pce != 0) {
        mapFromProgramConfig(d, d->layout_from_pce == 1 ? d->adif.pce[0] : d->inband_pce);
        return;
    }
    int32_t value = d->stream_format == kFormatAdts ? d->adts.channel_configuration : d->channel_count;
    // Eight channels are configuration 7 (7.1).
    if (value == 8) value = 7;
    // An unknown configuration returns early and leaves the previous map as it was.
    if (value < 0 || value > 7) return;
    const Layout& l = kLayouts[value];
    const bool sceFirst = d->first_channel_element_id == kSce;
    for (int32_t i = 0; i < l.slots; ++i) {
        d->slot_bits[i] = l.bits[i];
        d->slot_of_index[i] = sceFirst ? l.firstSce[i] : l.otherwise[i];
    }
}

// Counts the channels in the index range whose speaker bit is in the mask. With row 6, a leading
// single channel element and mask 6 (front left and right), indices 0 to 2 give 2, as index 0 is
// the centre.
int32_t aac_count_selected(const AacDecoder* d, int32_t first_index, int32_t count) {
    if (!(d->channel_count > 2 || d->stream_channel_mode == 2)) return 0;
    int32_t n = 0;
    for (int32_t i = first_index; i < first_index + count && i < kMaxChannels; ++i) {
        if (i < 0) continue;
        if (d->slot_bits[d->slot_of_index[i]] & d->channel_mask) ++n;
    }
    return n;
}

void aac_output_stage(AacDecoder* d, int32_t* pcm_bytes) {
    const int32_t configured = d->channel_count;
    const int32_t decoded = d->channels_so_far;
    // SBR doubles both the frames per access unit and the rate, so 22050 Hz is reported as 44100
    // Hz.
    const int32_t f = d->sbr_flag ? 2 : 1;
    const int32_t frames = f * kFrameSamples;
    const bool fullMask = d->channel_mask == 0xFFFF;
    const int32_t stride = aac_pcm_stride(d);
    auto* pcm = reinterpret_cast<int16_t*>(d->pcm);
    // The PCM block holds 2 x kFrameSamples frames of up to kMaxChannels samples.
    auto copySecondFromFirst = [&](bool firstFromSecond) {
        for (int32_t k = 0; k < frames; ++k) {
            int16_t* s = pcm + k * stride;
            if (firstFromSecond) {
                s[0] = s[1];
            } else {
                s[1] = s[0];
            }
        }
    };
    // Later rules override earlier ones: the larger channel count, then two for parametric stereo,
    // then the selected count under a partial mask.
    int32_t c = std::max(configured, decoded);
    if (d->ps_in_use) c = 2;
    if (decoded > 2 && !fullMask) c = d->selected_count;
    switch (d->channel_mode) {
        case 2:
            if (c == 1) {
                if (stride >= 2) copySecondFromFirst(false);
                c = 2;
            }
            break;
        case 17:
        case 18:
            if (decoded == 2) {
                copySecondFromFirst(d->channel_mode == 18);
                c = 2;
            }
            break;
        case 33:
            if (decoded == 2) {
                // Packing in place works because write index k never passes read index k * stride.
                // The sum is formed in 32 bits, and the average of two 16-bit values always fits
                // 16 bits.
                for (int32_t k = 0; k < frames; ++k) {
                    const int32_t l = pcm[k * stride];
                    const int32_t r = pcm[k * stride + 1];
                    pcm[k] = static_cast<int16_t>((l + r) / 2);
                }
                c = 1;
            }
            break;
        case 49:
            if (decoded == 6 && fullMask && stride >= 6) {
                for (int32_t k = 0; k < frames; ++k) {
                    const int16_t* s = pcm + k * stride;
                    // The factors are about 0.71 for centre and back and 0.32 overall; slot 5, the
                    // LFE, is left out. With all inputs at 32767 the sum is 79309 and the result
                    // 25403, so no saturation is needed.
                    const int32_t centre = s[1] * 5818 / 8192;
                    const int32_t left = (s[0] + centre + s[3] * 5818 / 8192) * 5248 / 16384;
                    const int32_t right = (s[2] + centre + s[4] * 5818 / 8192) * 5248 / 16384;
                    // Both results are computed before either is stored, because in frame 0 these
                    // writes land on the input samples s[0] and s[1].
                    pcm[2 * k] = static_cast<int16_t>(left);
                    pcm[2 * k + 1] = static_cast<int16_t>(right);
                }
                c = 2;
            } else if (decoded > 2 && fullMask && stride >= 3) {
                // Keeps slots 0 and 2 and drops the rest. Both are read before the writes, which
                // at stride 3 reach the current frame's first sample when k is 1.
                for (int32_t k = 0; k < frames; ++k) {
                    const int16_t left = pcm[k * stride];
                    const int16_t right = pcm[k * stride + 2];
                    pcm[2 * k] = left;
                    pcm[2 * k + 1] = right;
                }
                c = 2;
            } else if (decoded > 2 && d->selected_count != 0) {
                c = d->selected_count;
            }
            break;
        default:
            break;
    }
    // A partial mask on a multichannel stream has the filter bank write at stride 2; when it selects
    // a single channel the format says mono, so the samples are packed to match it.
    if (decoded > 2 && !fullMask && stride == 2 && c == 1) {
        for (int32_t k = 0; k < frames; ++k) pcm[k] = pcm[2 * k];
    }
    // A frame that decoded one channel in a two-channel setup is duplicated, so the reported count
    // stays at two.
    if (decoded == 1 && configured == 2 && !d->ps_in_use) {
        copySecondFromFirst(false);
        c = 2;
    }
    // A selection of no channels stays 0 here and gives a PCM size of 0 bytes.
    c = std::clamp(c, 0, kMaxChannels);
    d->output_channels = c;
    d->output_rate = f * d->sample_rate;
    d->output_bits = 16;
    *pcm_bytes = frames * c * 2;
}

}  // namespace codecpack::aac
