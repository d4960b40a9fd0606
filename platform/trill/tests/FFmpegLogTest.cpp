// The messages of the libraries the engine binds: FFmpeg's warnings about a file and the decoder
// library's notices reach the engine's log, each kind said once a minute, and nothing reaches the
// terminal (standard error or output).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "EngineHarness.h"
#include "FFmpegLog.h"
#include "TempDir.h"

using namespace trill;

namespace {

std::chrono::steady_clock::time_point g_ffmpegLogNow{};
std::chrono::steady_clock::time_point ffmpegLogClock() { return g_ffmpegLogNow; }

// Standard error (or output) goes to a file while this lives.
class CapturedStandardError {
public:
    explicit CapturedStandardError(const std::filesystem::path& file, int stream = STDERR_FILENO)
        : file_(file), stream_(stream) {
        flush();
        saved_ = ::dup(stream_);
        FILE* out = std::fopen(file.c_str(), "w");
        ::dup2(::fileno(out), stream_);
        std::fclose(out);
    }
    ~CapturedStandardError() { restore(); }
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

    std::string text() {
        restore();
        return readFile(file_.string());
    }

private:
    void flush() { std::fflush(stream_ == STDERR_FILENO ? stderr : stdout); }
    void restore() {
        if (saved_ < 0) return;
        flush();
        ::dup2(saved_, stream_);
        ::close(saved_);
        saved_ = -1;
    }

    std::filesystem::path file_;
    int stream_;
    int saved_ = -1;
};

size_t ffmpegLinesWith(const std::vector<std::string>& lines, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.find(text) != std::string::npos;
    return n;
}

class FFmpegLog : public ::testing::Test {
protected:
    void SetUp() override {
        ffmpeglog::resetForTests();
        ffmpeglog::setClockForTests(&ffmpegLogClock);
        ffmpeglog::reinstallForTests();
    }
    void TearDown() override { ffmpeglog::resetForTests(); }
};

}  // namespace

// The file is played three times: FFmpeg warns about its length and its cover each time it opens it.
// The first play's warnings are in the log, the second's are held back, and a minute later the third's
// are said again with the count of those held back. Standard error stays empty throughout.
TEST_F(FFmpegLog, WarningsReachTheEngineLogOncePerMinuteAndNeverStandardError) {
    testsupport::TempDir dir;
    EngineHarness h;
    h.startWhenPrepared();
    CapturedStandardError captured(dir / "stderr.txt");
    auto play = [&](int round) {
        const int before = h.log.count(kNotifyCompleted);
        ASSERT_EQ(h.engine->setDataSourceAsync(media("noxing-badcover.mp3").c_str(), 0), 0);
        ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted, before + 1))
            << "round " << round << ": " << ::testing::PrintToString(h.log.messages());
    };
    g_ffmpegLogNow = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    play(1);
    const std::vector<std::string> first = h.logLines();
    g_ffmpegLogNow += std::chrono::seconds(30);
    play(2);
    const std::vector<std::string> second = h.logLines();
    g_ffmpegLogNow += std::chrono::seconds(61);
    play(3);
    const std::vector<std::string> third = h.logLines();
    const std::string standardError = captured.text();

    EXPECT_EQ(standardError, "");
    for (const char* warning : {"Estimating duration from bitrate", "EOI missing"}) {
        SCOPED_TRACE(warning);
        EXPECT_EQ(ffmpegLinesWith(first, warning), 1u) << ::testing::PrintToString(first);
        EXPECT_EQ(ffmpegLinesWith(second, warning), 1u) << ::testing::PrintToString(second);
        ASSERT_EQ(ffmpegLinesWith(third, warning), 2u) << ::testing::PrintToString(third);
        for (const std::string& line : third) {
            if (line.find(warning) != std::string::npos) {
                EXPECT_EQ(line.find("trill: ffmpeg warning from "), 0u) << line;
            }
        }
    }
    // The third play's lines tell what the second held back.
    EXPECT_EQ(ffmpegLinesWith(third, "more like it held back"), 2u) << ::testing::PrintToString(third);
    EXPECT_EQ(
        ffmpegLinesWith(
            third, "Estimating duration from bitrate, this may be inaccurate (1 more like it held back)"),
        1u);
    // Nothing below a warning (FFmpeg's informational lines) comes through.
    EXPECT_EQ(ffmpegLinesWith(third, "trill: ffmpeg info"), 0u);
}

// An old WMA Pro file uses the frequency extension, whose code tables the decoder library lacks: it plays
// the base layer and says so. Played three times, as the FFmpeg case: the notice is in the engine's log
// for the first play, held back for the second, and said again a minute later with the count held back;
// the terminal (standard error and output) stays quiet throughout.
TEST_F(FFmpegLog, DecoderLibraryNoticesReachTheEngineLogOncePerMinuteAndNeverTheTerminal) {
    const char* cache = std::getenv("CORVO_MEDIA_CACHE");
    const std::filesystem::path file =
        std::filesystem::path(cache ? cache : "") / "libaudio-scan-perl/t/asf/wma92-48k-pro.wma";
    if (!cache || !*cache || !std::filesystem::exists(file))
        GTEST_SKIP() << file << " not in the media cache (run scripts/fetch-media.sh)";
    testsupport::TempDir dir;
    EngineHarness h;
    h.startWhenPrepared();
    CapturedStandardError errors(dir / "stderr.txt");
    CapturedStandardError output(dir / "stdout.txt", STDOUT_FILENO);
    auto play = [&](int round) {
        const int before = h.log.count(kNotifyCompleted);
        ASSERT_EQ(h.engine->setDataSourceAsync(file.c_str(), 0), 0);
        ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted, before + 1))
            << "round " << round << ": " << ::testing::PrintToString(h.log.messages());
    };
    g_ffmpegLogNow = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    play(1);
    const std::vector<std::string> first = h.logLines();
    g_ffmpegLogNow += std::chrono::seconds(30);
    play(2);
    const std::vector<std::string> second = h.logLines();
    g_ffmpegLogNow += std::chrono::seconds(61);
    play(3);
    const std::vector<std::string> third = h.logLines();
    const std::string onError = errors.text();
    const std::string onOutput = output.text();
    EXPECT_EQ(onError, "");
    EXPECT_EQ(onOutput, "");

    const std::string notice =
        "trill: codecpack: WMA: no code tables for the frequency extension; decoding the base layer only.";
    EXPECT_EQ(ffmpegLinesWith(first, notice), 1u) << ::testing::PrintToString(first);
    EXPECT_EQ(ffmpegLinesWith(second, notice), 1u) << ::testing::PrintToString(second);
    EXPECT_EQ(ffmpegLinesWith(third, notice), 2u) << ::testing::PrintToString(third);
    EXPECT_EQ(ffmpegLinesWith(third, notice + " (1 more like it held back)"), 1u)
        << ::testing::PrintToString(third);
    EXPECT_EQ(ffmpegLinesWith(third, "decoded by codecpack:rbGetWMADecAPI"), 3u)
        << "the library played each time";
}
