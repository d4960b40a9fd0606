// TXT: untimed text, every line (empty ones too) a line at 0 ms.
#pragma once

#include "lyric/FormatLyricParser.h"

class TxtLyricParser final : public FormatLyricParser<LyricKind::Txt> {};
