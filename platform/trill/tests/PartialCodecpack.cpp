// A decoder library that has only some of codecpack's getters, for the engine's fallback: the FLAC
// getter refuses to fill the table and every other getter is missing.
#include "decoder_api.h"

extern "C" CODECPACK_EXPORT int32_t rbGetFLACDecAPI(DecoderApi* api) {
    (void)api;
    return ERR_INVALID_ARG;
}
