// The gateway library's one output for its few diagnostic lines: the host's sink (GatuConfig), else
// standard error, each text handed on whole. Standard output is the host's own. No key, session, sign
// input or signature is ever handed to it.
#pragma once

#include <string>

void writeDiagnostic(const std::string& text);
void writeDiagnostic(const char* text);
