// DTS adapter: FFmpeg's DCA decoder through its public API, each frame converted by libswresample to
// interleaved signed 16-bit stereo at the stream's rate, or at 48 kHz for faster streams.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decoder_api.h"

namespace {

constexpr int32_t kRateLimit = 48000;
constexpr int32_t kOutputChannels = 2;
constexpr int32_t kOutputFrameBytes = kOutputChannels * 2;

// Zero-filled by create.
struct DtsHandle {
    int32_t set_rate;  // as given by PARAM_AUDIO_FORMAT
    int32_t set_channels;
    int32_t out_rate;  // rate of the PCM delivered, 0 before the first frame
    const uint8_t* input;
    int32_t input_length;
    AVCodecContext* codec;
    AVPacket* packet;
    AVFrame* frame;
    SwrContext* resampler;
    int last_format;  // input of the current resampler build
    AVChannelLayout last_layout;
    int last_rate;
    // PCM of the last frame, kept until the client offers room for it.
    uint8_t* pcm;
    size_t pcm_capacity;
    size_t pcm_bytes;
};

DtsHandle* fromHandle(DecoderHandle h) { return static_cast<DtsHandle*>(h); }

int32_t dts_destroy(DecoderHandle handle) {
    DtsHandle* h = fromHandle(handle);
    if (h == nullptr) return ERR_INVALID_ARG;
    avcodec_free_context(&h->codec);
    av_packet_free(&h->packet);
    av_frame_free(&h->frame);
    swr_free(&h->resampler);
    av_channel_layout_uninit(&h->last_layout);
    std::free(h->pcm);
    std::free(h);
    return DEC_OK;
}

int32_t dts_create(DecoderHandle* out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    auto* h = static_cast<DtsHandle*>(std::calloc(1, sizeof(DtsHandle)));
    if (h == nullptr) return ERR_NO_MEMORY;
    const AVCodec* dca = avcodec_find_decoder(AV_CODEC_ID_DTS);
    h->last_format = AV_SAMPLE_FMT_NONE;
    h->codec = dca != nullptr ? avcodec_alloc_context3(dca) : nullptr;
    h->packet = av_packet_alloc();
    h->frame = av_frame_alloc();
    if (h->codec == nullptr || h->packet == nullptr || h->frame == nullptr ||
        avcodec_open2(h->codec, dca, nullptr) < 0) {
        dts_destroy(h);
        return ERR_NO_MEMORY;
    }
    *out = h;
    return DEC_OK;
}

int32_t dts_set_input(DecoderHandle handle, const DecBuffer* in) {
    DtsHandle* h = fromHandle(handle);
    if (h == nullptr || in == nullptr || in->data == nullptr || in->length < 0) return ERR_INVALID_ARG;
    h->input = in->data;
    h->input_length = in->length;
    return DEC_OK;
}

// Rebuilds the resampler when the decoded format, layout or rate changes; the filter state of an
// unchanged conversion carries over from frame to frame.
bool prepareResampler(DtsHandle* h, const AVFrame* f) {
    AVChannelLayout layout{};
    if (av_channel_layout_check(&f->ch_layout) && f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_copy(&layout, &f->ch_layout);
    else
        av_channel_layout_default(&layout, f->ch_layout.nb_channels);
    const bool same = h->resampler != nullptr && f->format == h->last_format &&
                      f->sample_rate == h->last_rate &&
                      av_channel_layout_compare(&layout, &h->last_layout) == 0;
    if (same) {
        av_channel_layout_uninit(&layout);
        return true;
    }
    swr_free(&h->resampler);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    const int rate = std::min(f->sample_rate, kRateLimit);
    if (swr_alloc_set_opts2(&h->resampler, &stereo, AV_SAMPLE_FMT_S16, rate, &layout,
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
        swr_init(h->resampler) < 0) {
        swr_free(&h->resampler);
        av_channel_layout_uninit(&layout);
        return false;
    }
    av_channel_layout_uninit(&h->last_layout);
    h->last_layout = layout;
    h->last_format = f->format;
    h->last_rate = f->sample_rate;
    h->out_rate = rate;
    return true;
}

bool appendFrame(DtsHandle* h, const AVFrame* f) {
    if (f->sample_rate <= 0 || !prepareResampler(h, f)) return false;
    const int room = swr_get_out_samples(h->resampler, f->nb_samples);
    if (room < 0) return false;
    const size_t need = h->pcm_bytes + static_cast<size_t>(room) * kOutputFrameBytes;
    if (need > h->pcm_capacity) {
        auto* grown = static_cast<uint8_t*>(std::realloc(h->pcm, need));
        if (grown == nullptr) return false;
        h->pcm = grown;
        h->pcm_capacity = need;
    }
    uint8_t* dst = h->pcm + h->pcm_bytes;
    const int converted =
        swr_convert(h->resampler, &dst, room, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (converted < 0) return false;
    h->pcm_bytes += static_cast<size_t>(converted) * kOutputFrameBytes;
    return true;
}

// Runs the whole current input through the decoder and the resampler into the handle's PCM.
// An input the decoder rejects yields no PCM and is consumed all the same.
bool decodeInput(DtsHandle* h) {
    h->packet->data = const_cast<uint8_t*>(h->input);
    h->packet->size = h->input_length;
    const int sent = avcodec_send_packet(h->codec, h->packet);
    h->packet->data = nullptr;
    h->packet->size = 0;
    h->input_length = 0;
    if (sent < 0) return true;
    bool ok = true;
    while (avcodec_receive_frame(h->codec, h->frame) == 0) {
        ok = ok && appendFrame(h, h->frame);
        av_frame_unref(h->frame);
    }
    return ok;
}

// The PCM of a decoded frame goes out whole; a capacity too small for it keeps it for the next call.
int32_t deliverPcm(DtsHandle* h, DecBuffer* out, AudioFormat* format) {
    if (h->pcm_bytes > static_cast<size_t>(std::max(out->length, 0))) {
        out->length = 0;
        return ERR_OUTPUT_TOO_SMALL;
    }
    std::memcpy(out->data, h->pcm, h->pcm_bytes);
    out->length = static_cast<int32_t>(h->pcm_bytes);
    h->pcm_bytes = 0;
    if (format != nullptr) *format = AudioFormat{h->out_rate, kOutputChannels, 16};
    return DEC_OK;
}

int32_t dts_decode(DecoderHandle handle, DecBuffer* out, AudioFormat* format) {
    DtsHandle* h = fromHandle(handle);
    if (h == nullptr || out == nullptr || out->data == nullptr) return ERR_INVALID_ARG;
    if (h->pcm_bytes > 0) return deliverPcm(h, out, format);
    if (h->input_length == 0) {
        out->length = 0;
        return ERR_NEED_INPUT;
    }
    const uint8_t* input = h->input;
    const int32_t length = h->input_length;
    if (!decodeInput(h)) {
        // A conversion failure leaves the input current, so the client may try it again.
        h->pcm_bytes = 0;
        h->input = input;
        h->input_length = length;
        out->length = 0;
        return ERR_NEED_INPUT;
    }
    if (h->pcm_bytes == 0) {
        out->length = 0;
        return DEC_OK;
    }
    return deliverPcm(h, out, format);
}

int32_t dts_set_param(DecoderHandle handle, int32_t id, const void* value) {
    DtsHandle* h = fromHandle(handle);
    if (h == nullptr) return ERR_INVALID_ARG;
    switch (id) {
        case PARAM_AUDIO_FORMAT: {
            if (value == nullptr) return ERR_INVALID_ARG;
            const auto* f = static_cast<const AudioFormat*>(value);
            h->set_rate = f->sample_rate;
            h->set_channels = f->channels;
            return DEC_OK;
        }
        case PARAM_FLUSH:
            // PCM of a frame from before the seek must not come out after it.
            h->pcm_bytes = 0;
            return DEC_OK;
        case PARAM_HEAD_DATA:
            return value != nullptr ? DEC_OK : ERR_INVALID_ARG;
        default:
            return ERR_INVALID_ARG;
    }
}

// Reports the format delivered: always stereo, at the rate of the last frame, or before any frame
// at the rate the container announced as the conversion would limit it.
int32_t dts_get_param(DecoderHandle handle, int32_t id, void* value) {
    DtsHandle* h = fromHandle(handle);
    if (h == nullptr || value == nullptr || id != PARAM_AUDIO_FORMAT) return ERR_INVALID_ARG;
    auto* f = static_cast<AudioFormat*>(value);
    if (h->out_rate != 0) {
        *f = AudioFormat{h->out_rate, kOutputChannels, 16};
    } else {
        f->sample_rate = std::clamp(h->set_rate, 0, kRateLimit);
        f->channels = h->set_channels != 0 ? kOutputChannels : 0;
        f->bits_per_sample = 16;
    }
    return DEC_OK;
}

}  // namespace

extern "C" CODECPACK_EXPORT int32_t rbGetDTSDecAPI(DecoderApi* api) {
    if (api == nullptr) return ERR_INVALID_ARG;
    *api = DecoderApi{dts_create, dts_set_input, dts_decode, dts_set_param, dts_get_param, dts_destroy};
    return DEC_OK;
}
