// The AAC decoder's operations: its blocks, input accumulation for frames cut by input boundaries,
// output sizing, parameters and the head data (AudioSpecificConfig or ADIF).
#include "AacDecoder.h"

#include <algorithm>
#include <cstring>

#include "AacKernels.h"
#include "AacSbr.h"
#include "AacTables.h"
#include "decoder_api.h"

namespace codecpack::aac {

int32_t aac_rate_to_index(int32_t rate) {
    for (int32_t i = 0; i < 12; ++i) {
        if (kAacRates[i] == rate) return i;
    }
    return -1;
}

int32_t aac_check_object_type(int32_t object_type) {
    switch (object_type) {
        case 1:
        case 2:
        case 4:
        case 5:
        case 17:
        case 19:
        case 29:
            return DEC_OK;
        default:
            return AAC_ERR_OBJECT_TYPE;
    }
}

namespace {

constexpr size_t kTimeBlockBytes = 16416;
constexpr size_t kSpectralValues = 2048;
constexpr size_t kAccumulationBlockBytes = 8232;

int32_t setInput(AacDecoder* d, const DecBuffer* in) {
    d->input = in->data;
    d->input_length = in->length;
    d->read_pos = in->data;
    d->remaining = in->length;
    d->pending_before_input = d->pending;
    if (d->pending > 0) {
        const int32_t n = std::min(kAccumulationCapacity - d->pending, in->length);
        std::memcpy(d->accumulation + d->pending, in->data, static_cast<size_t>(n));
        d->read_pos = d->accumulation;
        d->pending += n;
        d->remaining = d->pending;
    }
    return DEC_OK;
}

// Keeps the unused bytes of an unfinished frame for the next input. Never more than the buffer
// holds: an unfinished "frame" longer than that cannot be a frame, so only its last bytes are kept
// (the framing finds its way back from there).
void keepUnusedBytes(AacDecoder* d) {
    int32_t keep = d->remaining;
    const uint8_t* from = d->read_pos;
    if (keep > kAccumulationCapacity) {
        from += keep - kAccumulationCapacity;
        keep = kAccumulationCapacity;
    }
    if (from != d->accumulation && keep > 0) std::memmove(d->accumulation, from, static_cast<size_t>(keep));
    d->pending = keep;
    d->remaining = keep;
    d->read_pos = d->accumulation;
    d->pending_before_input = keep;
}

// While bytes are pending the read position always lies in the accumulation buffer: set_input,
// keepUnusedBytes and afterAccumulatedFrame move it there or clear the pending count.
bool readingAccumulation(const AacDecoder* d) { return d->pending > 0; }

// After an access unit taken from the accumulation buffer: go back to the caller's buffer once the
// bytes held from before the current input are used up, else keep the unused ones at the start.
void afterAccumulatedFrame(AacDecoder* d) {
    const int32_t p = static_cast<int32_t>(d->read_pos - d->accumulation);
    if (p >= d->pending_before_input) {
        const int32_t offset = std::min(p - d->pending_before_input, d->input_length);
        d->read_pos = d->input + offset;
        d->remaining = d->input_length - offset;
        d->pending = 0;
        d->pending_before_input = 0;
    } else {
        const int32_t left = d->pending - p;
        std::memmove(d->accumulation, d->accumulation + p, static_cast<size_t>(left));
        d->pending = left;
        d->remaining = left;
        d->pending_before_input -= p;
        d->read_pos = d->accumulation;
    }
}

// Hands the staged PCM to the caller, or keeps it when the caller's buffer is too small.
int32_t deliver(AacDecoder* d, DecBuffer* out, AudioFormat* info) {
    if (out->length < d->held_pcm_bytes) {
        out->length = 0;
        return ERR_OUTPUT_TOO_SMALL;
    }
    if (d->pcm != out->data) std::memcpy(out->data, d->pcm, static_cast<size_t>(d->held_pcm_bytes));
    out->length = d->held_pcm_bytes;
    d->held_pcm_bytes = 0;
    if (info != nullptr) {
        info->sample_rate = d->output_rate;
        info->channels = d->output_channels;
        info->bits_per_sample = 16;
    }
    d->frame_counter += 1;
    if (d->discard_flag == 1) {
        out->length = 0;
        d->discard_flag = 0;
    }
    return DEC_OK;
}

// Bytes the access unit used. A frame whose framing gives its length is used whole, so a corrupt
// one cannot eat into the next. A refusal that used nothing still moves on: past the next LOAS
// sync candidate for LOAS, else by one byte, so that no input makes decode repeat itself forever.
int32_t bytesUsed(const AacDecoder* d, int32_t r) {
    const bool framed =
        d->stream_format == kFormatAdts || d->stream_format == kFormatLoas || d->stream_format == kFormatLatm;
    int32_t used = framed && d->frame_length > 0 ? d->frame_length : d->reader.bytesConsumed();
    if (r == DEC_OK || used > 0) return used;
    if (d->stream_format == kFormatLoas) {
        for (used = 1; used + 1 < d->remaining; ++used) {
            if (d->read_pos[used] == 0x56 && (d->read_pos[used + 1] & 0xE0) == 0xE0) return used;
        }
        return d->remaining;
    }
    return 1;
}

int32_t decodeInto(AacDecoder* d, DecBuffer* out, AudioFormat* info);

// A caller's buffer with room for the largest access unit takes the PCM as it is made; the staging
// block is used again after the call, so that PCM held for a later call and the stages' tests find
// it there.
int32_t decode(AacDecoder* d, DecBuffer* out, AudioFormat* info) {
    if (d->held_pcm_bytes == 0 && out->length >= kMaxPcmBytes) d->pcm = out->data;
    const int32_t r = decodeInto(d, out, info);
    d->pcm = d->pcm_staging;
    return r;
}

int32_t decodeInto(AacDecoder* d, DecBuffer* out, AudioFormat* info) {
    const int32_t f = d->sbr_flag ? 2 : 1;
    const int32_t c = d->channel_mode == 49 ? 2 : std::max(2, d->selected_count);
    if (out->length < f * c * 2048) {
        out->length = 0;
        return ERR_OUTPUT_TOO_SMALL;
    }
    if (d->held_pcm_bytes > 0) return deliver(d, out, info);
    if (d->remaining <= 0) {
        out->length = 0;
        return ERR_NEED_INPUT;
    }

    int32_t r = aac_decode_access_unit(d);
    // A refused header moves the search on by a byte; when more bytes follow than could be kept for
    // the next input, the search goes on here rather than dropping them.
    while (r == AAC_ERR_NO_SYNC && d->remaining > kAccumulationCapacity) r = aac_decode_access_unit(d);
    if (r == AAC_ERR_UNSUPPORTED) r = AAC_ERR_FRAME;
    if (r == AAC_ERR_NO_SYNC) {
        // A search that stopped inside the bytes held from before the current input only ran out of
        // bytes (the input was tiny): they may begin a header, so they are kept, not dropped.
        const bool stoppedInHeldBytes =
            readingAccumulation(d) && d->read_pos - d->accumulation < d->pending_before_input;
        if (stoppedInHeldBytes) {
            r = ERR_NEED_INPUT;
        } else if (d->pending > 0) {
            d->read_pos = d->input;
            d->remaining = d->input_length;
            d->pending = 0;
            d->pending_before_input = 0;
            r = aac_decode_access_unit(d);
            if (r == AAC_ERR_UNSUPPORTED) r = AAC_ERR_FRAME;
            if (r == AAC_ERR_NO_SYNC) r = ERR_NEED_INPUT;
        } else {
            r = ERR_NEED_INPUT;
        }
    }
    if (r == ERR_NEED_INPUT && d->stream_format != kFormatLatm) {
        keepUnusedBytes(d);
        out->length = 0;
        return ERR_NEED_INPUT;
    }
    if (r == ERR_NEED_INPUT) {
        // A length-prefixed payload cut short: nothing of it can be completed.
        d->remaining = 0;
        out->length = 0;
        return ERR_NEED_INPUT;
    }

    const int32_t used = bytesUsed(d, r);
    const bool fromAccumulation = readingAccumulation(d);
    if (d->remaining < used) {
        d->read_pos += d->remaining;
        d->remaining = 0;
        if (fromAccumulation) afterAccumulatedFrame(d);
        out->length = 0;
        return ERR_FRAME_TRUNCATED;
    }
    const int32_t advance = (d->stream_format == kFormatRaw && r != DEC_OK) ? d->remaining : used;
    d->read_pos += advance;
    d->remaining -= advance;
    if (fromAccumulation) afterAccumulatedFrame(d);

    if (r != DEC_OK) {
        d->held_pcm_bytes = 0;
        out->length = 0;
        return r;
    }
    return deliver(d, out, info);
}

// Configuration 0 carries the layout in a program config element after the GA-specific fields.
// Streams with layouts outside configurations 1..7 (2.1, for one) depend on it.
bool readConfigProgramElement(AacDecoder* d, AacBitReader& br, int32_t objectType) {
    const bool ga = (objectType >= 1 && objectType <= 4) || objectType == 6 || objectType == 7 ||
                    (objectType >= 17 && objectType <= 23 && objectType != 18);
    if (!ga) return false;
    br.skipbits(1);                      // frameLengthFlag
    if (br.getbits(1)) br.skipbits(14);  // dependsOnCoreCoder, coreCoderDelay
    br.skipbits(1);                      // extensionFlag
    if (objectType == 6 || objectType == 20) br.skipbits(3);
    AacProgramConfig pce{};
    aac_parse_program_config(br, pce);
    if (br.overrun() || pce.total_channels < 1 || pce.total_channels > kMaxChannels) return false;
    d->inband_pce = pce;
    d->layout_from_pce = 2;
    return true;
}

int32_t readAudioSpecificConfig(AacDecoder* d, AacBitReader& br) {
    int32_t objectType = static_cast<int32_t>(br.getbits(5));
    if (objectType == 31) objectType = 32 + static_cast<int32_t>(br.getbits(6));
    const int32_t rateIndex = static_cast<int32_t>(br.getbits(4));
    int32_t rate = d->sample_rate;
    int32_t index = d->rate_index;
    if (rateIndex == 15) {
        rate = static_cast<int32_t>(br.getbits(24));
        index = 15;
    } else if (rateIndex < 12) {
        rate = kAacRates[rateIndex];
        index = rateIndex;
    } else if (d->sample_rate == 0) {
        return AAC_ERR_SAMPLE_RATE;
    }
    const int32_t config = static_cast<int32_t>(br.getbits(4));
    // Configurations 1..6 carry that many channels and 7 is 7.1: the eight channels are real.
    static constexpr int32_t kChannelsByConfig[16] = {0, 1, 2, 3, 4, 5, 6, 8, 8, 0, 0, 0, 0, 0, 0, 0};
    int32_t channels = kChannelsByConfig[config];
    if (config == 0 && readConfigProgramElement(d, br, objectType)) {
        channels = d->inband_pce.total_channels;
    }
    if (channels == 0) {
        if (d->channel_count == 0) return AAC_ERR_CHANNELS;
        channels = d->channel_count;
    }
    d->sample_rate = rate;
    d->rate_index = index;
    d->object_type = objectType;
    d->channel_count = channels;
    aac_build_channel_map(d);
    return DEC_OK;
}

int32_t setHeadData(AacDecoder* d, const AacHeadData* head) {
    if (head->data == nullptr) return ERR_INVALID_ARG;
    AacBitReader br;
    br.init(head->data, static_cast<int32_t>(std::min<uint32_t>(head->length, 1024)));
    if (head->length > 4 && std::memcmp(head->data, "ADIF", 4) == 0) return aac_parse_adif_header(d, br);
    return readAudioSpecificConfig(d, br);
}

void flush(AacDecoder* d) {
    for (int32_t i = 0; i < std::min(d->channel_count, kMaxChannels); ++i) {
        if (d->overlap[i] != nullptr) std::memset(d->overlap[i], 0, 4096);
    }
    d->pending = 0;
    d->pending_before_input = 0;
    d->input_length = 0;
    d->remaining = 0;
    d->held_pcm_bytes = 0;
    d->frame_counter = 0;
    d->discard_flag = 1;
    sbr_reset(d->sbr);
}

int32_t setParam(AacDecoder* d, int32_t id, const void* value) {
    if (value == nullptr) return ERR_INVALID_ARG;
    const int32_t v =
        (id == PARAM_AUDIO_FORMAT || id == PARAM_HEAD_DATA) ? 0 : *static_cast<const int32_t*>(value);
    switch (id) {
        case PARAM_AUDIO_FORMAT: {
            const auto* fmt = static_cast<const AudioFormat*>(value);
            if (fmt->sample_rate != 0) d->sample_rate = fmt->sample_rate;
            if (fmt->channels >= 1 && fmt->channels <= kMaxChannels) d->channel_count = fmt->channels;
            if (fmt->bits_per_sample == 16 || fmt->bits_per_sample == 32)
                d->requested_bits = fmt->bits_per_sample;
            return DEC_OK;
        }
        case PARAM_SAMPLE_RATE: {
            const int32_t index = aac_rate_to_index(v);
            if (index < 0) return AAC_ERR_SAMPLE_RATE;
            d->sample_rate = v;
            d->rate_index = index;
            return DEC_OK;
        }
        case PARAM_CHANNELS:
            if (v < 1 || v > kMaxChannels) return AAC_ERR_CHANNELS;
            d->channel_count = v;
            aac_build_channel_map(d);
            return DEC_OK;
        case PARAM_FLUSH:
            flush(d);
            return DEC_OK;
        case PARAM_HEAD_DATA:
            return setHeadData(d, static_cast<const AacHeadData*>(value));
        case PARAM_AAC_OBJECT_TYPE:
            if (aac_check_object_type(v) != DEC_OK) return AAC_ERR_OBJECT_TYPE;
            d->object_type = v;
            return DEC_OK;
        case PARAM_AAC_STREAM_FORMAT:
            d->stream_format = v;
            return DEC_OK;
        case PARAM_AAC_CHANNEL_MODE:
            d->channel_mode = v;
            d->channel_mask = v == 17 ? 2 : v == 18 ? 4 : 0xFFFF;
            return DEC_OK;
        case PARAM_AAC_CHANNEL_MASK:
            d->channel_mask = v;
            return DEC_OK;
        case PARAM_AAC_DISABLE_SBR:
            d->sbr_disabled = v;
            return DEC_OK;
        case PARAM_AAC_DISABLE_PS:
            d->ps_disabled = v;
            return DEC_OK;
        default:
            return ERR_INVALID_ARG;
    }
}

int32_t getParam(AacDecoder* d, int32_t id, void* value) {
    const int32_t f = d->sbr_flag ? 2 : 1;
    auto* out = static_cast<int32_t*>(value);
    switch (id) {
        case PARAM_AUDIO_FORMAT: {
            auto* fmt = static_cast<AudioFormat*>(value);
            if (d->output_rate != 0) {
                fmt->sample_rate = d->output_rate;
                fmt->channels = d->output_channels;
            } else {
                if (d->sample_rate == 0) return ERR_FORMAT_UNKNOWN;
                fmt->sample_rate = f * d->sample_rate;
                fmt->channels = d->channel_count;
            }
            fmt->bits_per_sample = 16;
            return DEC_OK;
        }
        case PARAM_SAMPLE_RATE:
            *out = f * d->sample_rate;
            return DEC_OK;
        case PARAM_CHANNELS:
            *out = d->channel_count;
            return DEC_OK;
        case PARAM_AAC_OBJECT_TYPE:
            *out = d->object_type;
            return DEC_OK;
        case PARAM_AAC_STREAM_FORMAT:
            *out = d->stream_format;
            return DEC_OK;
        case PARAM_AAC_CHANNEL_MODE:
            *out = d->channel_mode;
            return DEC_OK;
        case PARAM_AAC_STREAM_CHANNEL_MODE:
            *out = d->stream_channel_mode;
            return DEC_OK;
        case PARAM_AAC_IGNORED_8:
            return DEC_OK;
        default:
            return ERR_INVALID_ARG;
    }
}

}  // namespace

AacDecoder::~AacDecoder() { sbr_state_destroy(sbr); }

Status AacDecoder::open() {
    time_block = blocks.timeBlock.allocate(kTimeBlockBytes);
    spectral = blocks.spectral.allocate(kSpectralValues);
    accumulation = blocks.accumulation.allocate(kAccumulationBlockBytes);
    pcm_staging = blocks.pcm.allocate(kMaxPcmBytes);
    pcm = pcm_staging;
    if (time_block == nullptr || spectral == nullptr || accumulation == nullptr || pcm == nullptr)
        return Status::noMemory;
    kernels = &aacKernels(aacVectorLevel());
    sample_rate = 44100;
    rate_index = 0;
    channel_count = 2;
    object_type = 2;
    requested_bits = 16;
    stream_format = kFormatRaw;
    channel_mode = 49;
    channel_mask = 0xFFFF;
    element_id = -1;
    prev_element_id = -1;
    aac_build_channel_map(this);
    return Status::ok;
}

Status AacDecoder::setInput(const DecBuffer& in) { return statusOf(aac::setInput(this, &in)); }

Status AacDecoder::decode(DecBuffer& out, AudioFormat* format) {
    return statusOf(aac::decode(this, &out, format));
}

Status AacDecoder::setParam(int32_t id, const void* value) {
    return statusOf(aac::setParam(this, id, value));
}

Status AacDecoder::getParam(int32_t id, void* value) { return statusOf(aac::getParam(this, id, value)); }

}  // namespace codecpack::aac

extern "C" CODECPACK_EXPORT int32_t rbGetAACDecAPI(DecoderApi* api) {
    return codecpack::fillDecoderApi<codecpack::aac::AacDecoder>(api);
}
