// Packet-by-packet libavcodec decoding with optional libswresample conversion.
#include "ReferenceDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace testsupport {
namespace {

// The frame's samples interleaved, `bytes` per sample, appended in one step (the vector grows as it
// would for any caller that keeps the output).
void packFrame(const AVFrame* f, int bytes, std::vector<uint8_t>& pcm) {
    const int channels = f->ch_layout.nb_channels;
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const size_t width = static_cast<size_t>(av_get_bytes_per_sample(fmt));
    // A narrower sample is not widened: 16-bit input with `bytes` 4 still takes 2 bytes. A 32-bit
    // sample with `bytes` 3 gives skip 1 and loses its lowest byte.
    const size_t keep = std::min(width, static_cast<size_t>(bytes));
    // Little-endian: the top `bytes` bytes of a wider sample are its last ones.
    const size_t skip = width - keep;
    const size_t old = pcm.size();
    pcm.resize(old + static_cast<size_t>(f->nb_samples) * static_cast<size_t>(channels) * keep);
    uint8_t* dst = pcm.data() + old;
    for (int i = 0; i < f->nb_samples; ++i)
        for (int c = 0; c < channels; ++c) {
            // Planar formats hold one plane per channel, packed ones a single buffer: in packed
            // 16-bit stereo, i = 3 and c = 1 lie at byte (3 * 2 + 1) * 2 = 14.
            const uint8_t* src =
                planar ? f->extended_data[c] + static_cast<size_t>(i) * width
                       : f->extended_data[0] + (static_cast<size_t>(i) * static_cast<size_t>(channels) +
                                                static_cast<size_t>(c)) *
                                                   width;
            std::memcpy(dst, src + skip, keep);
            dst += keep;
        }
}

}  // namespace

bool ReferenceDecoder::decode(const MediaStream& stream, const ReferenceOptions& options,
                              std::vector<uint8_t>& pcm, std::string* error) {
    pcm.clear();
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = options.decoder + ": " + why;
        return false;
    };
    const AVCodec* codec = avcodec_find_decoder_by_name(options.decoder.c_str());
    if (codec == nullptr) return fail("no such decoder");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // The packets come without their container, so what a decoder may need from it is set before
    // avcodec_open2 initialises the decoder.
    ctx->sample_rate = stream.sample_rate;
    av_channel_layout_default(&ctx->ch_layout, stream.channels);
    ctx->block_align = stream.block_align;
    ctx->bit_rate = stream.bit_rate;
    if (!stream.extradata.empty()) {
        // avcodec_free_context frees extradata, so it has to come from libavutil's allocator; the
        // zeroed padding is there for bitstream readers that read past the end.
        ctx->extradata =
            static_cast<uint8_t*>(av_mallocz(stream.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(ctx->extradata, stream.extradata.data(), stream.extradata.size());
        ctx->extradata_size = static_cast<int>(stream.extradata.size());
    }
    // From here on a failure only clears ok: the remaining packets and frames are skipped, and
    // control still reaches the frees at the end.
    bool ok = avcodec_open2(ctx, codec, nullptr) >= 0;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwrContext* swr = nullptr;
    std::vector<uint8_t> converted;
    // Takes the frames that are ready. A non-zero result of avcodec_receive_frame, such as a need
    // for more input, ends the loop without clearing ok.
    auto drain = [&]() {
        while (ok && avcodec_receive_frame(ctx, frame) == 0) {
            if (options.s16_channels == 0) {
                packFrame(frame, options.packed_bytes, pcm);
            } else {
                // Set up from the first frame, which tells the decoder's actual output format,
                // rate and layout; the converter then keeps its state from frame to frame.
                if (swr == nullptr) {
                    AVChannelLayout out{};
                    av_channel_layout_default(&out, options.s16_channels);
                    // max_rate only lowers: with 48000, a 96000 Hz frame is resampled to 48000 and
                    // a 44100 Hz one keeps its rate.
                    const int rate = options.max_rate > 0 ? std::min(frame->sample_rate, options.max_rate)
                                                          : frame->sample_rate;
                    ok = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, rate, &frame->ch_layout,
                                             static_cast<AVSampleFormat>(frame->format), frame->sample_rate,
                                             0, nullptr) >= 0 &&
                         swr_init(swr) >= 0;
                    if (!ok) break;
                }
                // An upper bound that includes samples the converter still holds. The real count
                // is n, and only its bytes are appended: 1024 samples in stereo are 4096 bytes.
                const int room = swr_get_out_samples(swr, frame->nb_samples);
                converted.resize(static_cast<size_t>(room) * static_cast<size_t>(options.s16_channels) * 2);
                uint8_t* dst = converted.data();
                const int n = swr_convert(swr, &dst, room, const_cast<const uint8_t**>(frame->extended_data),
                                          frame->nb_samples);
                if (n < 0)
                    ok = false;
                else
                    pcm.insert(pcm.end(), converted.begin(),
                               converted.begin() + static_cast<long>(n) * options.s16_channels * 2);
            }
            av_frame_unref(frame);
        }
    };
    for (const auto& p : stream.packets) {
        if (!ok) break;
        // The packet only borrows the stream's bytes: it has no reference-counted buffer, so
        // av_packet_free leaves them alone.
        pkt->data = const_cast<uint8_t*>(p.data());
        pkt->size = static_cast<int>(p.size());
        // A packet the decoder refuses is skipped, as a player would.
        avcodec_send_packet(ctx, pkt);
        // Draining after each packet makes room for the next, as a decoder with frames waiting may
        // refuse input.
        drain();
    }
    if (ok) {
        // A null packet marks the end of the stream and makes the decoder give out the frames it
        // held back.
        avcodec_send_packet(ctx, nullptr);
        drain();
    }
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return ok || fail("decoding failed");
}

bool ReferenceDecoder::decodeFloat(const MediaStream& stream, const std::string& decoder,
                                   std::vector<float>& samples, std::string* error) {
    ReferenceOptions options;
    options.decoder = decoder;
    // With s16_channels left at 0 the frames go through packFrame, and 4 bytes keep each float
    // whole; fewer would cut off its low bytes.
    options.packed_bytes = 4;
    std::vector<uint8_t> bytes;
    const bool ok = decode(stream, options, bytes, error);
    samples.resize(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return ok;
}

}  // namespace testsupport
