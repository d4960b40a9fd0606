// AMR narrow-band adapter: one octet-aligned storage-format frame (table-of-contents byte plus
// speech bits) per decode, decoded by opencore-amrnb into 160 samples of 8-kHz 16-bit PCM.
#include <opencore-amrnb/interf_dec.h>

#include <cstdlib>
#include <cstring>

#include "decoder_api.h"

namespace {

// Every AMR-NB frame is 20 ms at 8 kHz.
constexpr int32_t kSamplesPerFrame = 160;
constexpr int32_t kFrameBytes = kSamplesPerFrame * 2;

// Storage-format size of each frame type, table-of-contents byte included. Types 9 to 14 are the
// SID frames of other speech codecs and reserved values, which this decoder cannot take (0).
constexpr int32_t kFrameSize[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};

// Zero-filled by create: no format, no head data, no input.
struct AmrHandle {
    int32_t sample_rate;
    int32_t channels;
    int32_t samples_per_frame;
    const uint8_t* input;
    int32_t input_left;
    void* decoder;
};

AmrHandle* fromHandle(DecoderHandle h) { return static_cast<AmrHandle*>(h); }

int32_t amr_create(DecoderHandle* out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    auto* h = static_cast<AmrHandle*>(std::calloc(1, sizeof(AmrHandle)));
    if (h == nullptr) return ERR_NO_MEMORY;
    h->decoder = Decoder_Interface_init();
    if (h->decoder == nullptr) {
        std::free(h);
        return ERR_NO_MEMORY;
    }
    *out = h;
    return DEC_OK;
}

int32_t amr_set_input(DecoderHandle handle, const DecBuffer* in) {
    AmrHandle* h = fromHandle(handle);
    if (h == nullptr || in == nullptr || in->data == nullptr || in->length < 0) return ERR_INVALID_ARG;
    h->input = in->data;
    h->input_left = in->length;
    return DEC_OK;
}

// Decodes the frame at the read position and moves past it, so an input carrying several frames
// yields them one per call. A frame the decoder cannot take, or one cut short by the end of the
// input, would make the library read bytes that are not there: it is refused and the rest of the
// input dropped, with an error rather than silence reported as PCM.
int32_t amr_decode(DecoderHandle handle, DecBuffer* out, AudioFormat*) {
    AmrHandle* h = fromHandle(handle);
    if (h == nullptr || out == nullptr || out->data == nullptr) return ERR_INVALID_ARG;
    if (h->input_left <= 0) {
        out->length = 0;
        return ERR_NEED_INPUT;
    }
    if (h->samples_per_frame == 0) {
        // Without head data the frame length is unknown: keep the input for when it arrives.
        return ERR_INVALID_ARG;
    }
    if (out->length < kFrameBytes) {
        out->length = 0;
        return ERR_OUTPUT_TOO_SMALL;
    }
    const int32_t type = (h->input[0] >> 3) & 0x0F;
    const int32_t size = kFrameSize[type];
    if (size == 0 || size > h->input_left) {
        h->input_left = 0;
        out->length = 0;
        return ERR_STREAM;
    }
    Decoder_Interface_Decode(h->decoder, h->input, reinterpret_cast<short*>(out->data), 0);
    h->input += size;
    h->input_left -= size;
    out->length = kFrameBytes;
    return DEC_OK;
}

int32_t amr_set_param(DecoderHandle handle, int32_t id, const void* value) {
    AmrHandle* h = fromHandle(handle);
    if (h == nullptr) return ERR_INVALID_ARG;
    switch (id) {
        case PARAM_AUDIO_FORMAT: {
            if (value == nullptr) return ERR_INVALID_ARG;
            const auto* f = static_cast<const AudioFormat*>(value);
            h->sample_rate = f->sample_rate;
            h->channels = f->channels;
            return DEC_OK;
        }
        case PARAM_FLUSH:
            return DEC_OK;
        case PARAM_HEAD_DATA: {
            if (value == nullptr) return ERR_INVALID_ARG;
            // Only 160 samples per frame exist: any other count would report PCM the library never wrote.
            const int32_t spf = static_cast<const AmrHeadData*>(value)->samples_per_frame;
            if (spf != kSamplesPerFrame) return ERR_INVALID_ARG;
            h->samples_per_frame = spf;
            return DEC_OK;
        }
        default:
            return ERR_INVALID_ARG;
    }
}

int32_t amr_get_param(DecoderHandle handle, int32_t id, void* value) {
    AmrHandle* h = fromHandle(handle);
    if (h == nullptr || value == nullptr || id != PARAM_AUDIO_FORMAT) return ERR_INVALID_ARG;
    auto* f = static_cast<AudioFormat*>(value);
    f->sample_rate = h->sample_rate;
    f->channels = h->channels;
    f->bits_per_sample = 16;
    return DEC_OK;
}

int32_t amr_destroy(DecoderHandle handle) {
    AmrHandle* h = fromHandle(handle);
    if (h == nullptr) return ERR_INVALID_ARG;
    Decoder_Interface_exit(h->decoder);
    std::free(h);
    return DEC_OK;
}

}  // namespace

extern "C" CODECPACK_EXPORT int32_t rbGetAMRDecAPI(DecoderApi* api) {
    if (api == nullptr) return ERR_INVALID_ARG;
    *api = DecoderApi{amr_create, amr_set_input, amr_decode, amr_set_param, amr_get_param, amr_destroy};
    return DEC_OK;
}
