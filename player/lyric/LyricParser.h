// The base of the five lyric parsers: it receives the downloaded file from the request client, parses it
// on the client's thread and hands the result to its listener on the main thread. The steps of a parse
// are virtual; the concrete parsers pick one implementation of each from the shared ones below.
//
// Lifetime: a parser is shared. It holds itself from download until the client's release (the client
// calls it no more after that), and a posted delivery holds it until it has run, so it outlives its
// request and its delivery whatever its caller does with the pointer it got.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "CorvoRequestCallback.h"
#include "lyric/Lyric.h"

class LyricSetCallback;

class LyricParser : public CorvoRequestCallback, public std::enable_shared_from_this<LyricParser> {
public:
    ~LyricParser() override = default;
    LyricParser(const LyricParser&) = delete;
    LyricParser& operator=(const LyricParser&) = delete;

    // A new empty lyric of the parser's kind.
    virtual std::unique_ptr<Lyric> createLyric() const = 0;
    // The lyric of a whole file; never null.
    virtual std::unique_ptr<Lyric> parseText(const std::string& text) const = 0;
    // Whether the line became a line of the lyric.
    virtual bool parseLine(Lyric& lyric, const std::string& line) const = 0;
    // Fills the line's text, and its words, from the text after its time tag.
    virtual void lineText(LyricLine& line, const std::string& text) const = 0;

    // Fetches the file with a plain GET of the URL as given; the result comes back through the
    // request client's callbacks.
    void download(const std::string& url);
    // The client's thread: parses the body and posts the delivery to the main thread. A failed download
    // (onFailure keeps its empty default) delivers nothing.
    void onSuccess(const std::string& data) override;
    // The client is done with the parser: it lets go of itself.
    void release() override;

    // Main thread only, like the delivery: a detach always wins against a pending delivery.
    void setListener(LyricSetCallback* listener) { listener_ = listener; }
    void detachListener() { listener_ = nullptr; }
    // Hands the parsed lyric to the listener, when one is still attached.
    void deliverLyric();

    // The first time tag of the line, as Lyric::kTimeTagPattern finds it; empty when there is none.
    // Header tags ("[ti:...]", "[offset:...]") and tags without a fraction never match.
    static std::string_view findTimeTag(std::string_view line);
    // Milliseconds of a time tag "[mm:ss.fff]", brackets included; the fraction's digits count as
    // whole milliseconds whatever their number.
    static int parseTime(const std::string& tag);
    // The value of a run of decimal digits, at most kMaxNumber; 0 for an empty text or any other
    // character, so an outside file cannot make a duration overflow or turn negative.
    static int parseNumber(const std::string& digits);
    static constexpr int kMaxNumber = 600000;

protected:
    LyricParser() = default;

    // The shared implementations of the four steps.
    std::unique_ptr<Lyric> parsePlain(const std::string& text) const;
    // Each timed line is followed by its translation line ("[x-trans]..."); a missing one ends the parse
    // with the lines read so far.
    std::unique_ptr<Lyric> parseWithTranslations(const std::string& text) const;
    bool parseTimedLine(Lyric& lyric, const std::string& line) const;
    bool parseUntimedLine(Lyric& lyric, const std::string& line) const;
    static void wholeText(LyricLine& line, const std::string& text);
    static void wordText(LyricLine& line, const std::string& text);

private:
    LyricSetCallback* listener_ = nullptr;
    std::unique_ptr<Lyric> lyric_;       // written on the client's thread before the delivery is posted
    std::shared_ptr<LyricParser> self_;  // from download to release
};
