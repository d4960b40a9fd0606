// The receiver of the engine's notifications and of its log lines, both called on the engine's own
// notifier thread.
#pragma once

class IRBMediaPlayerObserver {
public:
    // message: one of trill::Notify; first/second: its arguments (see IRBMediaPlayer.h); third: always 0.
    // Called from one thread only, in the order the events happened, and never while the engine holds a
    // lock that its own operations take: an observer may call any engine operation from inside.
    virtual void OnNotify(int message, int first, int second, int third) = 0;
    // One line of the engine's log (UTF-8, no line feed), in order with the notifications: its own, and
    // those of the libraries it binds (FFmpeg, the decoder library). Lines said while no observer is set
    // are dropped: the engine writes nothing to the terminal.
    virtual void OnLog(const char* /*utf8Line*/) {}

protected:
    ~IRBMediaPlayerObserver() = default;
};
