// The gateway library's one output for its few diagnostic lines: standard output, each text written whole
// and flushed at once. No key, session, sign input or signature is ever handed to it.
#pragma once

#include <string_view>

void writeDiagnostic(std::string_view text);
