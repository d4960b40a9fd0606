// A player event on its way to the main thread, and the event codes listeners receive.
#pragma once

class AudioPlayer;

struct AudioEvent {
    // Codes of AbsAudioPlayerListener::onAudioEvent.
    enum Code : int {
        kPlaying = 1,
        kPaused = 2,
        kCompleted = 3,
        kStopped = 4,  // stopped or closed
        kPrepared = 5,
        kFailed = 6,  // the song could not be fetched, opened or decoded; AudioPlayer::lastError says why
    };

    AudioPlayer* player;
    int code;
};
