// Fixture for the core suites: data and music folders in a fresh temp folder, a fixed local time, the
// debugger output captured, and every process-wide stand-in back to its defaults afterwards.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "FileLogger.h"
#include "SystemFacts.h"
#include "TempDir.h"
#include "WinCodePage.h"
#include "WinDebug.h"
#include "WinFolders.h"
#include "WinRegistry.h"
#include "WinSystemInfo.h"
#include "WinTime.h"
#include "WinUtf.h"

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::folders::setOverride(CSIDL_APPDATA, wide(temp.path() / "appdata"));
        plat::folders::setOverride(CSIDL_MYMUSIC, wide(temp.path() / "music"));
        plat::wallclock::setFixed(at(2024, 3, 9, 7, 5, 3));
        plat::debug::startCapture();
    }

    void TearDown() override {
        FileLogger::instance().close();
        plat::debug::stopCapture();
        plat::folders::reset();
        plat::wallclock::reset();
        plat::codepage::reset();
        plat::reg::reset();
        plat::sysinfo::reset();
        resetSystemFactCaches();
    }

    static SYSTEMTIME at(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
        // Fields not set below, the weekday and milliseconds among them, stay zero.
        SYSTEMTIME t{};
        t.wYear = static_cast<WORD>(y);
        t.wMonth = static_cast<WORD>(mo);
        t.wDay = static_cast<WORD>(d);
        t.wHour = static_cast<WORD>(h);
        t.wMinute = static_cast<WORD>(mi);
        t.wSecond = static_cast<WORD>(s);
        return t;
    }

    static std::wstring wide(const std::filesystem::path& p) { return plat::utf8ToWide(p.string()); }

    static std::string readBytes(const std::filesystem::path& p) {
        // Binary mode keeps CR LF and NUL bytes as they are; a file that cannot be opened reads as
        // an empty string.
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
        // Opening this way replaces existing content and does not create missing folders.
        std::ofstream out(p, std::ios::binary);
        out << bytes;
    }

    testsupport::TempDir temp;
};
