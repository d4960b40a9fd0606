// The program's own module path (GetModuleFileNameW), read from /proc/self/exe; a test that redirects
// the program folder (plat::library::setProgramFolderForTests) moves it into that folder.
#pragma once

#include <string>

#include "WinBase.h"

// Only the program itself (module null) is known. Copies the full path and its terminator into path and
// returns its length; when path is too small the text is cut to size - 1 characters, terminated, and size
// is returned. 0 on failure.
DWORD GetModuleFileNameW(HINSTANCE module, wchar_t* path, DWORD size);

namespace plat {

// Full path of the running program; empty when it cannot be read.
std::wstring modulePath();
// The folder holding the program, without a trailing separator.
std::wstring moduleFolder();

}  // namespace plat
