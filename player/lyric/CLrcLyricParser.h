// CLRC: LRC with a translation line after each timed line.
#pragma once

#include "lyric/FormatLyricParser.h"

class CLrcLyricParser final : public FormatLyricParser<LyricKind::CLrc> {};
