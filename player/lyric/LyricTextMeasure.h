// What the lyric model needs of a text control to know how many pixels of a line are sung: the lyric
// label implements it with its own font, tests with a fixed width per character.
#pragma once

class LyricTextMeasure {
public:
    // The width in pixels of the text (the control's own text for null) in the control's font and text
    // style, plus 1.
    virtual double measureTextWidth(const wchar_t* text) = 0;

protected:
    ~LyricTextMeasure() = default;
};
