// ALSA output. Devices that cannot pause in hardware drop their queue instead, losing at most the
// tenth of a second that was queued.
#include "AlsaSink.h"

#include <alsa/asoundlib.h>

namespace trill {

namespace {
constexpr unsigned kLatencyUs = 100000;
}

AlsaSink::~AlsaSink() {
    if (pcm_) {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
    }
}

bool AlsaSink::open(const std::string& device) {
    device_ = device;
    if (snd_pcm_open(&pcm_, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        pcm_ = nullptr;
        return false;
    }
    if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, kOutputChannels,
                           kOutputRate, 1, kLatencyUs) < 0) {
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        return false;
    }
    snd_pcm_hw_params_t* params = nullptr;
    if (snd_pcm_hw_params_malloc(&params) == 0) {
        if (snd_pcm_hw_params_current(pcm_, params) == 0)
            canPause_ = snd_pcm_hw_params_can_pause(params) == 1;
        snd_pcm_hw_params_free(params);
    }
    return true;
}

long AlsaSink::write(const int16_t* pcm, long frames) {
    if (!pcm_) return -1;
    snd_pcm_sframes_t put = snd_pcm_writei(pcm_, pcm, static_cast<snd_pcm_uframes_t>(frames));
    if (put >= 0) return static_cast<long>(put);
    if (put == -EAGAIN) return 0;
    // An underrun or a suspend is part of normal life; anything that does not recover is a broken device.
    if (snd_pcm_recover(pcm_, static_cast<int>(put), 1) < 0) return -1;
    return 0;
}

long AlsaSink::pendingFrames() {
    if (!pcm_) return 0;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) return 0;
    return static_cast<long>(delay);
}

void AlsaSink::pause() {
    if (!pcm_ || paused_) return;
    paused_ = true;
    if (canPause_ && snd_pcm_pause(pcm_, 1) == 0) return;
    snd_pcm_drop(pcm_);
}

void AlsaSink::resume() {
    if (!pcm_ || !paused_) return;
    paused_ = false;
    if (canPause_ && snd_pcm_state(pcm_) == SND_PCM_STATE_PAUSED && snd_pcm_pause(pcm_, 0) == 0) return;
    snd_pcm_prepare(pcm_);
}

void AlsaSink::flush() {
    if (!pcm_) return;
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
}

void AlsaSink::finish() {
    // A device starts only once its buffer is full; the end of a short stream never fills it.
    if (pcm_ && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
}

}  // namespace trill
