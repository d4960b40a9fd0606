// FLAC over libFLAC's stream decoder: it reads the client's current input through a callback and
// writes each decoded block into the client's output; what does not fit is kept for later calls.
#pragma once

#include <FLAC/stream_decoder.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "decoder_adapter.h"
#include "pcm_pack.h"

namespace codecpack::adapters {

class FlacDecoder {
public:
    CODECPACK_DECODER_OPERATIONS;
    Status open();

private:
    static FLAC__StreamDecoderReadStatus readCallback(const FLAC__StreamDecoder* decoder, FLAC__byte buffer[],
                                                      size_t* bytes, void* client);
    static FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__StreamDecoder* decoder,
                                                        const FLAC__Frame* frame,
                                                        const FLAC__int32* const buffer[], void* client);
    static void errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    Status deliverKept(DecBuffer& out);
    void recoverFromAbort();

    struct Release {
        void operator()(FLAC__StreamDecoder* d) const;
    };
    std::unique_ptr<FLAC__StreamDecoder, Release> decoder_;
    const uint8_t* input_ = nullptr;
    size_t readPos_ = 0;
    size_t inputLeft_ = 0;
    int32_t sampleRate_ = 0;
    int32_t channels_ = 0;
    int32_t bitsPerSample_ = 0;
    DecBuffer* out_ = nullptr;  // output of the current decode call
    int32_t capacity_ = 0;      // its capacity on entry
    int32_t framesWritten_ = 0;
    int32_t callsWithoutFrame_ = 0;
    bool writeFailed_ = false;        // the kept buffer could not grow
    bool libraryHoldsInput_ = false;  // bytes were read that the library may not have decoded yet
    // Where the library was when its read was aborted.
    FLAC__StreamDecoderState abortState_ = FLAC__STREAM_DECODER_SEARCH_FOR_METADATA;
    // A block that did not fit, and its own bytes per sample frame.
    HeldPcm kept_;
    int32_t keptFrameBytes_ = 0;
};

}  // namespace codecpack::adapters
