// FLAC decoder: libFLAC's stream decoder fed from the client's input, its blocks packed into the
// client's output.
#include "FlacDecoder.h"

#include <algorithm>
#include <cstring>

namespace codecpack::adapters {
namespace {

// Decode calls in a row without a frame after which the stream is taken as undecodable.
constexpr int32_t kMaxCallsWithoutFrame = 20;

}  // namespace

void FlacDecoder::Release::operator()(FLAC__StreamDecoder* d) const {
    FLAC__stream_decoder_finish(d);
    FLAC__stream_decoder_delete(d);
}

Status FlacDecoder::open() {
    decoder_.reset(FLAC__stream_decoder_new());
    if (decoder_ == nullptr ||
        FLAC__stream_decoder_init_stream(decoder_.get(), readCallback, nullptr, nullptr, nullptr, nullptr,
                                         writeCallback, nullptr, errorCallback,
                                         this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return Status::noMemory;
    return Status::ok;
}

FLAC__StreamDecoderReadStatus FlacDecoder::readCallback(const FLAC__StreamDecoder* decoder,
                                                        FLAC__byte buffer[], size_t* bytes, void* client) {
    auto* self = static_cast<FlacDecoder*>(client);
    if (*bytes == 0 || self->inputLeft_ == 0) {
        self->abortState_ = FLAC__stream_decoder_get_state(decoder);
        self->libraryHoldsInput_ = false;
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    const size_t n = std::min(*bytes, self->inputLeft_);
    std::memcpy(buffer, self->input_ + self->readPos_, n);
    self->readPos_ += n;
    self->inputLeft_ -= n;
    self->libraryHoldsInput_ = true;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus FlacDecoder::writeCallback(const FLAC__StreamDecoder*,
                                                          const FLAC__Frame* frame,
                                                          const FLAC__int32* const buffer[], void* client) {
    auto* self = static_cast<FlacDecoder*>(client);
    const int32_t blocks = static_cast<int32_t>(frame->header.blocksize);
    if (blocks == 0) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    const int32_t channels = static_cast<int32_t>(frame->header.channels);
    const int32_t sampleBytes = pcmBytesPerSample(frame->header.bits_per_sample);
    const int32_t frameBytes = sampleBytes * channels;
    const int32_t fit = std::min(blocks, self->capacity_ / frameBytes);
    if (fit < blocks) {
        const size_t rest = static_cast<size_t>(blocks - fit) * static_cast<size_t>(frameBytes);
        if (!self->kept_.reserve(rest)) {
            self->writeFailed_ = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        interleavePlanes(self->kept_.start(), buffer, channels, fit, blocks - fit, sampleBytes);
        self->kept_.held(rest);
        self->keptFrameBytes_ = frameBytes;
    }
    interleavePlanes(self->out_->data, buffer, channels, 0, fit, sampleBytes);
    self->out_->length = fit * frameBytes;
    ++self->framesWritten_;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

Status FlacDecoder::setInput(const DecBuffer& in) {
    if (in.length == 0) return Status::ok;
    input_ = in.data;
    readPos_ = 0;
    inputLeft_ = static_cast<size_t>(in.length);
    return Status::ok;
}

// Hands out the kept part of an earlier block in whole sample frames. A capacity below one sample
// frame keeps it whole.
Status FlacDecoder::deliverKept(DecBuffer& out) {
    return kept_.takeUnits(out, static_cast<size_t>(keptFrameBytes_)) > 0 ? Status::ok
                                                                          : Status::outputTooSmall;
}

// After the read callback aborted, the library starts again from a clean state: a flush keeps
// the stream information it has read, a reset searches for the metadata once more when the abort
// came before the metadata was complete.
void FlacDecoder::recoverFromAbort() {
    if (abortState_ == FLAC__STREAM_DECODER_SEARCH_FOR_METADATA ||
        abortState_ == FLAC__STREAM_DECODER_READ_METADATA)
        FLAC__stream_decoder_reset(decoder_.get());
    else
        FLAC__stream_decoder_flush(decoder_.get());
}

Status FlacDecoder::decode(DecBuffer& out, AudioFormat*) {
    if (!kept_.empty()) return deliverKept(out);
    out_ = &out;
    capacity_ = std::max(out.length, 0);
    out.length = 0;
    // The library reads ahead: frames of an input it has read whole may still be in its buffer.
    if (inputLeft_ == 0 && !libraryHoldsInput_) {
        readPos_ = 0;
        return Status::needInput;
    }
    if (FLAC__stream_decoder_get_state(decoder_.get()) == FLAC__STREAM_DECODER_ABORTED) recoverFromAbort();
    abortState_ = FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC;
    // Metadata blocks yield no PCM: process units until a frame comes out or the input is used
    // up, so no unit is left behind in the library when the client moves on to the next input.
    framesWritten_ = 0;
    writeFailed_ = false;
    // The library answers true without progress once its read was aborted (and at the end of a
    // stream), so its state ends the loop as well as its answer.
    while (framesWritten_ == 0 && FLAC__stream_decoder_process_single(decoder_.get())) {
        const FLAC__StreamDecoderState s = FLAC__stream_decoder_get_state(decoder_.get());
        if (s == FLAC__STREAM_DECODER_ABORTED || s == FLAC__STREAM_DECODER_END_OF_STREAM) break;
    }
    if (writeFailed_) {
        out.length = 0;
        return Status::noMemory;
    }
    if (framesWritten_ > 0) {
        callsWithoutFrame_ = 0;
        // A capacity below one sample frame kept the whole block: nothing was lost, ask for room.
        return out.length > 0 ? Status::ok : Status::outputTooSmall;
    }
    out.length = 0;
    ++callsWithoutFrame_;
    if (callsWithoutFrame_ > kMaxCallsWithoutFrame) return Status::noFrames;
    // The input ended inside a frame or metadata block: that unit is lost, which is an error.
    if (abortState_ == FLAC__STREAM_DECODER_READ_FRAME || abortState_ == FLAC__STREAM_DECODER_READ_METADATA)
        return Status::stream;
    return Status::needInput;
}

Status FlacDecoder::setParam(int32_t id, const void* value) {
    if (value == nullptr) return Status::invalidArgument;
    switch (id) {
        case PARAM_AUDIO_FORMAT:
            return takeAudioFormat(value, sampleRate_, channels_);
        case PARAM_FLUSH: {
            kept_.clear();
            inputLeft_ = 0;
            readPos_ = 0;
            callsWithoutFrame_ = 0;
            libraryHoldsInput_ = false;
            // Bytes of the old position still buffered in the library would come out after the seek.
            const FLAC__StreamDecoderState s = FLAC__stream_decoder_get_state(decoder_.get());
            if (s == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC || s == FLAC__STREAM_DECODER_READ_FRAME)
                FLAC__stream_decoder_flush(decoder_.get());
            return Status::ok;
        }
        case PARAM_HEAD_DATA: {
            const auto* head = static_cast<const FlacHeadData*>(value);
            callsWithoutFrame_ = 0;
            sampleRate_ = head->sample_rate;
            channels_ = head->channels;
            bitsPerSample_ = head->bits_per_sample;
            return Status::ok;
        }
        default:
            return Status::invalidArgument;
    }
}

Status FlacDecoder::getParam(int32_t id, void* value) {
    if (id != PARAM_AUDIO_FORMAT) return Status::invalidArgument;
    return reportAudioFormat(value, sampleRate_, channels_, bitsPerSample_);
}

}  // namespace codecpack::adapters

extern "C" CODECPACK_EXPORT int32_t rbGetFLACDecAPI(DecoderApi* api) {
    return codecpack::fillDecoderApi<codecpack::adapters::FlacDecoder>(api);
}
