// Options of the process-wide engine, read from its environment.
#include "EngineOptions.h"

#include <cstdio>
#include <cstdlib>

namespace trill {

EngineOptions EngineOptions::fromEnvironment() {
    EngineOptions options;
    if (const char* output = std::getenv("TRILL_OUTPUT"); output && *output) options.output = output;
    return options;
}

void EngineOptions::say(const std::string& line) const {
    if (log) return log(line);
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace trill
