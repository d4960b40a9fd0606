// The operation table of a codec whose decoder is not part of this build: create makes no handle and
// every other operation refuses, so a client sees a decoder that cannot be used, never a crash.
#pragma once

#include "decoder_api.h"

namespace codecpack {

// Stores the unusable codec's six operations in `api` (not null).
void fillUnbuiltDecoderApi(DecoderApi* api);

}  // namespace codecpack
