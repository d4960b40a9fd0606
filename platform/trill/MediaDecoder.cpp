// FFmpeg and codecpack behind one small pull interface: open, decode the next block, seek.
#include "MediaDecoder.h"

#include <dlfcn.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "AsfReader.h"
#include "AudioSink.h"
#include "CodecpackLibrary.h"
#include "CodecpackStream.h"
#include "FFmpegLog.h"
#include "GaplessTrim.h"

namespace trill {

namespace {
constexpr int kIoBufferSize = 32768;
// Corrupt packets are skipped; only this many in a row with no good frame between means a broken stream.
constexpr int kMaxBadPackets = 100;
// A stream that ends after this much of it failed to decode, with no PCM after, is a damaged file; a
// bad frame or two at the very end is not.
constexpr int64_t kBrokenTailFrames = kOutputRate;
// How far before the asked position a seek through codecpack starts decoding.
constexpr int64_t kCodecpackPrerollMs = 200;

// FFmpeg's libraries are opened with the first decoder, not with the engine: they bring a hundred-odd
// libraries of their own, which a program that binds the engine at start should not wait for before its
// first song. The names are those of the major versions these headers describe.
#define TRILL_FFMPEG_FUNCTIONS(X)             \
    X(avformat, avformat_open_input)          \
    X(avformat, avformat_find_stream_info)    \
    X(avformat, avformat_close_input)         \
    X(avformat, avformat_alloc_context)       \
    X(avformat, avformat_seek_file)           \
    X(avformat, av_find_best_stream)          \
    X(avformat, av_read_frame)                \
    X(avformat, av_seek_frame)                \
    X(avformat, avio_alloc_context)           \
    X(avformat, avio_context_free)            \
    X(avformat, avio_feof)                    \
    X(avcodec, avcodec_send_packet)           \
    X(avcodec, avcodec_receive_frame)         \
    X(avcodec, avcodec_parameters_to_context) \
    X(avcodec, avcodec_open2)                 \
    X(avcodec, avcodec_free_context)          \
    X(avcodec, avcodec_flush_buffers)         \
    X(avcodec, avcodec_alloc_context3)        \
    X(avcodec, avcodec_get_name)              \
    X(avcodec, av_packet_unref)               \
    X(avcodec, av_packet_free)                \
    X(avcodec, av_packet_alloc)               \
    X(avcodec, av_packet_get_side_data)       \
    X(avutil, av_malloc)                      \
    X(avutil, av_free)                        \
    X(avutil, av_freep)                       \
    X(avutil, av_frame_unref)                 \
    X(avutil, av_frame_free)                  \
    X(avutil, av_frame_alloc)                 \
    X(avutil, av_rescale_q)                   \
    X(avutil, av_channel_layout_uninit)       \
    X(avutil, av_channel_layout_default)      \
    X(avutil, av_channel_layout_copy)         \
    X(avutil, av_log_set_callback)            \
    X(swresample, swr_free)                   \
    X(swresample, swr_get_out_samples)        \
    X(swresample, swr_convert)                \
    X(swresample, swr_init)                   \
    X(swresample, swr_alloc_set_opts2)

struct FFmpegApi {
    bool loaded = false;
#define TRILL_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
    TRILL_FFMPEG_FUNCTIONS(TRILL_FFMPEG_POINTER)
#undef TRILL_FFMPEG_POINTER
};

FFmpegApi loadFFmpeg() {
    FFmpegApi api;
    void* avutil = dlopen("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* swresample =
        dlopen("libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* avcodec = dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* avformat = dlopen("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (!avutil || !swresample || !avcodec || !avformat) return api;
    bool all = true;
#define TRILL_FFMPEG_BIND(library, name)                                   \
    api.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    all = all && api.name;
    TRILL_FFMPEG_FUNCTIONS(TRILL_FFMPEG_BIND)
#undef TRILL_FFMPEG_BIND
    api.loaded = all;
    // Before any other call: FFmpeg's own default writes to standard error.
    ffmpeglog::install(api.av_log_set_callback);
    return api;
}

// Loaded once for the process (any thread); loaded stays false when a library or function is missing.
const FFmpegApi& ff() {
    static const FFmpegApi api = loadFFmpeg();
    return api;
}
}  // namespace

MediaDecoder::MediaDecoder(ByteSource& source, bool growing, std::function<bool()> interrupted,
                           const EngineOptions& options)
    : source_(source), options_(options), growing_(growing), interrupted_(std::move(interrupted)) {}

MediaDecoder::~MediaDecoder() {
    // Without FFmpeg, open() made nothing.
    if (!ff().loaded) return;
    codecpack_.reset();
    ff().swr_free(&swr_);
    ff().av_frame_free(&frame_);
    ff().av_packet_free(&packet_);
    ff().avcodec_free_context(&codec_);
    ff().avformat_close_input(&format_);
    if (io_) {
        ff().av_freep(&io_->buffer);
        ff().avio_context_free(&io_);
    }
}

int MediaDecoder::readPacket(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<MediaDecoder*>(opaque);
    if (self->interrupted_()) return AVERROR_EXIT;
    int got = self->source_.readAt(self->position_, buffer, size);
    if (got > 0) {
        self->position_ += got;
        return got;
    }
    if (got == 0) return AVERROR_EOF;
    if (self->interrupted_()) return AVERROR_EXIT;
    self->readFailed_ = true;
    return AVERROR(EIO);
}

int64_t MediaDecoder::seekPacket(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<MediaDecoder*>(opaque);
    int64_t size = self->source_.size();
    if (whence & AVSEEK_SIZE) return size >= 0 ? size : AVERROR(ENOSYS);
    whence &= ~AVSEEK_FORCE;
    int64_t target;
    switch (whence) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = self->position_ + offset;
            break;
        case SEEK_END:
            if (size < 0) return AVERROR(ENOSYS);
            target = size + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    self->position_ = target;
    return target;
}

int MediaDecoder::interruptCallback(void* opaque) {
    return static_cast<MediaDecoder*>(opaque)->interrupted_() ? 1 : 0;
}

MediaDecoder::OpenResult MediaDecoder::open() {
    auto failed = [this] {
        if (interrupted_()) return OpenResult::Aborted;
        int id = 0, status = 0;
        if (source_.failure(id, status) || readFailed_) return OpenResult::SourceFailed;
        return OpenResult::Unsupported;
    };
    if (!ff().loaded) return OpenResult::Unsupported;
    auto* buffer = static_cast<uint8_t*>(ff().av_malloc(kIoBufferSize));
    if (!buffer) return OpenResult::Unsupported;
    io_ = ff().avio_alloc_context(buffer, kIoBufferSize, 0, this, &MediaDecoder::readPacket, nullptr,
                                  &MediaDecoder::seekPacket);
    if (!io_) {
        ff().av_free(buffer);
        return OpenResult::Unsupported;
    }
    io_->seekable = growing_ ? 0 : AVIO_SEEKABLE_NORMAL;
    format_ = ff().avformat_alloc_context();
    if (!format_) return OpenResult::Unsupported;
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    format_->interrupt_callback.callback = &MediaDecoder::interruptCallback;
    format_->interrupt_callback.opaque = this;
    // No name goes in: the name of a cache file says nothing about what it holds.
    if (ff().avformat_open_input(&format_, nullptr, nullptr, nullptr) < 0) return failed();
    // Audio needs only a few frames to show its timestamps; the default waits for many, which over a
    // slow network delays the first sound.
    format_->max_ts_probe = 4;
    if (ff().avformat_find_stream_info(format_, nullptr) < 0) return failed();
    const AVCodec* decoder = nullptr;
    streamIndex_ = ff().av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (streamIndex_ < 0 || !decoder) return interrupted_() ? OpenResult::Aborted : OpenResult::Unsupported;
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        if (static_cast<int>(i) != streamIndex_) format_->streams[i]->discard = AVDISCARD_ALL;
    }
    packet_ = ff().av_packet_alloc();
    frame_ = ff().av_frame_alloc();
    if (!packet_ || !frame_) return OpenResult::Unsupported;
    const char* getter = CodecpackStream::getterFor(format_->streams[streamIndex_]->codecpar->codec_id);
    // Why libavcodec decodes, when it does.
    std::string why = "codecpack has no decoder for this format";
    if (getter && openCodecpack(getter, why)) {
        decoderName_ = std::string("codecpack:") + getter;
        why = "codecpack has this format";
    } else {
        if (interrupted_()) return OpenResult::Aborted;
        if (!openLibavcodec(decoder)) {
            options_.say("trill: " + std::string(ff().avcodec_get_name(decoder->id)) +
                         " stream: libavcodec cannot open its decoder either (" + why + ")");
            return OpenResult::Unsupported;
        }
        decoderName_ = std::string("libavcodec:") + decoder->name;
    }
    options_.say(
        "trill: " + std::string(ff().avcodec_get_name(format_->streams[streamIndex_]->codecpar->codec_id)) +
        " stream decoded by " + decoderName_ + " (" + why + ")");
    return OpenResult::Ok;
}

bool MediaDecoder::openLibavcodec(const AVCodec* decoder) {
    AVStream* stream = format_->streams[streamIndex_];
    codec_ = ff().avcodec_alloc_context3(decoder);
    if (!codec_ || ff().avcodec_parameters_to_context(codec_, stream->codecpar) < 0) return false;
    codec_->pkt_timebase = stream->time_base;
    return ff().avcodec_open2(codec_, decoder, nullptr) >= 0;
}

bool MediaDecoder::openCodecpack(const char* getter, std::string& why) {
    const CodecpackLibrary& library = CodecpackLibrary::at(options_.codecpackLibrary, options_.log);
    DecoderApi api{};
    if (!library.table(getter, api, options_.log)) {
        // The library's own line (said once) names its path and what went wrong.
        why = library.loaded() ? std::string(getter) + " is missing or refused" : "codecpack is not loaded";
        return false;
    }
    why.clear();
    AVStream* stream = format_->streams[streamIndex_];
    if (std::strcmp(getter, "rbGetWMADecAPI") == 0) {
        auto asf = std::make_unique<AsfReader>(source_);
        // libavformat's choice among several audio streams (its id is the ASF stream number).
        if (asf->open(stream->id, why)) {
            bool damaged = true;
            if (asf->readPacket(0, asfPacket_)) asf->firstObjectTimeMs(asfPacket_, &damaged);
            if (damaged)
                why = "data packets of a shape the WMA decoder does not take";
            else
                codecpack_ = CodecpackStream::openWma(api, asf->headRecord(), why);
        }
        if (codecpack_) {
            asf_ = std::move(asf);
            nextAsfPacket_ = 0;
            trim_ = GaplessTrim(stream->codecpar->sample_rate);
            return true;
        }
        why = std::string(getter) + " cannot decode this stream: " + why;
        return false;
    }
    // The first packet is read now (and played first: the stream has not moved). Its time is where
    // codecpack's PCM begins: the decoders deliver the encoder's leading samples, which libavformat's
    // times leave out (they count from the first sample libavcodec keeps).
    for (;;) {
        if (ff().av_read_frame(format_, packet_) < 0) {
            why = "the stream has no packet";
            return false;
        }
        if (packet_->stream_index == streamIndex_) break;
        ff().av_packet_unref(packet_);
    }
    packetHeld_ = true;
    originPts_ = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    if (originPts_ == AV_NOPTS_VALUE)
        originPts_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    // Positions count from the first sample libavcodec would keep, as libavformat's times do: the
    // encoder's delay before it is trimmed (GaplessTrim), so that both decoders' songs start, end and
    // seek alike.
    zeroPts_ = stream->start_time != AV_NOPTS_VALUE && stream->start_time >= originPts_ ? stream->start_time
                                                                                        : originPts_;
    trim_ = GaplessTrim(stream->codecpar->sample_rate);
    codecpack_ = CodecpackStream::open(api, getter, *stream, packet_->data, packet_->size, why);
    if (codecpack_) return true;
    // libavcodec takes over with the packet already read.
    why = std::string(getter) + " cannot decode this stream: " + why;
    return false;
}

int64_t MediaDecoder::durationMs() const {
    if (!format_) return 0;
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) return format_->duration / 1000;
    if (streamIndex_ >= 0) {
        AVStream* stream = format_->streams[streamIndex_];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            return ff().av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
    }
    return 0;
}

bool MediaDecoder::configureResampler(int rate, int format, const AVChannelLayout& in,
                                      std::vector<int16_t>& out) {
    const uint64_t mask = in.order == AV_CHANNEL_ORDER_NATIVE ? in.u.mask : 0;
    const int channels = in.nb_channels;
    if (swr_ && swrRate_ == rate && swrFormat_ == format && swrChannels_ == channels &&
        swrLayoutMask_ == mask)
        return true;
    // The format changed midway: what the old resampler holds is played before it goes.
    flushResampler(out);
    ff().swr_free(&swr_);
    AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_STEREO;
    int rc = ff().swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_S16, kOutputRate,
                                      const_cast<AVChannelLayout*>(&in), static_cast<AVSampleFormat>(format),
                                      rate, 0, nullptr);
    if (rc < 0 || ff().swr_init(swr_) < 0) {
        ff().swr_free(&swr_);
        return false;
    }
    swrRate_ = rate;
    swrFormat_ = format;
    swrChannels_ = channels;
    swrLayoutMask_ = mask;
    return true;
}

void MediaDecoder::startAt(int64_t startFrame) {
    if (seekTargetMs_ < 0) return;
    const int64_t target = seekTargetMs_ * kOutputRate / 1000;
    skipFrames_ = startFrame < target ? target - startFrame : 0;
    seekTargetMs_ = -1;
}

bool MediaDecoder::resample(const uint8_t* const* data, int samples, std::vector<int16_t>& out) {
    int capacity = ff().swr_get_out_samples(swr_, samples);
    if (capacity <= 0) return true;
    size_t base = out.size();
    out.resize(base + static_cast<size_t>(capacity) * kOutputChannels);
    uint8_t* target = reinterpret_cast<uint8_t*>(out.data() + base);
    int got = ff().swr_convert(swr_, &target, capacity, const_cast<const uint8_t**>(data), samples);
    if (got < 0) got = 0;
    out.resize(base + static_cast<size_t>(got) * kOutputChannels);
    if (skipFrames_ > 0 && got > 0) {
        int64_t drop = std::min<int64_t>(skipFrames_, got);
        out.erase(
            out.begin() + static_cast<std::ptrdiff_t>(base),
            out.begin() + static_cast<std::ptrdiff_t>(base + static_cast<size_t>(drop) * kOutputChannels));
        skipFrames_ -= drop;
    }
    return true;
}

bool MediaDecoder::convert(const AVFrame* frame, std::vector<int16_t>& out) {
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0) return true;
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
        int channels =
            frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : codec_->ch_layout.nb_channels;
        if (channels <= 0) return false;
        ff().av_channel_layout_default(&in, channels);
    } else if (ff().av_channel_layout_copy(&in, &frame->ch_layout) < 0) {
        return false;
    }
    bool configured = configureResampler(frame->sample_rate, frame->format, in, out);
    ff().av_channel_layout_uninit(&in);
    if (!configured) return false;
    if (seekTargetMs_ >= 0) {
        int64_t pts = frame->best_effort_timestamp;
        AVStream* stream = format_->streams[streamIndex_];
        if (pts != AV_NOPTS_VALUE) {
            if (stream->start_time != AV_NOPTS_VALUE) pts -= stream->start_time;
            startAt(ff().av_rescale_q(pts, stream->time_base, AVRational{1, kOutputRate}));
        } else {
            seekTargetMs_ = -1;
        }
    }
    return resample(frame->extended_data, frame->nb_samples, out);
}

bool MediaDecoder::convertCodecpack(const CodecpackPcm& pcm, std::vector<int16_t>& out) {
    if (pcm.rate == kOutputRate && pcm.channels == kOutputChannels && pcm.bytesPerSample == 2) {
        // Already the output's format (most songs): taken as it is. A resampler of an earlier format
        // hands over what it still holds first.
        if (swr_) {
            flushResampler(out);
            ff().swr_free(&swr_);
            swrRate_ = 0;
        }
        const int64_t drop = std::min<int64_t>(skipFrames_, pcm.frames);
        skipFrames_ -= drop;
        const auto* samples = reinterpret_cast<const int16_t*>(pcm.data);
        out.insert(out.end(), samples + drop * kOutputChannels,
                   samples + int64_t{pcm.frames} * kOutputChannels);
        return true;
    }
    AVChannelLayout in{};
    ff().av_channel_layout_default(&in, pcm.channels);
    const int format = pcm.bytesPerSample == 2 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
    bool configured = configureResampler(pcm.rate, format, in, out);
    ff().av_channel_layout_uninit(&in);
    if (!configured) return false;
    const uint8_t* data = pcm.data;
    if (pcm.bytesPerSample == 3) {
        // Three little-endian bytes a sample: widened to the top of 32 bits.
        const size_t samples = static_cast<size_t>(pcm.frames) * static_cast<size_t>(pcm.channels);
        widened_.resize(samples);
        for (size_t i = 0; i < samples; ++i) {
            const uint8_t* b = pcm.data + 3 * i;
            widened_[i] =
                static_cast<int32_t>((uint32_t{b[0]} << 8) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 24));
        }
        data = reinterpret_cast<const uint8_t*>(widened_.data());
    }
    return resample(&data, pcm.frames, out);
}

void MediaDecoder::flushResampler(std::vector<int16_t>& out) {
    if (!swr_) return;
    int capacity = ff().swr_get_out_samples(swr_, 0);
    if (capacity <= 0) return;
    size_t base = out.size();
    out.resize(base + static_cast<size_t>(capacity) * kOutputChannels);
    uint8_t* target = reinterpret_cast<uint8_t*>(out.data() + base);
    int got = ff().swr_convert(swr_, &target, capacity, nullptr, 0);
    out.resize(base + static_cast<size_t>(got > 0 ? got : 0) * kOutputChannels);
}

MediaDecoder::DecodeResult MediaDecoder::sourceEnd() {
    if (interrupted_()) return DecodeResult::Aborted;
    int id = 0, status = 0;
    if (source_.failure(id, status) || readFailed_) return DecodeResult::SourceFailed;
    return DecodeResult::End;
}

int64_t MediaDecoder::packetFrame(const AVPacket* packet) const {
    AVStream* stream = format_->streams[streamIndex_];
    int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (pts == AV_NOPTS_VALUE) return -1;
    return ff().av_rescale_q(pts - originPts_, stream->time_base, AVRational{1, kOutputRate});
}

int64_t MediaDecoder::packetSamples(int64_t ts) const {
    AVStream* stream = format_->streams[streamIndex_];
    return ff().av_rescale_q(ts, stream->time_base,
                             AVRational{1, std::max(1, stream->codecpar->sample_rate)});
}

void MediaDecoder::announceTrim(const AVPacket* packet, int64_t start) {
    size_t size = 0;
    const uint8_t* side = ff().av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    int64_t skip = 0, padding = 0;
    if (side && size >= 10) {
        skip = static_cast<int64_t>(side[0] | (uint32_t{side[1]} << 8) | (uint32_t{side[2]} << 16) |
                                    (uint32_t{side[3]} << 24));
        padding = static_cast<int64_t>(side[4] | (uint32_t{side[5]} << 8) | (uint32_t{side[6]} << 16) |
                                       (uint32_t{side[7]} << 24));
    }
    const bool discard = (packet->flags & AV_PKT_FLAG_DISCARD) != 0;
    if (skip > 0 || padding > 0 || discard)
        trim_.packet(start, packet->duration > 0 ? packetSamples(packet->duration) : 0, skip, padding,
                     discard);
}

MediaDecoder::Read MediaDecoder::readCodecpackPacket(DecodeResult& stop) {
    if (asf_) {
        if (interrupted_()) {
            stop = DecodeResult::Aborted;
            return Read::Stop;
        }
        if (nextAsfPacket_ >= asf_->packetCount()) return Read::End;
        if (!asf_->readPacket(nextAsfPacket_, asfPacket_)) {
            stop = sourceEnd();
            // A file shorter than its header says ends where its bytes end.
            return stop == DecodeResult::End ? Read::End : Read::Stop;
        }
        ++nextAsfPacket_;
        return Read::Ok;
    }
    if (packetHeld_) return Read::Ok;
    for (;;) {
        int rc = ff().av_read_frame(format_, packet_);
        if (rc < 0) {
            if (rc == AVERROR_EXIT || interrupted_()) {
                stop = DecodeResult::Aborted;
                return Read::Stop;
            }
            stop = sourceEnd();
            if (stop != DecodeResult::End) return Read::Stop;
            if (rc != AVERROR_EOF && !ff().avio_feof(format_->pb)) {
                stop = DecodeResult::Broken;
                return Read::Stop;
            }
            return Read::End;
        }
        if (packet_->stream_index == streamIndex_) return Read::Ok;
        ff().av_packet_unref(packet_);
    }
}

void MediaDecoder::feedCodecpack(const uint8_t* data, int size, int64_t startFrame, int64_t startSample,
                                 bool& converted, std::vector<int16_t>& out, bool nothingIsAFailure) {
    const int64_t ms = startFrame * 1000 / kOutputRate;
    // One pointer captured, so that the delivery's function object needs no allocation per packet.
    struct Delivery {
        MediaDecoder* decoder;
        int64_t startSample;
        bool* converted;
        std::vector<int16_t>* out;
    } delivery{this, startSample, &converted, &out};
    CodecpackStream::Fed fed = codecpack_->feed(data, size, ms, [&delivery](const CodecpackPcm& pcm) {
        delivery.decoder->deliverCodecpack(pcm, delivery.startSample, *delivery.converted, *delivery.out);
    });
    if (fed.blocks > 0) {
        badPackets_ = 0;
        failedSinceFrame_ = -1;
    } else if (fed.errors > 0 || nothingIsAFailure) {
        if (failedSinceFrame_ < 0) failedSinceFrame_ = startFrame;
        ++badPackets_;
    }
}

void MediaDecoder::deliverCodecpack(const CodecpackPcm& pcm, int64_t startSample, bool& converted,
                                    std::vector<int16_t>& out) {
    const int rate = format_->streams[streamIndex_]->codecpar->sample_rate;
    // The first PCM after a seek comes from the packet that produced it.
    if (!trim_.placed()) trim_.place(startSample);
    const int64_t blockStart = trim_.position();
    trim_.pass(pcm.frames, pcm.rate, [&](int first, int count) {
        if (!converted) return;
        if (seekTargetMs_ >= 0 && rate > 0)
            startAt((blockStart + int64_t{first} * rate / pcm.rate - packetSamples(zeroPts_ - originPts_)) *
                    kOutputRate / rate);
        CodecpackPcm kept = pcm;
        kept.data += static_cast<size_t>(first) * static_cast<size_t>(pcm.channels * pcm.bytesPerSample);
        kept.frames = count;
        converted = convertCodecpack(kept, out);
    });
}

MediaDecoder::DecodeResult MediaDecoder::decodeCodecpack(std::vector<int16_t>& out) {
    if (draining_) return DecodeResult::End;
    while (out.empty()) {
        DecodeResult stop = DecodeResult::End;
        switch (readCodecpackPacket(stop)) {
            case Read::Ok:
                break;
            case Read::Stop:
                return stop;
            case Read::End: {
                // A stream whose last second or more would not decode is a damaged file. ASF packets too
                // damaged to tell their time leave the end to the header's duration.
                const int64_t end =
                    asf_ ? std::max(streamEndFrame_, durationMs() * kOutputRate / 1000) : streamEndFrame_;
                if (failedSinceFrame_ >= 0 && end - failedSinceFrame_ >= kBrokenTailFrames)
                    return DecodeResult::Broken;
                // The decoders keep no PCM back: at the stream's end only the resampler holds some.
                draining_ = true;
                flushResampler(out);
                return out.empty() ? DecodeResult::End : DecodeResult::Data;
            }
        }
        bool converted = true;
        if (asf_) {
            bool damaged = false;
            const int64_t ms = asf_->firstObjectTimeMs(asfPacket_, &damaged);
            // A packet without a media object of the stream belongs to the time of the one before.
            if (ms >= 0) streamEndFrame_ = ms * kOutputRate / 1000;
            // The WMA decoder passes over payloads and packets it cannot decode without a word: a packet
            // of the stream (or one that cannot be read) that yields nothing counts as failed, so that a
            // file damaged from some point on ends with an error rather than in silence.
            const int rate = format_->streams[streamIndex_]->codecpar->sample_rate;
            feedCodecpack(asfPacket_.data(), static_cast<int>(asfPacket_.size()), streamEndFrame_,
                          streamEndFrame_ * rate / kOutputRate, converted, out, ms >= 0 || damaged);
        } else {
            packetHeld_ = false;
            int64_t start = packetFrame(packet_);
            if (start < 0) start = streamEndFrame_;
            AVStream* stream = format_->streams[streamIndex_];
            streamEndFrame_ =
                start + (packet_->duration > 0 ? ff().av_rescale_q(packet_->duration, stream->time_base,
                                                                   AVRational{1, kOutputRate})
                                               : 0);
            const int64_t pts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
            const int64_t startSample = pts != AV_NOPTS_VALUE
                                            ? packetSamples(pts - originPts_)
                                            : start * stream->codecpar->sample_rate / kOutputRate;
            announceTrim(packet_, startSample);
            feedCodecpack(packet_->data, packet_->size, start, startSample, converted, out);
            ff().av_packet_unref(packet_);
        }
        if (!converted || badPackets_ > kMaxBadPackets) return DecodeResult::Broken;
    }
    return DecodeResult::Data;
}

MediaDecoder::DecodeResult MediaDecoder::decode(std::vector<int16_t>& out) {
    if (codecpack_) return decodeCodecpack(out);
    if (!codec_) return DecodeResult::Broken;
    for (;;) {
        int rc = ff().avcodec_receive_frame(codec_, frame_);
        if (rc == 0) {
            badPackets_ = 0;
            bool converted = convert(frame_, out);
            ff().av_frame_unref(frame_);
            if (!converted) return DecodeResult::Broken;
            if (!out.empty()) return DecodeResult::Data;
            continue;
        }
        if (rc == AVERROR_EOF) {
            flushResampler(out);
            return out.empty() ? DecodeResult::End : DecodeResult::Data;
        }
        if (rc != AVERROR(EAGAIN) && ++badPackets_ > kMaxBadPackets) return DecodeResult::Broken;
        if (draining_) return DecodeResult::End;

        rc = 0;
        if (packetHeld_) {
            packetHeld_ = false;
        } else {
            rc = ff().av_read_frame(format_, packet_);
        }
        if (rc < 0) {
            if (rc == AVERROR_EXIT || interrupted_()) return DecodeResult::Aborted;
            DecodeResult end = sourceEnd();
            if (end != DecodeResult::End) return end;
            if (rc != AVERROR_EOF && !ff().avio_feof(format_->pb)) return DecodeResult::Broken;
            // The whole stream is read: hand the decoder its end so it gives up what it still holds.
            ff().avcodec_send_packet(codec_, nullptr);
            draining_ = true;
            continue;
        }
        if (packet_->stream_index != streamIndex_) {
            ff().av_packet_unref(packet_);
            continue;
        }
        rc = ff().avcodec_send_packet(codec_, packet_);
        ff().av_packet_unref(packet_);
        if (rc < 0 && rc != AVERROR(EAGAIN) && ++badPackets_ > kMaxBadPackets) return DecodeResult::Broken;
    }
}

bool MediaDecoder::seek(int64_t ms) {
    if (!format_ || (!codec_ && !codecpack_)) return false;
    int64_t ts = ms * (AV_TIME_BASE / 1000);
    if (codecpack_) {
        // Far enough back that the decoder has rebuilt its history (and AAC has dropped the unit it
        // mutes after a flush) by the asked position, but not before the stream's first packet (whose
        // PCM may begin before the first sample kept).
        AVStream* stream = format_->streams[streamIndex_];
        ts = std::max(ff().av_rescale_q(originPts_, stream->time_base, AVRational{1, AV_TIME_BASE}),
                      (ms - kCodecpackPrerollMs) * (AV_TIME_BASE / 1000) +
                          ff().av_rescale_q(zeroPts_, stream->time_base, AVRational{1, AV_TIME_BASE}));
    }
    if (asf_) {
        // WMA's packets come from the engine's reader: the packet whose media object starts at or
        // before the position.
        nextAsfPacket_ = asf_->packetAt(std::max<int64_t>(0, ms - kCodecpackPrerollMs));
    } else if (ff().avformat_seek_file(format_, -1, INT64_MIN, ts, ts, 0) < 0 &&
               ff().av_seek_frame(format_, -1, ts, AVSEEK_FLAG_BACKWARD) < 0) {
        return false;
    }
    packetHeld_ = false;
    ff().av_packet_unref(packet_);
    failedSinceFrame_ = -1;
    trim_.reset();
    if (codecpack_) {
        if (!codecpack_->flush()) return false;
    } else {
        ff().avcodec_flush_buffers(codec_);
    }
    // Samples the resampler still holds belong to the old place.
    ff().swr_free(&swr_);
    swrRate_ = 0;
    draining_ = false;
    badPackets_ = 0;
    seekTargetMs_ = ms;
    skipFrames_ = 0;
    return true;
}

}  // namespace trill
