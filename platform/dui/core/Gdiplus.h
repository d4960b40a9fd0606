// The small part of the GDI+ text interface custom controls use (lyric labels): a graphics object on a
// paint context, fonts from the paint manager's fonts, string formats, solid brushes, clipping, drawing
// and measuring strings. Drawn with pango on the context's cairo surface.
#pragma once

#include <memory>
#include <string>

#include "core/UIDefine.h"

namespace Gdiplus {

using REAL = float;
using ARGB = DWORD;
enum Status { Ok = 0, GenericError = 1, InvalidParameter = 2 };
enum TextRenderingHint { TextRenderingHintSystemDefault = 0, TextRenderingHintAntiAlias = 4 };
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
enum StringTrimming {
    StringTrimmingNone = 0,
    StringTrimmingCharacter = 1,
    StringTrimmingWord = 2,
    StringTrimmingEllipsisCharacter = 3,
    StringTrimmingEllipsisWord = 4,
    StringTrimmingEllipsisPath = 5
};
enum StringFormatFlags { StringFormatFlagsNoWrap = 0x00001000, StringFormatFlagsNoClip = 0x00004000 };

struct RectF {
    RectF() = default;
    RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
    REAL X = 0, Y = 0, Width = 0, Height = 0;
};

struct PointF {
    REAL X = 0, Y = 0;
};

class Color {
public:
    Color() = default;
    Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_((static_cast<DWORD>(a) << 24) | (r << 16) | (g << 8) | b) {}
    Color(BYTE r, BYTE g, BYTE b) : Color(255, r, g, b) {}
    explicit Color(ARGB argb) : argb_(argb) {}
    ARGB GetValue() const { return argb_; }

private:
    ARGB argb_ = 0xFF000000;
};

class Brush {
public:
    virtual ~Brush() = default;
    virtual ARGB ColorValue() const = 0;
};

class SolidBrush : public Brush {
public:
    explicit SolidBrush(const Color& color) : color_(color) {}
    ARGB ColorValue() const override { return color_.GetValue(); }
    void SetColor(const Color& color) { color_ = color; }

private:
    Color color_;
};

class Font {
public:
    // The paint context's font: a copy of the given toolkit font.
    Font(HDC dc, DuiLib::HFONT font);
    Font(const wchar_t* family, REAL emSize, int style = 0);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    void* Description() const { return description_; }
    bool IsAvailable() const { return description_ != nullptr; }

private:
    void* description_ = nullptr;
    bool underline_ = false;
};

class StringFormat {
public:
    StringFormat() = default;
    explicit StringFormat(int flags) : flags_(flags) {}
    static const StringFormat* GenericTypographic();
    static const StringFormat* GenericDefault();
    StringFormat* Clone() const { return new StringFormat(*this); }
    Status SetAlignment(StringAlignment a) {
        align_ = a;
        return Ok;
    }
    StringAlignment GetAlignment() const { return align_; }
    Status SetLineAlignment(StringAlignment a) {
        lineAlign_ = a;
        return Ok;
    }
    StringAlignment GetLineAlignment() const { return lineAlign_; }
    Status SetTrimming(StringTrimming t) {
        trimming_ = t;
        return Ok;
    }
    StringTrimming GetTrimming() const { return trimming_; }
    Status SetFormatFlags(int flags) {
        flags_ = flags;
        return Ok;
    }
    int GetFormatFlags() const { return flags_; }

private:
    int flags_ = 0;
    StringAlignment align_ = StringAlignmentNear;
    StringAlignment lineAlign_ = StringAlignmentNear;
    StringTrimming trimming_ = StringTrimmingCharacter;
};

class Graphics {
public:
    explicit Graphics(HDC dc);
    ~Graphics();
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;
    Status SetTextRenderingHint(TextRenderingHint hint);
    Status SetClip(const RectF& rect);
    Status ResetClip();
    Status DrawString(const wchar_t* text, int length, const Font* font, const RectF& layout,
                      const StringFormat* format, const Brush* brush);
    // The bounding box of the laid out text (length -1: up to the terminator).
    Status MeasureString(const wchar_t* text, int length, const Font* font, const RectF& layout,
                         const StringFormat* format, RectF* bounds) const;

private:
    HDC dc_;
    bool clipped_ = false;
    RectF clip_;
    // The last laid out text: drawing the same text again (a two-colour label draws it twice per
    // paint) reuses it instead of shaping it again.
    struct LastLayout {
        void* layout = nullptr;  // PangoLayout*
        std::wstring text;
        const Font* font = nullptr;
        void* description = nullptr;
        RectF box;
        int flags = 0;
        StringAlignment alignment = StringAlignmentNear;
        StringTrimming trimming = StringTrimmingNone;
    } last_;
};

}  // namespace Gdiplus
