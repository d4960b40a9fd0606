// The COM endpoint-volume objects of the default playback device, on one of two devices: the system
// mixer (ALSA's simple mixer of the "default" control), which the program selects at start-up, or an
// in-process volume and mute state that tests set and read, where every process starts. Any step can be
// made to fail.
#pragma once

#include <array>
#include <cstdint>

#include "WinBase.h"

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

using GUID = std::array<uint8_t, 16>;

HRESULT CoInitialize(void* reserved);
void CoUninitialize();
HRESULT CoCreateGuid(GUID* guid);

class IUnknownLike {
public:
    virtual unsigned long Release() = 0;

protected:
    virtual ~IUnknownLike() = default;
};

class IAudioEndpointVolume : public IUnknownLike {
public:
    virtual HRESULT GetMasterVolumeLevelScalar(float* level) = 0;
    virtual HRESULT SetMasterVolumeLevelScalar(float level, const GUID* eventContext) = 0;
    virtual HRESULT GetMute(int* muted) = 0;
    virtual HRESULT SetMute(int muted, const GUID* eventContext) = 0;
};

class IAudioClient : public IUnknownLike {};

enum class AudioInterface { EndpointVolume, AudioClient };

class IMMDevice : public IUnknownLike {
public:
    virtual HRESULT Activate(AudioInterface which, void** out) = 0;
};

class IMMDeviceEnumerator : public IUnknownLike {
public:
    // The default render endpoint for the multimedia role.
    virtual HRESULT GetDefaultAudioEndpoint(IMMDevice** device) = 0;
};

HRESULT CreateDeviceEnumerator(IMMDeviceEnumerator** out);

namespace plat::audio {

enum class Step { CreateEnumerator, GetEndpoint, ActivateVolume, ActivateClient, VolumeCall };

// SystemMixer: enumerators made from now on hand out the system mixer's master volume when its default
// control opens and has a playback volume ("Master", else "PCM", else the first), else the in-process
// device.
enum class Backend { InProcess, SystemMixer };
void useBackend(Backend backend);
Backend backend();

struct State {
    float scalar = 0.5f;
    bool muted = false;
    int comDepth = 0;     // CoInitialize calls not yet balanced
    int liveObjects = 0;  // interfaces handed out and not released
};

// Back to the in-process device, its defaults and no failing step.
void reset();
// Makes the step fail every time until reset (VolumeCall: every call on the endpoint volume).
void failAt(Step step);
State state();
void setLevel(float scalar, bool muted);

}  // namespace plat::audio
