// FFmpeg behind one small pull interface: open, decode the next block, seek.
#include "MediaDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "AudioSink.h"

namespace trill {

namespace {
constexpr int kIoBufferSize = 32768;
// Corrupt packets are skipped; only this many in a row with no good frame between means a broken stream.
constexpr int kMaxBadPackets = 100;
}  // namespace

MediaDecoder::MediaDecoder(ByteSource& source, bool growing, std::function<bool()> interrupted)
    : source_(source), growing_(growing), interrupted_(std::move(interrupted)) {}

MediaDecoder::~MediaDecoder() {
    swr_free(&swr_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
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
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) return OpenResult::Unsupported;
    io_ = avio_alloc_context(buffer, kIoBufferSize, 0, this, &MediaDecoder::readPacket, nullptr,
                             &MediaDecoder::seekPacket);
    if (!io_) {
        av_free(buffer);
        return OpenResult::Unsupported;
    }
    io_->seekable = growing_ ? 0 : AVIO_SEEKABLE_NORMAL;
    format_ = avformat_alloc_context();
    if (!format_) return OpenResult::Unsupported;
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    format_->interrupt_callback.callback = &MediaDecoder::interruptCallback;
    format_->interrupt_callback.opaque = this;
    // No name goes in: the name of a cache file says nothing about what it holds.
    if (avformat_open_input(&format_, nullptr, nullptr, nullptr) < 0) return failed();
    // Audio needs only a few frames to show its timestamps; the default waits for many, which over a
    // slow network delays the first sound.
    format_->max_ts_probe = 4;
    if (avformat_find_stream_info(format_, nullptr) < 0) return failed();
    const AVCodec* decoder = nullptr;
    streamIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (streamIndex_ < 0 || !decoder) return interrupted_() ? OpenResult::Aborted : OpenResult::Unsupported;
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        if (static_cast<int>(i) != streamIndex_) format_->streams[i]->discard = AVDISCARD_ALL;
    }
    AVStream* stream = format_->streams[streamIndex_];
    codec_ = avcodec_alloc_context3(decoder);
    if (!codec_ || avcodec_parameters_to_context(codec_, stream->codecpar) < 0)
        return OpenResult::Unsupported;
    codec_->pkt_timebase = stream->time_base;
    if (avcodec_open2(codec_, decoder, nullptr) < 0) return OpenResult::Unsupported;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) return OpenResult::Unsupported;
    return OpenResult::Ok;
}

int64_t MediaDecoder::durationMs() const {
    if (!format_) return 0;
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) return format_->duration / 1000;
    if (streamIndex_ >= 0) {
        AVStream* stream = format_->streams[streamIndex_];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            return av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
    }
    return 0;
}

bool MediaDecoder::configureResampler(const AVFrame* frame) {
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
        int channels =
            frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : codec_->ch_layout.nb_channels;
        if (channels <= 0) return false;
        av_channel_layout_default(&in, channels);
    } else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0) {
        return false;
    }
    const uint64_t mask = in.order == AV_CHANNEL_ORDER_NATIVE ? in.u.mask : 0;
    // Read before the layout is released below, which clears it.
    const int channels = in.nb_channels;
    if (swr_ && swrRate_ == frame->sample_rate && swrFormat_ == frame->format && swrChannels_ == channels &&
        swrLayoutMask_ == mask) {
        av_channel_layout_uninit(&in);
        return true;
    }
    swr_free(&swr_);
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    int rc = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, kOutputRate, &in,
                                 static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (rc < 0 || swr_init(swr_) < 0) {
        swr_free(&swr_);
        return false;
    }
    swrRate_ = frame->sample_rate;
    swrFormat_ = frame->format;
    swrChannels_ = channels;
    swrLayoutMask_ = mask;
    return true;
}

bool MediaDecoder::convert(const AVFrame* frame, std::vector<int16_t>& out) {
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0) return true;
    if (!configureResampler(frame)) return false;
    if (seekTargetMs_ >= 0) {
        int64_t pts = frame->best_effort_timestamp;
        AVStream* stream = format_->streams[streamIndex_];
        if (pts != AV_NOPTS_VALUE) {
            if (stream->start_time != AV_NOPTS_VALUE) pts -= stream->start_time;
            int64_t startMs = av_rescale_q(pts, stream->time_base, AVRational{1, 1000});
            skipFrames_ = startMs < seekTargetMs_ ? (seekTargetMs_ - startMs) * kOutputRate / 1000 : 0;
        }
        seekTargetMs_ = -1;
    }
    int capacity = swr_get_out_samples(swr_, frame->nb_samples);
    if (capacity <= 0) return true;
    size_t base = out.size();
    out.resize(base + static_cast<size_t>(capacity) * kOutputChannels);
    uint8_t* target = reinterpret_cast<uint8_t*>(out.data() + base);
    int got = swr_convert(swr_, &target, capacity, const_cast<const uint8_t**>(frame->extended_data),
                          frame->nb_samples);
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

void MediaDecoder::flushResampler(std::vector<int16_t>& out) {
    if (!swr_) return;
    int capacity = swr_get_out_samples(swr_, 0);
    if (capacity <= 0) return;
    size_t base = out.size();
    out.resize(base + static_cast<size_t>(capacity) * kOutputChannels);
    uint8_t* target = reinterpret_cast<uint8_t*>(out.data() + base);
    int got = swr_convert(swr_, &target, capacity, nullptr, 0);
    out.resize(base + static_cast<size_t>(got > 0 ? got : 0) * kOutputChannels);
}

MediaDecoder::DecodeResult MediaDecoder::sourceEnd() {
    if (interrupted_()) return DecodeResult::Aborted;
    int id = 0, status = 0;
    if (source_.failure(id, status) || readFailed_) return DecodeResult::SourceFailed;
    return DecodeResult::End;
}

MediaDecoder::DecodeResult MediaDecoder::decode(std::vector<int16_t>& out) {
    if (!codec_) return DecodeResult::Broken;
    for (;;) {
        int rc = avcodec_receive_frame(codec_, frame_);
        if (rc == 0) {
            badPackets_ = 0;
            bool converted = convert(frame_, out);
            av_frame_unref(frame_);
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

        rc = av_read_frame(format_, packet_);
        if (rc < 0) {
            if (rc == AVERROR_EXIT || interrupted_()) return DecodeResult::Aborted;
            DecodeResult end = sourceEnd();
            if (end != DecodeResult::End) return end;
            if (rc != AVERROR_EOF && !avio_feof(format_->pb)) return DecodeResult::Broken;
            // The whole stream is read: hand the decoder its end so it gives up what it still holds.
            avcodec_send_packet(codec_, nullptr);
            draining_ = true;
            continue;
        }
        if (packet_->stream_index != streamIndex_) {
            av_packet_unref(packet_);
            continue;
        }
        rc = avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
        if (rc < 0 && rc != AVERROR(EAGAIN) && ++badPackets_ > kMaxBadPackets) return DecodeResult::Broken;
    }
}

bool MediaDecoder::seek(int64_t ms) {
    if (!format_ || !codec_) return false;
    int64_t ts = ms * (AV_TIME_BASE / 1000);
    if (avformat_seek_file(format_, -1, INT64_MIN, ts, ts, 0) < 0 &&
        av_seek_frame(format_, -1, ts, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(codec_);
    // Samples the resampler still holds belong to the old place.
    swr_free(&swr_);
    swrRate_ = 0;
    draining_ = false;
    badPackets_ = 0;
    seekTargetMs_ = ms;
    skipFrames_ = 0;
    return true;
}

}  // namespace trill
