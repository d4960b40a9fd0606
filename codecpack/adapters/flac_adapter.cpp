// FLAC adapter: libFLAC's stream decoder reads the client's current input through a callback and
// writes each decoded block into the client's output; what does not fit is kept for later calls.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decoder_api.h"
#include "pcm_pack.h"

namespace {

// Decode calls in a row without a frame after which the stream is taken as undecodable.
constexpr int32_t kMaxCallsWithoutFrame = 20;

// Zero-filled by create.
struct FlacHandle {
    FLAC__StreamDecoder* decoder;
    const uint8_t* input;
    size_t read_pos;
    size_t input_left;
    int32_t sample_rate;
    int32_t channels;
    int32_t bits_per_sample;
    DecBuffer* out;    // output of the current decode call
    int32_t capacity;  // its capacity on entry
    int32_t frames_written;
    int32_t calls_without_frame;
    bool write_failed;                     // the kept buffer could not grow
    bool library_holds_input;              // bytes were read that the library may not have decoded yet
    FLAC__StreamDecoderState abort_state;  // where the library was when its read was aborted
    // A block that did not fit: interleaved output bytes, already in the delivered format.
    uint8_t* kept;
    size_t kept_capacity;
    size_t kept_bytes;
    int32_t kept_frame_bytes;  // the block's own bytes per sample frame
};

FlacHandle* fromHandle(DecoderHandle h) { return static_cast<FlacHandle*>(h); }

FLAC__StreamDecoderReadStatus flacRead(const FLAC__StreamDecoder* dec, FLAC__byte buffer[], size_t* bytes,
                                       void* client) {
    auto* h = static_cast<FlacHandle*>(client);
    if (*bytes == 0 || h->input_left == 0) {
        h->abort_state = FLAC__stream_decoder_get_state(dec);
        h->library_holds_input = false;
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    const size_t n = std::min(*bytes, h->input_left);
    std::memcpy(buffer, h->input + h->read_pos, n);
    h->read_pos += n;
    h->input_left -= n;
    h->library_holds_input = true;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

bool growKept(FlacHandle* h, size_t bytes) {
    if (bytes <= h->kept_capacity) return true;
    auto* grown = static_cast<uint8_t*>(std::realloc(h->kept, bytes));
    if (grown == nullptr) return false;
    h->kept = grown;
    h->kept_capacity = bytes;
    return true;
}

FLAC__StreamDecoderWriteStatus flacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const buffer[], void* client) {
    auto* h = static_cast<FlacHandle*>(client);
    const int32_t blocks = static_cast<int32_t>(frame->header.blocksize);
    if (blocks == 0) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    const int32_t channels = static_cast<int32_t>(frame->header.channels);
    const int32_t sample_bytes = codecpack::pcmBytesPerSample(frame->header.bits_per_sample);
    const int32_t frame_bytes = sample_bytes * channels;
    const int32_t fit = std::min(blocks, h->capacity / frame_bytes);
    if (fit < blocks) {
        const size_t rest = static_cast<size_t>(blocks - fit) * static_cast<size_t>(frame_bytes);
        if (!growKept(h, rest)) {
            h->write_failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        codecpack::interleavePlanes(h->kept, buffer, channels, fit, blocks - fit, sample_bytes);
        h->kept_bytes = rest;
        h->kept_frame_bytes = frame_bytes;
    }
    codecpack::interleavePlanes(h->out->data, buffer, channels, 0, fit, sample_bytes);
    h->out->length = fit * frame_bytes;
    ++h->frames_written;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

int32_t flac_create(DecoderHandle* out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    auto* h = static_cast<FlacHandle*>(std::calloc(1, sizeof(FlacHandle)));
    if (h == nullptr) return ERR_NO_MEMORY;
    h->decoder = FLAC__stream_decoder_new();
    if (h->decoder == nullptr ||
        FLAC__stream_decoder_init_stream(h->decoder, flacRead, nullptr, nullptr, nullptr, nullptr, flacWrite,
                                         nullptr, flacError, h) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        if (h->decoder != nullptr) FLAC__stream_decoder_delete(h->decoder);
        std::free(h);
        return ERR_NO_MEMORY;
    }
    *out = h;
    return DEC_OK;
}

int32_t flac_set_input(DecoderHandle handle, const DecBuffer* in) {
    FlacHandle* h = fromHandle(handle);
    if (h == nullptr || in == nullptr || in->data == nullptr || in->length < 0) return ERR_INVALID_ARG;
    if (in->length == 0) return DEC_OK;
    h->input = in->data;
    h->read_pos = 0;
    h->input_left = static_cast<size_t>(in->length);
    return DEC_OK;
}

// Hands out the kept part of an earlier block. A capacity below one sample frame keeps it whole.
int32_t deliverKept(FlacHandle* h, DecBuffer* out) {
    const size_t whole =
        static_cast<size_t>(out->length / h->kept_frame_bytes) * static_cast<size_t>(h->kept_frame_bytes);
    if (whole == 0) {
        out->length = 0;
        return ERR_OUTPUT_TOO_SMALL;
    }
    const size_t n = std::min(whole, h->kept_bytes);
    std::memcpy(out->data, h->kept, n);
    std::memmove(h->kept, h->kept + n, h->kept_bytes - n);
    h->kept_bytes -= n;
    out->length = static_cast<int32_t>(n);
    return DEC_OK;
}

// After the read callback aborted, the library starts again from a clean state: a flush keeps
// the stream information it has read, a reset searches for the metadata once more when the abort
// came before the metadata was complete.
void recoverFromAbort(FlacHandle* h) {
    if (h->abort_state == FLAC__STREAM_DECODER_SEARCH_FOR_METADATA ||
        h->abort_state == FLAC__STREAM_DECODER_READ_METADATA)
        FLAC__stream_decoder_reset(h->decoder);
    else
        FLAC__stream_decoder_flush(h->decoder);
}

int32_t flac_decode(DecoderHandle handle, DecBuffer* out, AudioFormat*) {
    FlacHandle* h = fromHandle(handle);
    if (h == nullptr || out == nullptr || out->data == nullptr) return ERR_INVALID_ARG;
    if (h->kept_bytes > 0) return deliverKept(h, out);
    h->out = out;
    h->capacity = std::max(out->length, 0);
    out->length = 0;
    // The library reads ahead: frames of an input it has read whole may still be in its buffer.
    if (h->input_left == 0 && !h->library_holds_input) {
        h->read_pos = 0;
        return ERR_NEED_INPUT;
    }
    if (FLAC__stream_decoder_get_state(h->decoder) == FLAC__STREAM_DECODER_ABORTED) recoverFromAbort(h);
    h->abort_state = FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC;
    // Metadata blocks yield no PCM: process units until a frame comes out or the input is used
    // up, so no unit is left behind in the library when the client moves on to the next input.
    h->frames_written = 0;
    h->write_failed = false;
    // The library answers true without progress once its read was aborted (and at the end of a
    // stream), so its state ends the loop as well as its answer.
    while (h->frames_written == 0 && FLAC__stream_decoder_process_single(h->decoder)) {
        const FLAC__StreamDecoderState s = FLAC__stream_decoder_get_state(h->decoder);
        if (s == FLAC__STREAM_DECODER_ABORTED || s == FLAC__STREAM_DECODER_END_OF_STREAM) break;
    }
    if (h->write_failed) {
        out->length = 0;
        return ERR_NO_MEMORY;
    }
    if (h->frames_written > 0) {
        h->calls_without_frame = 0;
        // A capacity below one sample frame kept the whole block: nothing was lost, ask for room.
        return out->length > 0 ? DEC_OK : ERR_OUTPUT_TOO_SMALL;
    }
    out->length = 0;
    ++h->calls_without_frame;
    if (h->calls_without_frame > kMaxCallsWithoutFrame) return ERR_NO_FRAMES;
    // The input ended inside a frame or metadata block: that unit is lost, which is an error.
    if (h->abort_state == FLAC__STREAM_DECODER_READ_FRAME ||
        h->abort_state == FLAC__STREAM_DECODER_READ_METADATA)
        return ERR_STREAM;
    return ERR_NEED_INPUT;
}

int32_t flac_set_param(DecoderHandle handle, int32_t id, const void* value) {
    FlacHandle* h = fromHandle(handle);
    if (h == nullptr || value == nullptr) return ERR_INVALID_ARG;
    switch (id) {
        case PARAM_AUDIO_FORMAT: {
            const auto* f = static_cast<const AudioFormat*>(value);
            h->sample_rate = f->sample_rate;
            h->channels = f->channels;
            return DEC_OK;
        }
        case PARAM_FLUSH: {
            h->kept_bytes = 0;
            h->input_left = 0;
            h->read_pos = 0;
            h->calls_without_frame = 0;
            h->library_holds_input = false;
            // Bytes of the old position still buffered in the library would come out after the seek.
            const FLAC__StreamDecoderState s = FLAC__stream_decoder_get_state(h->decoder);
            if (s == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC || s == FLAC__STREAM_DECODER_READ_FRAME)
                FLAC__stream_decoder_flush(h->decoder);
            return DEC_OK;
        }
        case PARAM_HEAD_DATA: {
            const auto* head = static_cast<const FlacHeadData*>(value);
            h->calls_without_frame = 0;
            h->sample_rate = head->sample_rate;
            h->channels = head->channels;
            h->bits_per_sample = head->bits_per_sample;
            return DEC_OK;
        }
        default:
            return ERR_INVALID_ARG;
    }
}

int32_t flac_get_param(DecoderHandle handle, int32_t id, void* value) {
    FlacHandle* h = fromHandle(handle);
    if (h == nullptr || value == nullptr || id != PARAM_AUDIO_FORMAT) return ERR_INVALID_ARG;
    auto* f = static_cast<AudioFormat*>(value);
    f->sample_rate = h->sample_rate;
    f->channels = h->channels;
    f->bits_per_sample = h->bits_per_sample;
    return DEC_OK;
}

int32_t flac_destroy(DecoderHandle handle) {
    FlacHandle* h = fromHandle(handle);
    if (h == nullptr) return ERR_INVALID_ARG;
    FLAC__stream_decoder_finish(h->decoder);
    FLAC__stream_decoder_delete(h->decoder);
    std::free(h->kept);
    std::free(h);
    return DEC_OK;
}

}  // namespace

extern "C" CODECPACK_EXPORT int32_t rbGetFLACDecAPI(DecoderApi* api) {
    if (api == nullptr) return ERR_INVALID_ARG;
    *api = DecoderApi{flac_create, flac_set_input, flac_decode, flac_set_param, flac_get_param, flac_destroy};
    return DEC_OK;
}
