// The debugger output: who counts as reading it, and what a reader gets of wide messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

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

}  // namespace
