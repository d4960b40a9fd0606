// One access unit: stream-format recognition, the ADTS, ADIF, LOAS and length-prefixed LATM framing
// layers, and the element loop that drives the syntax parser.
#include <algorithm>
#include <cstring>

#include "AacDecoder.h"
#include "AacSbr.h"
#include "AacTables.h"
#include "decoder_api.h"

namespace codecpack::aac {
namespace {

// Indexed by the syntactic element id: single-channel, pair and LFE elements fill 1, 2 and 1
// channels, while coupling, data, program config, fill and end elements fill none.
constexpr int32_t kElementChannels[8] = {1, 2, 0, 1, 0, 0, 0, 0};

// The range test matters because resetElementState sets both element ids to -1, which has to count
// as no channels.
int32_t elementChannels(int32_t id) { return id < 0 || id > 7 ? 0 : kElementChannels[id]; }

// The 13-bit length straddles three bytes and counts the header too: low bits of b[3] = 0, b[4] =
// 0x2E and b[5] = 0x7F give 368 + 3 = 371. The caller must have six bytes at hand.
int32_t adtsFrameLength(const uint8_t* b) { return ((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5); }

// Allows 2048 bytes per configuration step, with configuration 0 treated as 2, so 4096. From
// configuration 4 on the limit exceeds 8191, the largest value of the 13-bit field, and rejects
// nothing.
int32_t adtsLimit(int32_t config) { return 2048 * (config == 0 ? 2 : config); }

// Sync search and acceptance. Moves the read position over skipped bytes; on success the read
// position is the sync word of the accepted header.
int32_t findAdtsHeader(AacDecoder* d) {
    if (d->remaining < 6) return AAC_ERR_NO_SYNC;
    while (d->remaining > 5) {
        const uint8_t* b = d->read_pos;
        if (b[0] == 0xFF && (b[1] & 0xF0) == 0xF0) {
            const int32_t length = adtsFrameLength(b);
            // Returns with the read position still on this sync word; adtsFrame then does the
            // skipping.
            if (length == 0) return AAC_ERR_NO_SYNC;
            const int32_t rateIndex = (b[2] >> 2) & 0xF;
            // The limit comes from the last accepted header, since this one is not accepted yet;
            // adtsFrame repeats the test with the header's own configuration. The rate bound keeps
            // later lookups in kAacRates at indices 0 to 11.
            if (length <= adtsLimit(d->adts_last_config) && rateIndex < 12) {
                // The configuration's top bit is the last bit of b[2] and its other two open b[3].
                // With b[2] = 0x50 and b[3] = 0x80 the result is configuration 2, object type 2
                // and rate index 4.
                const uint8_t config = static_cast<uint8_t>(((b[2] & 1) << 2) | (b[3] >> 6));
                const uint8_t objectType = static_cast<uint8_t>((b[2] >> 6) + 1);
                const uint8_t index = static_cast<uint8_t>(rateIndex);
                const AacAdtsHeader& a = d->adts_accepted;
                const AacAdtsCandidate& c = d->adts_candidate;
                const bool sameAsAccepted = d->adts_have_accepted && a.channel_configuration == config &&
                                            a.object_type == objectType &&
                                            a.sampling_frequency_index == index;
                const bool sameAsCandidate = c.valid && c.channel_configuration == config &&
                                             c.object_type == objectType &&
                                             c.sampling_frequency_index == index;
                // The first frame takes whatever header it finds. Later a header must repeat the
                // accepted parameters, or those of the candidate just before it, so a stray sync
                // pattern inside payload does not switch the stream while a real change gets
                // through at its second header.
                if (d->frame_counter == 0 || sameAsAccepted || sameAsCandidate) {
                    // A candidate counts only when its second header follows it directly.
                    if (!sameAsCandidate) d->adts_candidate.valid = 0;
                    d->adts_accepted.channel_configuration = config;
                    d->adts_accepted.object_type = objectType;
                    d->adts_accepted.sampling_frequency_index = index;
                    d->adts_have_accepted = 1;
                    d->adts_last_config = config;
                    return DEC_OK;
                }
                // A header with new parameters is only remembered, replacing any earlier
                // candidate. The search then goes on one byte at a time, because the length of an
                // unaccepted header is no basis for a jump.
                d->adts_candidate = AacAdtsCandidate{config, objectType, index, 1};
            }
        }
        d->read_pos += 1;
        d->remaining -= 1;
    }
    return AAC_ERR_NO_SYNC;
}

// Finds the header, reads it through the shared reader, derives channel count and rate from it,
// then binds the reader to this frame alone and leaves it just behind the header. The read
// position stays on the sync word, so a call repeated after ERR_NEED_INPUT meets the same header,
// which by then matches the accepted one.
int32_t adtsFrame(AacDecoder* d) {
    int32_t r = findAdtsHeader(d);
    if (r == AAC_ERR_NO_SYNC) {
        // A search that runs out leaves exactly five bytes, so more than five here means a zero
        // frame length stopped it. All but the last two bytes are dropped, which guarantees
        // progress.
        if (d->remaining > 5) {
            d->read_pos += d->remaining - 2;
            d->remaining = 2;
        }
        return r;
    }
    AacBitReader& br = d->reader;
    br.init(d->read_pos, d->remaining);
    AacAdtsHeader& h = d->adts;
    h.syncword = static_cast<uint16_t>(br.getbits(12));
    h.id = static_cast<uint8_t>(br.getbits(1));
    h.layer = static_cast<uint8_t>(br.getbits(2));
    h.protection_absent = static_cast<uint8_t>(br.getbits(1));
    h.object_type = static_cast<uint8_t>(br.getbits(2) + 1);
    h.sampling_frequency_index = static_cast<uint8_t>(br.getbits(4));
    h.private_bit = static_cast<uint8_t>(br.getbits(1));
    h.channel_configuration = static_cast<uint8_t>(br.getbits(3));
    h.original_copy = static_cast<uint8_t>(br.getbits(1));
    h.home = static_cast<uint8_t>(br.getbits(1));
    h.copyright_bit = static_cast<uint8_t>(br.getbits(1));
    h.copyright_start = static_cast<uint8_t>(br.getbits(1));
    h.frame_length = static_cast<uint16_t>(br.getbits(13));
    h.buffer_fullness = static_cast<uint16_t>(br.getbits(11));
    h.number_of_raw_data_blocks = static_cast<uint8_t>(br.getbits(2));
    // The flag is inverted: 0 means a CRC follows, growing the header from 56 to 72 bits. The
    // header size is therefore taken from the reader and not assumed.
    if (h.protection_absent == 0) h.crc = static_cast<uint16_t>(br.getbits(16));
    br.byteAlign();

    // After a 5.1 header the search lets a length of 3000 pass, but a mono header allows only
    // 2048. Stepping one byte on keeps the next search from stopping at the same sync word again.
    if (h.frame_length > adtsLimit(h.channel_configuration)) {
        d->read_pos += 1;
        d->remaining -= 1;
        return AAC_ERR_NO_SYNC;
    }
    switch (h.channel_configuration) {
        case 0:
            // The layout comes from a program config element, which encoders need not repeat in
            // every frame: the last one accepted stays in force.
            d->channel_count = d->layout_from_pce == 2 ? d->inband_pce.total_channels : 2;
            d->stream_channel_mode = 2;
            break;
        case 1:
            d->channel_count = 1;
            d->stream_channel_mode = 3;
            break;
        case 2:
            d->channel_count = 2;
            d->stream_channel_mode = 0;
            break;
        case 7:
            d->channel_count = 8;
            d->stream_channel_mode = kStreamChannelModeMulti;
            break;
        // Configurations 3 to 6 all use six output slots; the slots that no element fills stay at
        // the silence set by aac_clear_core_pcm.
        default:
            d->channel_count = 6;
            d->stream_channel_mode = kStreamChannelModeMulti;
            break;
    }
    d->rate_index = h.sampling_frequency_index;
    d->sample_rate = kAacRates[h.sampling_frequency_index];
    d->stream_format = kFormatAdts;
    d->frame_length = h.frame_length;
    if (d->remaining < h.frame_length) return ERR_NEED_INPUT;
    // Every read of the access unit stays inside its own frame.
    const int64_t headerBits = br.bitsConsumed();
    // Binding the reader again rewinds it to the sync word, so the header bits had to be measured
    // beforehand and are skipped a second time here.
    br.init(d->read_pos, h.frame_length);
    br.skipbits(headerBits);

    // Other object types are tolerated for five frames in a row and the sixth fails; one frame
    // with an accepted type starts the count over.
    if (h.object_type == 1 || h.object_type == 2 || h.object_type == 4) {
        d->bad_profile_count = 0;
    } else if (++d->bad_profile_count > 5) {
        return AAC_ERR_OBJECT_TYPE;
    }
    d->object_type = h.object_type;
    aac_build_channel_map(d);
    return DEC_OK;
}

// Two bits hold the byte count minus one, then the bytes follow, highest first: count bits 01 with
// bytes 0x01 and 0x2C give 300. Four bytes can fill all 32 bits, hence the unsigned type.
uint32_t latmGetValue(AacBitReader& br) {
    const int32_t bytes = static_cast<int32_t>(br.getbits(2)) + 1;
    uint32_t v = 0;
    for (int32_t i = 0; i < bytes; ++i) v = (v << 8) | br.getbits(8);
    return v;
}

int32_t readObjectType(AacBitReader& br) {
    int32_t t = static_cast<int32_t>(br.getbits(5));
    // 31 is an escape to six more bits, extending the range to 32..95: 31 followed by 10 gives 42.
    if (t == 31) t = 32 + static_cast<int32_t>(br.getbits(6));
    return t;
}

// The AudioSpecificConfig of a mux configuration; 0 or -1 (refused).
int32_t latmAudioSpecificConfig(AacDecoder* d, AacBitReader& br) {
    const int32_t objectType = readObjectType(br);
    int32_t index = static_cast<int32_t>(br.getbits(4));
    int32_t rate = 0;
    // Index 15 announces an explicit 24-bit rate in Hz, and 12 to 14 are refused. Callers turn the
    // rate back into a table index, so an explicit rate must still map to one.
    if (index == 15) {
        rate = static_cast<int32_t>(br.getbits(24));
    } else if (index < 12) {
        rate = kAacRates[index];
    } else {
        return -1;
    }
    // Configurations 1..6 carry that many channels and 7 is 7.1: the eight channels are real.
    static constexpr int32_t kChannelsByConfig[16] = {0, 1, 2, 3, 4, 5, 6, 8, 8, 0, 0, 0, 0, 0, 0, 0};
    // The four-bit index cannot leave the table. Entries of 0 are not refused here but by the
    // channel count checks of loasFrame and checkFirstLoas.
    const int32_t channels = kChannelsByConfig[br.getbits(4)];
    // These values live in the decoder and not in the mux context, so a later unit that only
    // refers to the previous configuration goes on using them.
    d->sample_rate = rate;
    d->object_type = objectType;
    d->channel_count = channels;
    int32_t coreType = objectType;
    // Type 5 signals SBR explicitly: the extension rate comes next, then the type of the core. The
    // core type decides which fields follow, while the decoder keeps 5 as its object type.
    if (objectType == 5) {
        if (br.getbits(4) == 15) br.skipbits(24);
        coreType = readObjectType(br);
    }
    const bool gaSpecific = coreType >= 1 && coreType <= 23 && coreType != 5 &&
                            !(coreType >= 8 && coreType <= 16) && coreType != 18;
    if (gaSpecific) {
        br.skipbits(1);                      // frameLengthFlag: every frame has 1024 samples here
        if (br.getbits(1)) br.skipbits(14);  // dependsOnCoreCoder, coreCoderDelay
        const uint32_t extensionFlag = br.getbits(1);
        if (coreType == 6 || coreType == 20) br.skipbits(3);
        if (extensionFlag) {
            if (coreType == 22) br.skipbits(16);
            if (coreType == 17 || coreType == 19 || coreType == 20 || coreType == 23) br.skipbits(3);
            br.skipbits(1);
        }
    }
    return 0;
}

// StreamMuxConfig behind useSameStreamMux; 0 or -1 (refused).
int32_t readMuxConfig(AacDecoder* d, AacBitReader& br) {
    AacLatmContext& m = *d->latm;
    // Reusing the previous configuration needs one that was read to its end. A later refused
    // configuration leaves configured set, so numSubFrames = -1 serves as the mark of refusal and
    // has to be tested as well.
    if (br.getbits(1)) return m.configured && m.numSubFrames >= 0 ? 0 : -1;
    m.numSubFrames = 0;
    m.audioMuxVersionA = 0;
    m.audioMuxVersion = static_cast<uint8_t>(br.getbits(1));
    if (m.audioMuxVersion == 1) {
        m.audioMuxVersionA = static_cast<uint8_t>(br.getbits(1));
        if (m.audioMuxVersionA == 1) {
            m.numSubFrames = -1;
            return -1;
        }
        m.taraBufferFullness = static_cast<int32_t>(latmGetValue(br));
    }
    m.allStreamsSameTimeFraming = static_cast<uint8_t>(br.getbits(1));
    m.numSubFrames = static_cast<int32_t>(br.getbits(6));
    m.numProgram = static_cast<int32_t>(br.getbits(4));
    // The program and layer fields hold the count minus one, so anything above 0 means several
    // programs or layers, which are refused.
    if (m.numProgram > 0) {
        m.numSubFrames = -1;
        return -1;
    }
    m.numLayer = static_cast<int32_t>(br.getbits(3));
    if (m.numLayer > 0) {
        m.numSubFrames = -1;
        return -1;
    }
    if (m.audioMuxVersion == 0) {
        if (latmAudioSpecificConfig(d, br) != 0) {
            m.numSubFrames = -1;
            return -1;
        }
    } else {
        const int64_t ascLen = latmGetValue(br);
        const int64_t before = br.bitsConsumed();
        if (latmAudioSpecificConfig(d, br) != 0) {
            m.numSubFrames = -1;
            return -1;
        }
        // The reader never moves backwards: a length shorter than what was read skips nothing.
        const int64_t used = br.bitsConsumed() - before;
        // Version 1 states the configuration's length in bits, so extensions the parser does not
        // read can be stepped over: with a length of 40 and 16 bits read, 24 are skipped. Without
        // this the following fields would be read from the wrong place.
        if (ascLen > used) br.skipbits(ascLen - used);
    }
    m.frameLengthType = static_cast<int32_t>(br.getbits(3));
    switch (m.frameLengthType) {
        case 0:
            m.latmBufferFullness = static_cast<int32_t>(br.getbits(8));
            break;
        case 1:
            m.frameLength = static_cast<int32_t>(br.getbits(9));
            break;
        case 3:
        case 4:
        case 5:
            br.skipbits(6);
            break;
        case 6:
        case 7:
            br.skipbits(1);
            break;
        default:
            break;
    }
    if (br.getbits(1)) {
        if (m.audioMuxVersion == 1) {
            m.otherDataLenBits = static_cast<int32_t>(latmGetValue(br));
        } else {
            uint32_t bits = 0;
            uint32_t escape = 0;
            int32_t guard = 0;
            // Each round reads a continuation bit and eight value bits: 1, 0x01, 0, 0x2C gives 256
            // + 44 = 300. The guard ends it after four rounds, as much as 32 bits can hold.
            do {
                escape = br.getbits(1);
                bits = (bits << 8) + br.getbits(8);
            } while (escape && ++guard < 4);
            m.otherDataLenBits = static_cast<int32_t>(bits);
        }
    }
    if (br.getbits(1)) m.crcCheckSum = static_cast<uint8_t>(br.getbits(8));
    m.configured = 1;
    return 0;
}

// The byte-sum length of a payload: bytes added up until one below 255. Returns the sum and sets
// the number of length bytes read.
int32_t readByteSum(AacBitReader& br, int32_t* lengthBytes) {
    // Bytes 255, 255, 10 give 520 with three length bytes. An exact 255 needs a closing zero byte:
    // 255, 0. The overrun test ends a run of 255s that reaches the end of the data.
    int32_t sum = 0;
    int32_t count = 0;
    uint32_t b = 0;
    do {
        b = br.getbits(8);
        sum += static_cast<int32_t>(b);
        ++count;
    } while (b == 255 && !br.overrun());
    *lengthBytes = count;
    return sum;
}

int32_t readPayloadLengthInfo(AacDecoder* d, AacBitReader& br) {
    AacLatmContext& m = *d->latm;
    // Only the layout with one common framing for all streams is read; in it the length
    // information directly precedes the payload, so on success the reader stands at the first
    // payload bit.
    if (!m.allStreamsSameTimeFraming) return -1;
    if (m.frameLengthType == 0) {
        int32_t n = 0;
        m.MuxSlotLengthBytes = readByteSum(br, &n);
    } else if (m.frameLengthType == 3 || m.frameLengthType == 5 || m.frameLengthType == 7) {
        m.MuxSlotLengthCoded = static_cast<int32_t>(br.getbits(2));
    }
    return 0;
}

int32_t ensureLatm(AacDecoder* d) {
    // Allocated at first need and then kept, because units that reuse the stream configuration
    // depend on what earlier units stored.
    if (d->latm == nullptr) d->latm = d->blocks.latm.allocate(1);
    return d->latm == nullptr ? ERR_NO_MEMORY : DEC_OK;
}

int32_t loasFrame(AacDecoder* d) {
    if (int32_t r = ensureLatm(d); r != DEC_OK) return r;
    AacBitReader& br = d->reader;
    if (br.getbits(11) != 0x2B7) return AAC_ERR_OBJECT_TYPE;
    // The length field counts the bytes after the three-byte sync and length header, so a field of
    // 200 means a unit of 203 bytes.
    d->frame_length = static_cast<int32_t>(br.getbits(13)) + 3;
    if (d->remaining < d->frame_length) return ERR_NEED_INPUT;
    br.init(d->read_pos, d->frame_length);
    // Steps over the 11 sync bits and 13 length bits again, since init went back to the start of
    // the unit.
    br.skipbits(24);
    if (readMuxConfig(d, br) != 0) return AAC_ERR_OBJECT_TYPE;
    if (readPayloadLengthInfo(d, br) != 0) return AAC_ERR_OBJECT_TYPE;
    d->rate_index = aac_rate_to_index(d->sample_rate);
    if (d->rate_index < 0) return AAC_ERR_SAMPLE_RATE;
    if (d->channel_count < 1 || d->channel_count > kMaxChannels) return AAC_ERR_CHANNELS;
    return DEC_OK;
}

// Checks of the first access unit of a LOAS stream, on a reader of their own.
int32_t checkFirstLoas(AacDecoder* d) {
    if (int32_t r = ensureLatm(d); r != DEC_OK) return r;
    AacBitReader br;
    br.init(d->read_pos, d->remaining);
    if (br.getbits(11) != 0x2B7) return AAC_ERR_OBJECT_TYPE;
    const int32_t length = static_cast<int32_t>(br.getbits(13)) + 3;
    d->frame_length = length;
    if (d->remaining < length) return ERR_NEED_INPUT;
    br.init(d->read_pos, length);
    br.skipbits(24);
    if (readMuxConfig(d, br) != 0 || aac_check_object_type(d->object_type) != DEC_OK)
        return AAC_ERR_OBJECT_TYPE;
    if (d->channel_count < 1 || d->channel_count > kMaxChannels) return AAC_ERR_CHANNELS;
    if (aac_rate_to_index(d->sample_rate) < 0) return AAC_ERR_SAMPLE_RATE;
    return DEC_OK;
}

// Runs for every attempt until one unit has been decoded, not just once, so whatever it changes
// must tolerate repetition.
int32_t firstAccessUnitChecks(AacDecoder* d) {
    if (d->stream_format == kFormatLoas) {
        if (int32_t r = checkFirstLoas(d); r != DEC_OK) return r;
    } else if (d->stream_format == kFormatRaw) {
        if (aac_check_object_type(d->object_type) != DEC_OK) return AAC_ERR_OBJECT_TYPE;
        if (d->channel_count < 1 || d->channel_count > kMaxChannels) return AAC_ERR_CHANNELS;
        const int32_t index = aac_rate_to_index(d->sample_rate);
        if (index < 0) return AAC_ERR_SAMPLE_RATE;
        d->rate_index = index;
        const uint8_t* b = d->read_pos;
        // Raw units that start with an ADTS sync word are counted over these attempts, and the
        // third turns the stream into ADTS. A successful decode ends the checks, so the count
        // grows only while the raw reading keeps failing.
        if (d->remaining > 7 && b[0] == 0xFF && (b[1] & 0xF0) == 0xF0 && ++d->raw_to_adts_count >= 3) {
            d->stream_format = kFormatAdts;
        }
    }
    // The header is parsed with the decoder's own reader, which ends up right behind it. The ADIF
    // case in aac_decode_access_unit does not bind the reader again and continues from there.
    if (d->remaining > 4 && std::memcmp(d->read_pos, "ADIF", 4) == 0)
        return aac_parse_adif_header(d, d->reader);
    return DEC_OK;
}

void resetElementState(AacDecoder* d) {
    d->prev_element_id = -1;
    d->element_id = -1;
    d->sbr_flag = 0;
    d->intensity_in_element = 0;
    d->ms_mask_present = 0;
    d->channels_so_far = 0;
    d->sbr_channel_index = 0;
    d->selected_count = 0;
    d->sbr_selected_count = 0;
}

// An element error, or a reader that ran past the bytes at hand, with the access unit still open.
int32_t elementResult(AacDecoder* d, int32_t r, bool bounded) {
    // An overrun outranks the parser's own error, which may be nothing more than a consequence of
    // reading beyond the end.
    if (!d->reader.overrun()) return r;
    // A frame whose length is known and present cannot get more bytes: it is corrupt.
    return bounded ? AAC_ERR_FRAME : ERR_NEED_INPUT;
}

}  // namespace

int32_t aac_parse_program_config(AacBitReader& br, AacProgramConfig& p) {
    // Clearing first means absent mixdown fields and unused tag slots read as zero, not as
    // leftovers of an earlier element.
    p = AacProgramConfig{};
    p.element_instance_tag = static_cast<uint8_t>(br.getbits(4));
    p.object_type = static_cast<uint8_t>(br.getbits(2));
    p.sampling_frequency_index = static_cast<uint8_t>(br.getbits(4));
    p.num_front = static_cast<uint8_t>(br.getbits(4));
    p.num_side = static_cast<uint8_t>(br.getbits(4));
    p.num_back = static_cast<uint8_t>(br.getbits(4));
    p.num_lfe = static_cast<uint8_t>(br.getbits(2));
    p.num_assoc_data = static_cast<uint8_t>(br.getbits(3));
    p.num_valid_cc = static_cast<uint8_t>(br.getbits(4));
    if ((p.mono_mixdown_present = static_cast<uint8_t>(br.getbits(1))))
        p.mono_mixdown_element = static_cast<uint8_t>(br.getbits(4));
    if ((p.stereo_mixdown_present = static_cast<uint8_t>(br.getbits(1))))
        p.stereo_mixdown_element = static_cast<uint8_t>(br.getbits(4));
    if ((p.matrix_mixdown_idx_present = static_cast<uint8_t>(br.getbits(1)))) {
        p.matrix_mixdown_idx = static_cast<uint8_t>(br.getbits(2));
        p.pseudo_surround_enable = static_cast<uint8_t>(br.getbits(1));
    }
    // A pair counts as two channels and a single element as one: a front single and pair, a back
    // pair and one LFE add up to 3 + 0 + 2 + 1 = 6.
    int32_t front = 0, side = 0, back = 0;
    for (int32_t i = 0; i < p.num_front; ++i) {
        p.front_is_cpe[i] = static_cast<uint8_t>(br.getbits(1));
        p.front_tag[i] = static_cast<uint8_t>(br.getbits(4));
        front += p.front_is_cpe[i] ? 2 : 1;
    }
    for (int32_t i = 0; i < p.num_side; ++i) {
        p.side_is_cpe[i] = static_cast<uint8_t>(br.getbits(1));
        p.side_tag[i] = static_cast<uint8_t>(br.getbits(4));
        side += p.side_is_cpe[i] ? 2 : 1;
    }
    for (int32_t i = 0; i < p.num_back; ++i) {
        p.back_is_cpe[i] = static_cast<uint8_t>(br.getbits(1));
        p.back_tag[i] = static_cast<uint8_t>(br.getbits(4));
        back += p.back_is_cpe[i] ? 2 : 1;
    }
    for (int32_t i = 0; i < p.num_lfe; ++i) p.lfe_tag[i] = static_cast<uint8_t>(br.getbits(4));
    for (int32_t i = 0; i < p.num_assoc_data; ++i) p.assoc_data_tag[i] = static_cast<uint8_t>(br.getbits(4));
    for (int32_t i = 0; i < p.num_valid_cc; ++i) {
        p.cc_is_ind_sw[i] = static_cast<uint8_t>(br.getbits(1));
        p.cc_tag[i] = static_cast<uint8_t>(br.getbits(4));
    }
    br.byteAlign();
    // A comment field closes the element: one byte of length, then that many bytes, skipped so the
    // reader stands at the next element.
    br.skipbits(8 * static_cast<int64_t>(br.getbits(8)));
    p.front_channels = static_cast<uint8_t>(front);
    p.side_channels = static_cast<uint8_t>(side);
    p.back_channels = static_cast<uint8_t>(back);
    p.lfe_elements = p.num_lfe;
    // Three groups of at most 15 pairs plus 3 LFE give 93 at most, so the value fits the byte.
    // Whether the decoder can handle the count is for the caller to check.
    p.total_channels = static_cast<uint8_t>(std::min(255, front + side + back + p.num_lfe));
    return DEC_OK;
}

int32_t aac_parse_adif_header(AacDecoder* d, AacBitReader& br) {
    AacAdifHeader& a = d->adif;
    a.adif_id = br.getbits(32);
    a.copyright_id_present = static_cast<uint8_t>(br.getbits(1));
    if (a.copyright_id_present) {
        for (int32_t i = 0; i < 9; ++i) a.copyright_id[i] = static_cast<uint8_t>(br.getbits(8));
    }
    a.original_copy = static_cast<uint8_t>(br.getbits(1));
    a.home = static_cast<uint8_t>(br.getbits(1));
    a.bitstream_type = static_cast<uint8_t>(br.getbits(1));
    a.bitrate = br.getbits(23);
    a.num_program_config_elements = static_cast<uint8_t>(br.getbits(4));
    // The field holds the number of configurations minus one, hence the inclusive bound and 1 to
    // 16 rounds. All are read to reach the audio data, but only the first sets up the decoder.
    for (int32_t i = 0; i <= a.num_program_config_elements; ++i) {
        if (a.bitstream_type == 0) a.adif_buffer_fullness = br.getbits(20);
        aac_parse_program_config(br, a.pce[i]);
    }
    const AacProgramConfig& p = a.pce[0];
    if (p.total_channels < 1 || p.total_channels > kMaxChannels) return AAC_ERR_CHANNELS;
    int32_t channels = p.total_channels;
    if (channels == 1) {
        d->stream_channel_mode = 3;
    } else if (channels > 2) {
        d->stream_channel_mode = kStreamChannelModeMulti;
        // Three to five channels are delivered in a six-slot frame, as the ADTS path does.
        if (channels <= 6) channels = 6;
    } else {
        d->stream_channel_mode =
            (p.front_channels == 2 && p.side_channels == 0 && p.back_channels == 0) ? 2 : 0;
    }
    const int32_t objectType = p.object_type + 1;
    if (aac_check_object_type(objectType) != DEC_OK) return AAC_ERR_OBJECT_TYPE;
    if (p.sampling_frequency_index >= 12) return AAC_ERR_SAMPLE_RATE;
    // Channel count, rate, object type and format are stored only after the last check, so a
    // refused header leaves them as they were.
    d->channel_count = channels;
    d->rate_index = p.sampling_frequency_index;
    d->sample_rate = kAacRates[p.sampling_frequency_index];
    d->object_type = objectType;
    d->layout_from_pce = 1;
    d->stream_format = kFormatAdif;
    aac_build_channel_map(d);
    return DEC_OK;
}

// Channels the mask leaves out, and slots no element fills, deliver silence. The output stage
// reads and delivers at most two frames' worth of max(channel count, 2) samples per frame; the core
// rate writes the first alone while the channel count stands, so LC units clear half as much.
void aac_clear_core_pcm(AacDecoder* d) {
    // The factor 2 is the bytes per 16-bit sample. With 1024 samples a stereo frame takes 4096
    // bytes, and mono clears just as much because the count is raised to 2.
    d->pcm_frame_bytes = kFrameSamples * std::clamp(d->channel_count, 2, kMaxChannels) * 2;
    d->pcm_cleared_both = 0;
    std::memset(d->pcm, 0, static_cast<size_t>(d->pcm_frame_bytes));
}

void aac_clear_second_pcm_frame(AacDecoder* d) {
    // The flag makes repeated calls within a unit harmless: a second clear would wipe samples
    // already written to that half.
    if (d->pcm_cleared_both) return;
    d->pcm_cleared_both = 1;
    std::memset(d->pcm + d->pcm_frame_bytes, 0, static_cast<size_t>(d->pcm_frame_bytes));
}

// A program config element met inside the unit may give it more channels than the count its start
// cleared for: everything past the first frame of the old count, through two frames of the new,
// is cleared, so slots no element fills stay silent at either rate.
void aac_clear_pcm_for_channels(AacDecoder* d, int32_t channels) {
    const int32_t end = std::min(kMaxPcmBytes, 2 * kFrameSamples * std::clamp(channels, 2, kMaxChannels) * 2);
    const int32_t start = d->pcm_frame_bytes;
    d->pcm_cleared_both = 1;
    // Going from two to six channels at 1024 samples clears bytes 4096 to 24576. The maximum
    // covers a shrinking count, where the old second frame reaches further than the new end. The
    // first frame is left alone, as it may already hold core samples.
    const int32_t through = std::max(end, 2 * start);
    std::memset(d->pcm + start, 0, static_cast<size_t>(through - start));
}

int32_t aac_decode_access_unit(AacDecoder* d) {
    // Stays 0 for ADIF and raw units, whose length the framing does not tell.
    d->frame_length = 0;
    d->reader.init(d->read_pos, d->remaining);
    if (d->frames_decoded == 0) {
        if (int32_t r = firstAccessUnitChecks(d); r != DEC_OK) return r;
    }
    // The reader over the bytes of this access unit: bounded by the frame where the framing says how
    // long it is.
    bool bounded = false;
    switch (d->stream_format) {
        case kFormatAdts:
            if (int32_t r = adtsFrame(d); r != DEC_OK) return r;
            bounded = true;
            break;
        case kFormatLoas:
            if (d->frames_decoded == 0) d->reader.init(d->read_pos, d->remaining);
            if (int32_t r = loasFrame(d); r != DEC_OK) return r;
            bounded = true;
            break;
        case kFormatLatm: {
            int32_t lengthBytes = 0;
            const int32_t sum = readByteSum(d->reader, &lengthBytes);
            // An incomplete length prefix is caught here too: with only two bytes at hand, both
            // 255, the count reaches three and the sum at least 510, so more input is requested.
            if (d->remaining < lengthBytes + sum) return ERR_NEED_INPUT;
            d->frame_length = lengthBytes + sum;
            d->reader.init(d->read_pos, d->frame_length);
            d->reader.skipbits(8 * static_cast<int64_t>(lengthBytes));
            bounded = true;
            break;
        }
        default:
            break;
    }

    // The channel map and the PCM clearing below depend on the channel count, which the framing
    // above may just have changed, so they cannot move ahead of it.
    aac_build_channel_map(d);
    resetElementState(d);
    std::memset(d->ch, 0, sizeof(d->ch));
    aac_clear_core_pcm(d);
    d->core_pcm_pending[0] = d->core_pcm_pending[1] = 0;

    // The first element is parsed ahead of the loop; each round then finishes the element at hand
    // and parses the next one at its end.
    int32_t r = aac_parse_element(d);
    if (r != DEC_OK || d->reader.overrun()) return elementResult(d, r, bounded);
    for (;;) {
        const int32_t n = elementChannels(d->element_id);
        // Tested before reconstruction so that no element writes beyond the announced layout: in a
        // stereo unit with both channels filled, another single element would make 3 and fails.
        if (n > 0 && d->channels_so_far + n > d->channel_count) return AAC_ERR_FRAME;
        if (n > 0) {
            // The previous element's core PCM stands: no SBR data came right after it.
            aac_write_core_pcm(d);
            if (int32_t rr = aac_reconstruct_element(d, n); rr != DEC_OK) return rr;
        }
        // SBR data belongs to the channel element directly before its fill element, so that
        // element's channel count tells how many channels to process. Extension types 13 and 14
        // are SBR data without and with a CRC.
        if (d->sbr_flag && elementChannels(d->prev_element_id) > 0 && d->element_id == kFil) {
            const int32_t rc = elementChannels(d->prev_element_id);
            if (d->sbr_channel_index >= d->channel_count) return AAC_ERR_SBR;
            if (d->fill_extension_type == 13 || d->fill_extension_type == 14) {
                if (sbr_parse(d, d->sbr_channel_index) != 0 || sbr_apply(d, d->sbr_channel_index, rc) != 0)
                    return AAC_ERR_SBR;
            }
            d->sbr_selected_count += aac_count_selected(d, d->sbr_channel_index, rc);
            d->sbr_channel_index += rc;
            // Parametric stereo makes two channels out of a mono element, so the extra one is
            // counted here. A total above 2 means it was applied to something other than a single
            // mono element.
            if (d->ps_in_use) {
                d->channels_so_far += 1;
                if (d->channels_so_far > 2) return AAC_ERR_SBR;
            }
        }
        // What the SBR stage did not replace stands.
        if (n == 0) aac_write_core_pcm(d);
        // The count starts at channels_so_far, so it has to be taken before that index moves past
        // this element.
        d->selected_count += aac_count_selected(d, d->channels_so_far, n);
        d->channels_so_far += n;
        if (d->channels_so_far > kMaxChannels) return AAC_ERR_FRAME;
        // The end element leaves only here, after passing through the round with n == 0, which is
        // what writes out the core PCM of the last channel element.
        if (d->element_id == kEnd) break;
        r = aac_parse_element(d);
        if (r != DEC_OK || d->reader.overrun()) return elementResult(d, r, bounded);
    }
    // A unit made only of fill, data or end elements has no audio and is reported as a bad frame.
    if (d->channels_so_far == 0) return AAC_ERR_FRAME;
    int32_t bytes = 0;
    aac_output_stage(d, &bytes);
    d->held_pcm_bytes = bytes;
    // Counted only on success, so a failed or incomplete first unit goes through
    // firstAccessUnitChecks again.
    d->frames_decoded += 1;
    return DEC_OK;
}

}  // namespace codecpack::aac
