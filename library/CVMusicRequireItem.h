// One element of a library request: a service song id or a local audio id.
#pragma once

#include <string>

struct CVMusicRequireItem {
    enum Kind { kSong = 0, kLocal = 1 };
    int kind = kSong;  // any other value resolves to nothing
    std::string id;    // the song id, or the decimal local audio id
};
