// ALAC adapter: the ALAC library decodes one packet per input; whole packets go straight into the
// client's output, and a packet too large for it is staged and handed out over several calls.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "AlacLibrary.h"
#include "decoder_api.h"

namespace {

using codecpack::AlacLibrary;

// Zero-filled by create.
struct AlacHandle {
    AlacLibrary library;
    AlacHeadData head;  // the client's record, with `cookie` pointing at our own copy
    uint8_t* cookie;
    // Sizes come from the stream's own configuration, with the bytes of its real sample width.
    uint32_t packet_bytes;  // one full packet of PCM
    uint32_t frame_bytes;   // one sample frame of PCM
    uint8_t* packet;        // staging for a packet larger than the client's capacity
    uint32_t kept_pos;      // the staged rest not yet handed out
    uint32_t kept_count;
    codecpack::BitBuffer bits;
};

AlacHandle* fromHandle(DecoderHandle h) { return static_cast<AlacHandle*>(h); }

int32_t alac_create(DecoderHandle* out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    auto* h = static_cast<AlacHandle*>(std::calloc(1, sizeof(AlacHandle)));
    if (h == nullptr) return ERR_NO_MEMORY;
    *out = h;
    return DEC_OK;
}

int32_t alac_set_input(DecoderHandle handle, const DecBuffer* in) {
    AlacHandle* h = fromHandle(handle);
    if (h == nullptr || in == nullptr || in->data == nullptr || in->length < 0) return ERR_INVALID_ARG;
    codecpack::BitBufferInit(&h->bits, in->data, static_cast<uint32_t>(in->length));
    return DEC_OK;
}

bool inputUsedUp(const AlacHandle* h) { return h->bits.byteSize == 0 || h->bits.cur >= h->bits.end; }

// Copies up to the capacity of the staged rest; -9 with the capacity filled while more remains.
int32_t deliverKept(AlacHandle* h, DecBuffer* out) {
    const uint32_t capacity = static_cast<uint32_t>(std::max(out->length, 0));
    const uint32_t n = std::min(capacity, h->kept_count);
    std::memcpy(out->data, h->packet + h->kept_pos, n);
    h->kept_pos += n;
    h->kept_count -= n;
    out->length = static_cast<int32_t>(n);
    return h->kept_count > 0 ? ERR_OUTPUT_TOO_SMALL : DEC_OK;
}

// Decodes packets until one yields samples or the input is used up. 0 with `frames` set, or the
// library's error.
int32_t decodePacket(AlacHandle* h, uint8_t* dst, uint32_t* frames) {
    *frames = 0;
    while (!inputUsedUp(h)) {
        const int32_t rc =
            h->library.Decode(&h->bits, dst, h->library.FrameLength(), h->library.NumChannels(), frames);
        if (rc != AlacLibrary::kNoErr) {
            h->bits.byteSize = 0;
            return rc;
        }
        if (*frames > 0) break;
    }
    return AlacLibrary::kNoErr;
}

int32_t alac_decode(DecoderHandle handle, DecBuffer* out, AudioFormat*) {
    AlacHandle* h = fromHandle(handle);
    if (h == nullptr || out == nullptr || out->data == nullptr) return ERR_INVALID_ARG;
    // The rest of a packet that did not fit comes out before any further packet.
    if (h->kept_count > 0) return deliverKept(h, out);
    if (inputUsedUp(h)) {
        out->length = 0;
        return ERR_NEED_INPUT;
    }
    // Without head data no packet can be decoded: keep the input until it comes.
    if (!h->library.initialised()) return ERR_INVALID_ARG;

    uint32_t frames = 0;
    if (out->length >= 0 && static_cast<uint32_t>(out->length) >= h->packet_bytes) {
        const int32_t rc = decodePacket(h, out->data, &frames);
        out->length = static_cast<int32_t>(frames * h->frame_bytes);
        if (rc == AlacLibrary::kMemFullError) return ERR_DECODER_NO_MEMORY;
        if (rc != AlacLibrary::kNoErr || frames == 0) return ERR_NEED_INPUT;
        return DEC_OK;
    }
    const int32_t rc = decodePacket(h, h->packet, &frames);
    if (rc != AlacLibrary::kNoErr || frames == 0) {
        out->length = 0;
        return ERR_NEED_INPUT;
    }
    h->kept_pos = 0;
    h->kept_count = frames * h->frame_bytes;
    return deliverKept(h, out);
}

int32_t setHeadData(AlacHandle* h, const AlacHeadData* head) {
    if (head->cookie == nullptr) return ERR_INVALID_ARG;
    auto* cookie = static_cast<uint8_t*>(std::malloc(std::max<uint32_t>(head->cookie_size, 1)));
    if (cookie == nullptr) return ERR_NO_MEMORY;
    std::memcpy(cookie, head->cookie, head->cookie_size);
    if (h->library.Init(cookie, head->cookie_size) != AlacLibrary::kNoErr) {
        std::free(cookie);
        return ERR_INVALID_ARG;
    }
    const uint32_t frame_bytes = h->library.NumChannels() * h->library.BytesPerSample();
    const uint32_t packet_bytes = h->library.FrameLength() * frame_bytes;
    auto* packet = static_cast<uint8_t*>(std::malloc(packet_bytes));
    if (packet == nullptr) {
        std::free(cookie);
        h->library.Release();
        return ERR_NO_MEMORY;
    }
    std::free(h->cookie);
    std::free(h->packet);
    h->head = *head;
    h->head.cookie = cookie;
    h->cookie = cookie;
    h->frame_bytes = frame_bytes;
    h->packet_bytes = packet_bytes;
    h->packet = packet;
    h->kept_pos = h->kept_count = 0;
    codecpack::BitBufferInit(&h->bits, nullptr, 0);
    return DEC_OK;
}

int32_t alac_set_param(DecoderHandle handle, int32_t id, const void* value) {
    AlacHandle* h = fromHandle(handle);
    if (h == nullptr || value == nullptr) return ERR_INVALID_ARG;
    switch (id) {
        case PARAM_AUDIO_FORMAT: {
            // The container's description fills in only what the head data left unusable.
            const auto* desc = static_cast<const AlacHeadData*>(value);
            if (h->head.channels_per_frame == 0 || h->head.channels_per_frame > 2)
                h->head.channels_per_frame = desc->channels_per_frame;
            if (h->head.sample_rate < 8000 || h->head.sample_rate > 48000)
                h->head.sample_rate = desc->sample_rate;
            return DEC_OK;
        }
        case PARAM_FLUSH:
            h->kept_pos = h->kept_count = 0;
            codecpack::BitBufferInit(&h->bits, nullptr, 0);
            return DEC_OK;
        case PARAM_HEAD_DATA:
            return setHeadData(h, static_cast<const AlacHeadData*>(value));
        default:
            return ERR_INVALID_ARG;
    }
}

int32_t alac_get_param(DecoderHandle handle, int32_t id, void* value) {
    AlacHandle* h = fromHandle(handle);
    if (h == nullptr || value == nullptr || id != PARAM_AUDIO_FORMAT) return ERR_INVALID_ARG;
    auto* f = static_cast<AudioFormat*>(value);
    // The rate is the client's double: one no int32 can hold reads as unknown, never as garbage.
    const double rate = h->head.sample_rate;
    f->sample_rate = rate >= 0 && rate <= 2147483647.0 ? static_cast<int32_t>(rate) : 0;
    f->channels = static_cast<int32_t>(h->head.channels_per_frame);
    // The width the PCM is delivered in, which is the stream's own.
    f->bits_per_sample = h->library.initialised() ? static_cast<int32_t>(h->library.BytesPerSample() * 8)
                                                  : static_cast<int32_t>(h->head.bits_per_channel);
    return DEC_OK;
}

int32_t alac_destroy(DecoderHandle handle) {
    AlacHandle* h = fromHandle(handle);
    if (h == nullptr) return ERR_INVALID_ARG;
    h->library.Release();
    std::free(h->cookie);
    std::free(h->packet);
    std::free(h);
    return DEC_OK;
}

}  // namespace

extern "C" CODECPACK_EXPORT int32_t rbGetALACDecAPI(DecoderApi* api) {
    if (api == nullptr) return ERR_INVALID_ARG;
    *api = DecoderApi{alac_create, alac_set_input, alac_decode, alac_set_param, alac_get_param, alac_destroy};
    return DEC_OK;
}
