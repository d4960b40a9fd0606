// Reading a lyric file line by line, the time tags and word durations, and the hand-over to the view.
#include "lyric/LyricParser.h"

#include "CVThreadPool.h"
#include "CorvoRequestClient.h"
#include "FileLogger.h"
#include "lyric/LyricSetCallback.h"

namespace {

// Splits at '\n' the way a stream read "while not at the end, read a line" does: a text ending with
// '\n' yields one more, empty line, and an empty text yields one empty line. One '\r' before each line
// end is dropped, so CR LF files read as LF files do.
class LineReader {
public:
    explicit LineReader(const std::string& text) : text_(text) {}

    bool next(std::string& line) {
        if (atEnd_) return false;
        const size_t end = text_.find('\n', pos_);
        if (end == std::string::npos) {
            line.assign(text_, pos_);
            atEnd_ = true;
        } else {
            line.assign(text_, pos_, end - pos_);
            pos_ = end + 1;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

private:
    const std::string& text_;
    size_t pos_ = 0;
    bool atEnd_ = false;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string part(const std::string& text, size_t pos, size_t count = std::string::npos) {
    return pos < text.size() ? text.substr(pos, count) : std::string();
}

}  // namespace

void LyricParser::download(const std::string& url) {
    self_ = shared_from_this();
    CefRefPtr<CorvoRequestClient> client = new CorvoRequestClient(this);
    CefRequest::HeaderMap headers;
    std::map<std::string, std::string> params;
    client->request(url, &headers, &params);
}

void LyricParser::onSuccess(const std::string& data) {
    lyric_ = parseText(data);
    runOnThread(mainThreadId(), [parser = shared_from_this()] { parser->deliverLyric(); });
}

void LyricParser::release() {
    // May drop the last reference: nothing of this object is touched after the move.
    std::shared_ptr<LyricParser> last = std::move(self_);
}

void LyricParser::deliverLyric() {
    if (!listener_) return;
    LyricSetCallback* listener = listener_;
    listener->setLyric(std::move(lyric_));
    listener->afterSetLyric();
}

std::string_view LyricParser::findTimeTag(std::string_view line) {
    // "[" 2 digits ":" 2 digits, any character but a line end, 2 or 3 digits "]".
    for (size_t at = line.find('['); at != std::string_view::npos; at = line.find('[', at + 1)) {
        const std::string_view rest = line.substr(at);
        if (rest.size() < 10 || !isDigit(rest[1]) || !isDigit(rest[2]) || rest[3] != ':' ||
            !isDigit(rest[4]) || !isDigit(rest[5]) || rest[6] == '\n' || rest[6] == '\r' ||
            !isDigit(rest[7]) || !isDigit(rest[8]))
            continue;
        if (rest[9] == ']') return rest.substr(0, 10);
        if (rest.size() >= 11 && isDigit(rest[9]) && rest[10] == ']') return rest.substr(0, 11);
    }
    return {};
}

int LyricParser::parseTime(const std::string& tag) {
    const std::string inner = tag.size() >= 2 ? tag.substr(1, tag.size() - 2) : std::string();
    const int64_t minutes = parseNumber(part(inner, 0, 2));
    const int64_t seconds = parseNumber(part(inner, 3, 2));
    const int64_t fraction = parseNumber(part(inner, 6));
    return static_cast<int>(minutes * 60000 + seconds * 1000 + fraction);
}

int LyricParser::parseNumber(const std::string& digits) {
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        if (value <= kMaxNumber) value = value * 10 + (c - '0');
    }
    return static_cast<int>(std::min<int64_t>(value, kMaxNumber));
}

std::unique_ptr<Lyric> LyricParser::parsePlain(const std::string& text) const {
    std::unique_ptr<Lyric> lyric = createLyric();
    LineReader reader(text);
    std::string line;
    while (reader.next(line)) parseLine(*lyric, line);
    return lyric;
}

std::unique_ptr<Lyric> LyricParser::parseWithTranslations(const std::string& text) const {
    std::unique_ptr<Lyric> lyric = createLyric();
    LineReader reader(text);
    std::string line;
    while (reader.next(line)) {
        if (!parseLine(*lyric, line)) continue;
        std::string translationLine;
        if (!reader.next(translationLine) || translationLine.find("trans") == std::string::npos) {
            logA("Lyric: tanslated lyric error");
            break;
        }
        const size_t close = translationLine.find(']');
        lyric->lastLine()->translation =
            close == std::string::npos ? translationLine : translationLine.substr(close + 1);
    }
    return lyric;
}

bool LyricParser::parseTimedLine(Lyric& lyric, const std::string& line) const {
    const std::string_view tag = findTimeTag(line);
    if (tag.empty()) return false;
    auto timed = std::make_unique<LyricLine>(lyric.kind);
    timed->startMs = parseTime(std::string(tag));
    // The text starts after the line's first ']', which need not close the tag that matched: a second
    // tag on the line stays in the text.
    lineText(*timed, line.substr(line.find(']') + 1));
    lyric.addLine(std::move(timed));
    return true;
}

bool LyricParser::parseUntimedLine(Lyric& lyric, const std::string& line) const {
    auto untimed = std::make_unique<LyricLine>(lyric.kind);
    lineText(*untimed, line);
    lyric.addLine(std::move(untimed));
    return true;
}

void LyricParser::wholeText(LyricLine& line, const std::string& text) { line.text = text; }

// "<350>Hello <420>world": each duration belongs to the word after it; text before the first '<' is a
// word of duration 0, and a '>' drops the word text gathered before it.
void LyricParser::wordText(LyricLine& line, const std::string& text) {
    std::string word, digits, full;
    bool inTag = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') {
            inTag = true;
            if (i != 0) {
                line.addWord(parseNumber(digits), word);
                full += word;
                // Taken: a tag left open at the end must not add this word a second time.
                word.clear();
            }
            digits.clear();
        } else if (c == '>') {
            inTag = false;
            word.clear();
        } else if (inTag) {
            digits += c;
        } else {
            word += c;
        }
    }
    line.addWord(parseNumber(digits), word);
    full += word;
    line.text = std::move(full);
}
