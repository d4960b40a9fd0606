// Where a song's lyric lives and which lyric format it is in.
#pragma once

#include <cstdint>
#include <string>

class CVLyricInfo {
public:
    std::string lyricFile;  // URL
    std::string lyricId;
    int32_t lyricType = 0;  // the lyric format number the lyric loader interprets
};
