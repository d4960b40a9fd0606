// Tests of the log file: its line format and encoding, the debugger mirror, the daily move aside, batches
// of lines and lines from several threads.
#include <functional>
#include <thread>
#include <vector>

#include "AppFolders.h"
#include "CoreTestEnv.h"
#include "FileLogger.h"

namespace fs = std::filesystem;

namespace {

class FileLoggerTest : public CoreTest {
protected:
    fs::path logFolder() const { return temp.path() / "appdata" / "Corvo" / "log"; }
    fs::path logFile() const { return logFolder() / "log.txt"; }
    fs::path bakFile() const { return logFolder() / "log.txt.bak"; }
    fs::path stampFile() const { return logFolder() / "config.ini"; }

    // As the start-up code does it: the data folder exists, the log folder may not.
    void start() {
        fs::create_directories(temp.path() / "appdata" / "Corvo");
        FileLogger::instance().open(getAppDataFolder() + L"/log/log.txt");
    }

    long stamp() const {
        const std::string text = readBytes(stampFile());
        const auto section = text.find("[LogSetting]");
        if (section == std::string::npos) return -1;
        const auto key = text.find("time = ", section);
        return key == std::string::npos ? -1 : std::stol(text.substr(key + 7));
    }

    std::wstring logText() const { return plat::utf16leToWide(readBytes(logFile())); }
};

TEST_F(FileLoggerTest, WritesPrefixedUtf16LittleEndianLinesWithoutByteOrderMark) {
    start();
    logW(L"hello");
    logW(L"\u6B4C\u66F2 \U0001F3B5");  // a character beyond the BMP needs a surrogate pair
    const std::string bytes = readBytes(logFile());
    const std::string expected = plat::wideToUtf16le(L"[2024/03/09 07:05:03] hello\r\n") +
                                 plat::wideToUtf16le(L"[2024/03/09 07:05:03] \u6B4C\u66F2 ") +
                                 std::string("\x3C\xD8\xB5\xDF", 4) + plat::wideToUtf16le(L"\r\n");
    EXPECT_EQ(bytes, expected);
    EXPECT_NE(bytes.substr(0, 2), "\xFF\xFE");
}

// The log stays open between lines; one removed meanwhile (another start moving it aside on a new day) is
// made again, not written into the file that is gone.
TEST_F(FileLoggerTest, ALogRemovedMeanwhileIsMadeAgain) {
    start();
    logW(L"first");
    fs::remove(logFile());
    logW(L"second");
    EXPECT_EQ(logText(), L"[2024/03/09 07:05:03] second\r\n");
}

TEST_F(FileLoggerTest, MirrorsEveryMessageToTheDebuggerOutputWithOneLineFeed) {
    start();
    const struct {
        std::wstring message;
        std::wstring fileLine;
        std::string debug;
    } cases[] = {
        {L"plain", L"[2024/03/09 07:05:03] plain\r\n", "plain\n"},
        {L"ends with feed\n", L"[2024/03/09 07:05:03] ends with feed\n\r\n", "ends with feed\n"},
        {L"", L"[2024/03/09 07:05:03] \r\n", "\n"},
    };
    std::wstring expectedFile;
    std::vector<std::string> expectedDebug;
    for (const auto& c : cases) {
        logWString(c.message);
        expectedFile += c.fileLine;
        expectedDebug.push_back(c.debug);
    }
    EXPECT_EQ(logText(), expectedFile);
    EXPECT_EQ(plat::debug::captured(), expectedDebug);
}

TEST_F(FileLoggerTest, MessagesBeforeOpenReachOnlyTheDebuggerOutput) {
    logW(L"too early");
    EXPECT_FALSE(FileLogger::instance().isOpen());
    EXPECT_TRUE(plat::debug::capturedContains("too early\n"));
    start();
    logW(L"in time");
    EXPECT_EQ(logText(), L"[2024/03/09 07:05:03] in time\r\n");
}

// What start-up finds before the log opens (the settings are read first) and must be in the log is kept
// and written, with the time it was said, once start-up has opened the log and written its first lines.
TEST_F(FileLoggerTest, WhatMustBeLoggedBeforeTheLogOpensIsWrittenOnceItOpens) {
    logWStringOnceOpen(L"damage found early");
    logW(L"too early");
    EXPECT_TRUE(plat::debug::capturedContains("damage found early\n"));
    plat::wallclock::setFixed(at(2024, 3, 9, 7, 5, 9));
    start();
    logW(L"Process Start");
    FileLogger::instance().writeHeld();
    logWStringOnceOpen(L"damage found later");
    FileLogger::instance().writeHeld();  // nothing more held: written once
    EXPECT_EQ(logText(),
              L"[2024/03/09 07:05:09] Process Start\r\n"
              L"[2024/03/09 07:05:03] damage found early\r\n"
              L"[2024/03/09 07:05:09] damage found later\r\n");
}

// A start-up that meets far more such lines than it should keeps a bounded number and counts the rest.
TEST_F(FileLoggerTest, LinesHeldBeforeTheLogOpensAreBounded) {
    for (int i = 0; i < 100; ++i) logWStringOnceOpen(L"early " + std::to_wstring(i));
    start();
    FileLogger::instance().writeHeld();
    const std::wstring text = logText();
    EXPECT_NE(text.find(L"] early 63\r\n"), std::wstring::npos);
    EXPECT_EQ(text.find(L"] early 64\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"] 36 more lines said before the log was opened are left out\r\n"),
              std::wstring::npos);
}

TEST_F(FileLoggerTest, NarrowMessagesLoseWhatTheAnsiPageLacksWhileWideOnesKeepIt) {
    start();
    // GBK holds the CJK character but neither the Thai letter nor the emoji.
    logA("\xE6\xAD\x8C \xE0\xB8\x81 \xF0\x9F\x8E\xB5");
    logString("plain ascii");
    logW(L"\u6B4C \u0E01 \U0001F3B5");
    EXPECT_EQ(logText(),
              L"[2024/03/09 07:05:03] \u6B4C ? ?\r\n"
              L"[2024/03/09 07:05:03] plain ascii\r\n"
              L"[2024/03/09 07:05:03] \u6B4C \u0E01 \U0001F3B5\r\n");
}

TEST_F(FileLoggerTest, DayStampDecidesWhetherTheLogIsMovedAside) {
    const long today = 20240309;
    const struct {
        const char* name;
        bool logExists;
        long stampBefore;  // -1: no config.ini
        bool bakBefore;
        bool movedAside;
    } cases[] = {
        {"first start ever", false, -1, false, false},
        {"log left by a start that wrote no stamp", true, -1, false, true},
        {"same day with today's stamp", true, today, true, false},
        {"later day replaces the old copy", true, 20240308, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(logFolder());
        fs::create_directories(logFolder());
        if (c.logExists) writeBytes(logFile(), plat::wideToUtf16le(L"old log\r\n"));
        if (c.bakBefore) writeBytes(bakFile(), "older copy");
        if (c.stampBefore >= 0)
            writeBytes(stampFile(), "[LogSetting]\ntime = " + std::to_string(c.stampBefore) + "\n");

        start();

        if (!c.logExists) {
            EXPECT_EQ(stamp(), today) << "the first start stamps its day";
            EXPECT_FALSE(fs::exists(logFile()));
            logW(L"first line");
            EXPECT_EQ(logText(), L"[2024/03/09 07:05:03] first line\r\n");
            continue;
        }
        EXPECT_EQ(stamp(), today);
        if (c.movedAside) {
            EXPECT_FALSE(fs::exists(logFile()));
            EXPECT_EQ(plat::utf16leToWide(readBytes(bakFile())), L"old log\r\n");
        } else {
            EXPECT_EQ(logText(), L"old log\r\n");
            EXPECT_EQ(readBytes(bakFile()), "older copy");
        }
    }
}

// A stamp file that is there but cannot be read whole is said in the new log, whatever it was (damaged,
// a folder, empty, far too large), also on a first start with no log yet and when its day could still be
// read; without a day that can be read the log is moved aside as a new day does. Today's stamp is
// written after.
TEST_F(FileLoggerTest, ADayStampThatCannotBeReadIsSaidInTheNewLog) {
    const struct {
        const char* name;
        bool logExists;
        std::function<void(const fs::path&)> make;
        std::wstring why;
        bool movedAside;
    } cases[] = {
        {"NULs in its section line", true,
         [](const fs::path& p) { writeBytes(p, "[LogSe" + std::string(4, '\0') + "g]\ntime = 20240309\n"); },
         L"a NUL byte in line 1", true},
        {"bytes that are not UTF-8 after today's stamp", true,
         [](const fs::path& p) { writeBytes(p, "[LogSetting]\ntime = 20240309\n\xff\xfe\x01\x89PNG\n"); },
         L"bytes that are not UTF-8 in line 3", false},
        {"damaged, at a first start", false,
         [](const fs::path& p) { writeBytes(p, "\x89PNG\r\n\x1a\n\x01\xff"); },
         L"bytes that are not UTF-8 in line 1", false},
        {"a folder in its place", true, [](const fs::path& p) { fs::create_directories(p); },
         L"it is a folder, not a file", true},
        {"empty", true, [](const fs::path& p) { writeBytes(p, ""); }, L"it holds no day stamp", true},
        {"a stamp that is no day", true,
         [](const fs::path& p) { writeBytes(p, "[LogSetting]\ntime = 20241399\n"); },
         L"its day stamp is no day", true},
        {"far larger than a stamp", true,
         [](const fs::path& p) {
             writeBytes(p, "[LogSetting]\ntime = 20240309\n" + std::string(1 << 20, 'x'));
         },
         L"it is far larger than a day stamp", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(logFolder());
        fs::create_directories(logFolder());
        if (c.logExists) writeBytes(logFile(), plat::wideToUtf16le(L"old log\r\n"));
        c.make(stampFile());
        start();
        const std::wstring said =
            L"[2024/03/09 07:05:03] Log: the day stamp in " + plat::utf8ToWide(stampFile().string()) +
            L" could not be read (" + c.why + L"); " +
            (c.movedAside ? L"the log was moved aside as on a new day" : L"today's is written in its place") +
            L"\r\n";
        EXPECT_EQ(logText(), (c.logExists && !c.movedAside ? L"old log\r\n" : L"") + said);
        if (c.movedAside) {
            EXPECT_EQ(plat::utf16leToWide(readBytes(bakFile())), L"old log\r\n");
        }
        if (!fs::is_directory(stampFile())) {
            EXPECT_EQ(stamp(), 20240309);
        }
    }
}

TEST_F(FileLoggerTest, TwoStartsOnTheFirstDayKeepBothRunsInTheLog) {
    fs::remove_all(logFolder());
    start();
    logW(L"first run");
    start();
    logW(L"second run");
    EXPECT_EQ(logText(), L"[2024/03/09 07:05:03] first run\r\n[2024/03/09 07:05:03] second run\r\n");
    EXPECT_FALSE(fs::exists(bakFile()));
}

TEST_F(FileLoggerTest, CreatesOnlyTheLastFolderLevel) {
    // The data folder is missing: the log folder cannot be made, so lines are dropped without a failure.
    FileLogger::instance().open(getAppDataFolder() + L"/log/log.txt");
    logW(L"lost");
    EXPECT_FALSE(fs::exists(logFolder()));
    EXPECT_TRUE(plat::debug::capturedContains("lost"));
    start();
    EXPECT_TRUE(fs::is_directory(logFolder()));
}

// A batch of lines (a folder import's walk) goes to the file in one write with one time, and to the
// debugger output line by line, as the same messages one at a time would.
TEST_F(FileLoggerTest, ABatchOfLinesReadsAsTheSameLinesWrittenOneByOne) {
    start();
    const std::vector<std::wstring> batch = {L"import dir: /music/\u6B4C", L"ends with feed\n", L"",
                                             L"\U0001F3B5 last"};
    logWStrings(batch);
    const std::wstring batched = logText();
    const std::vector<std::string> batchedDebug = plat::debug::captured();
    logWStrings({});  // nothing to write: not even an empty line
    EXPECT_EQ(logText(), batched);

    fs::remove(logFile());
    plat::debug::startCapture();
    for (const std::wstring& line : batch) logWString(line);
    EXPECT_EQ(batched, logText());
    EXPECT_EQ(batchedDebug, plat::debug::captured());
}

// Batches from several threads at once: each stays whole in the file, its lines together and in order.
TEST_F(FileLoggerTest, BatchesFromSeveralThreadsStayWhole) {
    start();
    plat::wallclock::reset();
    constexpr int kThreads = 4;
    constexpr int kBatches = 40;
    constexpr int kLines = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int b = 0; b < kBatches; ++b) {
                std::vector<std::wstring> batch;
                for (int i = 0; i < kLines; ++i)
                    batch.push_back(std::to_wstring(t) + L":" + std::to_wstring(b * kLines + i) + L":" +
                                    std::wstring(40, static_cast<wchar_t>(L'a' + t)));
                logWStrings(batch);
            }
        });
    for (auto& th : threads) th.join();

    // Line k of a thread is its batch's (k % kLines)th; the lines before it in the file are its batch's.
    const std::wstring text = logText();
    std::vector<std::wstring> bodies;
    for (size_t at = 0; at < text.size();) {
        const auto end = text.find(L"\r\n", at);
        ASSERT_NE(end, std::wstring::npos);
        ASSERT_GE(end - at, 22u);
        bodies.push_back(text.substr(at + 22, end - at - 22));
        at = end + 2;
    }
    ASSERT_EQ(bodies.size(), static_cast<size_t>(kThreads * kBatches * kLines));
    for (size_t i = 0; i < bodies.size(); i += kLines) {
        const int t = bodies[i][0] - L'0';
        const int first = std::stoi(bodies[i].substr(2));
        EXPECT_EQ(first % kLines, 0) << "a batch starts at line " << i;
        for (int k = 0; k < kLines; ++k)
            EXPECT_EQ(bodies[i + k], std::to_wstring(t) + L":" + std::to_wstring(first + k) + L":" +
                                         std::wstring(40, static_cast<wchar_t>(L'a' + t)))
                << "line " << i + k;
    }
}

TEST_F(FileLoggerTest, LinesFromSeveralThreadsNeverInterleave) {
    start();
    plat::wallclock::reset();  // the real clock, read by every thread at once
    constexpr int kThreads = 4;
    constexpr int kLines = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            const std::wstring filler(60, static_cast<wchar_t>(L'a' + t));
            for (int i = 0; i < kLines; ++i)
                logWString(std::to_wstring(t) + L":" + std::to_wstring(i) + L":" + filler);
        });
    for (auto& th : threads) th.join();

    // Every line must be exactly "[date time] T:N:filler" CR LF, N counting up per thread T.
    const std::wstring text = logText();
    std::vector<int> next(kThreads, 0);
    size_t lines = 0;
    size_t consumed = 0;
    while (consumed < text.size()) {
        const auto end = text.find(L"\r\n", consumed);
        ASSERT_NE(end, std::wstring::npos) << "line " << lines << " has no end";
        const std::wstring line = text.substr(consumed, end - consumed);
        consumed = end + 2;
        ASSERT_GE(line.size(), 22u);
        ASSERT_EQ(line[0], L'[');
        ASSERT_EQ(line.substr(20, 2), L"] ") << "line " << lines;
        const std::wstring body = line.substr(22);
        const auto colon1 = body.find(L':');
        const auto colon2 = body.find(L':', colon1 + 1);
        ASSERT_EQ(colon1, 1u) << "line " << lines;
        ASSERT_NE(colon2, std::wstring::npos);
        const int t = body[0] - L'0';
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(std::stoi(body.substr(2, colon2 - 2)), next[t]++) << "a thread's lines keep their order";
        EXPECT_EQ(body.substr(colon2 + 1), std::wstring(60, static_cast<wchar_t>(L'a' + t)));
        ++lines;
    }
    EXPECT_EQ(consumed, text.size());
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
}

}  // namespace
