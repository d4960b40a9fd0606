// The six operations of the APE decoder and the state behind its handle.
#include "ApeDecoder.h"

#include <cstring>
#include <new>

#include "ApeCrc.h"
#include "ApeFrameDecoder.h"
#include "ApeWordReader.h"

namespace codecpack::ape {
namespace {

constexpr int kBlocksPerCall = 1024;
// Far above any encoder's frame length (the largest known is 73728 * 64 blocks); a larger value can
// only come from a damaged header.
constexpr uint32_t kMaxBlocksPerFrame = 1u << 26;

// The stream description the client fills into the decoder context.
struct StreamDescription {
    uint32_t totalBlocks = 0;
    uint32_t version = 0;
    uint32_t compressionLevel = 0;
    uint32_t blocksPerFrame = 0;
    uint32_t finalFrameBlocks = 0;
    uint32_t totalFrames = 0;
    uint32_t bitsPerSample = 0;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
};

uint32_t readLe16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t readLe32(const uint8_t* p) { return readLe16(p) | readLe16(p + 2) << 16; }

StreamDescription parseContext(const uint8_t* context) {
    StreamDescription d;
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
bool usable(const StreamDescription& d) {
    return d.blocksPerFrame > 0 && d.blocksPerFrame <= kMaxBlocksPerFrame && d.totalFrames > 0 &&
           d.finalFrameBlocks > 0 && d.finalFrameBlocks <= d.blocksPerFrame &&
           (d.bitsPerSample == 8 || d.bitsPerSample == 16 || d.bitsPerSample == 24);
}

struct ApeAdapterState {
    uint32_t crc = 0;  // running CRC of the frame's output; 0 means no check
    StreamDescription stream;
    bool haveHead = false;
    int byteIndex = 3;
    int32_t samples[2][kBlocksPerCall] = {};
    const uint8_t* inputData = nullptr;
    int32_t inputOffset = 0;
    int32_t inputLeft = 0;
    uint32_t frameIndex = 0;  // unsigned: a far-off time must not overflow it
    int32_t outputStart = 0;
    int32_t blocksThisCall = 0;
    int32_t blocksLeft = 0;
    int32_t firstInput = 1;
    uint32_t storedCrc = 0;
    ApeFrameDecoder frame;
};

ApeAdapterState* stateOf(DecoderHandle handle) { return static_cast<ApeAdapterState*>(handle); }

int32_t apeCreate(DecoderHandle* handle) {
    if (handle == nullptr) return ERR_INVALID_ARG;
    *handle = nullptr;
    ApeAdapterState* state = new (std::nothrow) ApeAdapterState();
    if (state == nullptr) return ERR_NO_MEMORY;
    *handle = state;
    return DEC_OK;
}

int32_t apeSetInput(DecoderHandle handle, const DecBuffer* in) {
    ApeAdapterState* s = stateOf(handle);
    if (s == nullptr || in == nullptr || in->data == nullptr || in->length < 0) return ERR_INVALID_ARG;
    if (s->firstInput != 0) {
        if (in->first_byte_index < 0 || in->first_byte_index > 3) return ERR_INVALID_ARG;
        s->byteIndex = in->first_byte_index;
        s->frameIndex = 0;
        if (s->haveHead) {
            const StreamDescription& d = s->stream;
            const uint32_t t = static_cast<uint32_t>(static_cast<uint64_t>(d.sampleRate) *
                                                     static_cast<uint64_t>(in->time_ms) / 1000u);
            if (d.totalBlocks - t > d.finalFrameBlocks) {
                s->frameIndex = static_cast<uint32_t>((static_cast<uint64_t>(t) + d.blocksPerFrame / 2) /
                                                      d.blocksPerFrame);
            } else {
                s->frameIndex = d.totalFrames - 1;
            }
        }
        s->firstInput = 0;
    }
    s->inputData = in->data;
    s->inputOffset = 0;
    s->inputLeft = in->length;
    return DEC_OK;
}

// Moves the input on by what a reader consumed; a frame's end may pass positions beyond the input.
void advanceInput(ApeAdapterState* s, const ApeWordReader& reader) {
    const size_t used = reader.wordBytesUsed();
    if (used >= static_cast<size_t>(s->inputLeft)) {
        s->inputOffset += s->inputLeft;
        s->inputLeft = 0;
    } else {
        s->inputOffset += static_cast<int32_t>(used);
        s->inputLeft -= static_cast<int32_t>(used);
    }
    s->byteIndex = reader.byteIndex();
}

// Writes `blocks` blocks as interleaved 16-bit PCM and runs the frame CRC over the stream's own bytes.
void pack(ApeAdapterState* s, uint8_t* out, int blocks) {
    const int channels = static_cast<int>(s->stream.channels);
    const uint32_t bits = s->stream.bitsPerSample;
    const size_t count = static_cast<size_t>(blocks) * static_cast<size_t>(channels);
    uint8_t* o = out;
    uint32_t crc = s->crc;
    if (bits == 16) {
        // The output bytes are the stream's bytes: one CRC pass over them afterwards.
        for (int i = 0; i < blocks; ++i) {
            for (int ch = 0; ch < channels; ++ch) {
                const uint32_t u = static_cast<uint32_t>(s->samples[ch][i]);
                o[0] = static_cast<uint8_t>(u);
                o[1] = static_cast<uint8_t>(u >> 8);
                o += 2;
            }
        }
        if (crc != 0) crc = ApeCrc::update(crc, out, 2 * count);
    } else if (bits == 24) {
        // The output keeps the top 16 bits; the CRC covers all 24.
        for (int i = 0; i < blocks; ++i) {
            for (int ch = 0; ch < channels; ++ch) {
                const uint32_t u = static_cast<uint32_t>(s->samples[ch][i]);
                const uint8_t bytes[3] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                                          static_cast<uint8_t>(u >> 16)};
                o[0] = bytes[1];
                o[1] = bytes[2];
                o += 2;
                if (crc != 0) crc = ApeCrc::update(crc, bytes, 3);
            }
        }
    } else {
        // 8-bit streams store unsigned bytes; the output widens the signed value to 16 bits, so the
        // reported length holds real samples.
        for (int i = 0; i < blocks; ++i) {
            for (int ch = 0; ch < channels; ++ch) {
                const uint32_t u = static_cast<uint32_t>(s->samples[ch][i]);
                o[0] = 0;
                o[1] = static_cast<uint8_t>(u);
                o += 2;
                if (crc != 0) crc = ApeCrc::update(crc, static_cast<uint8_t>(u + 128u));
            }
        }
    }
    s->crc = crc;
}

// Ends a call that failed: nothing is delivered and the next input repositions by its time.
int32_t failCall(ApeAdapterState* s, DecBuffer* out, int32_t code) {
    out->length = 0;
    s->crc = 0;
    s->firstInput = 1;
    return code;
}

// Abandons the current input and frame after a read past the input.
int32_t failStream(ApeAdapterState* s, DecBuffer* out) {
    s->inputLeft = 0;
    s->blocksLeft = 0;
    return failCall(s, out, ERR_STREAM);
}

int32_t apeDecode(DecoderHandle handle, DecBuffer* out, AudioFormat* format) {
    ApeAdapterState* s = stateOf(handle);
    if (s == nullptr || out == nullptr || out->data == nullptr) return ERR_INVALID_ARG;
    if (!s->haveHead || s->stream.channels < 1 || s->stream.channels > 2) {
        out->length = 0;
        return ERR_INVALID_ARG;
    }
    // A frame in progress is finished even when its input is used up: its last blocks may come
    // wholly from the range decoder's window. Should they need more bytes, the read fails with -20.
    if (s->inputLeft <= 0 && s->blocksLeft == 0) {
        out->length = 0;
        return ERR_NEED_INPUT;
    }
    const StreamDescription& d = s->stream;
    const size_t left = static_cast<size_t>(s->inputLeft);

    if (s->blocksLeft == 0) {
        const uint32_t blocks = s->frameIndex == d.totalFrames - 1 ? d.finalFrameBlocks : d.blocksPerFrame;
        ApeWordReader reader(s->inputData + s->inputOffset, left, s->byteIndex);
        const ApeFrameHeader header = s->frame.startFrame(reader, blocks);
        if (reader.overrun()) return failStream(s, out);
        advanceInput(s, reader);
        s->storedCrc = header.crc;
        s->crc = ApeCrc::kStart;
        s->frameIndex += 1u;
        s->blocksLeft = static_cast<int32_t>(blocks);
    }

    const int n = s->blocksLeft < kBlocksPerCall ? s->blocksLeft : kBlocksPerCall;
    ApeWordReader reader(s->inputData + s->inputOffset, static_cast<size_t>(s->inputLeft), s->byteIndex);
    const int decoded = s->frame.decodeBlocks(reader, s->samples[0], s->samples[1], n);
    if (reader.overrun()) return failStream(s, out);
    // A residual out of range leaves the input where it was; the frame's CRC then reports the damage.
    if (decoded == 0) advanceInput(s, reader);
    s->blocksLeft -= n;
    s->outputStart = 0;
    s->blocksThisCall = n;

    const int channels = static_cast<int>(d.channels);
    int32_t result = DEC_OK;
    if (out->length < 2 * channels * n) {
        result = ERR_OUTPUT_TOO_SMALL;
    } else {
        pack(s, out->data, n);
        out->length = 2 * channels * n;
    }
    if (s->blocksLeft == 0) {
        // The frame is complete: the client gives the next one with its next input.
        s->inputLeft = 0;
        if (result == DEC_OK && s->crc != 0 && ApeCrc::frameValue(s->crc) != s->storedCrc)
            result = ERR_STREAM;
    }
    if (result != DEC_OK) return failCall(s, out, result);
    if (format != nullptr) {
        format->sample_rate = static_cast<int32_t>(d.sampleRate);
        format->channels = channels;
        format->bits_per_sample = 16;
    }
    return DEC_OK;
}

int32_t apeSetParam(DecoderHandle handle, int32_t id, const void* value) {
    ApeAdapterState* s = stateOf(handle);
    if (s == nullptr || value == nullptr) return ERR_INVALID_ARG;
    switch (id) {
        case PARAM_AUDIO_FORMAT: {
            const AudioFormat* f = static_cast<const AudioFormat*>(value);
            if (s->stream.channels == 0 || s->stream.channels > 2)
                s->stream.channels = static_cast<uint32_t>(f->channels);
            if (s->stream.sampleRate < 8000 || s->stream.sampleRate > 48000) {
                s->stream.sampleRate = static_cast<uint32_t>(f->sample_rate);
            }
            if (s->haveHead && s->stream.channels >= 1 && s->stream.channels <= 2) {
                try {
                    s->frame.configure(s->stream.version, s->stream.compressionLevel,
                                       static_cast<int>(s->stream.channels));
                } catch (const std::bad_alloc&) {
                    s->haveHead = false;
                    return ERR_NO_MEMORY;
                }
            }
            return DEC_OK;
        }
        case PARAM_FLUSH: {
            if (*static_cast<const int32_t*>(value) == 0) return DEC_OK;
            std::memset(s->samples, 0, sizeof(s->samples));
            s->inputOffset = 0;
            s->inputLeft = 0;
            s->frameIndex = 0;
            s->outputStart = 0;
            s->blocksThisCall = 0;
            s->blocksLeft = 0;
            s->byteIndex = 3;
            s->crc = 0;
            s->firstInput = 1;
            return DEC_OK;
        }
        case PARAM_HEAD_DATA: {
            const StreamDescription d = parseContext(static_cast<const uint8_t*>(value));
            if (!usable(d)) return ERR_INVALID_ARG;
            s->stream = d;
            s->haveHead = true;
            s->blocksLeft = 0;
            if (d.channels >= 1 && d.channels <= 2) {
                try {
                    s->frame.configure(d.version, d.compressionLevel, static_cast<int>(d.channels));
                } catch (const std::bad_alloc&) {
                    s->haveHead = false;
                    return ERR_NO_MEMORY;
                }
            }
            return DEC_OK;
        }
        default:
            return ERR_INVALID_ARG;
    }
}

int32_t apeGetParam(DecoderHandle handle, int32_t id, void* value) {
    ApeAdapterState* s = stateOf(handle);
    if (s == nullptr || value == nullptr || id != PARAM_AUDIO_FORMAT) return ERR_INVALID_ARG;
    AudioFormat* f = static_cast<AudioFormat*>(value);
    f->sample_rate = static_cast<int32_t>(s->stream.sampleRate);
    f->channels = static_cast<int32_t>(s->stream.channels);
    f->bits_per_sample = 16;
    return DEC_OK;
}

int32_t apeDestroy(DecoderHandle handle) {
    ApeAdapterState* s = stateOf(handle);
    if (s == nullptr) return ERR_INVALID_ARG;
    delete s;
    return DEC_OK;
}

}  // namespace

void fillApeDecoderApi(DecoderApi* api) {
    api->create = apeCreate;
    api->set_input = apeSetInput;
    api->decode = apeDecode;
    api->set_param = apeSetParam;
    api->get_param = apeGetParam;
    api->destroy = apeDestroy;
}

}  // namespace codecpack::ape
