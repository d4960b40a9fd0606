// Syntactic elements of a raw data block: element identifiers, individual channel streams (window
// information, section data, scale factors, pulse, TNS and long-term-prediction data), data stream,
// program config and fill elements.
#include <algorithm>
#include <cstring>

#include "AacBands.h"
#include "AacDecoder.h"
#include "AacSbr.h"
#include "AacTables.h"
#include "decoder_api.h"

namespace codecpack::aac {
namespace {

// Indexed by the 3-bit element identifier, so eight entries cover all values the reader can
// return. Elements that carry no decoded audio channel give 0.
constexpr int32_t kElementChannels[8] = {1, 2, 0, 1, 0, 0, 0, 0};

// Sets present but does not clear it, so readIcsInfo clears it beforehand. One flag is coded per
// band up to min(max_sfb, 40), which makes max_sfb a precondition: a wrong value here would shift
// everything read afterwards. Flags past that bound keep their earlier contents.
int32_t readLtpData(AacBitReader& br, const AacIcsInfo& ics, AacLtpData& ltp) {
    ltp.present = 1;
    ltp.lag = static_cast<uint16_t>(std::min<uint32_t>(br.getbits(11), 2048));
    ltp.coef = static_cast<uint8_t>(br.getbits(3));
    const int32_t bands = std::min<int32_t>(ics.max_sfb, 40);
    for (int32_t sfb = 0; sfb < bands; ++sfb) ltp.long_used[sfb] = static_cast<uint8_t>(br.getbits(1));
    return DEC_OK;
}

// Window information of channel c (with a common window: set 0, for both channels).
int32_t readIcsInfo(AacDecoder* d, int32_t c) {
    AacBitReader& br = d->reader;
    AacIcsInfo& ics = d->ch[c].ics;
    ics.ics_reserved_bit = static_cast<uint8_t>(br.getbits(1));
    ics.window_sequence = static_cast<uint8_t>(br.getbits(2));
    ics.window_shape = static_cast<uint8_t>(br.getbits(1));
    const int32_t rate = aac_table_rate(d);
    if (ics.window_sequence == kEightShort) {
        // Clamping to the band count keeps later table lookups by band inside the rate's range: at
        // rate index 3 a coded 15 becomes 14.
        ics.max_sfb = static_cast<uint8_t>(std::min<uint32_t>(br.getbits(4), kNumSwbShort[rate]));
        ics.scale_factor_grouping = static_cast<uint8_t>(br.getbits(7));
        ics.num_window_groups = 1;
        ics.window_group_length[0] = 1;
        // The grouping bits describe windows 1 to 7, highest bit first: a 1 joins the window to
        // the current group, a 0 opens a new one. For 1100110 the groups are 3, 1, 3 and 1 windows
        // long; the lengths add up to 8 for any pattern.
        for (int32_t bit = 6; bit >= 0; --bit) {
            if ((ics.scale_factor_grouping >> bit) & 1) {
                ics.window_group_length[ics.num_window_groups - 1] += 1;
            } else {
                ics.window_group_length[ics.num_window_groups] = 1;
                ics.num_window_groups += 1;
            }
        }
        return DEC_OK;
    }
    d->ch[c].ltp.present = 0;
    // With a common window this function runs once for the pair, so channel 1's flag has to be
    // cleared here as well.
    if (d->common_window) d->ch[1].ltp.present = 0;
    ics.max_sfb = static_cast<uint8_t>(std::min<uint32_t>(br.getbits(6), kNumSwbLong[rate]));
    ics.num_window_groups = 1;
    ics.window_group_length[0] = 1;
    ics.predictor_data_present = static_cast<uint8_t>(br.getbits(1));
    if (!ics.predictor_data_present) return DEC_OK;
    // The same presence bit leads to different data by object type: Main prediction flags for type
    // 1, long-term prediction for the others.
    if (d->object_type == 1) {
        ics.predictor_reset = static_cast<uint8_t>(br.getbits(1));
        if (ics.predictor_reset) ics.predictor_reset_group_number = static_cast<uint8_t>(br.getbits(5));
        const int32_t bands = std::min<int32_t>(ics.max_sfb, kMaxPredSfb[rate]);
        for (int32_t sfb = 0; sfb < bands; ++sfb)
            ics.prediction_used[sfb] = static_cast<uint8_t>(br.getbits(1));
        return DEC_OK;
    }
    // Presence is coded separately for the two channels, and the second bit exists only with a
    // common window. Channel 1's data is read against channel 0's max_sfb, which both share.
    if (br.getbits(1)) readLtpData(br, ics, d->ch[c].ltp);
    if (d->common_window && br.getbits(1)) readLtpData(br, ics, d->ch[1].ltp);
    return DEC_OK;
}

// Fills sect_cb with the codebook of each band, group by group, from run-length coded sections.
// Needs the window information first, since the window sequence sets the width of a length unit
// and max_sfb ends the loop. With max_sfb 0 no bits are read.
int32_t readSectionData(AacDecoder* d, int32_t c) {
    AacBitReader& br = d->reader;
    AacChannelInfo& ch = d->ch[c];
    const AacIcsInfo& ics = ch.ics;
    const bool shortWindows = ics.window_sequence == kEightShort;
    const int32_t bits = shortWindows ? 3 : 5;
    const uint32_t escape = (1u << bits) - 1;
    const int32_t limit = shortWindows ? 120 : 51;
    for (int32_t g = 0; g < ics.num_window_groups; ++g) {
        int32_t k = 0;
        int32_t sections = 0;
        while (k < ics.max_sfb) {
            // A section may have length 0 and then leaves k where it is, so counting sections is
            // what guarantees that the loop ends on damaged data.
            if (++sections > limit) return -1;
            const uint8_t cb = static_cast<uint8_t>(br.getbits(4));
            int32_t len = 0;
            uint32_t unit = 0;
            // A unit of all ones means that another follows. In long windows a length of 40 is
            // coded as 31 then 9, and a length of 31 as 31 then 0. Testing the limit inside the
            // loop stops a run of escapes early.
            do {
                unit = br.getbits(bits);
                len += static_cast<int32_t>(unit);
                if (k + len > limit) return -1;
            } while (unit == escape);
            // Tested before anything is stored, so a section cannot spill into the entries of the
            // next group, which start max_sfb further on.
            if (k + len > ics.max_sfb) return -1;
            for (int32_t i = 0; i < len; ++i) ch.sect_cb[g * ics.max_sfb + k + i] = cb;
            k += len;
        }
    }
    return DEC_OK;
}

// The count field holds one less than the number of pulses, hence the inclusive loop: 0 to 3
// stands for 1 to 4 pulses. The start band is checked after all fields are read, against the
// long-window band count.
int32_t readPulseData(AacDecoder* d, int32_t c) {
    AacBitReader& br = d->reader;
    AacPulseData& p = d->ch[c].pulse;
    p.number_pulse = static_cast<uint8_t>(br.getbits(2));
    p.pulse_start_sfb = static_cast<uint8_t>(br.getbits(6));
    for (int32_t i = 0; i <= p.number_pulse; ++i) {
        p.pulse_offset[i] = static_cast<uint8_t>(br.getbits(5));
        p.pulse_amp[i] = static_cast<uint8_t>(br.getbits(4));
    }
    const int32_t rate = aac_table_rate(d);
    return p.pulse_start_sfb >= kNumSwbLong[rate] ? AAC_ERR_FRAME : DEC_OK;
}

// Stores the raw filter fields, which aac_tns_window later turns into coefficients. A filter of
// order 0 has no direction, compression or coefficient bits, so those fields keep old values and
// must not be used; aac_tns_window skips such filters.
void readTnsData(AacDecoder* d, int32_t c) {
    AacBitReader& br = d->reader;
    AacTnsData& tns = d->ch[c].tns;
    const bool shortWindows = d->ch[c].ics.window_sequence == kEightShort;
    const int32_t windows = shortWindows ? 8 : 1;
    for (int32_t w = 0; w < windows; ++w) {
        AacTnsWindow& t = tns.window[w];
        t.n_filt = static_cast<uint8_t>(br.getbits(shortWindows ? 1 : 2));
        if (t.n_filt == 0) continue;
        t.coef_res = static_cast<uint8_t>(br.getbits(1));
        for (int32_t f = 0; f < t.n_filt; ++f) {
            t.length[f] = static_cast<uint8_t>(br.getbits(shortWindows ? 4 : 6));
            t.order[f] = static_cast<uint8_t>(br.getbits(shortWindows ? 3 : 5));
            if (t.order[f] == 0) continue;
            t.direction[f] = static_cast<uint8_t>(br.getbits(1));
            t.coef_compress[f] = static_cast<uint8_t>(br.getbits(1));
            // Coefficients take 2 to 4 bits: resolution 1 with compression 1 gives 3. They stay
            // unsigned because the same two flags choose the row of kTnsCoefQ31 that the raw value
            // indexes. All coded coefficients are read, even when aac_tns_window will use a lower
            // order, to keep the reader in step.
            const int32_t bits = (t.coef_res ? 4 : 3) - t.coef_compress[f];
            for (int32_t i = 0; i < t.order[f]; ++i) t.coef[f][i] = static_cast<uint8_t>(br.getbits(bits));
        }
    }
}

// Reads one channel in bitstream order, which is also the order of dependence: window information
// shapes the sections, and the section codebooks govern the scale factors and spectral data. The
// first failure ends the channel.
int32_t readChannelStream(AacDecoder* d, int32_t c) {
    AacBitReader& br = d->reader;
    AacChannelInfo& ch = d->ch[c];
    ch.global_gain = static_cast<int32_t>(br.getbits(8));
    // A scale-factor step is a quarter of a power of two, so 32 steps less scale the channel by
    // 2^-8.
    if (d->requested_bits == 32) ch.global_gain -= 32;
    if (!d->common_window) {
        if (readIcsInfo(d, c) != DEC_OK) return AAC_ERR_FRAME;
    }
    if (readSectionData(d, c) != DEC_OK || aac_decode_scale_factors(d, c) != DEC_OK) return AAC_ERR_FRAME;
    // The presence flags for pulse and TNS are rewritten on each call, so data left from an
    // earlier frame is not applied again.
    ch.pulse.present = static_cast<uint8_t>(br.getbits(1));
    if (ch.pulse.present) {
        if (int32_t r = readPulseData(d, c); r != DEC_OK) return r;
    }
    ch.tns.present = static_cast<uint8_t>(br.getbits(1));
    if (ch.tns.present) readTnsData(d, c);
    if (br.getbits(1)) return AAC_ERR_UNSUPPORTED;  // gain control
    return aac_decode_spectral_data(d, c, d->spectral + 1024 * c, true);
}

int32_t readCpe(AacDecoder* d) {
    AacBitReader& br = d->reader;
    br.skipbits(4);
    d->common_window = static_cast<int32_t>(br.getbits(1));
    if (d->common_window) {
        if (readIcsInfo(d, 0) != DEC_OK) return AAC_ERR_FRAME;
        const AacLtpData ltp1 = d->ch[1].ltp;
        // Channel 1 will not read window information of its own, yet its sections and TNS data are
        // parsed by its own ics, so the copy must come before readChannelStream(d, 1).
        d->ch[1].ics = d->ch[0].ics;
        d->ch[1].ltp = ltp1;
        d->ms_mask_present = static_cast<int32_t>(br.getbits(2));
        if (d->ms_mask_present == 3) return AAC_ERR_UNSUPPORTED;
        const AacIcsInfo& ics = d->ch[0].ics;
        for (int32_t g = 0; g < ics.num_window_groups; ++g) {
            for (int32_t sfb = 0; sfb < ics.max_sfb; ++sfb) {
                // Bits are read only for mask 1. Masks 0 and 2 fill the flags with 0 or 1, because
                // aac_stereo_tools tests ms_used directly and would otherwise see flags of an
                // earlier pair.
                d->ms_used[g][sfb] = d->ms_mask_present == 1 ? static_cast<uint8_t>(br.getbits(1))
                                                             : static_cast<uint8_t>(d->ms_mask_present == 2);
            }
        }
    }
    if (int32_t r = readChannelStream(d, 0); r != DEC_OK) return r;
    if (int32_t r = readChannelStream(d, 1); r != DEC_OK) return r;
    // Raises a count of 0 or 1 once both channels have decoded; a larger layout is left alone.
    if (d->channel_count <= 1) d->channel_count = 2;
    return DEC_OK;
}

// Accepts the element only at the very start, where aac_parse_element has just recorded it as the
// first and nothing precedes it.
int32_t readProgramConfigElement(AacDecoder* d) {
    if (d->first_element_id != kPce || d->prev_element_id != -1) return AAC_ERR_FRAME;
    AacProgramConfig& p = d->inband_pce;
    aac_parse_program_config(d->reader, p);
    d->layout_from_pce = 2;
    // Stereo may be sent as two single front channels instead of a pair. Setting the count to 2
    // here also lets it pass the count check below.
    if (p.num_front == 2 && !p.front_is_cpe[0] && !p.front_is_cpe[1] && p.total_channels == 2) {
        d->channel_count = 2;
        d->stream_channel_mode = 2;
    }
    // ADTS configuration 0 announces that the element defines the layout: its stand-in count of 2
    // is no configuration to hold the element against.
    const bool layoutFromElement = d->stream_format == kFormatAdts && d->adts.channel_configuration == 0;
    // A count or rate index of 0 accepts whatever the element says; other values must agree with
    // it.
    const bool countOk = d->channel_count == 0 || d->channel_count == p.total_channels || layoutFromElement;
    const bool rateOk = d->rate_index == 0 || d->rate_index == p.sampling_frequency_index;
    if (countOk && rateOk && p.sampling_frequency_index < 12 && p.total_channels >= 1 &&
        p.total_channels <= kMaxChannels) {
        d->rate_index = p.sampling_frequency_index;
        d->sample_rate = kAacRates[p.sampling_frequency_index];
        // Must run before channel_count is overwritten, since the comparison needs the old count.
        if (d->channel_count != p.total_channels) aac_clear_pcm_for_channels(d, p.total_channels);
        d->channel_count = p.total_channels;
        // The element codes the object type less one: 0 becomes 1, the type treated as Main
        // elsewhere.
        d->object_type = p.object_type + 1;
        aac_build_channel_map(d);
        return DEC_OK;
    }
    p.total_channels = static_cast<uint8_t>(d->channel_count);
    return AAC_ERR_FRAME;
}

int32_t readFillElement(AacDecoder* d) {
    AacBitReader& br = d->reader;
    int32_t count = static_cast<int32_t>(br.getbits(4));
    // The escape value 15 is itself replaced by 14 plus a byte: 15 followed by 1 gives 15 bytes.
    // The largest count is 14 + 255 = 269, which fill_payload has to hold.
    if (count == 15) count = 14 + static_cast<int32_t>(br.getbits(8));
    for (int32_t i = 0; i < count; ++i) d->fill_payload[i] = static_cast<uint8_t>(br.getbits(8));
    d->fill_count = count;
    // The type is the top four bits of the first byte. It is forced to 0 for an empty element,
    // where that byte is stale, and when SBR is disabled.
    d->fill_extension_type = (count > 0 && !d->sbr_disabled) ? d->fill_payload[0] >> 4 : 0;
    if (d->fill_extension_type == 13 || d->fill_extension_type == 14) {
        // The SBR payload is read by the SBR stage after the element; here the access unit learns
        // that it carries SBR data and so delivers twice the core rate.
        aac_clear_second_pcm_frame(d);
        d->sbr_flag = 1;
        if (d->sbr == nullptr) {
            d->sbr = sbr_state_create();
            if (d->sbr == nullptr) {
                // Disabling SBR makes later fill elements report type 0, so creation is not
                // retried and decoding can go on at the core rate.
                d->sbr_disabled = 1;
                d->sbr_flag = 0;
                return AAC_ERR_SBR_SETUP;
            }
        }
    }
    return DEC_OK;
}

}  // namespace

// Reads one identifier and hands the rest of the element to its reader. The previous identifier is
// saved first; -1 there marks the start, which is how the first element is recorded and how a
// program config element is judged to be in place.
int32_t aac_parse_element(AacDecoder* d) {
    AacBitReader& br = d->reader;
    d->prev_element_id = d->element_id;
    d->element_id = static_cast<int32_t>(br.getbits(3));
    if (d->prev_element_id == -1) d->first_element_id = d->element_id;
    d->element_channels = kElementChannels[d->element_id];
    // Cleared for each element so that a single channel after a pair reads its own window
    // information and aac_stereo_tools leaves it alone; readCpe sets it again when coded.
    d->common_window = 0;
    switch (d->element_id) {
        case kSce:
        case kLfe:
            br.skipbits(4);
            return readChannelStream(d, 0);
        case kCpe:
            return readCpe(d);
        case kCce:
            return AAC_ERR_UNSUPPORTED;
        case kDse: {
            br.skipbits(4);
            const uint32_t align = br.getbits(1);
            int32_t count = static_cast<int32_t>(br.getbits(8));
            // A count byte of 255 is extended by a second byte, up to 510 in total. Alignment
            // comes after the count and before the data, so the order of these reads matters.
            if (count == 255) count += static_cast<int32_t>(br.getbits(8));
            if (align) br.byteAlign();
            br.skipbits(8 * static_cast<int64_t>(count));
            return DEC_OK;
        }
        case kPce:
            return readProgramConfigElement(d);
        case kFil:
            return readFillElement(d);
        // The one identifier left ends the block and has no further bits; the caller can tell it
        // by element_id.
        default:
            return DEC_OK;
    }
}

}  // namespace codecpack::aac
