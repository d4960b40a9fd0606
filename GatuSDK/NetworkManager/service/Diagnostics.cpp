// The gateway library's one output for its diagnostic lines.
#include "service/Diagnostics.h"

#include <cstdio>
#include <string>

#include "GatuConfig.h"

void writeDiagnostic(std::string_view text) {
    if (void (*sink)(const char*) = GatuConfig::GetInstance()->diagnosticSink) {
        sink(std::string(text).c_str());
        return;
    }
    // One write per text: stdio locks the stream for the call, so texts of pool threads never interleave.
    std::fwrite(text.data(), 1, text.size(), stderr);
}
