// One decoder handle driven the way a client drives it: create, parameters, set_input and decode
// loops, destroy when the session ends.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder_api.h"

namespace codecpack_test {

class DecoderSession {
public:
    explicit DecoderSession(const DecoderApi& api);
    ~DecoderSession();
    DecoderSession(const DecoderSession&) = delete;
    DecoderSession& operator=(const DecoderSession&) = delete;

    int32_t createResult() const { return create_result_; }
    DecoderHandle handle() const { return handle_; }
    const DecoderApi& api() const { return api_; }

    int32_t setParam(int32_t id, const void* value) { return api_.set_param(handle_, id, value); }
    int32_t getParam(int32_t id, void* value) { return api_.get_param(handle_, id, value); }
    int32_t flush(int32_t flag = 1) { return setParam(PARAM_FLUSH, &flag); }

    // The bytes must stay valid until decode has answered -10 for them.
    int32_t setInput(const uint8_t* data, size_t size);
    int32_t setInput(const std::vector<uint8_t>& bytes) { return setInput(bytes.data(), bytes.size()); }

    // One decode call with `capacity` bytes of room; `out` receives the bytes written.
    int32_t decode(int32_t capacity, std::vector<uint8_t>& out, AudioFormat* format = nullptr);

    // set_input with `bytes`, then decode until -10 (or -8), appending every delivered byte to
    // `pcm` (ALAC's partial copy with -9 included). A -9 without PCM doubles the capacity when
    // `grow` is set, else ends the loop. Returns the codes of the decode calls in order.
    std::vector<int32_t> feed(const std::vector<uint8_t>& bytes, int32_t capacity, std::vector<uint8_t>& pcm,
                              bool grow = true);

    // Feeds each input in turn; the codes of all decode calls other than 0 and -10.
    std::vector<int32_t> feedAll(const std::vector<std::vector<uint8_t>>& inputs, int32_t capacity,
                                 std::vector<uint8_t>& pcm);

private:
    // decode into the session's own room; `written` gets the byte count.
    int32_t decodeInPlace(int32_t capacity, AudioFormat* format, int32_t* written);

    DecoderApi api_;
    DecoderHandle handle_ = nullptr;
    int32_t create_result_ = 0;
    std::vector<uint8_t> room_;
};

}  // namespace codecpack_test
