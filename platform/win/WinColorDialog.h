// The colour dialog. What it answers comes from a provider: tests queue answers (or cancels), a front end
// with a display installs one that shows a real chooser over the owner, and a headless run without
// either cancels. Every dialog opened is recorded for tests to read.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "WinBase.h"
#include "WinGdi.h"

constexpr DWORD CC_RGBINIT = 0x00000001;
constexpr DWORD CC_FULLOPEN = 0x00000002;
constexpr DWORD CC_ANYCOLOR = 0x00000100;

struct CHOOSECOLORW {
    DWORD lStructSize = sizeof(CHOOSECOLORW);
    HWND hwndOwner = nullptr;
    HWND hInstance = nullptr;
    COLORREF rgbResult = 0;            // in with CC_RGBINIT: the colour shown first; out: the choice
    COLORREF* lpCustColors = nullptr;  // 16 colours the dialog shows and may change
    DWORD Flags = 0;
    LPARAM lCustData = 0;
    void* lpfnHook = nullptr;
    const wchar_t* lpTemplateName = nullptr;
};

// FALSE when the user cancelled (nothing is written then).
BOOL ChooseColorW(CHOOSECOLORW* dialog);

namespace plat::dialogs::color {

// The choice for the dialog (owner, initial colour, flags, the 16 custom colours); nullopt: cancelled.
using Provider =
    std::function<std::optional<COLORREF>(HWND owner, COLORREF initial, DWORD flags, COLORREF* customColors)>;
// Answers the dialogs from now on when no queued answer is waiting; empty: cancel. Process-wide.
void setProvider(Provider provider);

// The next dialog answers the colour, or cancels.
void queueAnswer(COLORREF colour);
void queueCancel();

struct Shown {
    HWND owner;
    COLORREF initial;
    DWORD flags;
    bool hadCustomColors;
};
std::vector<Shown> shown();
// Nothing queued or recorded (the provider is left as it is).
void reset();

}  // namespace plat::dialogs::color
