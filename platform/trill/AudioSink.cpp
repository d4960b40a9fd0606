// Choosing the output by its name, with the silent clock-paced output as the fallback.
#include "AudioSink.h"

#include "AlsaSink.h"
#include "SilentSink.h"

namespace trill {

std::unique_ptr<AudioSink> AudioSink::open(const std::string& output) {
    if (output == "fast") return std::make_unique<SilentSink>(false);
    if (output == "silent") return std::make_unique<SilentSink>(true);
    std::string device = "default";
    if (output.rfind("alsa:", 0) == 0 && output.size() > 5) device = output.substr(5);
    auto alsa = std::make_unique<AlsaSink>();
    if (alsa->open(device)) return alsa;
    return std::make_unique<SilentSink>(true);
}

}  // namespace trill
