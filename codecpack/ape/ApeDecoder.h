// The APE decoder behind the common decoder interface: the client hands over the decoder context it
// built from the file's headers, then the frames one by one, and pulls up to 1024 blocks of 16-bit PCM
// per decode call, each frame checked against its CRC when it is complete.
#pragma once

#include "decoder_api.h"

namespace codecpack::ape {

// Size of the decoder context record the client passes as head data.
inline constexpr int kApeContextSize = 27652;

// Stores the six APE operations in `api` (not null).
void fillApeDecoderApi(DecoderApi* api);

}  // namespace codecpack::ape
