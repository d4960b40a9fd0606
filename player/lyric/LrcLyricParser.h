// LRC: one time tag per line, the whole line lit at once.
#pragma once

#include "lyric/FormatLyricParser.h"

class LrcLyricParser final : public FormatLyricParser<LyricKind::Lrc> {};
