// Stand-in for the COM endpoint-volume objects of the default playback device. No sound server is
// involved: the "device" is a process-wide volume and mute state that tests set and read, and any step
// can be made to fail.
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

struct State {
    float scalar = 0.5f;
    bool muted = false;
    int comDepth = 0;     // CoInitialize calls not yet balanced
    int liveObjects = 0;  // interfaces handed out and not released
};

void reset();
// Makes the step fail every time until reset (VolumeCall: every call on the endpoint volume).
void failAt(Step step);
State state();
void setLevel(float scalar, bool muted);

}  // namespace plat::audio
