// Common dialogs: the save-file dialog. A stand-in: the program's question is answered by a chooser that
// tests (or a front end) install; without one the dialog accepts the path it proposes.
#pragma once

#include <functional>
#include <string>

#include "WinBase.h"

constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;

struct OPENFILENAMEW {
    DWORD lStructSize = sizeof(OPENFILENAMEW);
    HWND hwndOwner = nullptr;
    const wchar_t* lpstrFilter = nullptr;
    // In: the proposed path; out: the chosen one (nMaxFile characters with the terminator).
    wchar_t* lpstrFile = nullptr;
    DWORD nMaxFile = 0;
    const wchar_t* lpstrTitle = nullptr;
    DWORD Flags = 0;
    const wchar_t* lpstrDefExt = nullptr;
};

// FALSE when the user cancels or the chosen path does not fit the buffer.
BOOL GetSaveFileNameW(OPENFILENAMEW* dialog);

namespace plat::dialogs {

// Asks where to save, proposing `path`; false when the user cancels, else `path` holds the choice.
bool chooseSavePath(HWND owner, std::wstring& path);

using SaveChooser = std::function<bool(HWND owner, std::wstring& path)>;
// Answers every save dialog from now on (empty: accept the proposed path). Process-wide.
void setSaveChooser(SaveChooser chooser);

}  // namespace plat::dialogs
