// Driving one codecpack decoder over the packets libavformat reads.
#include "CodecpackStream.h"

#include <cstring>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
}

namespace trill {

namespace {
// Room for the largest block any codec hands out at once (8 channels of AAC with SBR); -9 grows it.
constexpr size_t kInitialOutput = 64 * 1024;
// A decoder asking for more than this for one block is not decoding audio.
constexpr size_t kMaxOutput = 16 * 1024 * 1024;
// decode calls for one packet: far more than any codec's blocks per packet, so a decoder that never
// asks for input again cannot hold the play thread.
constexpr int kMaxCallsPerPacket = 100000;

uint32_t le32(const uint8_t* p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

// The APE decoder context record: its size and the offsets of the stream description.
constexpr size_t kApeContextSize = 27652;
}  // namespace

const char* CodecpackStream::getterFor(int codecId) {
    switch (static_cast<AVCodecID>(codecId)) {
        case AV_CODEC_ID_MP1:
        case AV_CODEC_ID_MP2:
        case AV_CODEC_ID_MP3:
            return "rbGetMP3DecAPI";
        case AV_CODEC_ID_AAC:
            return "rbGetAACDecAPI";
        case AV_CODEC_ID_APE:
            return "rbGetAPEDecAPI";
        case AV_CODEC_ID_FLAC:
            return "rbGetFLACDecAPI";
        case AV_CODEC_ID_ALAC:
            return "rbGetALACDecAPI";
        case AV_CODEC_ID_AMR_NB:
            return "rbGetAMRDecAPI";
        case AV_CODEC_ID_DTS:
            return "rbGetDTSDecAPI";
        case AV_CODEC_ID_WMAV1:
        case AV_CODEC_ID_WMAV2:
        case AV_CODEC_ID_WMAPRO:
        case AV_CODEC_ID_WMALOSSLESS:
            return "rbGetWMADecAPI";
        default:
            return nullptr;
    }
}

CodecpackStream::CodecpackStream(const DecoderApi& api, const char* getter) : api_(api), getter_(getter) {
    const std::string name = getter;
    if (name == "rbGetAACDecAPI")
        codec_ = Codec::Aac;
    else if (name == "rbGetAPEDecAPI")
        codec_ = Codec::Ape;
    else if (name == "rbGetFLACDecAPI")
        codec_ = Codec::Flac;
    else if (name == "rbGetALACDecAPI")
        codec_ = Codec::Alac;
    else if (name == "rbGetAMRDecAPI")
        codec_ = Codec::Amr;
    else if (name == "rbGetDTSDecAPI")
        codec_ = Codec::Dts;
    else if (name == "rbGetWMADecAPI")
        codec_ = Codec::Wma;
    else
        codec_ = Codec::Mp3;
}

CodecpackStream::~CodecpackStream() {
    if (handle_) api_.destroy(handle_);
}

std::unique_ptr<CodecpackStream> CodecpackStream::open(const DecoderApi& api, const char* getter,
                                                       const AVStream& stream, const uint8_t* first,
                                                       int firstSize, std::string& why) {
    std::unique_ptr<CodecpackStream> s(new CodecpackStream(api, getter));
    const AVCodecParameters& par = *stream.codecpar;
    s->rate_ = par.sample_rate;
    s->channels_ = par.ch_layout.nb_channels;
    s->bits_ = par.bits_per_raw_sample > 0 ? par.bits_per_raw_sample : par.bits_per_coded_sample;
    if (par.extradata && par.extradata_size > 0)
        s->extradata_.assign(par.extradata, par.extradata + par.extradata_size);
    if (s->codec_ == Codec::Ape) {
        // The context record: what the file header says, as the container read it.
        // The first packet's block count is the frame size (every frame but the last has it).
        if (s->extradata_.size() < 6 || par.bits_per_coded_sample == 8 || stream.nb_frames <= 0 ||
            stream.duration <= 0 || !first || firstSize < 8 || le32(first) == 0) {
            why = "APE stream without the description the decoder needs";
            return nullptr;
        }
        const uint32_t version = s->extradata_[0] | (s->extradata_[1] << 8);
        const uint32_t level = s->extradata_[2] | (s->extradata_[3] << 8);
        const auto frames = static_cast<uint32_t>(stream.nb_frames);
        const auto blocks = static_cast<uint64_t>(stream.duration);
        const uint32_t blocksPerFrame = frames > 1 ? le32(first) : static_cast<uint32_t>(blocks);
        if (blocks <= uint64_t{blocksPerFrame} * (frames - 1) || blocks > uint64_t{blocksPerFrame} * frames) {
            why = "APE stream whose length does not match its frames";
            return nullptr;
        }
        s->head_.assign(kApeContextSize, 0);
        put32(s->head_, 8, static_cast<uint32_t>(blocks));
        put16(s->head_, 16, version);
        put16(s->head_, 64, level);
        put32(s->head_, 68, blocksPerFrame);
        put32(s->head_, 72, static_cast<uint32_t>(blocks - uint64_t{blocksPerFrame} * (frames - 1)));
        put32(s->head_, 76, frames);
        put16(s->head_, 80, static_cast<uint32_t>(par.bits_per_coded_sample));
        put16(s->head_, 82, static_cast<uint32_t>(s->channels_));
        put32(s->head_, 84, static_cast<uint32_t>(s->rate_));
    }
    if (s->codec_ == Codec::Flac && s->bits_ != 16 && s->bits_ != 24) {
        why = "FLAC stream of a width the decoder does not write";
        return nullptr;
    }
    if (s->codec_ == Codec::Alac && s->bits_ != 16 && s->bits_ != 20 && s->bits_ != 24 && s->bits_ != 32) {
        why = "ALAC stream of a width the decoder does not write";
        return nullptr;
    }
    if (!s->create() || !s->configure(why)) {
        if (why.empty()) why = "the decoder refused the stream";
        return nullptr;
    }
    return s;
}

std::unique_ptr<CodecpackStream> CodecpackStream::openWma(const DecoderApi& api, const WmaHeadData& head,
                                                          std::string& why) {
    std::unique_ptr<CodecpackStream> s(new CodecpackStream(api, "rbGetWMADecAPI"));
    s->wmaHead_ = head;
    s->rate_ = static_cast<int>(head.sample_rate);
    s->channels_ = head.channels;
    if (!s->create() || !s->configure(why)) {
        if (why.empty()) why = "the decoder refused the stream";
        return nullptr;
    }
    return s;
}

bool CodecpackStream::create() {
    if (handle_) {
        api_.destroy(handle_);
        handle_ = nullptr;
    }
    return api_.create(&handle_) == DEC_OK && handle_;
}

bool CodecpackStream::configure(std::string& why) {
    int32_t rc = DEC_OK;
    switch (codec_) {
        case Codec::Mp3:
        case Codec::Dts:
            break;
        case Codec::Wma:
            rc = api_.set_param(handle_, PARAM_HEAD_DATA, &wmaHead_);
            break;
        case Codec::Aac:
            if (!extradata_.empty()) {
                AacHeadData head{extradata_.data(), static_cast<uint32_t>(extradata_.size())};
                rc = api_.set_param(handle_, PARAM_HEAD_DATA, &head);
            } else {
                // No AudioSpecificConfig: the packets carry ADTS headers.
                int32_t adts = 1;
                rc = api_.set_param(handle_, PARAM_AAC_STREAM_FORMAT, &adts);
            }
            break;
        case Codec::Ape:
            rc = api_.set_param(handle_, PARAM_HEAD_DATA, head_.data());
            break;
        case Codec::Flac: {
            FlacHeadData head{};
            head.sample_rate = rate_;
            head.channels = channels_;
            head.bits_per_sample = bits_;
            rc = api_.set_param(handle_, PARAM_HEAD_DATA, &head);
            // The library reads a stream from its signature: the signature and the stream
            // information block (the container's extra data) come first.
            if (rc == DEC_OK && extradata_.size() >= 34) {
                flacPrefix_ = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
                flacPrefix_.insert(flacPrefix_.end(), extradata_.begin(), extradata_.begin() + 34);
                DecBuffer in{};
                in.data = flacPrefix_.data();
                in.length = static_cast<int32_t>(flacPrefix_.size());
                api_.set_input(handle_, &in);
                drain([](const CodecpackPcm&) {});
            }
            break;
        }
        case Codec::Alac: {
            if (extradata_.empty()) {
                why = "ALAC stream without its magic cookie";
                return false;
            }
            AlacHeadData head{};
            head.cookie = extradata_.data();
            head.cookie_size = static_cast<uint32_t>(extradata_.size());
            head.sample_rate = rate_;
            head.format_id = 0x616C6163;  // 'alac'
            head.frames_per_packet = 4096;
            head.channels_per_frame = static_cast<uint32_t>(channels_);
            head.bits_per_channel = static_cast<uint32_t>(bits_);
            rc = api_.set_param(handle_, PARAM_HEAD_DATA, &head);
            break;
        }
        case Codec::Amr: {
            AmrHeadData head{};
            head.samples_per_frame = 160;
            rc = api_.set_param(handle_, PARAM_HEAD_DATA, &head);
            AudioFormat format{8000, 1, 16};
            if (rc == DEC_OK) rc = api_.set_param(handle_, PARAM_AUDIO_FORMAT, &format);
            break;
        }
    }
    if (rc != DEC_OK) {
        why = "head data refused (" + std::to_string(rc) + ")";
        return false;
    }
    out_.resize(kInitialOutput);
    return true;
}

bool CodecpackStream::formatOf(const AudioFormat& reported, CodecpackPcm& pcm) {
    AudioFormat format = reported;
    if (format.sample_rate <= 0 || format.channels <= 0) {
        // ALAC, AMR-NB and FLAC leave decode's format alone: their get_param knows it.
        format = AudioFormat{};
        if (api_.get_param(handle_, PARAM_AUDIO_FORMAT, &format) != DEC_OK) return false;
    }
    if (format.sample_rate <= 0 || format.channels <= 0 || format.channels > 8) return false;
    pcm.rate = format.sample_rate;
    pcm.channels = format.channels;
    pcm.bytesPerSample = 2;
    // FLAC writes the stream's own width; ALAC 20 and 24 bits in three bytes, 32 in four. Every
    // other codec writes 16-bit samples whatever it reports.
    if (codec_ == Codec::Flac || codec_ == Codec::Alac) {
        const int bits = format.bits_per_sample > 0 ? format.bits_per_sample : bits_;
        pcm.bytesPerSample = bits > 24 ? 4 : bits > 16 ? 3 : 2;
    }
    return true;
}

CodecpackStream::Fed CodecpackStream::drain(const Deliver& deliver) {
    Fed fed;
    for (int call = 0; call < kMaxCallsPerPacket; ++call) {
        DecBuffer out{};
        out.data = out_.data();
        out.length = static_cast<int32_t>(out_.size());
        AudioFormat format{};
        const int32_t rc = api_.decode(handle_, &out, &format);
        if (rc == ERR_NEED_INPUT) break;
        const bool partial = rc == ERR_OUTPUT_TOO_SMALL && out.length > 0;  // ALAC hands out what fits
        if ((rc == DEC_OK || partial) && out.length > 0 && out.length <= static_cast<int32_t>(out_.size())) {
            CodecpackPcm pcm;
            pcm.data = out_.data();
            if (!formatOf(format, pcm)) {
                ++fed.errors;
                continue;
            }
            pcm.frames = out.length / (pcm.channels * pcm.bytesPerSample);
            if (pcm.frames > 0) {
                deliver(pcm);
                ++fed.blocks;
            }
            continue;
        }
        if (rc == DEC_OK) continue;  // a unit that yields no PCM (AAC's first after a flush)
        if (rc == ERR_OUTPUT_TOO_SMALL) {
            if (out_.size() >= kMaxOutput) {
                ++fed.errors;
                break;
            }
            out_.resize(out_.size() * 2);
            continue;
        }
        // A stream error: the decoder skipped the frame (or dropped the input) and goes on.
        ++fed.errors;
        if (rc == ERR_NO_FRAMES || rc == ERR_INVALID_ARG || rc == ERR_FRAME_TRUNCATED || rc == ERR_STREAM)
            break;
    }
    return fed;
}

CodecpackStream::Fed CodecpackStream::feed(const uint8_t* data, int size, int64_t timeMs,
                                           const Deliver& deliver) {
    DecBuffer in{};
    in.data = const_cast<uint8_t*>(data);
    in.length = size;
    if (codec_ == Codec::Ape) {
        // libavformat's APE packets lead with the frame's block count and the byte of its first word
        // at which the frame starts.
        if (size < 8) return Fed{0, 1};
        const uint32_t skip = le32(data + 4);
        if (skip > 3) return Fed{0, 1};
        in.data += 8;
        in.length -= 8;
        in.time_ms = timeMs;
        in.first_byte_index = 3 - static_cast<int32_t>(skip);
    }
    if (in.length <= 0) return Fed{};
    if (api_.set_input(handle_, &in) != DEC_OK) return Fed{0, 1};
    return drain(deliver);
}

bool CodecpackStream::flush() {
    // AMR-NB and DTS take the flush without acting on it, and FLAC's keeps the library's own buffered
    // input (a frame of the old place would come first): a new decoder forgets all of it.
    if (codec_ == Codec::Amr || codec_ == Codec::Dts || codec_ == Codec::Flac) {
        std::string why;
        return create() && configure(why);
    }
    int32_t flag = 1;
    return api_.set_param(handle_, PARAM_FLUSH, &flag) == DEC_OK;
}

}  // namespace trill
