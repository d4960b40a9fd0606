// Test helpers over the real paint path and the real input queue.
#include "testing/DuiTesting.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>

namespace dui::testing {

// Renders windows into images, compares and measures those images, and drives windows with
// simulated mouse and keyboard input. Pixels are held row by row as 32-bit ARGB with colour not
// multiplied by alpha, while cairo's surfaces are premultiplied, so each passage to or from cairo
// converts them. A typical test fixes the text widths with FixedAdvanceText, sends input, pumps
// the messages, then renders and compares. The measurer, scale, input state and mouse capture
// outlive a single call, and reset puts them back. Reading a pixel outside the image gives 0.
uint32_t Image::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

// Finds the smallest box around the pixels that differ from the background by more than the
// tolerance in at least one channel, alpha included. The area is clipped to the image. Right and
// bottom are exclusive: a single differing pixel at (3, 5) gives left 3, top 5, right 4, bottom 6.
RECT Image::inkBox(const RECT& area, uint32_t background, int tolerance) const {
    RECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int y = std::max(0, static_cast<int>(area.top)); y < std::min(height, static_cast<int>(area.bottom));
         ++y)
        for (int x = std::max(0, static_cast<int>(area.left));
             x < std::min(width, static_cast<int>(area.right)); ++x) {
            const uint32_t p = at(x, y);
            bool differs = false;
            for (int shift = 0; shift < 32; shift += 8)
                differs = differs || std::abs(static_cast<int>((p >> shift) & 0xFF) -
                                              static_cast<int>((background >> shift) & 0xFF)) > tolerance;
            if (!differs) continue;
            box.left = std::min<LONG>(box.left, x);
            box.top = std::min<LONG>(box.top, y);
            box.right = std::max<LONG>(box.right, x + 1);
            box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    // The box starts inside out, so if no pixel differed right is still below left, and an empty
    // rectangle is returned.
    if (box.right < box.left) return RECT{};
    return box;
}

namespace {

// Multiplies colour by alpha as cairo's ARGB32 format requires: 0x80FF0000 has alpha 128, so red
// becomes 255 * 128 / 255 = 128 and the stored pixel is 0x80800000. The caller must destroy the
// surface.
cairo_surface_t* toSurface(const Image& image) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < image.height; ++y) {
        // Rows are found by the stride, which cairo chooses and which may be wider than the pixels
        // need.
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            const uint32_t p = image.at(x, y), a = p >> 24;
            const uint32_t r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255,
                           b = (p & 0xFF) * a / 255;
            row[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    // Cairo must be told that the pixels were written directly, just as it is flushed before they
    // are touched.
    cairo_surface_mark_dirty(s);
    return s;
}

// The reverse of toSurface: 0x80800000 becomes 0x80FF0000 again. Integer division loses a little
// on translucent pixels: a channel of 100 at alpha 128 is stored as 50 and comes back as 99.
Image fromSurface(cairo_surface_t* s) {
    Image image;
    cairo_surface_flush(s);
    image.width = cairo_image_surface_get_width(s);
    image.height = cairo_image_surface_get_height(s);
    image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const bool alpha = cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
    for (int y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            const uint32_t p = row[x];
            // In formats other than ARGB32 the top byte carries no alpha, so such pixels are taken
            // as opaque.
            const uint32_t a = alpha ? p >> 24 : 255;
            uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            // Alpha 0 is left out to avoid dividing by zero, and 255 because nothing would change.
            // The min below caps a channel that exceeds its alpha, which would otherwise spill
            // into the next channel's bits.
            if (a > 0 && a < 255) r = r * 255 / a, g = g * 255 / a, b = b * 255 / a;
            image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)] =
                (a << 24) | (std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) | std::min(b, 255u);
        }
    }
    return image;
}

// Makes text size depend on character count and font size alone, so layouts don't vary with
// installed fonts. It wraps between characters, not words: with an advance of 8, a width of 50 and
// size 12, the 11 characters of "hello world" break after 6 and measure 48 by 32.
class FixedMeasurer : public DuiLib::ITextMeasurer {
public:
    explicit FixedMeasurer(int advance) : advance_(advance) {}
    SIZE Measure(const DuiLib::TFontInfo& font, const std::wstring& text, int maxWidth, UINT style) override {
        const int size = font.hFont ? font.hFont->pixelSize : DuiLib::CControlUI::Scale(font.iSize);
        int widest = 0, lines = 0, current = 0;
        auto endLine = [&] {
            widest = std::max(widest, current);
            ++lines;
            current = 0;
        };
        const bool wrap = maxWidth > 0 && (style & DuiLib::DT_WORDBREAK) && !(style & DuiLib::DT_SINGLELINE);
        for (wchar_t c : text) {
            if (c == L'\n' && !(style & DuiLib::DT_SINGLELINE)) {
                endLine();
                continue;
            }
            // Without the last condition, a width smaller than one character would put an empty
            // line before the first character.
            if (wrap && current + advance_ > maxWidth && current > 0) endLine();
            current += advance_;
        }
        // Closes the last line, so even empty text counts as one line of height.
        endLine();
        return SIZE{widest, lines * (size + 4)};
    }

private:
    int advance_;
};

}  // namespace

bool Image::savePng(const std::string& path) const {
    cairo_surface_t* s = toSurface(*this);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

Image Image::loadPng(const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    Image image;
    // On failure cairo still returns a surface object, in an error state, so it is checked by
    // status and destroyed either way; the caller gets a default Image.
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) image = fromSurface(s);
    cairo_surface_destroy(s);
    return image;
}

// Paints the whole client area offscreen through the window's own paint path. A client area
// without width or height is rendered as at least 1 by 1.
Image render(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    const int w = std::max<int>(1, client.right), h = std::max<int>(1, client.bottom);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    DeviceContext dc;
    dc.surface = cr;
    dc.window = window;
    plat::windows::paint(window, &dc, RECT{0, 0, w, h});
    cairo_destroy(cr);
    Image image = fromSurface(surface);
    cairo_surface_destroy(surface);
    // For a person to look at: every render goes to this folder when it is set.
    if (const char* dump = std::getenv("DUI_RENDER_DUMP_DIR")) {
        // Static, so numbering runs on across renders in the process, starting with render-1.png.
        static int counter = 0;
        image.savePng(std::string(dump) + "/render-" + std::to_string(++counter) + ".png");
    }
    return image;
}

Image render(DuiLib::CPaintManagerUI& manager) { return render(manager.GetPaintWindow()); }

// Returns how many pixels differ in any channel by more than the tolerance. With tolerance 2, a
// red of 0x12 matches 0x10 but 0x13 does not. Images are written only on a mismatch.
int compareImages(const Image& actual, const Image& expected, int tolerance,
                  const std::string& outputPrefix) {
    int differing = 0;
    Image diff = actual;
    if (actual.width != expected.width || actual.height != expected.height) {
        actual.savePng(outputPrefix + "-actual.png");
        // One more than the pixel count, so it is never 0 and can't be mistaken for a same-size
        // result: a 10 by 10 image gives 101.
        return actual.width * actual.height + 1;
    }
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x) {
            const uint32_t a = actual.at(x, y), e = expected.at(x, y);
            bool differs = false;
            for (int shift = 0; shift < 32; shift += 8)
                differs = differs || std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                              static_cast<int>((e >> shift) & 0xFF)) > tolerance;
            // Differing pixels become opaque red, matching ones a faint black.
            diff.pixels[static_cast<size_t>(y) * static_cast<size_t>(actual.width) + static_cast<size_t>(x)] =
                differs ? 0xFFFF0000 : 0x20000000;
            differing += differs;
        }
    if (differing) {
        actual.savePng(outputPrefix + "-actual.png");
        diff.savePng(outputPrefix + "-diff.png");
    }
    return differing;
}

void moveTo(HWND window, POINT point) { plat::input::mouseMove(window, point); }
void press(HWND window, POINT point, plat::input::Button button) {
    plat::input::mouseButton(window, button, true, point);
}
void release(HWND window, POINT point, plat::input::Button button) {
    plat::input::mouseButton(window, button, false, point);
}

// Moves first, so the control sees the pointer arrive before the button goes down.
void click(HWND window, POINT point) {
    moveTo(window, point);
    press(window, point);
    release(window, point);
}

// Only sends two clicks; turning them into a double click is left to the input layer.
void doubleClick(HWND window, POINT point) {
    click(window, point);
    click(window, point);
}

void rightClick(HWND window, POINT point) {
    moveTo(window, point);
    press(window, point, plat::input::Button::Right);
    release(window, point, plat::input::Button::Right);
}

void wheel(HWND window, POINT point, int notches) {
    plat::input::mouseWheel(window, point, notches * WHEEL_DELTA);
}
void leave(HWND window) { plat::input::mouseLeft(window); }
void keyDown(HWND window, UINT virtualKey) { plat::input::key(window, virtualKey, true); }
void keyUp(HWND window, UINT virtualKey) { plat::input::key(window, virtualKey, false); }

void key(HWND window, UINT virtualKey) {
    keyDown(window, virtualKey);
    keyUp(window, virtualKey);
}

// Sends key down, character, key up for letters, digits and the space; other characters are sent
// without a key. Virtual keys for letters are the capitals, so "a" and "A" use the same key and
// differ only in the character. No Shift key is sent.
void type(HWND window, const std::wstring& text) {
    for (wchar_t c : text) {
        UINT vk = 0;
        if (c >= L'a' && c <= L'z') vk = static_cast<UINT>(c - L'a' + 'A');
        if ((c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) vk = static_cast<UINT>(c);
        if (c == L' ') vk = VK_SPACE;
        if (vk) keyDown(window, vk);
        plat::input::character(window, c);
        if (vk) keyUp(window, vk);
    }
}

void pump() {
    // The condition never holds, so only the zero time limit ends the call.
    plat::messages::pumpUntil([] { return false; }, std::chrono::milliseconds(0));
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return plat::messages::pumpUntil(done, limit);
}

HWND findWindow(const wchar_t* className, const wchar_t* title) { return FindWindowW(className, title); }

// Gives null when the window has no paint manager.
DuiLib::CControlUI* findControl(HWND window, const wchar_t* name) {
    DuiLib::CPaintManagerUI* manager = DuiLib::CPaintManagerUI::FindManager(window);
    return manager ? manager->FindControl(name) : nullptr;
}

// Halves are rounded by integer division: left 10 and right 31 give 20. The control must not be
// null.
POINT centerOf(const DuiLib::CControlUI* control) {
    const RECT& r = control->GetPos();
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Hands ownership of the measurer to the render engine, where it applies to all text measuring,
// not one window.
FixedAdvanceText::FixedAdvanceText(int pixelsPerCharacter) {
    DuiLib::CRenderEngine::SetTextMeasurer(std::make_unique<FixedMeasurer>(pixelsPerCharacter));
}

// Sets no measurer instead of restoring an earlier one, so only one of these objects should be
// alive at a time.
FixedAdvanceText::~FixedAdvanceText() { DuiLib::CRenderEngine::SetTextMeasurer(nullptr); }

// Also removes the measurer of a FixedAdvanceText that is still alive, so call it before creating
// one.
void reset() {
    plat::input::resetForTests();
    if (GetCapture()) ReleaseCapture();
    DuiLib::CPaintManagerUI::SetScaleXY(1.0f);
    DuiLib::CRenderEngine::SetTextMeasurer(nullptr);
}

}  // namespace dui::testing
