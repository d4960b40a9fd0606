// The system mixer behind the endpoint-volume objects: ALSA's simple mixer on the "default" control.
// The master volume scalar is the linear position on the element's raw range, and mute is its playback
// switch on every channel. Each read first takes in the mixer's pending events, so a change made by
// another program is seen at the next read.
#include "WinCoreAudioAlsa.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "WinCoreAudioObjects.h"
#include "WinDebug.h"

using plat::audio::Step;
using plat::audio::detail::Counted;
using plat::audio::detail::fails;

namespace {

// One open mixer and the element that carries the master volume, shared by the enumerator, the device
// and the endpoint volume made from them; closed when the last of them is released.
struct Mixer {
    snd_mixer_t* handle = nullptr;
    snd_mixer_elem_t* element = nullptr;

    ~Mixer() {
        if (handle) snd_mixer_close(handle);
    }
};

snd_mixer_elem_t* masterElement(snd_mixer_t* handle) {
    snd_mixer_elem_t* first = nullptr;
    snd_mixer_elem_t* pcm = nullptr;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(handle); e; e = snd_mixer_elem_next(e)) {
        if (!snd_mixer_selem_is_active(e) || !snd_mixer_selem_has_playback_volume(e)) continue;
        const std::string name = snd_mixer_selem_get_name(e);
        if (name == "Master") return e;
        if (name == "PCM" && !pcm) pcm = e;
        if (!first) first = e;
    }
    return pcm ? pcm : first;
}

std::shared_ptr<Mixer> openDefaultMixer() {
    plat::alsa::routeLibraryMessages();
    auto mixer = std::make_shared<Mixer>();
    if (snd_mixer_open(&mixer->handle, 0) < 0) {
        mixer->handle = nullptr;
        return nullptr;
    }
    if (snd_mixer_attach(mixer->handle, "default") < 0 ||
        snd_mixer_selem_register(mixer->handle, nullptr, nullptr) < 0 || snd_mixer_load(mixer->handle) < 0)
        return nullptr;
    mixer->element = masterElement(mixer->handle);
    return mixer->element ? mixer : nullptr;
}

// Calls read(channel) for every playback channel of the element; false as soon as one read fails.
template <class Read>
bool forEachPlaybackChannel(snd_mixer_elem_t* element, Read read) {
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
        if (snd_mixer_selem_has_playback_channel(element, channel) && !read(channel)) return false;
    }
    return true;
}

class AlsaEndpointVolume : public Counted<IAudioEndpointVolume> {
public:
    explicit AlsaEndpointVolume(std::shared_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {}

    HRESULT GetMasterVolumeLevelScalar(float* level) override {
        long min = 0, max = 0, raw = 0;
        if (!readVolume(min, max, raw)) return E_FAIL;
        *level = static_cast<float>(static_cast<double>(raw - min) / static_cast<double>(max - min));
        return S_OK;
    }

    // The level lands on the nearest step; when that is the current step although another level was
    // asked for, it moves one step toward it, so repeated small changes never stick on a coarse control.
    HRESULT SetMasterVolumeLevelScalar(float level, const GUID*) override {
        long min = 0, max = 0, raw = 0;
        if (!readVolume(min, max, raw)) return E_FAIL;
        const double wanted = std::clamp(static_cast<double>(level), 0.0, 1.0);
        const double span = static_cast<double>(max - min);
        long target = min + std::lround(wanted * span);
        const double current = static_cast<double>(raw - min) / span;
        if (target == raw && wanted > current) target = std::min(max, raw + 1);
        if (target == raw && wanted < current) target = std::max(min, raw - 1);
        return snd_mixer_selem_set_playback_volume_all(mixer_->element, target) < 0 ? E_FAIL : S_OK;
    }

    // Muted when no channel's switch is on; an element without a switch is never muted.
    HRESULT GetMute(int* muted) override {
        if (fails(Step::VolumeCall) || snd_mixer_handle_events(mixer_->handle) < 0) return E_FAIL;
        *muted = 0;
        if (!snd_mixer_selem_has_playback_switch(mixer_->element)) return S_OK;
        bool anyOn = false;
        const bool read = forEachPlaybackChannel(mixer_->element, [&](snd_mixer_selem_channel_id_t channel) {
            int on = 0;
            if (snd_mixer_selem_get_playback_switch(mixer_->element, channel, &on) < 0) return false;
            anyOn = anyOn || on;
            return true;
        });
        if (!read) return E_FAIL;
        *muted = anyOn ? 0 : 1;
        return S_OK;
    }

    HRESULT SetMute(int muted, const GUID*) override {
        if (fails(Step::VolumeCall) || !snd_mixer_selem_has_playback_switch(mixer_->element)) return E_FAIL;
        return snd_mixer_selem_set_playback_switch_all(mixer_->element, muted ? 0 : 1) < 0 ? E_FAIL : S_OK;
    }

private:
    // The raw range and the loudest channel's raw volume; false on any failure or an empty range.
    bool readVolume(long& min, long& max, long& raw) {
        if (fails(Step::VolumeCall) || snd_mixer_handle_events(mixer_->handle) < 0) return false;
        if (snd_mixer_selem_get_playback_volume_range(mixer_->element, &min, &max) < 0 || max <= min)
            return false;
        bool any = false;
        const bool read = forEachPlaybackChannel(mixer_->element, [&](snd_mixer_selem_channel_id_t channel) {
            long value = 0;
            if (snd_mixer_selem_get_playback_volume(mixer_->element, channel, &value) < 0) return false;
            raw = any ? std::max(raw, value) : value;
            any = true;
            return true;
        });
        raw = std::clamp(raw, min, max);
        return read && any;
    }

    std::shared_ptr<Mixer> mixer_;
};

class AlsaAudioClient : public Counted<IAudioClient> {};

class AlsaDevice : public Counted<IMMDevice> {
public:
    explicit AlsaDevice(std::shared_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {}

    HRESULT Activate(AudioInterface which, void** out) override {
        *out = nullptr;
        if (which == AudioInterface::EndpointVolume) {
            if (fails(Step::ActivateVolume)) return E_FAIL;
            *out = static_cast<IAudioEndpointVolume*>(new AlsaEndpointVolume(mixer_));
        } else {
            if (fails(Step::ActivateClient)) return E_FAIL;
            *out = static_cast<IAudioClient*>(new AlsaAudioClient);
        }
        return S_OK;
    }

private:
    std::shared_ptr<Mixer> mixer_;
};

class AlsaDeviceEnumerator : public Counted<IMMDeviceEnumerator> {
public:
    explicit AlsaDeviceEnumerator(std::shared_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {}

    HRESULT GetDefaultAudioEndpoint(IMMDevice** out) override {
        *out = nullptr;
        if (fails(Step::GetEndpoint)) return E_FAIL;
        *out = new AlsaDevice(mixer_);
        return S_OK;
    }

private:
    std::shared_ptr<Mixer> mixer_;
};

}  // namespace

namespace plat::audio::detail {

IMMDeviceEnumerator* openSystemMixer() {
    std::shared_ptr<Mixer> mixer = openDefaultMixer();
    return mixer ? new AlsaDeviceEnumerator(std::move(mixer)) : nullptr;
}

}  // namespace plat::audio::detail

namespace plat::alsa {

namespace {

constexpr std::chrono::seconds kRepeatSpan{60};
// Past this many kinds the memory of them is dropped (a library that varies its formats).
constexpr size_t kMaxKinds = 256;

struct Kind {
    std::chrono::steady_clock::time_point said;
    unsigned long heldBack = 0;
};

struct Kinds {
    std::mutex mutex;
    std::map<std::string, Kind> seen;
};

Kinds& kinds() {
    static Kinds* k = new Kinds;  // never destroyed: ALSA may complain from a thread that outlives main
    return *k;
}

void handler(const char* file, int line, const char* function, int error, const char* format, ...) {
    (void)file;
    (void)line;
    if (format == nullptr) return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    const std::string said = lineFor(function, error, format, text, std::chrono::steady_clock::now());
    if (!said.empty()) OutputDebugStringA((said + "\n").c_str());
}

}  // namespace

std::string lineFor(const char* function, int error, const char* format, const std::string& text,
                    std::chrono::steady_clock::time_point now) {
    const std::string name = function != nullptr ? function : "alsa";
    Kinds& k = kinds();
    unsigned long heldBack = 0;
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        if (k.seen.size() >= kMaxKinds) k.seen.clear();
        // Keyed by the format, not the text: a card number or a name does not make it a new kind.
        const auto [kind, first] =
            k.seen.try_emplace(name + '\n' + (format != nullptr ? format : ""), Kind{now});
        if (!first) {
            if (now - kind->second.said < kRepeatSpan) {
                ++kind->second.heldBack;
                return {};
            }
            kind->second.said = now;
            heldBack = kind->second.heldBack;
            kind->second.heldBack = 0;
        }
    }
    std::string said = "ALSA: " + name + ": " + text;
    if (error != 0) said += std::string(" (") + snd_strerror(error) + ")";
    if (heldBack > 0) said += " (" + std::to_string(heldBack) + " more like it held back)";
    return said;
}

void routeLibraryMessages() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&handler); });
}

}  // namespace plat::alsa
