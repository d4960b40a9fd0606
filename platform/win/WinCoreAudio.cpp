// The endpoint-volume objects over the system mixer or the in-process test device.
#include "WinCoreAudio.h"

#include <mutex>
#include <random>
#include <set>

#include "WinCoreAudioObjects.h"

using plat::audio::detail::Counted;
using plat::audio::detail::fails;

namespace {

// Provides the in-process audio device and its COM-style objects, and hands over to the system
// mixer when that is selected and opens. A caller goes from CreateDeviceEnumerator through
// GetDefaultAudioEndpoint to Activate, and each stage asks fails first, so a test can break the
// chain there. Level, mute, counters, failing steps and the chosen backend sit in one Device
// behind one mutex. Endpoint volumes keep no level of their own, so a change made through one is
// seen through the others.
struct Device {
    std::mutex mutex;
    plat::audio::State state;
    std::set<plat::audio::Step> failing;
    plat::audio::Backend backend = plat::audio::Backend::InProcess;
};

Device& device() {
    static auto* d = new Device;  // never destroyed: the engine's threads may reach it during exit
    return *d;
}

class EndpointVolume : public Counted<IAudioEndpointVolume> {
public:
    HRESULT GetMasterVolumeLevelScalar(float* level) override {
        // fails locks the device mutex itself, and that mutex is not recursive, so the check must
        // come before the guard is taken.
        if (fails(plat::audio::Step::VolumeCall)) return E_FAIL;
        std::lock_guard guard(device().mutex);
        *level = device().state.scalar;
        return S_OK;
    }
    HRESULT SetMasterVolumeLevelScalar(float level, const GUID*) override {
        if (fails(plat::audio::Step::VolumeCall)) return E_FAIL;
        std::lock_guard guard(device().mutex);
        device().state.scalar = level;
        return S_OK;
    }
    HRESULT GetMute(int* muted) override {
        if (fails(plat::audio::Step::VolumeCall)) return E_FAIL;
        std::lock_guard guard(device().mutex);
        *muted = device().state.muted ? 1 : 0;
        return S_OK;
    }
    HRESULT SetMute(int muted, const GUID*) override {
        if (fails(plat::audio::Step::VolumeCall)) return E_FAIL;
        std::lock_guard guard(device().mutex);
        device().state.muted = muted != 0;
        return S_OK;
    }
};

class AudioClient : public Counted<IAudioClient> {};

class MMDevice : public Counted<IMMDevice> {
public:
    // The result travels as void*, so each object is first cast to its interface, and the caller
    // must cast back to that same interface. out is cleared first, so a failed step leaves null.
    HRESULT Activate(AudioInterface which, void** out) override {
        *out = nullptr;
        if (which == AudioInterface::EndpointVolume) {
            if (fails(plat::audio::Step::ActivateVolume)) return E_FAIL;
            *out = static_cast<IAudioEndpointVolume*>(new EndpointVolume);
        } else {
            if (fails(plat::audio::Step::ActivateClient)) return E_FAIL;
            *out = static_cast<IAudioClient*>(new AudioClient);
        }
        return S_OK;
    }
};

class DeviceEnumerator : public Counted<IMMDeviceEnumerator> {
public:
    HRESULT GetDefaultAudioEndpoint(IMMDevice** out) override {
        *out = nullptr;
        if (fails(plat::audio::Step::GetEndpoint)) return E_FAIL;
        *out = new MMDevice;
        return S_OK;
    }
};

}  // namespace

HRESULT CoInitialize(void*) {
    std::lock_guard guard(device().mutex);
    ++device().state.comDepth;
    return S_OK;
}

void CoUninitialize() {
    std::lock_guard guard(device().mutex);
    // There is no floor: an unmatched call takes the depth below zero, where state() shows it.
    --device().state.comDepth;
}

HRESULT CoCreateGuid(GUID* guid) {
    // The generator is not thread-safe, and it has its own mutex so that making ids never waits on
    // the device.
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard guard(mutex);
    // Each byte is the low eight bits of a fresh 64-bit draw, sixteen draws for one id.
    for (auto& byte : *guid) byte = static_cast<uint8_t>(generator());
    return S_OK;
}

HRESULT CreateDeviceEnumerator(IMMDeviceEnumerator** out) {
    *out = nullptr;
    // Checked before the backend is looked at, so this failure applies to the system mixer too.
    if (fails(plat::audio::Step::CreateEnumerator)) return E_FAIL;
    if (plat::audio::backend() == plat::audio::Backend::SystemMixer)
        *out = plat::audio::detail::openSystemMixer();
    // Reached with null when the in-process device is selected or the mixer did not open, so a
    // missing mixer is no error to the caller.
    if (!*out) *out = new DeviceEnumerator;
    return S_OK;
}

namespace plat::audio {

namespace detail {

bool fails(Step step) {
    std::lock_guard guard(device().mutex);
    return device().failing.count(step) != 0;
}

void track(int delta) {
    std::lock_guard guard(device().mutex);
    device().state.liveObjects += delta;
}

}  // namespace detail

void useBackend(Backend backend) {
    std::lock_guard guard(device().mutex);
    device().backend = backend;
}

Backend backend() {
    std::lock_guard guard(device().mutex);
    return device().backend;
}

void reset() {
    std::lock_guard guard(device().mutex);
    // The counters return to zero as well, even if objects are still held.
    device().state = State{};
    device().failing.clear();
    device().backend = Backend::InProcess;
}

void failAt(Step step) {
    std::lock_guard guard(device().mutex);
    device().failing.insert(step);
}

State state() {
    std::lock_guard guard(device().mutex);
    // Returns a copy made under the lock, so its fields belong to the same moment.
    return device().state;
}

void setLevel(float scalar, bool muted) {
    std::lock_guard guard(device().mutex);
    device().state.scalar = scalar;
    device().state.muted = muted;
}

}  // namespace plat::audio
