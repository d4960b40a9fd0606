// How one engine instance is set up: its output and, for tests, a tap on the PCM it plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace trill {

struct EngineOptions {
    // "auto" (ALSA "default"), "alsa:NAME", "silent" (clock-paced, no device) or "fast" (no device, unpaced).
    std::string output = "auto";
    // An extra CA bundle trusted for HTTPS besides the system's (empty: the system's only).
    std::string caFile;
    // Sees every block of interleaved S16 stereo 44.1 kHz PCM as it goes to the output, on the play thread.
    std::function<void(const int16_t* pcm, size_t frames)> pcmTap;
    // The decoder library (empty: libcodecpack.so in the program's folder). Formats it lacks, or all of
    // them when it does not load, are decoded by libavcodec.
    std::string codecpackLibrary;
    // Where the engine's log lines go (unset: the observer's OnLog, else nowhere); called on the
    // engine's threads.
    std::function<void(const std::string&)> log;

    void say(const std::string& line) const;

    // The process-wide engine's options: TRILL_OUTPUT chooses the output, TRILL_CA_FILE the extra CA
    // bundle.
    static EngineOptions fromEnvironment();
};

}  // namespace trill
