// Loading a song's lyric: the parser for its format number, and the download that feeds it.
#pragma once

#include <memory>

#include "lyric/LyricParser.h"

// The parser of a song's lyricType: 1 TXT, 2 LRC, 3 WRC, 4 CLRC, 7 CWRC; null for any other number.
std::shared_ptr<LyricParser> makeLyricParser(int lyricType);
