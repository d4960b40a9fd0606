// DTS decoder: each input through FFmpeg's DCA decoder and libswresample into held stereo PCM.
#include "DtsDecoder.h"

extern "C" {
#include <libswresample/swresample.h>
}

#include <algorithm>

namespace codecpack::adapters {
namespace {

constexpr int32_t kRateLimit = 48000;
constexpr int32_t kOutputChannels = 2;
constexpr int32_t kOutputFrameBytes = kOutputChannels * 2;

}  // namespace

DtsDecoder::~DtsDecoder() {
    swr_free(&resampler_);
    av_channel_layout_uninit(&lastLayout_);
}

Status DtsDecoder::open() {
    static_assert(AV_SAMPLE_FMT_NONE == -1, "lastFormat_ starts as AV_SAMPLE_FMT_NONE");
    const AVCodec* dca = avcodec_find_decoder(AV_CODEC_ID_DTS);
    codec_.reset(dca != nullptr ? avcodec_alloc_context3(dca) : nullptr);
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (codec_ == nullptr || packet_ == nullptr || frame_ == nullptr ||
        avcodec_open2(codec_.get(), dca, nullptr) < 0)
        return Status::noMemory;
    return Status::ok;
}

Status DtsDecoder::setInput(const DecBuffer& in) {
    input_ = in.data;
    inputLength_ = in.length;
    return Status::ok;
}

// Rebuilds the resampler when the decoded format, layout or rate changes; the filter state of an
// unchanged conversion carries over from frame to frame.
bool DtsDecoder::prepareResampler(const AVFrame* f) {
    AVChannelLayout layout{};
    if (av_channel_layout_check(&f->ch_layout) && f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_copy(&layout, &f->ch_layout);
    else
        av_channel_layout_default(&layout, f->ch_layout.nb_channels);
    const bool same = resampler_ != nullptr && f->format == lastFormat_ && f->sample_rate == lastRate_ &&
                      av_channel_layout_compare(&layout, &lastLayout_) == 0;
    if (same) {
        av_channel_layout_uninit(&layout);
        return true;
    }
    swr_free(&resampler_);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    const int rate = std::min(f->sample_rate, kRateLimit);
    if (swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_S16, rate, &layout,
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
        swr_init(resampler_) < 0) {
        swr_free(&resampler_);
        av_channel_layout_uninit(&layout);
        return false;
    }
    av_channel_layout_uninit(&lastLayout_);
    lastLayout_ = layout;
    lastFormat_ = f->format;
    lastRate_ = f->sample_rate;
    outRate_ = rate;
    return true;
}

bool DtsDecoder::appendFrame(const AVFrame* f) {
    if (f->sample_rate <= 0 || !prepareResampler(f)) return false;
    const int room = swr_get_out_samples(resampler_, f->nb_samples);
    if (room < 0 || !pcm_.reserveMore(static_cast<size_t>(room) * kOutputFrameBytes)) return false;
    uint8_t* dst = pcm_.tail();
    const int converted =
        swr_convert(resampler_, &dst, room, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (converted < 0) return false;
    pcm_.added(static_cast<size_t>(converted) * kOutputFrameBytes);
    return true;
}

// Runs the whole current input through the decoder and the resampler into the held PCM. An input
// the decoder rejects yields no PCM and is consumed all the same.
bool DtsDecoder::decodeInput() {
    packet_->data = const_cast<uint8_t*>(input_);
    packet_->size = inputLength_;
    const int sent = avcodec_send_packet(codec_.get(), packet_.get());
    packet_->data = nullptr;
    packet_->size = 0;
    inputLength_ = 0;
    if (sent < 0) return true;
    bool ok = true;
    while (avcodec_receive_frame(codec_.get(), frame_.get()) == 0) {
        ok = ok && appendFrame(frame_.get());
        av_frame_unref(frame_.get());
    }
    return ok;
}

// The PCM of a decoded input goes out whole; a capacity too small for it keeps it for the next call.
Status DtsDecoder::deliverPcm(DecBuffer& out, AudioFormat* format) {
    if (!pcm_.takeAll(out)) return Status::outputTooSmall;
    if (format != nullptr) *format = AudioFormat{outRate_, kOutputChannels, 16};
    return Status::ok;
}

Status DtsDecoder::decode(DecBuffer& out, AudioFormat* format) {
    if (!pcm_.empty()) return deliverPcm(out, format);
    if (inputLength_ == 0) {
        out.length = 0;
        return Status::needInput;
    }
    const uint8_t* input = input_;
    const int32_t length = inputLength_;
    if (!decodeInput()) {
        // A conversion failure leaves the input current, so the client may try it again.
        pcm_.clear();
        input_ = input;
        inputLength_ = length;
        out.length = 0;
        return Status::needInput;
    }
    if (pcm_.empty()) {
        out.length = 0;
        return Status::ok;
    }
    return deliverPcm(out, format);
}

Status DtsDecoder::setParam(int32_t id, const void* value) {
    switch (id) {
        case PARAM_AUDIO_FORMAT:
            return takeAudioFormat(value, setRate_, setChannels_);
        case PARAM_FLUSH:
            // PCM of a frame from before the seek must not come out after it.
            pcm_.clear();
            return Status::ok;
        case PARAM_HEAD_DATA:
            return value != nullptr ? Status::ok : Status::invalidArgument;
        default:
            return Status::invalidArgument;
    }
}

// Reports the format delivered: always stereo, at the rate of the last frame, or before any frame
// at the rate the container announced as the conversion would limit it.
Status DtsDecoder::getParam(int32_t id, void* value) {
    if (id != PARAM_AUDIO_FORMAT) return Status::invalidArgument;
    if (outRate_ != 0) return reportAudioFormat(value, outRate_, kOutputChannels, 16);
    return reportAudioFormat(value, std::clamp(setRate_, 0, kRateLimit),
                             setChannels_ != 0 ? kOutputChannels : 0, 16);
}

}  // namespace codecpack::adapters

extern "C" CODECPACK_EXPORT int32_t rbGetDTSDecAPI(DecoderApi* api) {
    return codecpack::fillDecoderApi<codecpack::adapters::DtsDecoder>(api);
}
