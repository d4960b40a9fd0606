// Debugger output: a process-wide sink. Silent unless CORVO_DEBUG_OUTPUT=1 (then stderr);
// tests capture what was written.
#pragma once

#include <string>
#include <vector>

#include "WinBase.h"

void OutputDebugStringA(const char* text);
void OutputDebugStringW(const wchar_t* text);
// True while something reads the debugger output (CORVO_DEBUG_OUTPUT=1, or a test's capture): a caller
// that must first build a large message can skip building it otherwise.
BOOL IsDebuggerPresent();

namespace plat::debug {

// Starts keeping every message written from now on (clears what was kept before).
void startCapture();
void stopCapture();
// Messages kept since startCapture, as UTF-8, in the order written.
std::vector<std::string> captured();
// True when some captured message contains the text.
bool capturedContains(const std::string& text);

}  // namespace plat::debug
