// Loading a song's lyric: the parser for its format number, and the download that feeds it.
#pragma once

#include <memory>

#include "lyric/LyricParser.h"

class LyricSetCallback;

// The parser of a song's lyricType: 1 TXT, 2 LRC, 3 WRC, 4 CLRC, 7 CWRC; null for any other number.
std::shared_ptr<LyricParser> makeLyricParser(int lyricType);

// Main thread. Downloads and parses the lyric file at url; the listener gets the lyric on the main
// thread, unless it is detached first (keep the parser to detach it). For a lyricType without a parser
// the listener is told null at once, nothing is fetched, and the answer is null.
std::shared_ptr<LyricParser> loadLyric(const std::string& url, int lyricType, LyricSetCallback* listener);
