// The receiver of the engine's notifications: one operation, called on the engine's own notifier thread.
#pragma once

class IRBMediaPlayerObserver {
public:
    // message: one of trill::Notify; first/second: its arguments (see IRBMediaPlayer.h); third: always 0.
    // Called from one thread only, in the order the events happened, and never while the engine holds a
    // lock that its own operations take: an observer may call any engine operation from inside.
    virtual void OnNotify(int message, int first, int second, int third) = 0;

protected:
    ~IRBMediaPlayerObserver() = default;
};
