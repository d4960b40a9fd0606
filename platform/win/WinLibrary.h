// Run-time binding of shared libraries as the client's code asks for DLLs: a Windows-style name such
// as "ZenSafeProxy.dll" becomes "libZenSafeProxy.so", found in the program folder unless the path is
// absolute.
#pragma once

#include <string>
#include <string_view>

#include "WinBase.h"

using HMODULE = HINSTANCE;
using FARPROC = void*;

constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;

// Null when the library cannot be found or loaded (missing file, missing dependency, bad format); the
// thread's last error is then ERROR_MOD_NOT_FOUND.
HMODULE LoadLibraryW(const wchar_t* fileName);
HMODULE LoadLibraryA(const char* fileName);  // UTF-8 name or path
// As LoadLibraryW: the file argument must be null and the flags change nothing, since relative names are
// only ever looked for in the program folder.
HMODULE LoadLibraryExW(const wchar_t* fileName, HANDLE file, DWORD flags);
// Null, with ERROR_PROC_NOT_FOUND as the last error, when the library lacks the export.
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);

namespace plat::library {

// The file a Windows-style library name stands for: a ".dll" name (any case) becomes lib<stem>.so
// ("lib" is not doubled); any other name is kept. Folders in the name are kept as they are.
std::string sharedObjectPath(std::string_view name);
// Where a name is looked for: absolute paths stay, anything else counts from the program folder.
// The dynamic loader's own search path is never consulted, so no library is picked up from elsewhere.
std::string resolvedPath(std::string_view name);
// Folder of the running program (from /proc/self/exe, unless a test redirected it), without a trailing
// separator.
std::string programFolder();
// The dynamic loader's own words on the calling thread's last failed LoadLibrary or GetProcAddress
// (which file, which symbol, why); empty until one failed on this thread.
std::string lastLoaderError();

// Test hook: the program appears to live in this folder (absolute, no trailing separator), for
// LoadLibrary's relative names and for GetModuleFileNameW; empty goes back to the real folder. Code
// that lives in another module (a shared library with its own copy of this layer) is not redirected.
void setProgramFolderForTests(const std::string& folder);

}  // namespace plat::library
