// The format table and the start of a load.
#include "lyric/LyricLoader.h"

#include "lyric/CLrcLyricParser.h"
#include "lyric/CWrcLyricParser.h"
#include "lyric/LrcLyricParser.h"
#include "lyric/LyricSetCallback.h"
#include "lyric/TxtLyricParser.h"
#include "lyric/WrcLyricParser.h"

// Maps a song's format number to a new parser and starts the download that feeds it. A number
// without a parser is settled on the spot, with a null lyric for the listener.
std::shared_ptr<LyricParser> makeLyricParser(int lyricType) {
    switch (lyricType) {
        case 1:
            return std::make_shared<TxtLyricParser>();
        case 2:
            return std::make_shared<LrcLyricParser>();
        case 3:
            return std::make_shared<WrcLyricParser>();
        case 4:
            return std::make_shared<CLrcLyricParser>();
        case 7:
            return std::make_shared<CWrcLyricParser>();
        default:
            return nullptr;
    }
}

std::shared_ptr<LyricParser> loadLyric(const std::string& url, int lyricType, LyricSetCallback* listener) {
    std::shared_ptr<LyricParser> parser = makeLyricParser(lyricType);
    if (!parser) {
        if (listener) {
            listener->setLyric(nullptr);
            listener->afterSetLyric();
        }
        return nullptr;
    }
    // Set before the download starts, because deliverLyric drops the lyric when it finds no
    // listener.
    parser->setListener(listener);
    parser->download(url);
    return parser;
}
