// Getter of the APE decoder table.
#include "decoder_api.h"
#include "ape/ApeDecoder.h"

extern "C" CODECPACK_EXPORT int32_t rbGetAPEDecAPI(DecoderApi* api) {
    if (api == nullptr) return ERR_INVALID_ARG;
    codecpack::ape::fillApeDecoderApi(api);
    return DEC_OK;
}
