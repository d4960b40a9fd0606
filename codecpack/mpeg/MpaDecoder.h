// The MPEG audio decoder behind rbGetMP3DecAPI: the six operations over an opaque handle, the input
// ring that joins frames across inputs and the frame search.
#pragma once

#include "decoder_api.h"

namespace mpa {

// Stores the MPEG audio decoder's six operations in `api` (not null).
void mpaFillDecoderApi(DecoderApi* api);

}  // namespace mpa
