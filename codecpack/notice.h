// The library's notices to its client: handed to the sink the client set (rbSetDecNoticeSink), else
// dropped. Nothing of the library writes to standard output or error.
#pragma once

#include <string>

#include "decoder_api.h"

namespace codecpack {

// Hands the line (no line end) to the client's sink, on the calling thread; dropped without a sink.
void notice(const std::string& text);
// What rbSetDecNoticeSink does.
void setNoticeSink(DecNoticeSink sink);

}  // namespace codecpack
