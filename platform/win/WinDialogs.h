// The shell's common dialogs the client opens: the open-file and save-file dialogs and the folder
// browser. Nothing is drawn here. The open-file dialog and the browser take the next answer a test
// queued; with none queued they ask the chooser a front end installed (GTK's, on a display), and without
// one the user cancelled (what a headless run always gets). Every one shown is recorded for tests to
// read. The save dialog is answered by a chooser that tests (or a front end) install; without one it
// accepts the path it proposes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "WinBase.h"
#include "WinCom.h"

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;

struct OPENFILENAMEW {
    DWORD lStructSize = sizeof(OPENFILENAMEW);
    HWND hwndOwner = nullptr;
    HINSTANCE hInstance = nullptr;
    // Pairs of description and pattern, each ending in a zero, the list ending in a second zero.
    const wchar_t* lpstrFilter = nullptr;
    wchar_t* lpstrCustomFilter = nullptr;
    DWORD nMaxCustFilter = 0;
    DWORD nFilterIndex = 0;
    // The open-file answer: "folder\0name1\0name2\0\0" for several files, "full path\0\0" for one. The
    // save dialog: in, the proposed path; out, the chosen one.
    wchar_t* lpstrFile = nullptr;
    DWORD nMaxFile = 0;  // in characters, the two zeros included
    wchar_t* lpstrFileTitle = nullptr;
    DWORD nMaxFileTitle = 0;
    const wchar_t* lpstrInitialDir = nullptr;
    const wchar_t* lpstrTitle = nullptr;
    DWORD Flags = 0;
    WORD nFileOffset = 0;  // where the (first) file name starts in lpstrFile
    WORD nFileExtension = 0;
    const wchar_t* lpstrDefExt = nullptr;
};

constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// False when the user cancelled or the answer does not fit the buffer (nothing is written then);
// CommDlgExtendedError tells the two apart.
BOOL GetOpenFileNameW(OPENFILENAMEW* dialog);
// Why the calling thread's last open-file dialog answered FALSE: 0 when the user cancelled (or it
// answered TRUE), FNERR_BUFFERTOOSMALL when the choice did not fit the caller's buffer.
DWORD CommDlgExtendedError();
// FALSE when the user cancels or the chosen path does not fit the buffer.
BOOL GetSaveFileNameW(OPENFILENAMEW* dialog);

constexpr UINT BIF_RETURNONLYFSDIRS = 0x00000001;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x00000040;

// A chosen folder as the browser hands it back (its path, terminated, in one block of the task
// allocator); freed with CoTaskMemFree.
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

struct BROWSEINFOW {
    HWND hwndOwner = nullptr;
    PCIDLIST_ABSOLUTE pidlRoot = nullptr;
    wchar_t* pszDisplayName = nullptr;  // MAX_PATH characters: receives the folder's own name
    const wchar_t* lpszTitle = nullptr;
    UINT ulFlags = 0;
    void* lpfn = nullptr;
    LPARAM lParam = 0;
    int iImage = 0;
};

// Null when the user cancelled.
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* browse);
// The folder's path into a buffer of at least MAX_PATH characters; false (and an empty text) when it is
// longer or the list is null.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, wchar_t* path);
// The same into a buffer of the given size, for paths beyond MAX_PATH; flags are ignored.
BOOL SHGetPathFromIDListEx(PCIDLIST_ABSOLUTE list, wchar_t* path, DWORD size, int flags);

namespace plat::dialogs {

// Asks where to save, proposing `path`; false when the user cancels, else `path` holds the choice.
bool chooseSavePath(HWND owner, std::wstring& path);

using SaveChooser = std::function<bool(HWND owner, std::wstring& path)>;
// Answers every save dialog from now on (empty: accept the proposed path). Process-wide.
void setSaveChooser(SaveChooser chooser);

// What a test reads of a dialog that was shown.
struct Shown {
    enum Kind { kOpenFile, kBrowseFolder } kind;
    HWND owner;
    std::wstring title;
    // The open-file dialog: its filter pairs, flags and buffer size; the browser: its flags.
    std::vector<std::wstring> filter;
    DWORD flags;
    DWORD bufferSize;
};

// What an open-file dialog asks of the chooser that answers it.
struct OpenRequest {
    HWND owner;
    std::wstring title;  // empty: the chooser's own
    // Description and pattern list ("*.mp3;*.wav;"), in the caller's order.
    std::vector<std::pair<std::wstring, std::wstring>> filters;
    size_t filterIndex;  // 0-based: the filter shown first
    std::wstring initialFolder;
    bool multiple;
};
// Full paths of the chosen files, in the order chosen, and the filter that was shown (0-based).
struct OpenChoice {
    std::vector<std::wstring> paths;
    size_t filterIndex = 0;
};
using OpenChooser = std::function<std::optional<OpenChoice>(const OpenRequest& request)>;
// Answers the open-file dialogs that find no queued answer (a front end with a display installs one);
// nullopt or no path is a cancel. Empty: cancel. Process-wide.
void setOpenChooser(OpenChooser chooser);

using FolderChooser = std::function<std::optional<std::wstring>(HWND owner, const std::wstring& title)>;
// Answers the folder browsers that find no queued answer (a front end with a display installs one);
// nullopt is a cancel. Empty: cancel. Process-wide.
void setFolderChooser(FolderChooser chooser);

// The next open-file dialog answers these files: the folder and the names in it (one name gives a full
// path, as the real dialog does). An empty list answers "cancelled".
void queueOpenFiles(const std::wstring& folder, const std::vector<std::wstring>& names);
// The next folder browser answers the folder; an empty path is a choice whose path is empty. With
// cancel set it answers "cancelled".
void queueFolder(const std::wstring& path, bool cancel = false);
// Called while a dialog is "open", before it answers (a test may click again meanwhile).
void setWhileOpen(std::function<void()> hook);
std::vector<Shown> shown();
// Nothing queued, nothing recorded, no hook (the installed choosers are left as they are).
void reset();

}  // namespace plat::dialogs
