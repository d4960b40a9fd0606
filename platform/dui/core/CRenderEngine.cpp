// cairo, pango and gdk-pixbuf behind the toolkit's drawing calls. All of it runs on the main thread, but
// for DecodeImage, which any thread may call.
#include "core/CRenderEngine.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <list>
#include <map>
#include <unordered_map>
#include <vector>

#include "WinDebug.h"
#include "WinUtf.h"
#include "core/CPaintManagerUI.h"
#include "core/TextMarkup.h"

namespace DuiLib {

namespace {

// Each side is tested on its own and the limit itself passes: 8192 by 8192 is taken, 8193 by 1 is
// refused. At four bytes a pixel the largest surface decode can make holds 256 MiB.
constexpr int kMaxImageSide = 8192;

// The cairo context travels in the surface field of the DC. A null result means there is nowhere
// to draw, and the drawing calls return early on it.
cairo_t* cairoOf(HDC dc) { return dc ? static_cast<cairo_t*>(dc->surface) : nullptr; }

// The alpha sits in the top byte and cairo gets the colour channels unmultiplied: 0x80FF0000
// becomes red 1.0 at alpha 128/255, about 0.5.
void setColor(cairo_t* cr, DWORD argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

int width(const RECT& r) { return r.right - r.left; }
int height(const RECT& r) { return r.bottom - r.top; }

// Adds the outline to the current path without clearing it, which ClearOutsideRoundRect relies on.
// Radii are cut to half the side, and a radius of zero or less on either axis gives square
// corners; DrawRoundRect can arrive at one when its line is thicker than the corner.
void roundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // A unit circle under a scale gives the elliptical corner. The restore undoes the scale at
    // once, so a later stroke keeps an even line width; the path is not part of the saved state
    // and survives.
    auto corner = [&](double cx, double cy, double a0, double a1) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, a0, a1);
        cairo_restore(cr);
    };
    // Without a fresh sub-path the first arc would be joined by a line to whatever point the path
    // ended on. With y growing downwards the arcs run clockwise from the top right, and cairo_arc
    // draws the straight edges between them itself.
    cairo_new_sub_path(cr);
    corner(x + w - rx, y + ry, -M_PI / 2, 0);
    corner(x + w - rx, y + h - ry, 0, M_PI / 2);
    corner(x + rx, y + h - ry, M_PI / 2, M_PI);
    corner(x + rx, y + ry, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Borrowed, and null while nobody listens. Calls report after their early returns, so skipped
// drawings go unrecorded; gradients, lines and clips report nothing.
IDrawRecorder* g_recorder = nullptr;

// ---- images --------------------------------------------------------------------------------------

// Bumped whenever the cache is emptied, so remembered image pointers go stale together.
unsigned g_imageGeneration = 1;

// Keyed by resolved path. A null value is a remembered refusal, so a bad file is not read again at
// each lookup. The map is never destroyed, so no surface is released during static destruction at
// exit.
std::map<std::string, std::unique_ptr<TImageInfo>>& imageCache() {
    static auto* cache = new std::map<std::string, std::unique_ptr<TImageInfo>>;
    return *cache;
}

// A resource picture refused is a problem with the program's files: the program's log hears of it.
void logLine(const std::wstring& text) { plat::debug::problem(text); }

// Atomic because decode reads it on whichever thread DecodeImage was called from.
std::atomic<CRenderEngine::DecodeObserver> g_decodeObserver{nullptr};

// The picture of the file, read and decoded in one pass: the loader reports the picture's size from its
// header, and a size beyond the limit (a small file may claim a huge picture) stops the loader before it
// takes any pixel memory. Null for a file that is missing, no picture, corrupt or too large.
GdkPixbuf* loadPixbuf(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool refused = false;
    g_signal_connect(loader, "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* self, int w, int h, gpointer out) {
                         if (w > 0 && h > 0 && w <= kMaxImageSide && h <= kMaxImageSide) return;
                         *static_cast<bool*>(out) = true;
                         gdk_pixbuf_loader_set_size(self, 0, 0);  // makes the loader stop, allocating nothing
                     }),
                     &refused);
    // Turns false when the loader rejects the bytes it is given.
    bool written = true;
    std::vector<guchar> buffer(64 * 1024);
    size_t n;
    // The flag is tested before the read, so a refused picture costs no more than the chunks up to
    // its header.
    while (!refused && (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        if (!gdk_pixbuf_loader_write(loader, buffer.data(), n, nullptr)) {
            written = false;
            break;
        }
    }
    // A read error and the end of the file both end the loop with zero bytes; only ferror tells
    // them apart, and it has to be asked before the file is closed.
    const bool readWhole = !std::ferror(file);
    std::fclose(file);
    // Closed in every case: the loader must be closed before it is let go.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = nullptr;
    // All four must hold, or a picture cut short by a failed read could pass for a whole one.
    if (written && readWhole && closed && !refused) pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf, so a reference is taken before the loader is let go. The caller
    // must release it.
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

// Turns the file into a cairo surface with premultiplied pixels, or returns null. It touches
// neither the cache nor the log, which belong to the main thread; GetImage and AdoptImage deal
// with those.
std::unique_ptr<TImageInfo> decode(const std::string& path) {
    // Read once into a local, so the pointer tested is the pointer called. It runs on the decoding
    // thread, before the file is opened, so files that then fail are seen too.
    if (const CRenderEngine::DecodeObserver observer = g_decodeObserver.load()) observer(path);
    GdkPixbuf* pixbuf = loadPixbuf(path);
    if (!pixbuf) return nullptr;
    const int w = gdk_pixbuf_get_width(pixbuf);
    const int h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // On failure cairo hands back an error surface rather than null, so the status is what must be
    // tested.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        g_object_unref(pixbuf);
        return nullptr;
    }
    // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards;
    // otherwise it may work from stale contents.
    cairo_surface_flush(surface);
    const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
    const int srcStride = gdk_pixbuf_get_rowstride(pixbuf);
    unsigned char* dst = cairo_image_surface_get_data(surface);
    const int dstStride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
        // Rows are found by stride, since either side may pad its rows beyond the pixels they
        // hold.
        const guchar* s = src + static_cast<size_t>(y) * srcStride;
        auto* d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride);
        for (int x = 0; x < w; ++x, s += channels) {
            // A pixel without alpha has only three bytes here, so the fourth is read only when the
            // picture has one.
            const uint32_t a = alpha ? s[3] : 255;
            // Cairo's ARGB32 wants colours multiplied by alpha; adding 127 rounds to the nearest
            // value. A channel of 200 at alpha 128 gives (25600 + 127) / 255 = 100, and at alpha
            // 255 a channel comes out unchanged.
            const uint32_t r = (s[0] * a + 127) / 255, g = (s[1] * a + 127) / 255, b = (s[2] * a + 127) / 255;
            // Written as a whole 32-bit number because the format is defined in native byte order,
            // with alpha in the top bits.
            d[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(surface);
    g_object_unref(pixbuf);
    auto info = std::make_unique<TImageInfo>();
    // From here on the surface belongs to the info, whose destructor releases it.
    info->surface = surface;
    info->nX = w;
    info->nY = h;
    info->bAlpha = alpha;
    return info;
}

// Draws the source part of the image into the destination, scaled or tiled.
void drawPart(cairo_t* cr, cairo_surface_t* image, RECT dst, RECT src, double alpha, bool tileX, bool tileY) {
    // Empty cells are normal in a sliced image: a corner size of zero gives one, and so do corners
    // wider than the destination. With corners of 10 in a width of 15 the middle would run from 10
    // to 5, and is skipped.
    if (IsRectEmpty(&dst) || IsRectEmpty(&src)) return;
    // The recorder gets the full rectangles, before the caller's clip, and one call for each cell
    // of a sliced image.
    if (g_recorder) g_recorder->Image(image, dst, src, alpha, tileX, tileY);
    cairo_surface_t* part =
        cairo_surface_create_for_rectangle(image, src.left, src.top, width(src), height(src));
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(part);
    // A tiled axis keeps the image's own size and repeats; the other is stretched, so a part 40
    // wide in a destination 100 wide gets 2.5.
    const double sx = tileX ? 1.0 : static_cast<double>(width(dst)) / width(src);
    const double sy = tileY ? 1.0 : static_cast<double>(height(dst)) / height(src);
    // The part is its own surface, so a scaled sprite cell never samples its neighbours: its own edge
    // pixels extend instead.
    cairo_matrix_t m;
    // A pattern matrix maps the destination back to the image, hence the inverse scale. The
    // translation, though added second, applies first: with dst.left 10 and a scale of 2, x = 14
    // reads image pixel (14 - 10) / 2 = 2.
    cairo_matrix_init_scale(&m, 1.0 / sx, 1.0 / sy);
    cairo_matrix_translate(&m, -dst.left, -dst.top);
    cairo_pattern_set_matrix(pattern, &m);
    // Repeat applies to both axes at once. When only one is tiled the other is stretched to
    // exactly one copy, so no second one shows there.
    cairo_pattern_set_extend(pattern, (tileX || tileY) ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
    // At the original size pixels are copied as they are; smoothing is for scaled images.
    cairo_pattern_set_filter(pattern, (sx == 1.0 && sy == 1.0) ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_set_source(cr, pattern);
    cairo_rectangle(cr, dst.left, dst.top, width(dst), height(dst));
    if (alpha >= 1.0) {
        cairo_fill(cr);
    } else {
        // A fill takes no overall alpha, so the rectangle becomes a clip and the pattern is
        // painted through it. The restore keeps that clip from affecting later drawing.
        cairo_save(cr);
        cairo_clip(cr);
        cairo_paint_with_alpha(cr, alpha);
        cairo_restore(cr);
    }
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(part);
}

// ---- text ----------------------------------------------------------------------------------------

PangoContext* sharedContext() {
    // One context, made on first use and kept, serves measuring, drawing and font metrics alike,
    // so a measured size agrees with what is later drawn.
    static PangoContext* context = [] {
        PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        pango_cairo_context_set_font_options(c, options);
        cairo_font_options_destroy(options);
        // This affects fonts sized in points; CreateFont sets absolute sizes, which do not depend
        // on it.
        pango_cairo_context_set_resolution(c, 96);
        return c;
    }();
    return context;
}

// UTF-8 of the text, with the byte offset of every character (plus one past the end).
std::string toUtf8(const std::wstring& text, std::vector<int>* offsets) {
    std::string out;
    out.reserve(text.size());
    if (offsets) offsets->reserve(text.size() + 1);
    for (wchar_t wc : text) {
        // The offset is taken before the character is added. For "aéb" the list becomes 0, 1, 3
        // and finally 4, since é takes two bytes.
        if (offsets) offsets->push_back(static_cast<int>(out.size()));
        plat::appendUtf8(out, static_cast<char32_t>(wc));
    }
    // The closing entry lets a span that ends with the text look up its end like any other.
    if (offsets) offsets->push_back(static_cast<int>(out.size()));
    return out;
}

// True when the text is not to be wrapped to the box. Without DT_SINGLELINE its own line breaks
// still count, so the result can have several lines.
bool singleLine(UINT style) { return (style & DT_SINGLELINE) || !(style & DT_WORDBREAK); }

// A layout of the text in the font, wrapped or ellipsized at `boxWidth` as the style asks.
PangoLayout* makeLayout(const TFontInfo& font, const MarkupText& markup, UINT style, int boxWidth) {
    // The caller owns the layout that is returned; the cache keeps it, and the other callers
    // release it after use.
    PangoLayout* layout = pango_layout_new(sharedContext());
    if (font.hFont && font.hFont->description)
        pango_layout_set_font_description(layout,
                                          static_cast<PangoFontDescription*>(font.hFont->description));
    std::vector<int> offsets;
    // Only spans need the offsets, so plain text skips building them.
    const bool needOffsets = !markup.spans.empty();
    std::wstring visible = markup.visible;
    // One character replaces one character, so the span positions, which count characters, still
    // fit.
    if (style & DT_SINGLELINE) std::replace(visible.begin(), visible.end(), L'\n', L' ');
    const std::string utf8 = toUtf8(visible, needOffsets ? &offsets : nullptr);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    PangoAttrList* attrs = pango_attr_list_new();
    if (font.hFont && font.hFont->underline)
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    for (const MarkupSpan& span : markup.spans) {
        // Spans count characters while Pango counts bytes of UTF-8, so each end goes through the
        // offset table.
        const auto start = static_cast<guint>(offsets[span.start]),
                   end = static_cast<guint>(offsets[span.end]);
        // The list takes ownership of the attribute, so nothing here frees it.
        auto add = [&](PangoAttribute* a) {
            a->start_index = start;
            a->end_index = end;
            pango_attr_list_insert(attrs, a);
        };
        if (span.bold) add(pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        if (span.italic) add(pango_attr_style_new(PANGO_STYLE_ITALIC));
        if (span.underline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (span.hasColor) {
            // Pango's channels have 16 bits; times 257 spreads a byte over the full range, 0xFF to
            // 0xFFFF and 0x80 to 0x8080.
            add(pango_attr_foreground_new(static_cast<guint16>(((span.color >> 16) & 0xFF) * 257),
                                          static_cast<guint16>(((span.color >> 8) & 0xFF) * 257),
                                          static_cast<guint16>((span.color & 0xFF) * 257)));
        }
    }
    pango_layout_set_attributes(layout, attrs);
    // The layout holds its own reference to the list, so ours is dropped.
    pango_attr_list_unref(attrs);
    const bool ellipsis = style & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS);
    // In all other cases the width stays unset, which Pango reports as -1. drawTextImpl takes that
    // as the sign that it must align the text itself.
    if (boxWidth > 0 && (!singleLine(style) || ellipsis)) {
        pango_layout_set_width(layout, boxWidth * PANGO_SCALE);
        // Breaks between words, and inside a word only where the word alone is too wide for the
        // line.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        if (ellipsis)
            pango_layout_set_ellipsize(
                layout, (style & DT_PATH_ELLIPSIS) ? PANGO_ELLIPSIZE_MIDDLE : PANGO_ELLIPSIZE_END);
        if (singleLine(style)) pango_layout_set_height(layout, 0);  // one line, ellipsized at the end
        // Pango aligns within the layout's width, so this has a use only once a width is set.
        pango_layout_set_alignment(layout, (style & DT_CENTER)  ? PANGO_ALIGN_CENTER
                                           : (style & DT_RIGHT) ? PANGO_ALIGN_RIGHT
                                                                : PANGO_ALIGN_LEFT);
    }
    if (style & DT_SINGLELINE) pango_layout_set_single_paragraph_mode(layout, TRUE);
    return layout;
}

// The default measurer. It lays text out with the same makeLayout that drawing uses, but outside
// LayoutCache, so measuring does not push out layouts kept for painting.
class PangoMeasurer : public ITextMeasurer {
public:
    SIZE Measure(const TFontInfo& font, const std::wstring& text, int maxWidth, UINT style) override {
        MarkupText plain{text, {}};
        // The ellipsis flags are taken out so that the result is the size of the full text, not of
        // the shortened one. Unwrapped text gets no width, and maxWidth is then ignored.
        PangoLayout* layout =
            makeLayout(font, plain, style & ~(DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS),
                       singleLine(style) ? 0 : maxWidth);
        PangoRectangle logical;
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        g_object_unref(layout);
        return SIZE{logical.width, logical.height};
    }
};

// The slot is filled from the start and SetTextMeasurer does not leave it empty, which is why
// TextMeasurer can dereference it untested. The holder itself is not destroyed at exit.
std::unique_ptr<ITextMeasurer>& measurerSlot() {
    static auto* slot = new std::unique_ptr<ITextMeasurer>(new PangoMeasurer);
    return *slot;
}

// A null manager means the shared default font. Callers use the result without a test, so a font
// must come back either way.
TFontInfo* fontOf(CPaintManagerUI* manager, int font) {
    if (manager) return manager->GetFontInfo(font);
    return CPaintManagerUI::GetDefaultFontInfoShared();
}

// Laid-out texts kept between paints: a list scrolling by shows the same titles frame after frame, and
// shaping them again each time is most of the cost of its paint. Only plain texts (no markup spans) are
// kept; an entry is found again by its font (compared by value, so a font freed and another made at the
// same address never matches the old one), text, style and box width. The least recently drawn entry
// makes room for a new one.
class LayoutCache {
public:
    // Good until the entry is evicted by a later get. The receiver must not unref the layout.
    struct Found {
        PangoLayout* layout;  // owned by the cache
        PangoRectangle logical;
    };

    // Returns the kept layout, or makes and keeps a new one. Colour is no part of the key:
    // drawTextImpl sets it on the cairo context at paint time, so one layout serves texts in
    // different colours.
    Found get(const TFontInfo& font, const std::wstring& text, UINT style, int boxWidth) {
        auto* description =
            font.hFont ? static_cast<PangoFontDescription*>(font.hFont->description) : nullptr;
        const bool underline = font.hFont && font.hFont->underline;
        // The hash only narrows the search. Different keys may share one, hence the multimap and
        // the full comparison in the loop below.
        const size_t hash = std::hash<std::wstring>()(text) ^
                            (static_cast<size_t>(style) * 0x9E3779B97F4A7C15ull) ^
                            (static_cast<size_t>(boxWidth) << 20) ^ (underline ? 0x5bd1e995u : 0u) ^
                            (description ? pango_font_description_hash(description) : 0u);
        auto range = index_.equal_range(hash);
        for (auto it = range.first; it != range.second; ++it) {
            Entry& e = *it->second;
            if (e.style == style && e.boxWidth == boxWidth && e.underline == underline && e.text == text &&
                sameFont(e.description, description)) {
                // Marks the entry as the latest drawn. A splice moves the node without copying it,
                // so the iterator in index_ and the reference e both stay valid.
                entries_.splice(entries_.begin(), entries_, it->second);
                return Found{e.layout, e.logical};
            }
        }
        // Room is made before the insertion, so the list does not grow past kCapacity.
        if (entries_.size() >= kCapacity) evictOldest();
        Entry e;
        e.hash = hash;
        // A copy of our own, since the font may be freed while its entry lives on.
        e.description = description ? pango_font_description_copy(description) : nullptr;
        e.underline = underline;
        e.text = text;
        e.style = style;
        e.boxWidth = boxWidth;
        e.layout = makeLayout(font, MarkupText{text, {}}, style, boxWidth);
        pango_layout_get_pixel_extents(e.layout, nullptr, &e.logical);
        // Entry has no destructor, so the moved-from local frees nothing and the list's entry is
        // left as the one holder of the layout and description.
        entries_.push_front(std::move(e));
        index_.emplace(hash, entries_.begin());
        return Found{entries_.front().layout, entries_.front().logical};
    }

private:
    static constexpr size_t kCapacity = 1024;

    // Its two pointers are owned but not released automatically; evictOldest frees them, and any
    // new way of removing an entry must do the same.
    struct Entry {
        size_t hash = 0;
        PangoFontDescription* description = nullptr;
        bool underline = false;
        std::wstring text;
        UINT style = 0;
        int boxWidth = 0;
        PangoLayout* layout = nullptr;
        PangoRectangle logical{};
    };

    static bool sameFont(const PangoFontDescription* a, const PangoFontDescription* b) {
        // Two fonts without a description count as equal; one with and one without do not.
        if (!a || !b) return a == b;
        return pango_font_description_equal(a, b);
    }

    // The list must not be empty. The index goes first, because it is searched with the entry's
    // hash and iterator, and both are gone once the entry is erased.
    void evictOldest() {
        auto last = std::prev(entries_.end());
        auto range = index_.equal_range(last->hash);
        // Other entries may share the hash, so the one to drop is picked by its iterator, not by
        // key.
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == last) {
                index_.erase(it);
                break;
            }
        g_object_unref(last->layout);
        if (last->description) pango_font_description_free(last->description);
        entries_.erase(last);
    }

    std::list<Entry> entries_;  // most recently drawn first
    // Points into entries_; list iterators stay good while other entries come, go or move, which a
    // vector would not offer.
    std::unordered_multimap<size_t, std::list<Entry>::iterator> index_;
};

LayoutCache& layoutCache() {
    static auto* cache = new LayoutCache;  // lives as long as the shared context
    return *cache;
}

void drawTextImpl(HDC dc, CPaintManagerUI* manager, RECT& rect, const MarkupText& markup, DWORD color,
                  int font, UINT style) {
    TFontInfo* fi = fontOf(manager, font);
    // Only measures: right and bottom are rewritten, the incoming width serves as the wrap limit,
    // and no DC is needed. The markup's spans do not enter into the size.
    if (style & DT_CALCRECT) {
        const SIZE size = CRenderEngine::TextMeasurer().Measure(*fi, markup.visible, width(rect), style);
        rect.right = rect.left + size.cx;
        rect.bottom = rect.top + size.cy;
        return;
    }
    cairo_t* cr = cairoOf(dc);
    if (!cr || markup.visible.empty() || IsRectEmpty(&rect)) return;
    if (g_recorder) g_recorder->Text(*fi, rect, markup.visible, markup.spans, color, style);
    PangoLayout* layout = nullptr;
    PangoRectangle logical;
    // Also decides ownership: a cached layout stays with the cache, while one made for spans is
    // released at the end.
    const bool cached = markup.spans.empty();
    if (cached) {
        const LayoutCache::Found found = layoutCache().get(*fi, markup.visible, style, width(rect));
        layout = found.layout;
        logical = found.logical;
    } else {
        layout = makeLayout(*fi, markup, style, width(rect));
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
    }
    double x = rect.left, y = rect.top;
    // No width was set, so the text is placed here by its measured size: in a box from 10 to 110,
    // centred text 40 wide starts at 10 + 30 = 40. With a width set Pango has aligned the lines
    // already and x stays at the left edge.
    if (pango_layout_get_width(layout) < 0) {
        if (style & DT_CENTER)
            x = rect.left + (width(rect) - logical.width) / 2;
        else if (style & DT_RIGHT)
            x = rect.right - logical.width;
        x -= logical.x;
    }
    // Text taller than the box gets a negative offset: 30 in a box of 20 starts 5 above the top,
    // and the clip trims both ends.
    if (style & DT_VCENTER)
        y = rect.top + (height(rect) - logical.height) / 2;
    else if (style & DT_BOTTOM)
        y = rect.bottom - logical.height;
    cairo_save(cr);
    if (!(style & DT_NOCLIP)) {
        cairo_rectangle(cr, rect.left, rect.top, width(rect), height(rect));
        cairo_clip(cr);
    }
    // Text colours without alpha count as opaque, so 0x00FF0000 draws solid red. DrawColor and the
    // shape calls differ: there, alpha 0 draws nothing.
    setColor(cr, (color >> 24) == 0 ? (color | 0xFF000000) : color);
    // Pango takes this point as the top left of the layout, not as the baseline.
    cairo_move_to(cr, std::floor(x), std::floor(y));
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    if (!cached) g_object_unref(layout);
}

}  // namespace

// Releases the only reference decode made, so a raw image pointer is dead once its cache entry
// goes.
TImageInfo::~TImageInfo() {
    if (surface) cairo_surface_destroy(static_cast<cairo_surface_t*>(surface));
}

// Layouts in the cache are unaffected, as they hold their own copy of the description.
FontObject::~FontObject() {
    if (description) pango_font_description_free(static_cast<PangoFontDescription*>(description));
}

CRenderClip::CRenderClip(HDC dc, const RECT& rect) : CRenderClip(dc, rect, 0, 0) {}

// Saves the context and narrows its clip until the object is destroyed. Objects on one DC must
// therefore end in reverse order of creation. The corner sizes are full widths and heights, halved
// here into radii.
CRenderClip::CRenderClip(HDC dc, const RECT& rect, int roundWidth, int roundHeight) : dc_(dc) {
    cairo_t* cr = cairoOf(dc);
    if (!cr) return;
    cairo_save(cr);
    roundRectPath(cr, rect.left, rect.top, width(rect), height(rect), roundWidth / 2.0, roundHeight / 2.0);
    cairo_clip(cr);
}

CRenderClip::~CRenderClip() {
    // Also drops colours and other settings made since the constructor. The context is looked up
    // again, so it must still be the one that was saved.
    if (cairo_t* cr = cairoOf(dc_)) cairo_restore(cr);
}

std::string CRenderEngine::ResolveImagePath(LPCTSTR name) {
    // An empty result stands for no usable path; GetImage, DecodeImage and AdoptImage all test for
    // it.
    if (!name || !*name) return {};
    std::wstring file = name;
    std::replace(file.begin(), file.end(), L'\\', L'/');
    namespace fs = std::filesystem;
    const fs::path given(plat::wideToUtf8(file));
    if (given.is_absolute()) return given.lexically_normal().string();
    std::wstring root = CPaintManagerUI::GetResourcePath().GetData();
    std::replace(root.begin(), root.end(), L'\\', L'/');
    fs::path base = fs::path(plat::wideToUtf8(root)).lexically_normal();
    // A folder written with a closing slash has an empty last part; dropping it makes "skin/" and
    // "skin" the same base.
    if (!base.has_filename()) base = base.parent_path();
    const fs::path joined = (base / given).lexically_normal();
    // The resolved file must lie below the resource folder.
    const auto rel = joined.lexically_relative(base);
    // With the base /app/skin, "a/../b.png" becomes /app/skin/b.png and passes, while "../b.png"
    // comes out as "../b.png" relative to the base and is refused.
    if (rel.empty() || *rel.begin() == "..") return {};
    return joined.string();
}

// The cache keeps the image; the pointer holds until FreeImageCache. Null means the picture is
// refused, which callers must expect.
TImageInfo* CRenderEngine::GetImage(LPCTSTR name) {
    const std::string path = ResolveImagePath(name);
    if (path.empty()) {
        // Names already reported, so that a name asked for over and over is logged once.
        static auto* refused = new std::map<std::wstring, bool>;
        if (name && !(*refused)[name]) {
            (*refused)[name] = true;
            logLine(std::wstring(L"dui: image outside the resource folder refused: ") + name);
        }
        return nullptr;
    }
    auto& cache = imageCache();
    auto it = cache.find(path);
    if (it == cache.end()) {
        auto image = decode(path);
        if (!image)
            logLine(L"dui: image refused (unreadable, corrupt or too large): " + plat::utf8ToWide(path));
        // A failed decode is stored too, as null, so the next lookup finds it and neither reads
        // the file nor logs again.
        it = cache.emplace(path, std::move(image)).first;
    }
    return it->second.get();
}

// Result and failure go to the caller alone; handing either to AdoptImage on the main thread is
// what caches it and logs a refusal.
std::unique_ptr<TImageInfo> CRenderEngine::DecodeImage(LPCTSTR name) {
    const std::string path = ResolveImagePath(name);
    return path.empty() ? nullptr : decode(path);
}

// Puts a picture from DecodeImage into the cache under its path. A null image is kept as a
// refusal, just as GetImage would keep it.
void CRenderEngine::AdoptImage(LPCTSTR name, std::unique_ptr<TImageInfo> image) {
    const std::string path = ResolveImagePath(name);
    if (path.empty()) return;
    auto& cache = imageCache();
    auto it = cache.find(path);
    if (it == cache.end()) {
        if (!image)
            logLine(L"dui: image refused (unreadable, corrupt or too large): " + plat::utf8ToWide(path));
        // The generation stays as it is: GetImage leaves an entry for each path it resolves, so
        // with none here no drawing remembers an answer for this path.
        cache.emplace(path, std::move(image));
        return;
    }
    // A picture already cached is kept and the new one dropped, as drawings may hold its pointer.
    // Only a remembered refusal gives way, and only to a real picture.
    if (it->second || !image) return;
    it->second = std::move(image);
    // Drawings that remembered the refusal look again.
    ++g_imageGeneration;
}

void CRenderEngine::SetDecodeObserverForTests(DecodeObserver observer) { g_decodeObserver.store(observer); }

// Destroys the cached pictures and forgets the refusals, so files that failed are tried again. The
// new generation makes each TDrawInfo look its image up afresh instead of using a dead pointer.
void CRenderEngine::FreeImageCache() {
    imageCache().clear();
    ++g_imageGeneration;
}

// Draws one piece, or nine when corner sizes are given. Positions follow dest while paint only
// clips, so a partial repaint puts the same pixels in the same places as a full one.
void CRenderEngine::DrawImage(HDC dc, TImageInfo* image, const RECT& dest, const RECT& paint,
                              const RECT& source, const RECT& corners, BYTE fade, bool hole, bool tiledX,
                              bool tiledY) {
    cairo_t* cr = cairoOf(dc);
    if (!cr || !image || !image->surface || fade == 0) return;
    RECT visible;
    if (!IntersectRect(&visible, &dest, &paint)) return;
    auto* surface = static_cast<cairo_surface_t*>(image->surface);
    RECT src = source;
    RECT whole{0, 0, image->nX, image->nY};
    // An empty source rectangle asks for the whole picture.
    if (IsRectEmpty(&src)) src = whole;
    // Keeps the part within the picture, as the pieces are cut from its surface by these numbers.
    IntersectRect(&src, &src, &whole);
    if (IsRectEmpty(&src)) return;
    // A fade of 255 gives exactly 1.0, which lets drawPart take its plain fill.
    const double alpha = fade / 255.0;
    const double scale = CPaintManagerUI::GetScale();
    RECT c = corners;
    // Corner sizes in the destination follow the interface scale; in the source they are image pixels.
    const RECT dc2{static_cast<LONG>(c.left * scale), static_cast<LONG>(c.top * scale),
                   static_cast<LONG>(c.right * scale), static_cast<LONG>(c.bottom * scale)};
    cairo_save(cr);
    cairo_rectangle(cr, visible.left, visible.top, width(visible), height(visible));
    cairo_clip(cr);
    const bool sliced = c.left || c.top || c.right || c.bottom;
    if (!sliced) {
        drawPart(cr, surface, dest, src, alpha, tiledX, tiledY);
    } else {
        // Four cuts on each axis bound three bands. With a corner of 6 at scale 1.5, a destination
        // from 0 to 100 is cut at 0, 9, 91 and 100, and a source from 0 to 30 at 0, 6, 24 and 30.
        const LONG dx[4] = {dest.left, dest.left + dc2.left, dest.right - dc2.right, dest.right};
        const LONG dy[4] = {dest.top, dest.top + dc2.top, dest.bottom - dc2.bottom, dest.bottom};
        const LONG sx[4] = {src.left, src.left + c.left, src.right - c.right, src.right};
        const LONG sy[4] = {src.top, src.top + c.top, src.bottom - c.bottom, src.bottom};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                // Corners keep their scaled size and edges stretch along their side. Only the
                // middle may be tiled, or left out when a hole is asked for.
                const bool middle = row == 1 && col == 1;
                if (middle && hole) continue;
                drawPart(cr, surface, RECT{dx[col], dy[row], dx[col + 1], dy[row + 1]},
                         RECT{sx[col], sy[row], sx[col + 1], sy[row + 1]}, alpha, middle && tiledX,
                         middle && tiledY);
            }
    }
    cairo_restore(cr);
}

// True means the picture was found, even if nothing of it fell within paint; false means no name
// or a refused picture.
bool CRenderEngine::DrawImage(HDC dc, CPaintManagerUI*, const RECT& item, const RECT& paint,
                              TDrawInfo& info) {
    info.Parse();
    if (info.sImageName.IsEmpty()) return false;
    // The remembered pointer counts only for the generation it was fetched in. A null is
    // remembered as well, so a refused picture is not looked up at every paint.
    if (info.imageGeneration != g_imageGeneration) {
        info.image = GetImage(info.sImageName.GetData());
        info.imageGeneration = g_imageGeneration;
    }
    TImageInfo* image = info.image;
    if (!image) return false;
    RECT dest = item;
    if (info.hasDest) {
        // rcDest is relative to the item and unscaled. At scale 1.5 with item.left 20, a range
        // from 4 to 24 becomes 26 to 56, and the right end is cut at item.right.
        const double s = CPaintManagerUI::GetScale();
        dest.left = item.left + static_cast<LONG>(info.rcDest.left * s);
        dest.top = item.top + static_cast<LONG>(info.rcDest.top * s);
        dest.right = std::min<LONG>(item.left + static_cast<LONG>(info.rcDest.right * s), item.right);
        dest.bottom = std::min<LONG>(item.top + static_cast<LONG>(info.rcDest.bottom * s), item.bottom);
    }
    RECT source = info.hasSource ? info.rcSource : RECT{0, 0, image->nX, image->nY};
    source.right = std::min<LONG>(source.right, image->nX);
    source.bottom = std::min<LONG>(source.bottom, image->nY);
    DrawImage(dc, image, dest, paint, source, info.rcCorner, info.uFade, info.bHole, info.bTiledX,
              info.bTiledY);
    return true;
}

void CRenderEngine::DrawColor(HDC dc, const RECT& rect, DWORD color) {
    cairo_t* cr = cairoOf(dc);
    if (!cr || (color >> 24) == 0 || IsRectEmpty(&rect)) return;
    if (g_recorder) g_recorder->Fill(rect, color);
    setColor(cr, color);
    cairo_rectangle(cr, rect.left, rect.top, width(rect), height(rect));
    cairo_fill(cr);
}

// Blends from one edge of the rectangle to the opposite one. Fully transparent colours are not
// skipped, since a fade to nothing is a valid gradient. The last parameter has no effect.
void CRenderEngine::DrawGradient(HDC dc, const RECT& rect, DWORD first, DWORD second, bool vertical, int) {
    cairo_t* cr = cairoOf(dc);
    if (!cr || IsRectEmpty(&rect)) return;
    cairo_pattern_t* p = vertical ? cairo_pattern_create_linear(0, rect.top, 0, rect.bottom)
                                  : cairo_pattern_create_linear(rect.left, 0, rect.right, 0);
    auto stop = [&](double at, DWORD c) {
        cairo_pattern_add_color_stop_rgba(p, at, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                          (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
    };
    stop(0, first);
    stop(1, second);
    cairo_set_source(cr, p);
    cairo_rectangle(cr, rect.left, rect.top, width(rect), height(rect));
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// Runs from the top left to the bottom right corner of the rectangle, so a level line has top
// equal to bottom. Such a rectangle is empty, which is why emptiness is not tested here.
void CRenderEngine::DrawLine(HDC dc, const RECT& rect, int size, DWORD color, int style) {
    cairo_t* cr = cairoOf(dc);
    if (!cr || size <= 0 || (color >> 24) == 0) return;
    cairo_save(cr);
    setColor(cr, color);
    cairo_set_line_width(cr, size);
    if (style == 1) {
        // A single entry serves for both dash and gap: at size 2, six pixels on and six off.
        const double dash[] = {static_cast<double>(size) * 3};
        cairo_set_dash(cr, dash, 1, 0);
    }
    // A stroke is centred on its path, so an odd width needs half a pixel to cover whole rows. At
    // size 3 and y = 10 the centre is 10.5 and rows 9 to 11 are filled.
    const double half = (size % 2) ? 0.5 : 0.0;
    cairo_move_to(cr, rect.left + half, rect.top + half);
    cairo_line_to(cr, rect.right + half, rect.bottom + half);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void CRenderEngine::DrawRect(HDC dc, const RECT& rect, int size, DWORD color) {
    cairo_t* cr = cairoOf(dc);
    if (!cr || size <= 0 || (color >> 24) == 0 || IsRectEmpty(&rect)) return;
    if (g_recorder) g_recorder->Frame(rect, size, color);
    setColor(cr, color);
    cairo_save(cr);
    // With two nested rectangles, even-odd fills only what lies between them, so the frame stays
    // inside rect with crisp edges.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, rect.left, rect.top, width(rect), height(rect));
    // A frame too thick for the rectangle leaves an inner size of 0 and fills it solid, as size 6
    // does in 10 by 10.
    cairo_rectangle(cr, rect.left + size, rect.top + size, std::max(0, width(rect) - 2 * size),
                    std::max(0, height(rect) - 2 * size));
    cairo_fill(cr);
    cairo_restore(cr);
}

void CRenderEngine::DrawRoundRect(HDC dc, const RECT& rect, int w, int h, int size, DWORD color) {
    cairo_t* cr = cairoOf(dc);
    if (!cr || size <= 0 || (color >> 24) == 0 || IsRectEmpty(&rect)) return;
    if (g_recorder) g_recorder->RoundRect(rect, w, h, size, color);
    cairo_save(cr);
    setColor(cr, color);
    cairo_set_line_width(cr, size);
    // The stroke spreads half its width to each side, so path and radii shrink by that much and
    // the outer edge meets rect. With size 2 and w 12 the path has radius 5 and the outer edge 6.
    const double inset = size / 2.0;
    roundRectPath(cr, rect.left + inset, rect.top + inset, width(rect) - size, height(rect) - size,
                  w / 2.0 - inset, h / 2.0 - inset);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void CRenderEngine::FillRoundRect(HDC dc, const RECT& rect, int w, int h, DWORD color) {
    cairo_t* cr = cairoOf(dc);
    if (!cr || (color >> 24) == 0 || IsRectEmpty(&rect)) return;
    // Size 0 tells the recorder it is a filled shape; DrawRoundRect returns before recording such
    // a size.
    if (g_recorder) g_recorder->RoundRect(rect, w, h, 0, color);
    setColor(cr, color);
    roundRectPath(cr, rect.left, rect.top, width(rect), height(rect), w / 2.0, h / 2.0);
    cairo_fill(cr);
}

// Nothing is saved here, so the clip lasts until the caller restores the context. It can only
// narrow a clip already in force.
void CRenderEngine::ClipRoundRect(HDC dc, const RECT& rect, int w, int h) {
    cairo_t* cr = cairoOf(dc);
    if (!cr) return;
    roundRectPath(cr, rect.left, rect.top, width(rect), height(rect), w / 2.0, h / 2.0);
    cairo_clip(cr);
}

void CRenderEngine::ClearOutsideRoundRect(HDC dc, const RECT& area, const RECT& rect, int w, int h) {
    cairo_t* cr = cairoOf(dc);
    if (!cr) return;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    // The bands outside the rectangle.
    const RECT bands[] = {{area.left, area.top, area.right, rect.top},
                          {area.left, rect.bottom, area.right, area.bottom},
                          {area.left, rect.top, rect.left, rect.bottom},
                          {rect.right, rect.top, area.right, rect.bottom}};
    for (const RECT& b : bands)
        if (!IsRectEmpty(&b)) cairo_rectangle(cr, b.left, b.top, width(b), height(b));
    cairo_fill(cr);
    // Each corner: its square less the rounded part.
    const double rx = std::min(w / 2.0, width(rect) / 2.0), ry = std::min(h / 2.0, height(rect) / 2.0);
    if (rx > 0 && ry > 0) {
        // Rounded up so that a pixel only partly covered by the curve is included: a radius of 4.5
        // takes a square of 5.
        const int cw = static_cast<int>(std::ceil(rx)), ch = static_cast<int>(std::ceil(ry));
        const RECT corners[] = {{rect.left, rect.top, rect.left + cw, rect.top + ch},
                                {rect.right - cw, rect.top, rect.right, rect.top + ch},
                                {rect.left, rect.bottom - ch, rect.left + cw, rect.bottom},
                                {rect.right - cw, rect.bottom - ch, rect.right, rect.bottom}};
        // Inside the square, points under the rounded shape are covered twice and kept, while
        // those outside it are covered once and cleared. Beyond the square the shape counts once
        // as well, so the clip is what protects the rest of the rectangle.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        for (const RECT& c : corners) {
            cairo_save(cr);
            cairo_rectangle(cr, c.left, c.top, width(c), height(c));
            cairo_clip(cr);
            cairo_rectangle(cr, c.left, c.top, width(c), height(c));
            roundRectPath(cr, rect.left, rect.top, width(rect), height(rect), rx, ry);
            cairo_fill(cr);
            cairo_restore(cr);
        }
    }
    cairo_restore(cr);
}

// Draws the text literally, without reading markup, so it goes through the layout cache. The
// rectangle changes only with DT_CALCRECT.
void CRenderEngine::DrawText(HDC dc, CPaintManagerUI* manager, RECT& rect, LPCTSTR text, DWORD color,
                             int font, UINT style) {
    if (!text) return;
    drawTextImpl(dc, manager, rect, MarkupText{text, {}}, color, font, style);
}

void CRenderEngine::DrawHtmlText(HDC dc, CPaintManagerUI* manager, RECT& rect, LPCTSTR text, DWORD color,
                                 RECT*, CDuiString*, int& nLinkRects, int font, UINT style) {
    // No links are reported: the count is zero in every case and the two link arrays are left
    // untouched.
    nLinkRects = 0;
    if (!text) return;
    drawTextImpl(dc, manager, rect, ParseMarkup(text), color, font, style);
}

SIZE CRenderEngine::GetTextSize(HDC, CPaintManagerUI* manager, LPCTSTR text, int font, UINT style) {
    // Empty text still takes up a line: width 0 and the font's height.
    if (!text || !*text) return SIZE{0, fontOf(manager, font)->tm.tmHeight};
    // DT_SINGLELINE is forced, so line breaks in the text count as spaces.
    return TextMeasurer().Measure(*fontOf(manager, font), text, 0, style | DT_SINGLELINE);
}

SIZE CRenderEngine::GetHtmlTextSize(HDC dc, CPaintManagerUI* manager, LPCTSTR text, int font, UINT style) {
    if (!text) return SIZE{};
    const MarkupText markup = ParseMarkup(text);
    // Measures the visible text in the base font, so bold or italic spans do not change the
    // result. Markup with nothing visible gets the height of a line, a null text 0 by 0.
    return GetTextSize(dc, manager, markup.visible.c_str(), font, style);
}

// Not owned: the caller must set null before the recorder goes away.
void CRenderEngine::SetRecorder(IDrawRecorder* recorder) { g_recorder = recorder; }

// Null brings back the Pango measurer. Metrics stored in fonts earlier stay as they are until
// UpdateFontMetrics runs for them again.
void CRenderEngine::SetTextMeasurer(std::unique_ptr<ITextMeasurer> measurer) {
    measurerSlot() = measurer ? std::move(measurer) : std::make_unique<PangoMeasurer>();
}

ITextMeasurer& CRenderEngine::TextMeasurer() { return *measurerSlot(); }

void CRenderEngine::UpdateFontMetrics(TFontInfo& font) {
    const SIZE size = TextMeasurer().Measure(font, L"Xg", 0, DT_SINGLELINE);
    font.tm.tmHeight = size.cy;
    // Half the width of the two sample letters: 18 for the pair gives 9, while the maximum is set
    // to the full 18.
    font.tm.tmAveCharWidth = size.cx / 2;
    font.tm.tmMaxCharWidth = size.cx;
    // Real font metrics are used only with the Pango measurer; mixed with the height from another
    // one, ascent and descent might not fit it.
    if (font.hFont && font.hFont->description && dynamic_cast<PangoMeasurer*>(&TextMeasurer())) {
        PangoFontMetrics* m = pango_context_get_metrics(
            sharedContext(), static_cast<PangoFontDescription*>(font.hFont->description), nullptr);
        font.tm.tmAscent = PANGO_PIXELS(pango_font_metrics_get_ascent(m));
        font.tm.tmDescent = PANGO_PIXELS(pango_font_metrics_get_descent(m));
        pango_font_metrics_unref(m);
    } else {
        // An estimate whose parts add up to the height exactly: 20 gives 16 and 4.
        font.tm.tmAscent = size.cy * 4 / 5;
        font.tm.tmDescent = size.cy - font.tm.tmAscent;
    }
}

// The caller owns the returned font. Null or empty family names fall back to sans-serif.
HFONT CRenderEngine::CreateFont(LPCTSTR family, int pixelSize, bool bold, bool underline, bool italic) {
    auto* font = new FontObject;
    PangoFontDescription* d = pango_font_description_new();
    const std::string name = plat::wideToUtf8(family && *family ? family : L"sans-serif");
    pango_font_description_set_family(d, name.c_str());
    // Pango gets at least one pixel, while the font's pixelSize field keeps the number asked for,
    // even 0.
    pango_font_description_set_absolute_size(d, std::max(1, pixelSize) * PANGO_SCALE);
    pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    font->description = d;
    font->pixelSize = pixelSize;
    // A Pango description cannot hold an underline, so the flag is kept beside it; makeLayout
    // turns it into an attribute and LayoutCache compares it separately.
    font->underline = underline;
    return font;
}

}  // namespace DuiLib
