// The receiver of player events.
#pragma once

class AbsAudioPlayerListener {
public:
    virtual ~AbsAudioPlayerListener() = default;
    // One of AudioEvent::Code, always on the main thread, in the order the engine raised them.
    virtual void onAudioEvent(int code) = 0;
};
