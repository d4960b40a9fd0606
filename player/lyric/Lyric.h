// A parsed lyric file: its lines in file order (never sorted) and which of them plays at a given time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lyric/LyricKind.h"
#include "lyric/LyricLine.h"

class Lyric {
public:
    // The source of the expression that finds a line's time tag (ECMAScript grammar; its '.' is any
    // character but a line end).
    static constexpr const char* kTimeTagPattern = "\\[(\\d{2}:\\d{2}.\\d{2,3})\\]";

    explicit Lyric(LyricKind kind);
    Lyric(const Lyric&) = delete;
    Lyric& operator=(const Lyric&) = delete;

    // Appends the line and links the previous last line to it.
    void addLine(std::unique_ptr<LyricLine> line);
    // The line current at timeMs: the first line also before it starts, the last one after the end;
    // 0 without lines.
    int lineIndexAt(int timeMs) const;
    // The lines, owned by the lyric.
    std::vector<LyricLine*> lines() const;
    size_t lineCount() const { return lines_.size(); }
    LyricLine* lastLine() const { return lines_.empty() ? nullptr : lines_.back().get(); }

    const LyricKind kind;
    const bool translated;             // lines carry a translation
    const std::string timeTagPattern;  // empty for untimed text

private:
    std::vector<std::unique_ptr<LyricLine>> lines_;
};
