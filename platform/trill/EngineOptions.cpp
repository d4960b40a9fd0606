// Options of the process-wide engine, read from its environment.
#include "EngineOptions.h"

#include <cstdlib>

namespace trill {

EngineOptions EngineOptions::fromEnvironment() {
    EngineOptions options;
    if (const char* output = std::getenv("TRILL_OUTPUT"); output && *output) options.output = output;
    return options;
}

}  // namespace trill
