// The calling thread's last error code (GetLastError), set by the library-binding calls that fail.
#pragma once

#include "WinBase.h"

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;   // a library that cannot be found or loaded
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;  // an export the library lacks
// Both a last error (a named mutex that was there already) and SHCreateDirectoryExW's result (a folder
// that was there already), so defined once here for the file and the process calls alike.
constexpr int ERROR_ALREADY_EXISTS = 183;

// Per thread, as on Windows: one thread's failure never shows on another. 0 until something sets it;
// a successful call leaves it as it was.
DWORD GetLastError();
void SetLastError(DWORD code);

// Error-box and abort-message modes: the crash reporter takes faults over, so there is nothing to
// switch off here. Both answer the previous mode (always 0).
constexpr unsigned SEM_FAILCRITICALERRORS = 0x0001;
constexpr unsigned SEM_NOGPFAULTERRORBOX = 0x0002;
constexpr unsigned SEM_NOALIGNMENTFAULTEXCEPT = 0x0004;
constexpr unsigned SEM_NOOPENFILEERRORBOX = 0x8000;
constexpr unsigned _WRITE_ABORT_MSG = 0x1;
constexpr unsigned _CALL_REPORTFAULT = 0x2;
unsigned SetErrorMode(unsigned mode);
unsigned _set_abort_behavior(unsigned flags, unsigned mask);
