// Helpers for tests of toolkit windows, headless or on a display: render a window to an image (through
// the same WM_PAINT path the screen uses), read pixels, post pointer and key input at client points,
// pump the loop, find windows and controls, and make text measurement exact.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DuiLib.h"

namespace dui::testing {

// Pixels as 0xAARRGGBB, not premultiplied.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const;
    uint8_t alpha(int x, int y) const { return static_cast<uint8_t>(at(x, y) >> 24); }
    uint32_t rgb(int x, int y) const { return at(x, y) & 0xFFFFFF; }
    // The bounding box of the pixels whose colour differs from `background` by more than `tolerance`
    // in some channel, within `area` (empty result: none).
    RECT inkBox(const RECT& area, uint32_t background, int tolerance = 48) const;
    bool savePng(const std::string& path) const;
    static Image loadPng(const std::string& path);
};

// Lays the window out and paints its whole client area into a fresh transparent image. With
// DUI_RENDER_DUMP_DIR set, each render is also saved there as a PNG.
Image render(HWND window);
Image render(DuiLib::CPaintManagerUI& manager);

// Compares with an expected image: the count of pixels differing by more than `tolerance` in a
// channel. On a mismatch the actual image and a diff go to `outputPrefix` + "-actual.png"/"-diff.png".
int compareImages(const Image& actual, const Image& expected, int tolerance, const std::string& outputPrefix);

// Posted input at client points of the window; pump() delivers it.
void moveTo(HWND window, POINT point);
void press(HWND window, POINT point, plat::input::Button button = plat::input::Button::Left);
void release(HWND window, POINT point, plat::input::Button button = plat::input::Button::Left);
void click(HWND window, POINT point);
void doubleClick(HWND window, POINT point);
void rightClick(HWND window, POINT point);
// Positive notches turn away from the user (up).
void wheel(HWND window, POINT point, int notches);
void leave(HWND window);
void keyDown(HWND window, UINT virtualKey);
void keyUp(HWND window, UINT virtualKey);
void key(HWND window, UINT virtualKey);
// Each character as its key press (letters and digits), WM_CHAR and key release.
void type(HWND window, const std::wstring& text);

// Dispatches what is queued now and what that queues in turn.
void pump();
// Pumps until done() or the limit; answers done().
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

HWND findWindow(const wchar_t* className, const wchar_t* title = nullptr);
DuiLib::CControlUI* findControl(HWND window, const wchar_t* name);
POINT centerOf(const DuiLib::CControlUI* control);

// While alive, text measures N pixels per character and font size + 4 high; glyphs still draw.
class FixedAdvanceText {
public:
    explicit FixedAdvanceText(int pixelsPerCharacter);
    ~FixedAdvanceText();
    FixedAdvanceText(const FixedAdvanceText&) = delete;
    FixedAdvanceText& operator=(const FixedAdvanceText&) = delete;
};

// Back to a clean state between tests: input, focus, capture, clipboard, scale.
void reset();

}  // namespace dui::testing
