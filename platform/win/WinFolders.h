// The shell's known folders (SHGetKnownFolderPath) on the XDG folders, with an override for tests.
#pragma once

#include <string>

#include "WinBase.h"
#include "WinCom.h"

using KNOWNFOLDERID = GUID;
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;

inline constexpr KNOWNFOLDERID FOLDERID_RoamingAppData =
    makeGuid(0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D});
inline constexpr KNOWNFOLDERID FOLDERID_Music =
    makeGuid(0x4BD8D571, 0x6D19, 0x48D3, {0xBE, 0x97, 0x42, 0x22, 0x20, 0x08, 0x0E, 0x43});

// The folders tests override, by their shell numbers.
constexpr int CSIDL_MYMUSIC = 0x000d;
constexpr int CSIDL_APPDATA = 0x001a;

// The whole path of the folder (native separators, no trailing separator, of any length), in memory of
// the task allocator that the caller frees with CoTaskMemFree. Application data is $XDG_DATA_HOME, else
// ~/.local/share; Music is $XDG_MUSIC_DIR, else ~/Music. E_FAIL (and null) when the folder is unknown;
// flags and token are ignored.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, wchar_t** path);

namespace plat {

// The folder separator of this platform, for code that composes paths.
constexpr wchar_t kPathSeparator = L'/';

// SHGetKnownFolderPath's answer as a string, freed here; empty when the folder is unknown.
std::wstring knownFolder(REFKNOWNFOLDERID id);

namespace folders {

// From now on the folder of csidl (CSIDL_APPDATA: FOLDERID_RoamingAppData, CSIDL_MYMUSIC:
// FOLDERID_Music) is this one, whatever the environment says; an empty folder makes the query fail.
void setOverride(int csidl, const std::wstring& folder);
// Forgets every override.
void reset();

}  // namespace folders
}  // namespace plat
