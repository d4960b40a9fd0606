// The receiver of play-position ticks.
#pragma once

#include <cstdint>

class PlayerPositionListener {
public:
    virtual ~PlayerPositionListener() = default;
    // Every 80 ms while registered, on the main thread: the position and the duration of the current
    // source in ms (both 0 while nothing is open or without an engine).
    virtual void onPositionChanged(int64_t position, int duration) = 0;
};
