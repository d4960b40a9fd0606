// ALAC decoder: packets through AlacLibrary into the client's output or the staging buffer.
#include "AlacDecoder.h"

#include <algorithm>
#include <cstring>

namespace codecpack::adapters {

Status AlacDecoder::setInput(const DecBuffer& in) {
    BitBufferInit(&bits_, in.data, static_cast<uint32_t>(in.length));
    return Status::ok;
}

// Copies up to the capacity of the staged rest; -9 with the capacity filled while more remains.
Status AlacDecoder::deliverStaged(DecBuffer& out) {
    staged_.takeUnits(out, 1);
    return staged_.empty() ? Status::ok : Status::outputTooSmall;
}

// Decodes packets until one yields samples or the input is used up. 0 with `frames` set, or the
// library's error.
int32_t AlacDecoder::decodePacket(uint8_t* dst, uint32_t* frames) {
    *frames = 0;
    while (!inputUsedUp()) {
        const int32_t rc =
            library_.Decode(&bits_, dst, library_.FrameLength(), library_.NumChannels(), frames);
        if (rc != AlacLibrary::kNoErr) {
            bits_.byteSize = 0;
            return rc;
        }
        if (*frames > 0) break;
    }
    return AlacLibrary::kNoErr;
}

Status AlacDecoder::decode(DecBuffer& out, AudioFormat*) {
    // The rest of a packet that did not fit comes out before any further packet.
    if (!staged_.empty()) return deliverStaged(out);
    if (inputUsedUp()) {
        out.length = 0;
        return Status::needInput;
    }
    // Without head data no packet can be decoded: keep the input until it comes.
    if (!library_.initialised()) return Status::invalidArgument;

    uint32_t frames = 0;
    if (out.length >= 0 && static_cast<uint32_t>(out.length) >= packetBytes_) {
        const int32_t rc = decodePacket(out.data, &frames);
        out.length = static_cast<int32_t>(frames * frameBytes_);
        if (rc == AlacLibrary::kMemFullError) return Status::decoderNoMemory;
        if (rc != AlacLibrary::kNoErr || frames == 0) return Status::needInput;
        return Status::ok;
    }
    const int32_t rc = decodePacket(staged_.start(), &frames);
    if (rc != AlacLibrary::kNoErr || frames == 0) {
        out.length = 0;
        return Status::needInput;
    }
    staged_.held(frames * frameBytes_);
    return deliverStaged(out);
}

Status AlacDecoder::setHeadData(const AlacHeadData& head) {
    if (head.cookie == nullptr) return Status::invalidArgument;
    AlignedBuffer<uint8_t> cookie;
    if (cookie.allocate(std::max<uint32_t>(head.cookie_size, 1)) == nullptr) return Status::noMemory;
    if (head.cookie_size > 0) std::memcpy(cookie.data(), head.cookie, head.cookie_size);
    if (library_.Init(cookie.data(), head.cookie_size) != AlacLibrary::kNoErr) return Status::invalidArgument;
    const uint32_t frameBytes = library_.NumChannels() * library_.BytesPerSample();
    const uint32_t packetBytes = library_.FrameLength() * frameBytes;
    if (!staged_.reserve(packetBytes)) {
        library_.Release();
        return Status::noMemory;
    }
    head_ = head;
    cookie_ = std::move(cookie);
    head_.cookie = cookie_.data();
    frameBytes_ = frameBytes;
    packetBytes_ = packetBytes;
    BitBufferInit(&bits_, nullptr, 0);
    return Status::ok;
}

Status AlacDecoder::setParam(int32_t id, const void* value) {
    if (value == nullptr) return Status::invalidArgument;
    switch (id) {
        case PARAM_AUDIO_FORMAT: {
            // The container's description fills in only what the head data left unusable.
            const auto* desc = static_cast<const AlacHeadData*>(value);
            mendAudioFormat(head_.channels_per_frame, head_.sample_rate, desc->channels_per_frame,
                            desc->sample_rate);
            return Status::ok;
        }
        case PARAM_FLUSH:
            staged_.clear();
            BitBufferInit(&bits_, nullptr, 0);
            return Status::ok;
        case PARAM_HEAD_DATA:
            return setHeadData(*static_cast<const AlacHeadData*>(value));
        default:
            return Status::invalidArgument;
    }
}

Status AlacDecoder::getParam(int32_t id, void* value) {
    if (id != PARAM_AUDIO_FORMAT) return Status::invalidArgument;
    auto* f = static_cast<AudioFormat*>(value);
    // The rate is the client's double: one no int32 can hold reads as unknown, never as garbage.
    const double rate = head_.sample_rate;
    f->sample_rate = rate >= 0 && rate <= 2147483647.0 ? static_cast<int32_t>(rate) : 0;
    f->channels = static_cast<int32_t>(head_.channels_per_frame);
    // The width the PCM is delivered in, which is the stream's own.
    f->bits_per_sample = library_.initialised() ? static_cast<int32_t>(library_.BytesPerSample() * 8)
                                                : static_cast<int32_t>(head_.bits_per_channel);
    return Status::ok;
}

}  // namespace codecpack::adapters

extern "C" CODECPACK_EXPORT int32_t rbGetALACDecAPI(DecoderApi* api) {
    return codecpack::fillDecoderApi<codecpack::adapters::AlacDecoder>(api);
}
