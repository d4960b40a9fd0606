// The receiver of a lyric load, implemented by the lyric views. Called on the main thread only.
#pragma once

#include <memory>

#include "lyric/Lyric.h"

class LyricSetCallback {
public:
    virtual ~LyricSetCallback() = default;

    // The lyric is ready (null when there is none); the receiver owns it. The default keeps it in
    // `lyric`, freeing the one kept before.
    virtual void setLyric(std::unique_ptr<Lyric> newLyric) { lyric = std::move(newLyric); }
    // Called right after setLyric.
    virtual void afterSetLyric() {}

    std::unique_ptr<Lyric> lyric;
};
