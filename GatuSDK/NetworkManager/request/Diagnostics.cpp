// The gateway library's one output for its diagnostic lines.
#include "request/Diagnostics.h"

#include <cstdio>
#include <cstring>

#include "GatuConfig.h"

namespace {

// The text is handed on as it is: a sink takes a NUL-terminated text, which both forms already are.
void writeDiagnosticText(const char* text, size_t size) {
    if (void (*sink)(const char*) = GatuConfig::GetInstance()->diagnosticSink) {
        sink(text);
        return;
    }
    // One write per text: stdio locks the stream for the call, so texts of pool threads never interleave.
    std::fwrite(text, 1, size, stderr);
}

}  // namespace

void writeDiagnostic(const std::string& text) { writeDiagnosticText(text.c_str(), text.size()); }

void writeDiagnostic(const char* text) { writeDiagnosticText(text, std::strlen(text)); }
