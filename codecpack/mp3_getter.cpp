// Getter of the MP3 decoder table; until its decoder is built the table is the unusable one.
#include "decoder_api.h"
#include "unbuilt_decoder.h"

extern "C" CODECPACK_EXPORT int32_t rbGetMP3DecAPI(DecoderApi* api) {
    if (api == nullptr) return ERR_INVALID_ARG;
    codecpack::fillUnbuiltDecoderApi(api);
    return DEC_OK;
}
