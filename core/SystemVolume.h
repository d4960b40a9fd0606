// Master volume and mute of the default playback device, for the keyboard's media volume keys.
// After any failure it holds no interface and every operation does nothing until it is made again.
#pragma once

#include "WinCoreAudio.h"

class SystemVolume {
public:
    SystemVolume() = default;
    ~SystemVolume() { release(); }
    SystemVolume(const SystemVolume&) = delete;
    SystemVolume& operator=(const SystemVolume&) = delete;

    // True after a failure (everything released), false otherwise.
    bool init();
    void release();

    int getVolume();  // 0..100
    bool isMuted();
    // -2 unmutes, -1 mutes, any other value sets the volume (clamped to 0..100) and unmutes.
    // True after a failure.
    bool setVolume(int volume);
    void volumeUp();
    void volumeDown();
    void toggleMute();

private:
    bool fail();  // releases everything; always true

    HRESULT result = S_OK;
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    IAudioEndpointVolume* endpointVolume = nullptr;
    IAudioClient* audioClient = nullptr;
    bool comInitialised = false;
    GUID eventContext{};
};
