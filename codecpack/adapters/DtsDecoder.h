// DTS over FFmpeg's DCA decoder through its public API, each frame converted by libswresample to
// interleaved signed 16-bit stereo at the stream's rate, or at 48 kHz for faster streams.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cstdint>
#include <memory>

#include "decoder_adapter.h"
#include "pcm_pack.h"

struct SwrContext;

namespace codecpack::adapters {

class DtsDecoder {
public:
    CODECPACK_DECODER_OPERATIONS;
    Status open();
    ~DtsDecoder();

private:
    bool prepareResampler(const AVFrame* f);
    bool appendFrame(const AVFrame* f);
    bool decodeInput();
    Status deliverPcm(DecBuffer& out, AudioFormat* format);

    int32_t setRate_ = 0;  // as given by PARAM_AUDIO_FORMAT
    int32_t setChannels_ = 0;
    int32_t outRate_ = 0;  // rate of the PCM delivered, 0 before the first frame
    const uint8_t* input_ = nullptr;
    int32_t inputLength_ = 0;
    // FFmpeg's objects, each freed by its own function (which takes the pointer's address).
    template <typename T, void (*Free)(T**)>
    struct FreeWith {
        void operator()(T* p) const { Free(&p); }
    };
    std::unique_ptr<AVCodecContext, FreeWith<AVCodecContext, avcodec_free_context>> codec_;
    std::unique_ptr<AVPacket, FreeWith<AVPacket, av_packet_free>> packet_;
    std::unique_ptr<AVFrame, FreeWith<AVFrame, av_frame_free>> frame_;
    SwrContext* resampler_ = nullptr;  // rebuilt in place by swr_alloc_set_opts2; freed by the destructor
    int lastFormat_ = -1;              // input of the current resampler build (AV_SAMPLE_FMT_NONE before one)
    AVChannelLayout lastLayout_{};
    int lastRate_ = 0;
    // PCM of the last input, kept until the client offers room for it.
    HeldPcm pcm_;
};

}  // namespace codecpack::adapters
