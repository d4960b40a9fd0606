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

// A problem with a file the layers below the program read (a skin that does not parse, a picture that
// cannot be decoded): written to the debugger output as any message, and handed to the sink the program
// set (its log), so that it is not seen only by a debugger. Any thread; the sink is called outside the
// output's lock.
void problem(const std::wstring& text);
// Null: problems reach only the debugger output (the start).
void setProblemSink(void (*sink)(const std::wstring& text));

}  // namespace plat::debug
