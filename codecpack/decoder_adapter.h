// The adapter template: turns a codec's C++ decoder class into the six-operation table of
// decoder_api.h. It checks the arguments every codec checks alike, casts the handle, maps results
// and exceptions to return codes, and is the only place a decoder object is created or deleted.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <new>

#include "decoder_api.h"

namespace codecpack {

// What an operation of a decoder class answers. The enumerators are the interface's return codes; a
// codec's own stream errors come from codecError and travel the same way.
enum class Status : int32_t {
    ok = DEC_OK,
    noMemory = ERR_NO_MEMORY,
    setupFailed = ERR_SETUP_FAILED,
    invalidArgument = ERR_INVALID_ARG,
    noFrames = ERR_NO_FRAMES,
    outputTooSmall = ERR_OUTPUT_TOO_SMALL,
    needInput = ERR_NEED_INPUT,
    formatUnknown = ERR_FORMAT_UNKNOWN,
    stream = ERR_STREAM,
    decoderNoMemory = ERR_DECODER_NO_MEMORY,
    frameTruncated = ERR_FRAME_TRUNCATED,
};

// Stream error n of codec `codec` (1 MPEG audio, 2 AAC): 0x82000000 | codec << 16 | n.
constexpr Status codecError(uint32_t codec, uint32_t n) {
    return static_cast<Status>(DEC_CODEC_ERROR(codec, n));
}

// A status as a code that int32_t-coded stages already hold (DEC_OK, ERR_..., a codec's own code).
constexpr Status statusOf(int32_t code) { return static_cast<Status>(code); }

// The return code a status crosses the interface as.
constexpr int32_t toReturnCode(Status s) { return static_cast<int32_t>(s); }

// What a decoder class offers the template. Its object starts default-constructed; `open` (optional)
// then allocates what every handle needs. The template has already refused null handles and
// buffers: setInput sees data that is not null and a length of at least 0, decode an output whose
// data is not null, getParam a value that is not null. setParam sees the client's value as it came,
// since codecs accept a null value for different identifiers. `format` of decode may be null.
template <class D>
concept AdaptableDecoder = std::default_initializable<D> &&
    requires(D& d, const DecBuffer& in, DecBuffer& out, AudioFormat* format, int32_t id, const void* value,
             void* result) {
    { d.setInput(in) } -> std::same_as<Status>;
    { d.decode(out, format) } -> std::same_as<Status>;
    { d.setParam(id, value) } -> std::same_as<Status>;
    { d.getParam(id, result) } -> std::same_as<Status>;
};

// PARAM_AUDIO_FORMAT as most decoders take it: the client's rate and channel count kept as given.
// A null value is refused.
inline Status takeAudioFormat(const void* value, int32_t& sampleRate, int32_t& channels) {
    if (value == nullptr) return Status::invalidArgument;
    const auto* f = static_cast<const AudioFormat*>(value);
    sampleRate = f->sample_rate;
    channels = f->channels;
    return Status::ok;
}

// PARAM_AUDIO_FORMAT answered: the format of the PCM the decoder delivers.
inline Status reportAudioFormat(void* value, int32_t sampleRate, int32_t channels, int32_t bitsPerSample) {
    *static_cast<AudioFormat*>(value) = AudioFormat{sampleRate, channels, bitsPerSample};
    return Status::ok;
}

// PARAM_AUDIO_FORMAT of decoders whose head data carries the format: the container's values fill in
// only what the head data left unusable (no channel count of 1 or 2, a rate outside 8 to 48 kHz).
template <typename Channels, typename Rate>
void mendAudioFormat(Channels& channels, Rate& sampleRate, Channels offeredChannels, Rate offeredRate) {
    if (channels == 0 || channels > 2) channels = offeredChannels;
    if (sampleRate < 8000 || sampleRate > 48000) sampleRate = offeredRate;
}

// The operations of AdaptableDecoder, declared in a decoder class's public part:
//     class ApeDecoder {
//     public:
//         CODECPACK_DECODER_OPERATIONS;
//     ...
#define CODECPACK_DECODER_OPERATIONS                                 \
    ::codecpack::Status setInput(const DecBuffer& in);               \
    ::codecpack::Status decode(DecBuffer& out, AudioFormat* format); \
    ::codecpack::Status setParam(int32_t id, const void* value);     \
    ::codecpack::Status getParam(int32_t id, void* value)

// The six operations of decoder class D. No exception leaves them: running out of memory answers
// ERR_NO_MEMORY, any other exception ERR_STREAM (the decoder could not go on with what it was given).
template <AdaptableDecoder D>
class DecoderAdapter {
public:
    static int32_t create(DecoderHandle* handle) {
        if (handle == nullptr) return ERR_INVALID_ARG;
        *handle = nullptr;
        return guarded([handle] {
            std::unique_ptr<D> d(new (std::nothrow) D());
            if (d == nullptr) return Status::noMemory;
            if constexpr (requires {
                              { d->open() } -> std::same_as<Status>;
                          }) {
                if (const Status opened = d->open(); opened != Status::ok) return opened;
            }
            *handle = d.release();
            return Status::ok;
        });
    }

    static int32_t setInput(DecoderHandle handle, const DecBuffer* in) {
        D* d = of(handle);
        if (d == nullptr || in == nullptr || in->data == nullptr || in->length < 0) return ERR_INVALID_ARG;
        return guarded([&] { return d->setInput(*in); });
    }

    // Only a successful answer writes PCM. Every other answer leaves a length of 0, so that no client
    // takes the capacity it offered for PCM, except the two the interface gives a length of their
    // own: -9 (a codec that delivers part of what it holds says how much) and -6 (a refused call
    // leaves the record as it came).
    static int32_t decode(DecoderHandle handle, DecBuffer* out, AudioFormat* format) {
        D* d = of(handle);
        if (d == nullptr || out == nullptr || out->data == nullptr) return ERR_INVALID_ARG;
        const int32_t code = guarded([&] { return d->decode(*out, format); });
        if (code != DEC_OK && code != ERR_OUTPUT_TOO_SMALL && code != ERR_INVALID_ARG) out->length = 0;
        return code;
    }

    static int32_t setParam(DecoderHandle handle, int32_t id, const void* value) {
        D* d = of(handle);
        if (d == nullptr) return ERR_INVALID_ARG;
        return guarded([&] { return d->setParam(id, value); });
    }

    static int32_t getParam(DecoderHandle handle, int32_t id, void* value) {
        D* d = of(handle);
        if (d == nullptr || value == nullptr) return ERR_INVALID_ARG;
        return guarded([&] { return d->getParam(id, value); });
    }

    static int32_t destroy(DecoderHandle handle) {
        D* d = of(handle);
        if (d == nullptr) return ERR_INVALID_ARG;
        delete d;
        return DEC_OK;
    }

    static constexpr DecoderApi kTable{create, setInput, decode, setParam, getParam, destroy};

private:
    static D* of(DecoderHandle handle) { return static_cast<D*>(handle); }

    template <class F>
    static int32_t guarded(F&& operation) noexcept {
        try {
            return toReturnCode(operation());
        } catch (const std::bad_alloc&) {
            return ERR_NO_MEMORY;
        } catch (...) {
            return ERR_STREAM;
        }
    }
};

// The body of every getter: ERR_INVALID_ARG for a null table, else D's operations and DEC_OK.
template <AdaptableDecoder D>
int32_t fillDecoderApi(DecoderApi* api) {
    if (api == nullptr) return ERR_INVALID_ARG;
    *api = DecoderAdapter<D>::kTable;
    return DEC_OK;
}

}  // namespace codecpack
