// Message boxes as the client asks for them. No dialog is drawn: each box is recorded (text and caption)
// for tests to read, and answered as if the user pressed OK.
#pragma once

#include <string>
#include <vector>

#include "WinBase.h"

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT IDOK = 1;
constexpr UINT IDCANCEL = 2;

// Answers IDOK. Any thread may call it.
int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

namespace plat::messagebox {

struct Shown {
    HWND owner = nullptr;
    std::wstring text;
    std::wstring caption;
    UINT type = 0;
};

// Test hooks: every box since the last reset, in order.
std::vector<Shown> shown();
void reset();

}  // namespace plat::messagebox
