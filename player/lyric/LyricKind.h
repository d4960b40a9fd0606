// The five lyric formats as a parsed lyric records them.
#pragma once

enum class LyricKind { Lrc = 0, Wrc = 1, CLrc = 2, CWrc = 3, Txt = 4 };
