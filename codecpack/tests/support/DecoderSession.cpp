// Client-side driving of one decoder handle.
#include "DecoderSession.h"

namespace codecpack_test {
namespace {

// No codec answers this many times for one input without asking for more.
constexpr int kMaxCallsPerInput = 100000;

}  // namespace

// The table is copied into the session, so the caller's own copy need not outlive it. A failed
// create does not throw: the code waits in createResult(), and an empty create slot counts as
// ERR_INVALID_ARG with handle_ left null.
DecoderSession::DecoderSession(const DecoderApi& api) : api_(api) {
    create_result_ = api_.create != nullptr ? api_.create(&handle_) : ERR_INVALID_ARG;
}

DecoderSession::~DecoderSession() {
    if (handle_ != nullptr && api_.destroy != nullptr) api_.destroy(handle_);
}

int32_t DecoderSession::setInput(const uint8_t* data, size_t size) {
    DecBuffer in{};
    in.data = const_cast<uint8_t*>(data);
    // The length is narrowed to 32 bits, so one input has to stay below 2 GiB.
    in.length = static_cast<int32_t>(size);
    return api_.set_input(handle_, &in);
}

int32_t DecoderSession::decodeInPlace(int32_t capacity, AudioFormat* format, int32_t* written) {
    // The room only grows, so repeated calls do not refill it.
    if (room_.size() < static_cast<size_t>(capacity > 0 ? capacity : 1))
        room_.resize(static_cast<size_t>(capacity > 0 ? capacity : 1));
    DecBuffer buf{};
    buf.data = room_.data();
    buf.length = capacity;
    // buf.length works both ways: it goes in as the room offered and comes back as the bytes
    // written.
    const int32_t rc = api_.decode(handle_, &buf, format);
    *written = buf.length > 0 ? buf.length : 0;
    return rc;
}

int32_t DecoderSession::decode(int32_t capacity, std::vector<uint8_t>& out, AudioFormat* format) {
    int32_t written = 0;
    const int32_t rc = decodeInPlace(capacity, format, &written);
    out.assign(room_.begin(), room_.begin() + written);
    return rc;
}

std::vector<int32_t> DecoderSession::feed(const std::vector<uint8_t>& bytes, int32_t capacity,
                                          std::vector<uint8_t>& pcm, bool grow) {
    std::vector<int32_t> codes;
    // A refused input yields a single ERR_INVALID_ARG in the list although decode was never
    // called.
    if (setInput(bytes) != DEC_OK) return {ERR_INVALID_ARG};
    for (int i = 0; i < kMaxCallsPerInput; ++i) {
        int32_t written = 0;
        const int32_t rc = decodeInPlace(capacity, nullptr, &written);
        codes.push_back(rc);
        if (rc == DEC_OK || rc == ERR_OUTPUT_TOO_SMALL)
            pcm.insert(pcm.end(), room_.begin(), room_.begin() + written);
        if (rc == ERR_NEED_INPUT || rc == ERR_NO_FRAMES || rc == ERR_INVALID_ARG) break;
        // The retry needs no new set_input: the same input is decoded again with twice the room,
        // 4096 then 8192. Capacity must start above 0, because doubling 0 gives no room.
        if (rc == ERR_OUTPUT_TOO_SMALL && written == 0) {
            if (!grow) break;
            capacity *= 2;
        }
    }
    return codes;
}

std::vector<int32_t> DecoderSession::feedAll(const std::vector<std::vector<uint8_t>>& inputs,
                                             int32_t capacity, std::vector<uint8_t>& pcm) {
    std::vector<int32_t> unusual;
    for (const auto& in : inputs)
        for (int32_t rc : feed(in, capacity, pcm))
            if (rc != DEC_OK && rc != ERR_NEED_INPUT) unusual.push_back(rc);
    return unusual;
}

}  // namespace codecpack_test
