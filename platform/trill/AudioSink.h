// Where played PCM goes: always interleaved S16, stereo, 44.1 kHz. Writes never block, so the play thread
// can wait on its own conditions (pause, seek, stop) between them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace trill {

inline constexpr int kOutputRate = 44100;
inline constexpr int kOutputChannels = 2;

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // "alsa:NAME", "silent" or "fast".
    virtual std::string name() const = 0;
    // Takes as many frames as fit now: 0..frames, or -1 when the device broke.
    virtual long write(const int16_t* pcm, long frames) = 0;
    // Frames taken but not yet heard.
    virtual long pendingFrames() = 0;
    // How long to wait before trying again when a write took less than offered.
    virtual std::chrono::microseconds retryAfter() const = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Forgets the frames not yet heard (a seek).
    virtual void flush() = 0;
    // No more frames come for now: play out what is queued even if it is too little to start a device.
    virtual void finish() {}

    // Opens the output named ("auto", "alsa:NAME", "silent", "fast"). Never null: when no device
    // opens, the clock-paced silent output stands in.
    static std::unique_ptr<AudioSink> open(const std::string& output);
};

}  // namespace trill
