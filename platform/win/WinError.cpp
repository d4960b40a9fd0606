// Last-error codes, one per thread.
#include "WinError.h"

namespace {

thread_local DWORD lastError = 0;

}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

unsigned SetErrorMode(unsigned) { return 0; }

unsigned _set_abort_behavior(unsigned, unsigned) { return 0; }
