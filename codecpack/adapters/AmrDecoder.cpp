// AMR narrow-band decoder: frames of the client's input one per call through opencore-amrnb.
#include "AmrDecoder.h"

#include "pcm_pack.h"

namespace codecpack::adapters {
namespace {

// Every AMR-NB frame is 20 ms at 8 kHz.
constexpr int32_t kSamplesPerFrame = 160;
constexpr int32_t kFrameBytes = kSamplesPerFrame * 2;

// Storage-format size of each frame type, table-of-contents byte included. Types 9 to 14 are the
// SID frames of other speech codecs and reserved values, which this decoder cannot take (0).
constexpr int32_t kFrameSize[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};

}  // namespace

Status AmrDecoder::open() {
    decoder_.reset(Decoder_Interface_init());
    return decoder_ != nullptr ? Status::ok : Status::noMemory;
}

Status AmrDecoder::setInput(const DecBuffer& in) {
    input_ = in.data;
    inputLeft_ = in.length;
    return Status::ok;
}

// Decodes the frame at the read position and moves past it, so an input carrying several frames
// yields them one per call. A frame the decoder cannot take, or one cut short by the end of the
// input, would make the library read bytes that are not there: it is refused and the rest of the
// input dropped, with an error rather than silence reported as PCM.
Status AmrDecoder::decode(DecBuffer& out, AudioFormat*) {
    if (inputLeft_ <= 0) {
        out.length = 0;
        return Status::needInput;
    }
    // Without head data the frame length is unknown: keep the input for when it arrives.
    if (samplesPerFrame_ == 0) return Status::invalidArgument;
    if (out.length < kFrameBytes) {
        out.length = 0;
        return Status::outputTooSmall;
    }
    const int32_t type = (input_[0] >> 3) & 0x0F;
    const int32_t size = kFrameSize[type];
    if (size == 0 || size > inputLeft_) {
        inputLeft_ = 0;
        out.length = 0;
        return Status::stream;
    }
    short pcm[kSamplesPerFrame];
    Decoder_Interface_Decode(decoder_.get(), input_, pcm, 0);
    const short* planes[1] = {pcm};
    interleavePlanes(out.data, planes, 1, 0, kSamplesPerFrame, 2);
    input_ += size;
    inputLeft_ -= size;
    out.length = kFrameBytes;
    return Status::ok;
}

Status AmrDecoder::setParam(int32_t id, const void* value) {
    switch (id) {
        case PARAM_AUDIO_FORMAT:
            return takeAudioFormat(value, sampleRate_, channels_);
        case PARAM_FLUSH:
            return Status::ok;
        case PARAM_HEAD_DATA: {
            if (value == nullptr) return Status::invalidArgument;
            // Only 160 samples per frame exist: any other count would report PCM the library never wrote.
            const int32_t spf = static_cast<const AmrHeadData*>(value)->samples_per_frame;
            if (spf != kSamplesPerFrame) return Status::invalidArgument;
            samplesPerFrame_ = spf;
            return Status::ok;
        }
        default:
            return Status::invalidArgument;
    }
}

Status AmrDecoder::getParam(int32_t id, void* value) {
    if (id != PARAM_AUDIO_FORMAT) return Status::invalidArgument;
    return reportAudioFormat(value, sampleRate_, channels_, 16);
}

}  // namespace codecpack::adapters

extern "C" CODECPACK_EXPORT int32_t rbGetAMRDecAPI(DecoderApi* api) {
    return codecpack::fillDecoderApi<codecpack::adapters::AmrDecoder>(api);
}
