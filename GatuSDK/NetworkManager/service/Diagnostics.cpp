// The gateway library's one output for its diagnostic lines.
#include "service/Diagnostics.h"

#include <cstdio>

void writeDiagnostic(std::string_view text) {
    // One write per text: stdio locks the stream for the call, so texts of pool threads never interleave.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
