// Getter of the MPEG audio (layers I to III) decoder table.
#include "decoder_api.h"
#include "mpeg/MpaDecoder.h"

extern "C" CODECPACK_EXPORT int32_t rbGetMP3DecAPI(DecoderApi* api) {
    if (api == nullptr) return ERR_INVALID_ARG;
    mpa::mpaFillDecoderApi(api);
    return DEC_OK;
}
