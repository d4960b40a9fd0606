// CWRC: WRC with a translation line after each timed line.
#pragma once

#include "lyric/FormatLyricParser.h"

class CWrcLyricParser final : public FormatLyricParser<LyricKind::CWrc> {};
