// An ALSA playback device, opened non-blocking so that writes return at once.
#pragma once

#include "AudioSink.h"

typedef struct _snd_pcm snd_pcm_t;

namespace trill {

class AlsaSink : public AudioSink {
public:
    ~AlsaSink() override;
    // False when the device does not open or refuses S16 stereo 44.1 kHz.
    bool open(const std::string& device);

    std::string name() const override { return "alsa:" + device_; }
    long write(const int16_t* pcm, long frames) override;
    long pendingFrames() override;
    std::chrono::microseconds retryAfter() const override { return std::chrono::microseconds(10000); }
    void pause() override;
    void resume() override;
    void flush() override;
    void finish() override;

private:
    snd_pcm_t* pcm_ = nullptr;
    std::string device_;
    bool canPause_ = false;
    bool paused_ = false;
};

}  // namespace trill
