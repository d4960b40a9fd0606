// ALAC packet decoding on FFmpeg's decoder, with the initialisation and error codes of the ALAC
// library interface the adapter is written against.
#include "AlacLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>

#include "pcm_pack.h"

namespace codecpack::adapters {
namespace {

constexpr uint32_t kConfigSize = 24;  // the ALAC specific configuration
constexpr uint32_t kAtomHeader = 12;  // size, type and a version/flags or format word
constexpr uint32_t kMaxChannels = 8;
// Far above any real packet (4096 is the usual length), low enough that sizes never overflow.
constexpr uint32_t kMaxFrameLength = 1u << 20;

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int32_t fromAvError(int err) {
    return err == AVERROR(ENOMEM) ? AlacLibrary::kMemFullError : AlacLibrary::kParamError;
}

}  // namespace

void BitBufferInit(BitBuffer* bits, uint8_t* buffer, uint32_t byteSize) {
    bits->cur = buffer;
    bits->end = buffer + byteSize;
    bits->bitIndex = 0;
    bits->byteSize = byteSize;
}

int32_t AlacLibrary::Init(const void* cookie, uint32_t cookieSize) {
    if (cookie == nullptr) return kParamError;
    const auto* p = static_cast<const uint8_t*>(cookie);
    uint32_t left = cookieSize;
    if (left >= kAtomHeader && std::memcmp(p + 4, "frma", 4) == 0) {
        p += kAtomHeader;
        left -= kAtomHeader;
    }
    if (left >= kAtomHeader && std::memcmp(p + 4, "alac", 4) == 0) {
        p += kAtomHeader;
        left -= kAtomHeader;
    }
    if (left < kConfigSize) return kParamError;
    const uint32_t frameLength = be32(p);
    const uint32_t bitDepth = p[5];
    const uint32_t channels = p[9];
    if (p[4] != 0 || frameLength == 0 || frameLength > kMaxFrameLength || channels == 0 ||
        channels > kMaxChannels || (bitDepth != 16 && bitDepth != 20 && bitDepth != 24 && bitDepth != 32))
        return kParamError;

    Release();
    const AVCodec* alac = avcodec_find_decoder(AV_CODEC_ID_ALAC);
    if (alac == nullptr) return kParamError;
    codec_ = avcodec_alloc_context3(alac);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (codec_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
        Release();
        return kMemFullError;
    }
    // FFmpeg takes the configuration inside a full 'alac' atom.
    codec_->extradata =
        static_cast<uint8_t*>(av_mallocz(kAtomHeader + kConfigSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (codec_->extradata == nullptr) {
        Release();
        return kMemFullError;
    }
    const uint8_t atom[kAtomHeader] = {0, 0, 0, kAtomHeader + kConfigSize, 'a', 'l', 'a', 'c', 0, 0, 0, 0};
    std::memcpy(codec_->extradata, atom, kAtomHeader);
    std::memcpy(codec_->extradata + kAtomHeader, p, kConfigSize);
    codec_->extradata_size = kAtomHeader + kConfigSize;
    const int opened = avcodec_open2(codec_, alac, nullptr);
    if (opened < 0) {
        Release();
        return fromAvError(opened);
    }
    frameLength_ = frameLength;
    numChannels_ = channels;
    bitDepth_ = bitDepth;
    return kNoErr;
}

int32_t AlacLibrary::Decode(BitBuffer* bits, uint8_t* out, uint32_t numFrames, uint32_t numChannels,
                            uint32_t* outNumFrames) {
    *outNumFrames = 0;
    if (codec_ == nullptr || bits->cur == nullptr) return kParamError;
    // One packet per buffer: FFmpeg copies the bytes into padded memory of its own.
    packet_->data = bits->cur;
    packet_->size = static_cast<int>(bits->end - bits->cur);
    const int sent = avcodec_send_packet(codec_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    bits->cur = bits->end;
    bits->bitIndex = 0;
    if (sent < 0) return fromAvError(sent);
    const int received = avcodec_receive_frame(codec_, frame_);
    if (received == AVERROR(EAGAIN)) return kNoErr;
    if (received < 0) return fromAvError(received);

    int32_t result = kNoErr;
    const auto frames = static_cast<uint32_t>(frame_->nb_samples);
    const auto channels = static_cast<uint32_t>(frame_->ch_layout.nb_channels);
    if (channels != numChannels || frames > numFrames) {
        result = kParamError;
    } else if (frame_->format == AV_SAMPLE_FMT_S16P) {
        interleavePlanes(out, reinterpret_cast<const int16_t* const*>(frame_->extended_data),
                         static_cast<int32_t>(channels), 0, static_cast<int32_t>(frames), 2);
        *outNumFrames = frames;
    } else if (frame_->format == AV_SAMPLE_FMT_S32P) {
        // FFmpeg left-justifies wider samples in 32 bits; the library delivers them in 24 bits
        // (20-bit samples shifted up by 4) or in 32 bits.
        const int32_t bytes = static_cast<int32_t>(BytesPerSample());
        if (bytes == 3) {
            // The top three bytes of each little-endian 32-bit sample.
            uint8_t* dst = out;
            for (uint32_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < channels; ++c, dst += 3)
                    std::memcpy(dst, frame_->extended_data[c] + 4 * i + 1, 3);
        } else {
            interleavePlanes(out, reinterpret_cast<const int32_t* const*>(frame_->extended_data),
                             static_cast<int32_t>(channels), 0, static_cast<int32_t>(frames), bytes);
        }
        *outNumFrames = frames;
    } else {
        result = kParamError;
    }
    av_frame_unref(frame_);
    return result;
}

void AlacLibrary::Release() {
    avcodec_free_context(&codec_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    frameLength_ = numChannels_ = bitDepth_ = 0;
}

}  // namespace codecpack::adapters
