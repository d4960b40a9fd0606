// Getter of the APE decoder table.
#include "ape/ApeDecoder.h"
#include "decoder_api.h"

extern "C" CODECPACK_EXPORT int32_t rbGetAPEDecAPI(DecoderApi* api) {
    if (api == nullptr) return ERR_INVALID_ARG;
    codecpack::ape::fillApeDecoderApi(api);
    return DEC_OK;
}
