// The debugger output: who counts as reading it, and what a reader gets of wide messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "WinDebug.h"

namespace {

// The output goes to stderr for the whole process when the variable asks for it.
bool toStderr() {
    const char* value = std::getenv("CORVO_DEBUG_OUTPUT");
    return value && std::strcmp(value, "1") == 0;
}

TEST(DebugOutput, ACaptureIsAReaderOnlyWhileItRuns) {
    plat::debug::startCapture();
    EXPECT_TRUE(IsDebuggerPresent());
    OutputDebugStringW(L"wide \u00e9\u4e2d\n");
    OutputDebugStringA("narrow\n");
    EXPECT_EQ(plat::debug::captured(), (std::vector<std::string>{"wide \u00e9\u4e2d\n", "narrow\n"}));
    plat::debug::stopCapture();
    EXPECT_EQ(IsDebuggerPresent() != 0, toStderr());
    // Written while nobody captures: never kept.
    OutputDebugStringW(L"unread\n");
    plat::debug::startCapture();
    EXPECT_TRUE(plat::debug::captured().empty());
    plat::debug::stopCapture();
}

// A problem with a file goes to the sink the program set (its log, which also writes the debugger
// output), else to the debugger output alone.
TEST(DebugOutput, ProblemsReachTheProgramsSinkElseTheDebuggerOutput) {
    static std::vector<std::wstring> problems;
    problems.clear();
    plat::debug::startCapture();
    plat::debug::problem(L"no sink yet");
    plat::debug::setProblemSink([](const std::wstring& text) { problems.push_back(text); });
    plat::debug::problem(L"skin not read");
    plat::debug::setProblemSink(nullptr);
    EXPECT_EQ(problems, std::vector<std::wstring>{L"skin not read"});
    EXPECT_EQ(plat::debug::captured(), std::vector<std::string>{"no sink yet"});
    plat::debug::stopCapture();
}

}  // namespace
