// WRC: a time tag per line and a duration per word.
#pragma once

#include "lyric/FormatLyricParser.h"

class WrcLyricParser final : public FormatLyricParser<LyricKind::Wrc> {};
