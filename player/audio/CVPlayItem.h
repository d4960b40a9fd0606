// One prepared source of a song, as the player task hands it to the engine binding (which keeps a copy).
#pragma once

#include <cstdint>
#include <string>

struct CVPlayItem {
    std::string quality;  // the quality code the item was asked for
    int64_t length = 0;   // ms, from the song record
    std::string source;   // UTF-8: a local file path, a cache file path or a listen-file URL
    // "audio-<local id>" for local audio, "song-<song id>-<quality>" for a streamed song; it also names
    // the song's cache files (see PlayItemFiles.h)
    std::string key;
    std::string songId;  // empty for an imported file
    std::string songName;
    bool fromFile = false;  // the source is a local file or a cache file
};
