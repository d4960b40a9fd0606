// libavcodec as the reference APE decoder.
#include "ApeReference.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace codecpack::ape::test {
namespace {

// Decodes the audio stream of a file with libavcodec and gathers the samples as interleaved signed
// integers in one list. Packets of the chosen stream go to the decoder one at a time, and after
// each the finished frames are drained and converted from their planar layout. The first failure
// records its text and sets a flag that stops the loops, and control then falls through to a
// single cleanup.
std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// Each channel has its own plane, so walking samples outside and channels inside gives interleaved
// order. An unexpected format returns false with the error text already set.
bool takeFrame(const AVFrame* frame, int bits, ReferenceResult& r) {
    const int channels = frame->ch_layout.nb_channels;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    for (int i = 0; i < frame->nb_samples; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            int32_t v;
            switch (format) {
                case AV_SAMPLE_FMT_U8P:
                    // Unsigned bytes centre on 128: 0 becomes -128, 128 becomes 0 and 255 becomes
                    // 127.
                    v = static_cast<int32_t>(frame->extended_data[ch][i]) - 128;
                    break;
                case AV_SAMPLE_FMT_S16P:
                    v = reinterpret_cast<const int16_t*>(frame->extended_data[ch])[i];
                    break;
                case AV_SAMPLE_FMT_S32P:
                    // A 24-bit sample sits in the upper three bytes of the 32-bit value; the shift
                    // brings 0x12345600 down to 0x123456 and keeps the sign.
                    v = reinterpret_cast<const int32_t*>(frame->extended_data[ch])[i] >> (bits == 24 ? 8 : 0);
                    break;
                default:
                    r.error = "unexpected sample format";
                    return false;
            }
            r.samples.push_back(v);
        }
    }
    return true;
}

}  // namespace

ReferenceResult decodeWithLibavcodec(const std::filesystem::path& file, int bitsPerSample) {
    ReferenceResult r;
    AVFormatContext* fmt = nullptr;
    int rc = avformat_open_input(&fmt, file.c_str(), nullptr, nullptr);
    // A failed open frees the format context itself, and nothing else is allocated yet, so there
    // is nothing to release here.
    if (rc < 0) {
        r.error = "open: " + avError(rc);
        return r;
    }
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool failed = false;
    auto fail = [&](const std::string& what, int code) {
        r.error = what + ": " + avError(code);
        failed = true;
    };
    if ((rc = avformat_find_stream_info(fmt, nullptr)) < 0) {
        fail("stream info", rc);
    } else {
        const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_APE);
        ctx = avcodec_alloc_context3(codec);
        if (stream < 0 || ctx == nullptr) {
            fail("no APE stream", stream);
        } else {
            avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar);
            ctx->err_recognition |= AV_EF_CRCCHECK;
            if ((rc = avcodec_open2(ctx, codec, nullptr)) < 0) fail("open decoder", rc);
            r.channels = ctx->ch_layout.nb_channels;
            r.sampleRate = ctx->sample_rate;
            auto drain = [&]() {
                while (!failed) {
                    const int got = avcodec_receive_frame(ctx, frame);
                    // EAGAIN means the decoder wants another packet, EOF that it is fully drained;
                    // neither is a failure.
                    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
                    if (got < 0) {
                        fail("decode", got);
                        break;
                    }
                    if (!takeFrame(frame, bitsPerSample, r)) failed = true;
                    av_frame_unref(frame);
                }
            };
            while (!failed && av_read_frame(fmt, pkt) >= 0) {
                if (pkt->stream_index == stream) {
                    if ((rc = avcodec_send_packet(ctx, pkt)) < 0) fail("send packet", rc);
                    drain();
                }
                av_packet_unref(pkt);
            }
            if (!failed) {
                // A null packet starts draining, which releases frames the decoder still holds
                // back.
                avcodec_send_packet(ctx, nullptr);
                drain();
            }
        }
    }
    // These calls accept null pointers, which ctx still is when reading the stream info failed.
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    r.ok = !failed;
    return r;
}

}  // namespace codecpack::ape::test
