// Options of the process-wide engine, read from its environment.
#include "EngineOptions.h"

#include <cstdlib>

namespace trill {

EngineOptions EngineOptions::fromEnvironment() {
    EngineOptions options;
    if (const char* output = std::getenv("TRILL_OUTPUT"); output && *output) options.output = output;
    if (const char* ca = std::getenv("TRILL_CA_FILE"); ca && *ca) options.caFile = ca;
    return options;
}

void EngineOptions::say(const std::string& line) const {
    if (log) log(line);
}

}  // namespace trill
