// Local files: every format plays through to completion with the notifications in order, the format is
// found from the content whatever the name, and unreadable or foreign files fail with the right error.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "EngineHarness.h"
#include "TempDir.h"

using namespace trill;

namespace {

struct FormatCase {
    const char* file;
    const char* nameAs;  // copied under this name first (empty: played where it is)
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.file << (*c.nameAs ? "_as_" : "") << c.nameAs;
}

class LocalFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LocalFormats, PlaysToCompletionWithOrderedNotifications) {
    testsupport::TempDir dir;
    std::string path = media(GetParam().file);
    if (*GetParam().nameAs) {
        path = (dir / GetParam().nameAs).string();
        std::filesystem::copy_file(media(GetParam().file), path);
    }
    EngineHarness h;
    h.startWhenPrepared();
    ASSERT_EQ(h.engine->setDataSourceAsync(path.c_str(), 0), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted)) << ::testing::PrintToString(h.log.messages());

    EXPECT_EQ(h.log.messages(), (std::vector<int>{kNotifyPrepared, kNotifyPlaying, kNotifyCompleted}));
    int duration = h.engine->getDuration();
    EXPECT_NEAR(duration, 2000, 60);
    EXPECT_EQ(h.engine->getCurrentPosition(), duration);
    // Two seconds of stereo at 44.1 kHz reached the output, give or take codec padding.
    EXPECT_NEAR(static_cast<double>(h.pcm().size()) / 2, 88200.0, 88200.0 * 0.03);
    EXPECT_EQ(h.engine->outputName(), "fast");
}

INSTANTIATE_TEST_SUITE_P(Formats, LocalFormats,
                         ::testing::Values(FormatCase{"tone.wav", ""}, FormatCase{"tone.mp3", ""},
                                           FormatCase{"tone.flac", ""}, FormatCase{"tone.m4a", ""},
                                           FormatCase{"mono48k.flac", ""},
                                           // Cache files are always named ".mp3", whatever they hold.
                                           FormatCase{"tone.m4a", "song-7-h.mp3"},
                                           FormatCase{"tone.flac", "song-8-h.mp3"}));

TEST(LocalPlayback, WavPlaysBitExact) {
    EngineHarness h;
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(media("tone.wav").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
    std::string wav = readFile(media("tone.wav"));
    std::vector<int16_t> pcm = h.pcm();
    ASSERT_EQ(pcm.size(), 88200u * 2);
    // The PCM is the file's data chunk, which ends the file.
    EXPECT_EQ(0, std::memcmp(pcm.data(), wav.data() + wav.size() - pcm.size() * 2, pcm.size() * 2));
}

// A 48 kHz source goes through one resampler from start to end: every sample arrives, and the 1 kHz
// sine has no seams where the decoder's blocks meet (a resampler started afresh per block would
// drop what it held and leave a jump there).
TEST(LocalPlayback, ResampledSourceArrivesWholeWithoutSeams) {
    EngineHarness h;
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(media("mono48k.flac").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
    const std::vector<int16_t> pcm = h.pcm();
    const int64_t frames = static_cast<int64_t>(pcm.size() / 2);
    EXPECT_NEAR(frames, 88200, 32);
    int peak = 0, largestStep = 0;
    for (int64_t i = 0; i + 1 < frames; ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(pcm[2 * i])));
        largestStep = std::max(largestStep, std::abs(pcm[2 * i + 2] - pcm[2 * i]));
        ASSERT_EQ(pcm[2 * i], pcm[2 * i + 1]) << "frame " << i;
    }
    ASSERT_GT(peak, 10000);
    // A 1 kHz sine moves at most 2 pi 1000 / 44100 of its peak from one sample to the next.
    EXPECT_LT(largestStep, peak * 0.16);
}

struct ErrorCase {
    const char* name;
    std::function<std::string(const testsupport::TempDir&)> make;
    int errorId;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class LocalErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LocalErrors, FailWithTheirErrorAndNothingAfter) {
    testsupport::TempDir dir;
    std::string source = GetParam().make(dir);
    EngineHarness h;
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(source.c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyError));
    h.engine->stop(0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyStopped));
    std::vector<Note> notes = h.log.notes();
    ASSERT_EQ(notes.size(), 2u) << ::testing::PrintToString(h.log.messages());
    EXPECT_EQ(notes[0].message, kNotifyError);
    EXPECT_EQ(notes[0].first, GetParam().errorId);
    EXPECT_EQ(notes[0].second, 0);
    EXPECT_EQ(h.engine->getDuration(), 0);
    EXPECT_EQ(h.engine->seekTo(0, 0), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, LocalErrors,
    ::testing::Values(ErrorCase{"missing", [](const auto& d) { return (d / "absent.mp3").string(); },
                                kErrorOpenFailed},
                      ErrorCase{"folder", [](const auto& d) { return d.path().string(); }, kErrorOpenFailed},
                      ErrorCase{"empty",
                                [](const auto& d) {
                                    writeFile((d / "empty.mp3").string(), "");
                                    return (d / "empty.mp3").string();
                                },
                                kErrorUnsupportedFormat},
                      ErrorCase{"noise",
                                [](const auto& d) {
                                    std::mt19937 random(7);
                                    std::string bytes(64 * 1024, '\0');
                                    for (char& c : bytes) c = static_cast<char>(random());
                                    writeFile((d / "noise.mp3").string(), bytes);
                                    return (d / "noise.mp3").string();
                                },
                                kErrorUnsupportedFormat},
                      ErrorCase{"text",
                                [](const auto& d) {
                                    writeFile((d / "page.mp3").string(),
                                              "<html><body>not audio</body></html>\n");
                                    return (d / "page.mp3").string();
                                },
                                kErrorUnsupportedFormat}));

TEST(LocalPlayback, EmptySourceFailsAtOnce) {
    EngineHarness h;
    EXPECT_EQ(h.engine->setDataSourceAsync("", 0), -1);
    ASSERT_TRUE(h.log.waitForCount(kNotifyError, 1));
    EXPECT_EQ(h.engine->setDataSourceAsync(nullptr, 0), -1);
    ASSERT_TRUE(h.log.waitForCount(kNotifyError, 2));
    EXPECT_EQ(h.log.notes()[0].first, kErrorOpenFailed);
    EXPECT_EQ(h.log.notes()[1].first, kErrorOpenFailed);
}

// A stream that opens but holds no sound (a FLAC file with only a picture) is no song that completed:
// it ends in the no-audio error, once, and a start afterwards does not play it again. A real song
// started at its very end still completes.
TEST(LocalPlayback, StreamWithoutSoundFailsInsteadOfCompleting) {
    EngineHarness h;
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(media("picture-only.flac").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyError)) << ::testing::PrintToString(h.log.messages());
    EXPECT_EQ(h.log.notes().back().first, kErrorNoAudio);
    EXPECT_EQ(h.engine->start(), -1);
    h.engine->stop(0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyStopped));
    EXPECT_EQ(h.log.messages(),
              (std::vector<int>{kNotifyPrepared, kNotifyPlaying, kNotifyError, kNotifyStopped}));
    EXPECT_TRUE(h.pcm().empty());

    EngineHarness end;
    ASSERT_TRUE(end.openAndWait(media("tone.mp3")));
    const int duration = end.engine->getDuration();
    ASSERT_GT(duration, 0);
    EXPECT_EQ(end.engine->seekTo(duration, 0), duration);
    EXPECT_EQ(end.engine->start(), 0);
    ASSERT_TRUE(end.log.waitForCount(kNotifyCompleted)) << ::testing::PrintToString(end.log.messages());
    EXPECT_EQ(end.log.count(kNotifyError), 0);
}

TEST(LocalPlayback, TruncatedFilePlaysWhatItHolds) {
    testsupport::TempDir dir;
    std::string mp3 = readFile(media("tone.mp3"));
    std::string path = (dir / "half.mp3").string();
    writeFile(path, mp3.substr(0, mp3.size() / 2));
    EngineHarness h;
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(path.c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
    EXPECT_EQ(h.log.count(kNotifyError), 0);
    size_t frames = h.pcm().size() / 2;
    EXPECT_GT(frames, 88200u / 3);
    EXPECT_LT(frames, 88200u * 2 / 3);
}

TEST(LocalPlayback, DamageInTheMiddleNeverHangsOrCrashes) {
    testsupport::TempDir dir;
    for (const char* file : {"tone.mp3", "tone.flac", "tone.m4a"}) {
        std::string bytes = readFile(media(file));
        std::mt19937 random(11);
        for (size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; ++i)
            bytes[i] = static_cast<char>(random());
        std::string path = (dir / (std::string("damaged-") + file)).string();
        writeFile(path, bytes);
        EngineHarness h;
        h.startWhenPrepared();
        h.engine->setDataSourceAsync(path.c_str(), 0);
        ASSERT_TRUE(h.log.waitFor([](const std::vector<Note>& notes) {
            return !notes.empty() &&
                   (notes.back().message == kNotifyCompleted || notes.back().message == kNotifyError);
        })) << file;
        Note last = h.log.notes().back();
        if (last.message == kNotifyError) {
            EXPECT_EQ(last.first, kErrorDecode) << file;
        }
    }
}

}  // namespace
