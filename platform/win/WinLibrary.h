// Run-time binding of shared libraries as the client's code asks for DLLs: a Windows-style name such
// as "ZenSafeProxy.dll" becomes "libZenSafeProxy.so", found in the program folder unless the path is
// absolute.
#pragma once

#include <string>
#include <string_view>

#include "WinBase.h"

using HMODULE = HINSTANCE;
using FARPROC = void*;

// Null when the library cannot be found or loaded (missing file, missing dependency, bad format).
HMODULE LoadLibraryW(const wchar_t* fileName);
HMODULE LoadLibraryA(const char* fileName);  // UTF-8 name or path
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);

namespace plat::library {

// The file a Windows-style library name stands for: a ".dll" name (any case) becomes lib<stem>.so
// ("lib" is not doubled); any other name is kept. Folders in the name are kept as they are.
std::string sharedObjectPath(std::string_view name);
// Where a name is looked for: absolute paths stay, anything else counts from the program folder.
// The dynamic loader's own search path is never consulted, so no library is picked up from elsewhere.
std::string resolvedPath(std::string_view name);
// Folder of the running program (from /proc/self/exe), without a trailing separator.
std::string programFolder();

}  // namespace plat::library
