// The shell's special folders (SHGetFolderPathW) on the XDG folders, with an override for tests.
#pragma once

#include <string>

#include "WinBase.h"

constexpr int CSIDL_MYMUSIC = 0x000d;
constexpr int CSIDL_APPDATA = 0x001a;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// Writes the folder (native separators, no trailing separator) into path, which holds MAX_PATH wide
// characters. Application data is $XDG_DATA_HOME, else ~/.local/share; My Music is $XDG_MUSIC_DIR, else
// ~/Music. E_FAIL (and an empty path) when the folder is unknown or too long; with CSIDL_FLAG_CREATE the
// folder is created when missing.
HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, wchar_t* path);

namespace plat {

// The folder separator of this platform, for code that composes paths.
constexpr wchar_t kPathSeparator = L'/';

namespace folders {

// From now on SHGetFolderPathW answers this folder for csidl (flags stripped), whatever the
// environment says; an empty folder makes the query fail.
void setOverride(int csidl, const std::wstring& folder);
// Forgets every override.
void reset();

}  // namespace folders
}  // namespace plat
