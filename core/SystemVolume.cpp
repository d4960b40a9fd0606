// Master volume and mute through the endpoint-volume interface, released after any failure.
#include "SystemVolume.h"

#include <algorithm>
#include <cmath>

namespace {

// Opens the default playback device and drives its master level and mute. init() acquires the
// interfaces as a chain, enumerator, device, then endpoint volume and audio client, and has to run
// before the other operations have any effect. They test endpointVolume first, so a null there
// serves as the "not ready" state. When a call on an interface fails, fail() drops the whole
// chain, which puts the object back into that state. The volume keys are built from getVolume,
// isMuted and setVolume.
template <class T>
void releaseInterface(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

}  // namespace

bool SystemVolume::init() {
    // S_FALSE, meaning COM was already initialised on this thread, also counts as success and also
    // needs its CoUninitialize; a real failure must not be balanced by one.
    if (SUCCEEDED(CoInitialize(nullptr))) comInitialised = true;
    CoCreateGuid(&eventContext);
    result = CreateDeviceEnumerator(&enumerator);
    if (!enumerator) return false;  // no endpoint; every operation does nothing
    result = enumerator->GetDefaultAudioEndpoint(&device);
    if (FAILED(result)) return fail();
    if (device) {
        void* out = nullptr;
        result = device->Activate(AudioInterface::EndpointVolume, &out);
        if (FAILED(result)) return fail();
        endpointVolume = static_cast<IAudioEndpointVolume*>(out);
        result = device->Activate(AudioInterface::AudioClient, &out);
        if (FAILED(result)) return fail();
        audioClient = static_cast<IAudioClient*>(out);
    }
    return false;
}

// The interfaces go in reverse order of acquisition and before CoUninitialize, after which they
// could no longer be called. CoUninitialize acts on the calling thread, so this belongs on the
// thread that ran init(). Repeating it is harmless, since the pointers and the flag are cleared.
void SystemVolume::release() {
    releaseInterface(audioClient);
    releaseInterface(endpointVolume);
    releaseInterface(device);
    releaseInterface(enumerator);
    if (comInitialised) {
        CoUninitialize();
        comInitialised = false;
    }
}

bool SystemVolume::fail() {
    release();
    return true;
}

int SystemVolume::getVolume() {
    if (!endpointVolume) return 0;
    float level = 0;
    result = endpointVolume->GetMasterVolumeLevelScalar(&level);
    if (FAILED(result)) {
        fail();
        // volumeUp would make 6 of this, but setVolume then finds no endpoint and changes nothing.
        return 1;
    }
    // Rounded, not truncated: 0.29f reads as 29, so a level set by the keys reads back as set.
    return static_cast<int>(std::lround(level * 100));
}

bool SystemVolume::isMuted() {
    if (!endpointVolume) return false;
    int muted = 0;
    result = endpointVolume->GetMute(&muted);
    if (FAILED(result)) return fail();
    return muted != 0;
}

bool SystemVolume::setVolume(int volume) {
    if (!endpointVolume) return false;
    // The two codes are tested before the clamp, which would turn them into volume 0. Any other
    // negative value, such as -3, does become 0 and unmutes.
    if (volume == -2 || volume == -1) {
        result = endpointVolume->SetMute(volume == -1 ? 1 : 0, &eventContext);
        return FAILED(result) ? fail() : false;
    }
    volume = std::clamp(volume, 0, 100);
    int muted = 0;
    result = endpointVolume->GetMute(&muted);
    if (FAILED(result)) return fail();
    if (muted) {
        result = endpointVolume->SetMute(0, &eventContext);
        if (FAILED(result)) return fail();
    }
    const GUID nullContext{};
    result = endpointVolume->SetMasterVolumeLevelScalar(static_cast<float>(volume) / 100.0f, &nullContext);
    return FAILED(result) ? fail() : false;
}

void SystemVolume::volumeUp() { setVolume(std::clamp(getVolume() + 5, 0, 100)); }

// The clamp matters here: from 3 the step gives -2, which setVolume would read as "unmute" instead
// of as silence.
void SystemVolume::volumeDown() { setVolume(std::clamp(getVolume() - 5, 0, 100)); }

void SystemVolume::toggleMute() { setVolume(isMuted() ? -2 : -1); }
