// GDI+ text on pango and cairo.
#include "core/Gdiplus.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cwchar>

#include "WinUtf.h"
#include "core/CRenderEngine.h"

namespace Gdiplus {

namespace {

// Draws and measures GDI+ style strings with pango, on the cairo context behind an HDC. DrawString
// has this function build a layout from text, font, box and format, places it with origin and
// shows it under the clips in force; the Graphics object keeps the last layout so that repeating a
// string skips building it. MeasureString builds no layout here: it asks the toolkit's shared
// measurer and applies the same alignment arithmetic. The caller owns the returned layout and must
// unref it.
PangoLayout* layoutFor(const wchar_t* text, int length, const Font* font, const RectF& box,
                       const StringFormat* format) {
    static PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    PangoLayout* layout = pango_layout_new(context);
    if (font && font->Description())
        pango_layout_set_font_description(layout, static_cast<PangoFontDescription*>(font->Description()));
    const std::wstring w =
        length < 0 ? std::wstring(text ? text : L"") : std::wstring(text, static_cast<size_t>(length));
    const std::string utf8 = plat::wideToUtf8(w);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    const int flags = format ? format->GetFormatFlags() : 0;
    const StringTrimming trimming = format ? format->GetTrimming() : StringTrimmingNone;
    const bool noWrap = flags & StringFormatFlagsNoWrap;
    const bool ellipsis = trimming >= StringTrimmingEllipsisCharacter;
    if (box.Width > 0 && (!noWrap || ellipsis)) {
        pango_layout_set_width(layout, static_cast<int>(box.Width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        if (ellipsis) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        if (noWrap) pango_layout_set_height(layout, 0);
        const StringAlignment a = format ? format->GetAlignment() : StringAlignmentNear;
        pango_layout_set_alignment(layout, a == StringAlignmentCenter ? PANGO_ALIGN_CENTER
                                           : a == StringAlignmentFar  ? PANGO_ALIGN_RIGHT
                                                                      : PANGO_ALIGN_LEFT);
    }
    return layout;
}

// Where the layout's top-left goes inside the box.
void origin(PangoLayout* layout, const RectF& box, const StringFormat* format, double* x, double* y) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double w = static_cast<double>(logical.width) / PANGO_SCALE,
                 h = static_cast<double>(logical.height) / PANGO_SCALE;
    *x = box.X;
    *y = box.Y;
    // A negative width means none was set, so pango has not aligned the lines and it is done here;
    // with a width set, shifting again would align twice. Text 50 wide in a box at X 10, width
    // 200, goes to 85 centred and 160 at the far side.
    if (pango_layout_get_width(layout) < 0 && format) {
        if (format->GetAlignment() == StringAlignmentCenter) *x = box.X + (box.Width - w) / 2;
        if (format->GetAlignment() == StringAlignmentFar) *x = box.X + box.Width - w;
    }
    // The layout width covers only horizontal alignment, so the vertical one is always worked out
    // here: text 16 high in a box of 40 starts 12 down. Text taller than the box gets a negative
    // offset and sticks out evenly above and below.
    if (format && format->GetLineAlignment() == StringAlignmentCenter) *y = box.Y + (box.Height - h) / 2;
    if (format && format->GetLineAlignment() == StringAlignmentFar) *y = box.Y + box.Height - h;
}

}  // namespace

Font::Font(HDC, DuiLib::HFONT font) {
    if (font && font->description) {
        // Copied because the destructor frees description_, while the caller's HFONT keeps its
        // own.
        description_ = pango_font_description_copy(static_cast<PangoFontDescription*>(font->description));
        underline_ = font->underline;
    }
}

Font::Font(const wchar_t* family, REAL emSize, int style) {
    // The size is rounded to whole pixels, 11.5 becoming 12. Style bits are 1 bold, 2 italic and 4
    // underline, but CreateFont takes underline before italic, hence the order 1, 4, 2.
    DuiLib::HFONT f = DuiLib::CRenderEngine::CreateFont(family, static_cast<int>(std::lround(emSize)),
                                                        style & 1, style & 4, style & 2);
    description_ = pango_font_description_copy(static_cast<PangoFontDescription*>(f->description));
    delete f;
}

Font::~Font() {
    if (description_) pango_font_description_free(static_cast<PangoFontDescription*>(description_));
}

const StringFormat* StringFormat::GenericTypographic() {
    // One shared instance for all callers, who must not delete it.
    static const StringFormat format(StringFormatFlagsNoClip);
    return &format;
}

const StringFormat* StringFormat::GenericDefault() {
    static const StringFormat format;
    return &format;
}

Graphics::Graphics(HDC dc) : dc_(dc) {}
Graphics::~Graphics() {
    // Releases the one layout reference this object holds between draws.
    if (last_.layout) g_object_unref(static_cast<PangoLayout*>(last_.layout));
}
Status Graphics::SetTextRenderingHint(TextRenderingHint) { return Ok; }

Status Graphics::SetClip(const RectF& rect) {
    // Only remembered here; DrawString applies it between its save and restore, so the context's
    // own clip is left alone.
    clipped_ = true;
    clip_ = rect;
    return Ok;
}

Status Graphics::ResetClip() {
    clipped_ = false;
    return Ok;
}

Status Graphics::DrawString(const wchar_t* text, int length, const Font* font, const RectF& layout,
                            const StringFormat* format, const Brush* brush) {
    auto* cr = dc_ ? static_cast<cairo_t*>(dc_->surface) : nullptr;
    if (!text || !brush) return InvalidParameter;
    // A context without a cairo surface counts as success with nothing drawn, but bad arguments
    // are reported before that.
    if (!cr) return Ok;
    const std::wstring w = length < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(length));
    const int flags = format ? format->GetFormatFlags() : 0;
    const StringAlignment alignment = format ? format->GetAlignment() : StringAlignmentNear;
    const StringTrimming trimming = format ? format->GetTrimming() : StringTrimmingNone;
    void* description = font ? font->Description() : nullptr;
    // The key holds what shapes the layout. Colour and line alignment are left out because both
    // are applied afresh on each draw, so the same text in another colour reuses the layout.
    // Anything new that layoutFor reads must be added here too.
    const bool same = last_.layout && last_.text == w && last_.font == font &&
                      last_.description == description && last_.box.X == layout.X &&
                      last_.box.Y == layout.Y && last_.box.Width == layout.Width &&
                      last_.box.Height == layout.Height && last_.flags == flags &&
                      last_.alignment == alignment && last_.trimming == trimming;
    if (!same) {
        if (last_.layout) g_object_unref(static_cast<PangoLayout*>(last_.layout));
        last_ = LastLayout{layoutFor(w.c_str(), -1, font, layout, format),
                           w,
                           font,
                           description,
                           layout,
                           flags,
                           alignment,
                           trimming};
    }
    auto* pl = static_cast<PangoLayout*>(last_.layout);
    double x, y;
    origin(pl, layout, format, &x, &y);
    cairo_save(cr);
    // Cairo clips intersect, so with both in force text shows only where the set clip and the
    // layout box overlap. A null format clips to the box as well.
    if (clipped_) {
        cairo_rectangle(cr, clip_.X, clip_.Y, clip_.Width, clip_.Height);
        cairo_clip(cr);
    }
    if (!format || !(format->GetFormatFlags() & StringFormatFlagsNoClip)) {
        cairo_rectangle(cr, layout.X, layout.Y, layout.Width, layout.Height);
        cairo_clip(cr);
    }
    // The colour is ARGB: 0x80FF0000 gives red 1.0 and alpha 128/255, about half transparent.
    const ARGB c = brush->ColorValue();
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          ((c >> 24) & 0xFF) / 255.0);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, pl);
    // Undoes both clips and the source colour, so the caller's context state is as before.
    cairo_restore(cr);
    return Ok;
}

Status Graphics::MeasureString(const wchar_t* text, int length, const Font* font, const RectF& layout,
                               const StringFormat* format, RectF* bounds) const {
    if (!text || !bounds) return InvalidParameter;
    // Measured by the toolkit's one measurer, so that a test's fixed advances hold here too.
    DuiLib::TFontInfo info;
    DuiLib::FontObject object;
    if (font && font->Description())
        object.description =
            pango_font_description_copy(static_cast<PangoFontDescription*>(font->Description()));
    info.hFont = &object;
    const std::wstring w = length < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(length));
    // Without the no-wrap flag the text is measured with word breaks at the box width; with it, as
    // a single line.
    const bool noWrap = format && (format->GetFormatFlags() & StringFormatFlagsNoWrap);
    const SIZE size = DuiLib::CRenderEngine::TextMeasurer().Measure(
        info, w, static_cast<int>(layout.Width), noWrap ? DuiLib::DT_SINGLELINE : DuiLib::DT_WORDBREAK);
    // The font object is declared after info and so is destroyed first; clearing the pointer keeps
    // info from referring to it then.
    info.hFont = nullptr;
    double x = layout.X, y = layout.Y;
    // The returned bounds are placed in the box as the text would be, not at its corner: 51 wide
    // in a box at X 10, width 200, gives 84.5.
    if (format && format->GetAlignment() == StringAlignmentCenter)
        x = layout.X + (layout.Width - size.cx) / 2.0;
    if (format && format->GetAlignment() == StringAlignmentFar) x = layout.X + layout.Width - size.cx;
    if (format && format->GetLineAlignment() == StringAlignmentCenter)
        y = layout.Y + (layout.Height - size.cy) / 2.0;
    if (format && format->GetLineAlignment() == StringAlignmentFar) y = layout.Y + layout.Height - size.cy;
    *bounds = RectF(static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(size.cx),
                    static_cast<REAL>(size.cy));
    return Ok;
}

}  // namespace Gdiplus
