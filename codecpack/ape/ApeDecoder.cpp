// The APE decoder's operations: input and frame bookkeeping, PCM packing and the frame CRC.
#include "ApeDecoder.h"

#include <algorithm>
#include <cstring>

#include "ApeCrc.h"
#include "pcm_pack.h"

namespace codecpack::ape {
namespace {

// The largest frame an encoder writes (73728 * 64 blocks): a frame's PCM is held whole until its
// CRC holds (18.9 MB of stereo at this length), so a damaged header must not ask for more.
constexpr uint32_t kMaxBlocksPerFrame = 73728u * 64u;

uint32_t readLe16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t readLe32(const uint8_t* p) { return readLe16(p) | readLe16(p + 2) << 16; }

ApeStreamDescription parseContext(const uint8_t* context) {
    ApeStreamDescription d;
    d.totalBlocks = readLe32(context + 8);
    d.version = readLe16(context + 16);
    d.compressionLevel = readLe16(context + 64);
    d.blocksPerFrame = readLe32(context + 68);
    d.finalFrameBlocks = readLe32(context + 72);
    d.totalFrames = readLe32(context + 76);
    d.bitsPerSample = readLe16(context + 80);
    d.channels = readLe16(context + 82);
    d.sampleRate = readLe32(context + 84);
    return d;
}

// A description the decoder can work with: frame counts that cannot divide by zero or run away, and
// a sample width it knows. The channel count may still be mended by PARAM_AUDIO_FORMAT.
bool usable(const ApeStreamDescription& d) {
    return d.blocksPerFrame > 0 && d.blocksPerFrame <= kMaxBlocksPerFrame && d.totalFrames > 0 &&
           d.finalFrameBlocks > 0 && d.finalFrameBlocks <= d.blocksPerFrame &&
           (d.bitsPerSample == 8 || d.bitsPerSample == 16 || d.bitsPerSample == 24);
}

}  // namespace

Status ApeDecoder::open() {
    kernels_ = &apeKernels(apeVectorLevel());
    return Status::ok;
}

Status ApeDecoder::setInput(const DecBuffer& in) {
    if (firstInput_) {
        if (in.first_byte_index < 0 || in.first_byte_index > 3) return Status::invalidArgument;
        // The client repositions: what is left of the previous frame goes.
        held_.clear();
        byteIndex_ = in.first_byte_index;
        frameIndex_ = 0;
        if (haveHead_) {
            const ApeStreamDescription& d = stream_;
            const uint32_t t = static_cast<uint32_t>(static_cast<uint64_t>(d.sampleRate) *
                                                     static_cast<uint64_t>(in.time_ms) / 1000u);
            if (d.totalBlocks - t > d.finalFrameBlocks) {
                frameIndex_ = static_cast<uint32_t>((static_cast<uint64_t>(t) + d.blocksPerFrame / 2) /
                                                    d.blocksPerFrame);
            } else {
                frameIndex_ = d.totalFrames - 1;
            }
        }
        firstInput_ = false;
    }
    inputData_ = in.data;
    inputOffset_ = 0;
    inputLeft_ = in.length;
    return Status::ok;
}

// Moves the input on by what a reader consumed; a frame's end may pass positions beyond the input.
void ApeDecoder::advanceInput(const ApeWordReader& reader) {
    const size_t used = reader.wordBytesUsed();
    if (used >= static_cast<size_t>(inputLeft_)) {
        inputOffset_ += inputLeft_;
        inputLeft_ = 0;
    } else {
        inputOffset_ += static_cast<int32_t>(used);
        inputLeft_ -= static_cast<int32_t>(used);
    }
    byteIndex_ = reader.byteIndex();
}

// Writes `blocks` blocks as interleaved 16-bit PCM and runs the frame CRC over the stream's own bytes.
void ApeDecoder::pack(uint8_t* out, int blocks) {
    const int channels = static_cast<int>(stream_.channels);
    const uint32_t bits = stream_.bitsPerSample;
    const size_t count = static_cast<size_t>(blocks) * static_cast<size_t>(channels);
    uint8_t* o = out;
    uint32_t crc = crc_;
    if (bits == 16) {
        // The output bytes are the stream's bytes: one CRC pass over them afterwards.
        const int32_t* planes[2] = {samples_[0], samples_[1]};
        interleavePlanes(out, planes, channels, 0, blocks, 2);
        if (crc != 0) crc = ApeCrc::update(crc, out, 2 * count);
    } else if (bits == 24) {
        // The output keeps the top 16 bits; the CRC covers all 24.
        for (int i = 0; i < blocks; ++i) {
            for (int ch = 0; ch < channels; ++ch) {
                const uint32_t u = static_cast<uint32_t>(samples_[ch][i]);
                const uint8_t bytes[3] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                                          static_cast<uint8_t>(u >> 16)};
                storePcm16(o, static_cast<int32_t>(u >> 8));
                o += 2;
                if (crc != 0) crc = ApeCrc::update(crc, bytes, 3);
            }
        }
    } else {
        // 8-bit streams store unsigned bytes; the output widens the signed value to 16 bits, so the
        // reported length holds real samples.
        for (int i = 0; i < blocks; ++i) {
            for (int ch = 0; ch < channels; ++ch) {
                const uint32_t u = static_cast<uint32_t>(samples_[ch][i]);
                storePcm16(o, static_cast<int32_t>(u << 8));
                o += 2;
                if (crc != 0) crc = ApeCrc::update(crc, static_cast<uint8_t>(u + 128u));
            }
        }
    }
    crc_ = crc;
}

// Ends a call that failed: nothing is delivered and the next input repositions by its time.
Status ApeDecoder::failCall(DecBuffer& out, Status status) {
    out.length = 0;
    crc_ = 0;
    firstInput_ = true;
    return status;
}

// Abandons the current input and frame after a read past the input or a failed CRC: none of the
// frame's PCM is ever delivered.
Status ApeDecoder::failStream() {
    inputLeft_ = 0;
    held_.clear();
    return Status::stream;
}

bool ApeDecoder::makeRoom(size_t bytes) {
    if (held_.size() + bytes <= heldRoom_) return true;
    const size_t room = std::max({held_.size() + bytes, 2 * heldRoom_, size_t{1} << 16});
    if (!held_.reserveMore(room - held_.size())) return false;
    heldRoom_ = room;
    return true;
}

Status ApeDecoder::decodeFrame() {
    const ApeStreamDescription& d = stream_;
    const uint32_t blocks = frameIndex_ == d.totalFrames - 1 ? d.finalFrameBlocks : d.blocksPerFrame;
    held_.clear();
    {
        ApeWordReader reader(inputData_ + inputOffset_, static_cast<size_t>(inputLeft_), byteIndex_);
        const ApeFrameHeader header = frame_.startFrame(reader, blocks);
        if (reader.overrun()) return failStream();
        advanceInput(reader);
        storedCrc_ = header.crc;
    }
    crc_ = ApeCrc::kStart;
    frameIndex_ += 1u;
    const size_t blockBytes = 2 * static_cast<size_t>(d.channels);
    // The frame is decoded whole before any of it goes out: its CRC covers all of it. Its last blocks
    // may come wholly from the range decoder's window once the input is used up; should they need
    // more bytes, the read fails.
    for (uint32_t left = blocks; left > 0;) {
        const int n = left < static_cast<uint32_t>(kBlocksPerCall) ? static_cast<int>(left) : kBlocksPerCall;
        ApeWordReader reader(inputData_ + inputOffset_, static_cast<size_t>(inputLeft_), byteIndex_);
        const int decoded = frame_.decodeBlocks(reader, samples_[0], samples_[1], n);
        if (reader.overrun()) return failStream();
        // A residual out of range leaves the input where it was; the frame's CRC then reports the damage.
        if (decoded == 0) advanceInput(reader);
        if (!makeRoom(blockBytes * static_cast<size_t>(n))) {
            held_.clear();
            inputLeft_ = 0;
            return Status::noMemory;
        }
        pack(held_.tail(), n);
        held_.added(blockBytes * static_cast<size_t>(n));
        left -= static_cast<uint32_t>(n);
    }
    // The frame is complete: the client gives the next one with its next input.
    inputLeft_ = 0;
    if (crc_ != 0 && ApeCrc::frameValue(crc_) != storedCrc_) return failStream();
    return Status::ok;
}

Status ApeDecoder::decode(DecBuffer& out, AudioFormat* format) {
    if (!haveHead_ || stream_.channels < 1 || stream_.channels > 2) {
        out.length = 0;
        return Status::invalidArgument;
    }
    if (held_.empty()) {
        if (inputLeft_ <= 0) {
            out.length = 0;
            return Status::needInput;
        }
        if (const Status decoded = decodeFrame(); decoded != Status::ok) return failCall(out, decoded);
    }
    // Up to kBlocksPerCall blocks a call. Too little room delivers nothing and keeps them: the next
    // call with room enough gets the frame intact, and a new first input (the client repositioning by
    // time) starts over.
    const size_t blockBytes = 2 * static_cast<size_t>(stream_.channels);
    const size_t chunk = std::min(held_.size(), blockBytes * kBlocksPerCall);
    if (out.length < 0 || static_cast<size_t>(out.length) < chunk) {
        out.length = 0;
        firstInput_ = true;
        return Status::outputTooSmall;
    }
    DecBuffer room = out;
    room.length = static_cast<int32_t>(chunk);
    held_.takeUnits(room, blockBytes);
    out.length = room.length;
    if (format != nullptr) {
        format->sample_rate = static_cast<int32_t>(stream_.sampleRate);
        format->channels = static_cast<int32_t>(stream_.channels);
        format->bits_per_sample = 16;
    }
    return Status::ok;
}

bool ApeDecoder::configureFrames() {
    if (!haveHead_ || stream_.channels < 1 || stream_.channels > 2) return true;
    if (frame_.configure(stream_.version, stream_.compressionLevel, static_cast<int>(stream_.channels),
                         *kernels_))
        return true;
    haveHead_ = false;
    return false;
}

Status ApeDecoder::setParam(int32_t id, const void* value) {
    if (value == nullptr) return Status::invalidArgument;
    switch (id) {
        case PARAM_AUDIO_FORMAT: {
            const AudioFormat* f = static_cast<const AudioFormat*>(value);
            mendAudioFormat(stream_.channels, stream_.sampleRate, static_cast<uint32_t>(f->channels),
                            static_cast<uint32_t>(f->sample_rate));
            return configureFrames() ? Status::ok : Status::noMemory;
        }
        case PARAM_FLUSH: {
            if (*static_cast<const int32_t*>(value) == 0) return Status::ok;
            std::memset(samples_, 0, sizeof(samples_));
            held_.clear();
            inputOffset_ = 0;
            inputLeft_ = 0;
            frameIndex_ = 0;
            byteIndex_ = 3;
            crc_ = 0;
            firstInput_ = true;
            return Status::ok;
        }
        case PARAM_HEAD_DATA: {
            const ApeStreamDescription d = parseContext(static_cast<const uint8_t*>(value));
            if (!usable(d)) return Status::invalidArgument;
            stream_ = d;
            haveHead_ = true;
            held_.clear();
            return configureFrames() ? Status::ok : Status::noMemory;
        }
        default:
            return Status::invalidArgument;
    }
}

Status ApeDecoder::getParam(int32_t id, void* value) {
    if (id != PARAM_AUDIO_FORMAT) return Status::invalidArgument;
    return reportAudioFormat(value, static_cast<int32_t>(stream_.sampleRate),
                             static_cast<int32_t>(stream_.channels), 16);
}

}  // namespace codecpack::ape

extern "C" CODECPACK_EXPORT int32_t rbGetAPEDecAPI(DecoderApi* api) {
    return codecpack::fillDecoderApi<codecpack::ape::ApeDecoder>(api);
}
