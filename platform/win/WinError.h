// The calling thread's last error code (GetLastError), set by the library-binding calls that fail.
#pragma once

#include "WinBase.h"

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;   // a library that cannot be found or loaded
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;  // an export the library lacks

// Per thread, as on Windows: one thread's failure never shows on another. 0 until something sets it;
// a successful call leaves it as it was.
DWORD GetLastError();
void SetLastError(DWORD code);
