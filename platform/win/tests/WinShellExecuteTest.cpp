// The folder reveal: which requests count as one and which path they name, and the capture that keeps
// tests from launching anything.
#include <gtest/gtest.h>

#include "WinShellExecute.h"
#include "WinWindows.h"

namespace {

// Checks which ShellExecuteW requests count as a folder reveal and what becomes of them.
// selectedPath() judges verb, program and parameters together and gives an empty path when they do
// not form a reveal; ShellExecuteW refuses such requests. Capture is a switch outside the test
// objects, so it has to be started before the call and stopped afterwards.
TEST(ShellExecute, TheRevealedPathIsEverythingAfterTheSelectPrefix) {
    const struct {
        const char* name;
        const wchar_t* verb;
        const wchar_t* file;
        const wchar_t* parameters;
        const wchar_t* path;
    } cases[] = {
        {"plain path", L"open", L"explorer.exe", L"/select, /music/a.mp3", L"/music/a.mp3"},
        {"commas and blanks stay in the path", L"open", L"explorer.exe", L"/select, /m/a, b ,c.mp3",
         L"/m/a, b ,c.mp3"},
        {"quotes stay in the path", L"open", L"explorer.exe", L"/select, /m/\"x\".mp3", L"/m/\"x\".mp3"},
        {"another verb", L"edit", L"explorer.exe", L"/select, /m/a.mp3", L""},
        {"another program", L"open", L"sh", L"/select, /m/a.mp3", L""},
        {"no prefix", L"open", L"explorer.exe", L"/m/a.mp3", L""},
        {"prefix without its blank", L"open", L"explorer.exe", L"/select,/m/a.mp3", L""},
        {"prefix alone", L"open", L"explorer.exe", L"/select, ", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plat::shell::selectedPath(c.verb, c.file, c.parameters), c.path);
    }
}

TEST(ShellExecute, ACapturedCallIsRecordedAndLaunchesNothing) {
    plat::shell::startCapture();
    const HINSTANCE answer =
        ShellExecuteW(nullptr, L"open", L"explorer.exe", L"/select, /m/a.mp3", nullptr, SW_SHOWNORMAL);
    // By the Win32 convention a result above 32 means success, and smaller ones are error codes.
    EXPECT_GT(reinterpret_cast<intptr_t>(answer), 32);
    // The record is copied and the capture stopped before the ASSERT, so a failed check cannot
    // leave capturing on for later tests.
    const auto calls = plat::shell::captured();
    plat::shell::stopCapture();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].owner, nullptr);
    EXPECT_EQ(calls[0].verb, L"open");
    EXPECT_EQ(calls[0].file, L"explorer.exe");
    EXPECT_EQ(calls[0].parameters, L"/select, /m/a.mp3");
    // The null directory of the call is recorded as an empty string.
    EXPECT_EQ(calls[0].directory, L"");
    EXPECT_EQ(calls[0].showCommand, SW_SHOWNORMAL);
}

TEST(ShellExecute, RequestsOtherThanARevealAreRefused) {
    // Capture is off here, so the refusal itself has to keep the command from running; 2 is the
    // "file not found" code.
    EXPECT_EQ(reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, L"open", L"sh", L"-c true", nullptr, 1)), 2);
    EXPECT_EQ(reinterpret_cast<intptr_t>(
                  ShellExecuteW(nullptr, L"open", L"explorer.exe", L"/select, ", nullptr, 1)),
              2);
}

}  // namespace
