// Choosing the output from its spec, with the silent clock-paced output as the fallback.
#include "AudioSink.h"

#include "AlsaSink.h"
#include "SilentSink.h"

namespace trill {

std::unique_ptr<AudioSink> AudioSink::open(const std::string& spec) {
    if (spec == "fast") return std::make_unique<SilentSink>(false);
    if (spec == "silent") return std::make_unique<SilentSink>(true);
    std::string device = "default";
    if (spec.rfind("alsa:", 0) == 0 && spec.size() > 5) device = spec.substr(5);
    auto alsa = std::make_unique<AlsaSink>();
    if (alsa->open(device)) return alsa;
    return std::make_unique<SilentSink>(true);
}

}  // namespace trill
