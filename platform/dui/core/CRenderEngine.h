// Drawing on a paint context (HDC over a cairo_t): colours, lines, borders, images through gdk-pixbuf
// and text through pango. One path serves a window's draw callback and an offscreen image alike.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/UIDefine.h"

namespace DuiLib {

// Text as the toolkit measures it. The default measures with pango, exactly as text is drawn; a test
// may install a fixed-advance measurer so that widths are plain arithmetic.
class ITextMeasurer {
public:
    virtual ~ITextMeasurer() = default;
    // Size of the visible text (markup already removed) in the font; maxWidth > 0 wraps at that width
    // when the style asks for word breaks.
    virtual SIZE Measure(const TFontInfo& font, const std::wstring& text, int maxWidth, UINT style) = 0;
};

struct MarkupSpan;

// Sees every primitive as it is drawn, so a benchmark can record the toolkit's output once as a display
// list and replay it with plain cairo. Unset it costs one null check per primitive.
class IDrawRecorder {
public:
    virtual ~IDrawRecorder() = default;
    virtual void Fill(const RECT& rect, DWORD color) = 0;
    virtual void Frame(const RECT& rect, int size, DWORD color) = 0;
    // A rounded rectangle: filled when size is 0, else its outline of that width.
    virtual void RoundRect(const RECT& rect, int width, int height, int size, DWORD color) = 0;
    // `surface` is the decoded image (cairo_surface_t*).
    virtual void Image(void* surface, const RECT& dest, const RECT& source, double alpha, bool tileX,
                       bool tileY) = 0;
    virtual void Text(const TFontInfo& font, const RECT& box, const std::wstring& visible,
                      const std::vector<MarkupSpan>& spans, DWORD color, UINT style) = 0;
};

// Clips the context to a rectangle (optionally with rounded corners) until it goes out of scope.
class CRenderClip {
public:
    CRenderClip(HDC dc, const RECT& rect);
    CRenderClip(HDC dc, const RECT& rect, int roundWidth, int roundHeight);
    ~CRenderClip();
    CRenderClip(const CRenderClip&) = delete;
    CRenderClip& operator=(const CRenderClip&) = delete;

private:
    HDC dc_;
};

class CRenderEngine {
public:
    // Decoded images, shared process-wide by resolved path. A relative name resolves under the resource
    // folder and may not leave it; an absolute path is taken as given. Unreadable, corrupt or larger
    // than 8192 x 8192: null, logged once.
    static TImageInfo* GetImage(LPCTSTR name);
    static void FreeImageCache();
    // Decodes the picture a name resolves to, on any thread, without touching the shared images: null
    // when GetImage would refuse it. Off the main thread only an absolute path (a relative name reads the
    // resource folder the main thread may set). A picture arriving from the network is decoded on a
    // worker this way and handed to the main thread, which only adopts it.
    static std::unique_ptr<TImageInfo> DecodeImage(LPCTSTR name);
    // Main thread: the decoded picture (null: a refusal) becomes the shared image of the name, so no
    // paint decodes it again. A picture already held for the name stays (drawings point at it); a
    // refusal held for it is replaced.
    static void AdoptImage(LPCTSTR name, std::unique_ptr<TImageInfo> image);
    // Test hook: called with the resolved path on the thread that decodes, before it decodes (null: none).
    using DecodeObserver = void (*)(const std::string& path);
    static void SetDecodeObserverForTests(DecodeObserver observer);
    // The file a name resolves to; empty when it would leave the resource folder.
    static std::string ResolveImagePath(LPCTSTR name);

    static void DrawImage(HDC dc, TImageInfo* image, const RECT& dest, const RECT& paint, const RECT& source,
                          const RECT& corners, BYTE fade = 255, bool hole = false, bool tiledX = false,
                          bool tiledY = false);
    // Draws a descriptor within the item rectangle; false when it names no usable image.
    static bool DrawImage(HDC dc, CPaintManagerUI* manager, const RECT& item, const RECT& paint,
                          TDrawInfo& info);

    // Colours are ARGB; a colour with alpha 0 draws nothing.
    static void DrawColor(HDC dc, const RECT& rect, DWORD color);
    static void DrawGradient(HDC dc, const RECT& rect, DWORD first, DWORD second, bool vertical, int steps);
    static void DrawLine(HDC dc, const RECT& rect, int size, DWORD color, int style = 0);
    // A border of `size` pixels inside the rectangle.
    static void DrawRect(HDC dc, const RECT& rect, int size, DWORD color);
    static void DrawRoundRect(HDC dc, const RECT& rect, int width, int height, int size, DWORD color);
    static void FillRoundRect(HDC dc, const RECT& rect, int width, int height, DWORD color);
    // Narrows the context's clip (until the caller's own cairo_restore).
    static void ClipRoundRect(HDC dc, const RECT& rect, int width, int height);
    // Makes everything of `area` outside the (rounded) rectangle transparent: a window's shape applied
    // after painting, touching only the corners and the bands outside, which is far cheaper than
    // clipping every primitive to a curved path.
    static void ClearOutsideRoundRect(HDC dc, const RECT& area, const RECT& rect, int width, int height);

    // Text in the manager's font `font` (-1: default) with DT_ styles. DT_CALCRECT sets rect's right and
    // bottom to the measured size instead of drawing. Text alpha 0 is opaque.
    static void DrawText(HDC dc, CPaintManagerUI* manager, RECT& rect, LPCTSTR text, DWORD color, int font,
                         UINT style);
    // Text with markup: <c #color>, <b>, <i>, <u> and their closing tags, <n> for a line break; any
    // other "<" is literal. Links are not supported: nLinkRects comes back 0.
    static void DrawHtmlText(HDC dc, CPaintManagerUI* manager, RECT& rect, LPCTSTR text, DWORD color,
                             RECT* links, CDuiString* linkTexts, int& nLinkRects, int font, UINT style);
    static SIZE GetTextSize(HDC dc, CPaintManagerUI* manager, LPCTSTR text, int font, UINT style);
    // Measures markup: only the visible text counts.
    static SIZE GetHtmlTextSize(HDC dc, CPaintManagerUI* manager, LPCTSTR text, int font, UINT style);

    // Null puts the pango measurer back.
    static void SetTextMeasurer(std::unique_ptr<ITextMeasurer> measurer);
    static ITextMeasurer& TextMeasurer();
    static void SetRecorder(IDrawRecorder* recorder);
    // Fills a font's metrics (tm) from the measurer.
    static void UpdateFontMetrics(TFontInfo& font);
    // Font objects for the paint manager's table.
    static HFONT CreateFont(LPCTSTR family, int pixelSize, bool bold, bool underline, bool italic);
};

}  // namespace DuiLib
