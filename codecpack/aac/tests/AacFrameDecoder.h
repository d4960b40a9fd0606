// An in-process AAC decoder fed one ADTS frame at a time, with its state open to the test
// (internal test library only).
#pragma once

#include <cstdint>
#include <vector>

#include "AacDecoder.h"
#include "decoder_api.h"

extern "C" int32_t rbGetAACDecAPI(DecoderApi* api);

namespace aac_test {

class FrameDecoder {
public:
    // channelMode < 0 keeps the decoder's default.
    explicit FrameDecoder(int32_t channelMode = -1) {
        rbGetAACDecAPI(&api_);
        api_.create(&handle_);
        out_.resize(codecpack::aac::kMaxPcmBytes);
        int32_t adts = 1;
        api_.set_param(handle_, PARAM_AAC_STREAM_FORMAT, &adts);
        if (channelMode >= 0) api_.set_param(handle_, PARAM_AAC_CHANNEL_MODE, &channelMode);
    }
    ~FrameDecoder() { api_.destroy(handle_); }
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;
    codecpack::aac::AacDecoder* d() const { return static_cast<codecpack::aac::AacDecoder*>(handle_); }
    // Decodes one whole frame; the PCM is appended to `pcm`.
    int32_t frame(const std::vector<uint8_t>& b, std::vector<int16_t>& pcm, AudioFormat& fmt) {
        DecBuffer in{};
        in.data = const_cast<uint8_t*>(b.data());
        in.length = static_cast<int32_t>(b.size());
        api_.set_input(handle_, &in);
        DecBuffer out{};
        out.data = out_.data();
        out.length = static_cast<int32_t>(out_.size());
        const int32_t r = api_.decode(handle_, &out, &fmt);
        const auto* p = reinterpret_cast<const int16_t*>(out_.data());
        if (r == DEC_OK) pcm.insert(pcm.end(), p, p + out.length / 2);
        return r;
    }

private:
    DecoderApi api_{};
    DecoderHandle handle_ = nullptr;
    std::vector<uint8_t> out_;
};

}  // namespace aac_test
