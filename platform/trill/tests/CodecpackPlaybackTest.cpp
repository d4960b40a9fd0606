// Playback through codecpack: every format it decodes plays to its end through ALSA exactly as
// codecpack alone decodes it, close to libavcodec's decoding of the same file; seeks land on the asked
// sample; a file the decoder fails on ends with the engine's error; without the library (or a getter)
// libavcodec plays everything; each song's decoder and the reason for it are said in one line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>

#include "ApeFileReader.h"
#include "CodecpackReference.h"
#include "EngineHarness.h"
#include "LoopbackServer.h"
#include "MediaDemuxer.h"
#include "PcmComparison.h"
#include "TempDir.h"
#include "TestPaths.h"

using namespace trill;

namespace {

struct Song {
    const char* name;
    const char* file;  // in the build's media folder, or "cache:" and a path in the media cache
    const char* getter;
    bool lossless;
    double minPsnr;  // against libavcodec, after alignment
    // Seeks: frames a seek may land off the asked position (-1: not in the seek table), and the PSNR of
    // what follows against the file's own PCM there (200: the same samples).
    int seekShift;
    double seekPsnr;
    // Frames codecpack's PCM lies behind libavcodec's (a difference of the decoders: both drop what
    // the container says the encoder added), and whether both play the same number of frames.
    int lag;
    bool sameLength;
};

void PrintTo(const Song& s, std::ostream* os) { *os << s.name; }

std::string songPath(const Song& s) {
    const std::string file = s.file;
    if (file.rfind("cache:", 0) != 0) return media(file);
    const char* cache = std::getenv("CORVO_MEDIA_CACHE");
    if (!cache || !*cache) return {};
    const std::filesystem::path p = std::filesystem::path(cache) / file.substr(6);
    return std::filesystem::exists(p) ? p.string() : std::string();
}

#define SONG_OR_SKIP(path, song)             \
    const std::string path = songPath(song); \
    if (path.empty()) GTEST_SKIP() << (song).file << " not in the media cache (run scripts/fetch-media.sh)";

// Timestamps after a seek are exact except in raw DTS streams (libavformat estimates them from the byte
// position) and ASF files (whole milliseconds): there a seek may land up to 2 ms off.
const std::vector<Song> kSongs = {
    {"mp3", "sweep.mp3", "rbGetMP3DecAPI", false, 80, 0, 200, 0, true},
    // Cut short in its last frame, which libavcodec plays and codecpack's decoder passes over.
    {"mp3_real", "cache:taglib/tests/data/xing.mp3", "rbGetMP3DecAPI", false, 80, -1, 0, 0, false},
    {"aac_m4a", "sweep.m4a", "rbGetAACDecAPI", false, 55, 0, 90, 0, true},
    {"aac_real", "cache:audiotools/test/m4a-nero.m4a", "rbGetAACDecAPI", false, 80, -1, 0, 0, true},
    {"flac", "sweep.flac", "rbGetFLACDecAPI", true, 0, 0, 200, 0, true},
    {"alac", "sweep-alac.m4a", "rbGetALACDecAPI", true, 0, 0, 200, 0, true},
    // A new AMR decoder rebuilds its predictors over a while: close, not yet the same samples.
    {"amr_nb", "sweep.amr", "rbGetAMRDecAPI", false, 30, 0, 40, 0, true},
    {"dts", "sweep.dts", "rbGetDTSDecAPI", false, 90, 88, 200, 0, true},
    // Streams of FFmpeg's WMA encoder: libavcodec's decoder leaves out their first block (2048 frames
    // of the music) where codecpack's lines up with the source, so codecpack's PCM lies one block
    // behind, as long in all. Streams of other encoders line up.
    {"wma", "sweep.wma", "rbGetWMADecAPI", false, 80, 88, 200, 2048, true},
    {"wma_real", "cache:libaudio-scan-perl/t/asf/wma92-32k.wma", "rbGetWMADecAPI", false, 70, -1, 0, 0, true},
    {"wma_pro", "cache:libaudio-scan-perl/t/asf/wma92-48k-pro.wma", "rbGetWMADecAPI", false, 60, -1, 0, 0,
     false},
    {"wma_lossless", "cache:taglib/tests/data/lossless.wma", "rbGetWMADecAPI", true, 0, 88, 200, 0, true},
    {"ape", "cache:taglib/tests/data/mac-399.ape", "rbGetAPEDecAPI", true, 0, 0, 200, 0, true},
};

bool saidDecoder(EngineHarness& h, const std::string& decoder) {
    for (const std::string& line : h.logLines())
        if (line.find("decoded by " + decoder) != std::string::npos) return true;
    return false;
}

// PSNR of `b` against `a` over their common part once `b` is moved by `lag` frames.
double alignedPsnr(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int lag) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int64_t j = static_cast<int64_t>(i) + 2 * static_cast<int64_t>(lag);
        if (j < 0 || j >= static_cast<int64_t>(b.size())) continue;
        const double d = static_cast<double>(a[i]) - b[static_cast<size_t>(j)];
        sum += d * d;
        ++n;
    }
    if (n == 0) return 0;
    const double rms = std::sqrt(sum / static_cast<double>(n));
    return rms > 0 ? 20 * std::log10(32768.0 / rms) : 200;
}

std::vector<int16_t> asSamples(const std::string& bytes) {
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

class CodecpackSongs : public ::testing::TestWithParam<Song> {};

TEST_P(CodecpackSongs, PlaysThroughAlsaAsCodecpackAloneDecodesIt) {
    SONG_OR_SKIP(path, GetParam());
    ReferencePcm reference;
    std::string error;
    ASSERT_TRUE(decodeWithCodecpack(path, GetParam().getter, reference, error)) << error;
    ASSERT_GT(reference.pcm.size(), 44100u);

    // ALSA's "file" device tees what it is given into a file, in front of the null device.
    testsupport::TempDir dir;
    const std::string raw = (dir / "out.raw").string();
    EngineHarness h("alsa:file:'" + raw + "',raw");
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(path.c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted)) << ::testing::PrintToString(h.log.messages());
    h.engine->stop(0);  // closes the device, which flushes the file
    ASSERT_TRUE(h.log.waitForCount(kNotifyStopped));
    EXPECT_EQ(h.log.count(kNotifyError), 0);
    EXPECT_TRUE(saidDecoder(h, std::string("codecpack:") + GetParam().getter));
    const std::vector<int16_t> played = asSamples(readFile(raw));
    ASSERT_EQ(played.size(), reference.pcm.size());
    EXPECT_TRUE(played == reference.pcm)
        << "first difference at sample "
        << (std::mismatch(played.begin(), played.end(), reference.pcm.begin()).first - played.begin());

    // libavcodec's decoding of the same file, through the same engine without the library.
    EngineHarness other("fast", "", (dir / "absent" / "libcodecpack.so").string());
    other.startWhenPrepared();
    other.engine->setDataSourceAsync(path.c_str(), 0);
    ASSERT_TRUE(other.log.waitForCount(kNotifyCompleted));
    EXPECT_TRUE(saidDecoder(other, "libavcodec:"));
    const std::vector<int16_t> theirs = other.pcm();
    if (GetParam().lossless) {
        ASSERT_EQ(played.size(), theirs.size());
        EXPECT_TRUE(played == theirs)
            << "first difference at sample "
            << (std::mismatch(played.begin(), played.end(), theirs.begin()).first - played.begin());
        return;
    }
    // Both decoders' songs start and end where the container says the music does.
    if (GetParam().sameLength) {
        EXPECT_EQ(played.size(), theirs.size());
    }
    const double psnr = alignedPsnr(played, theirs, -GetParam().lag);
    RecordProperty("psnr_vs_libavcodec", std::to_string(psnr));
    EXPECT_GE(psnr, GetParam().minPsnr);
}

// The shift of `file` against `ours` (in frames, 0..2 * slack) at which they differ least, with that
// least mean squared difference; shifts nearest `slack` are tried first (music may repeat).
std::pair<int, double> closestShift(const std::vector<int16_t>& ours, const std::vector<int16_t>& file,
                                    int slack) {
    int best = slack;
    double bestSum = std::numeric_limits<double>::infinity();
    for (int step = 0; step <= 2 * slack; ++step) {
        const int shift = slack + (step % 2 ? (step + 1) / 2 : -(step / 2));
        double sum = 0;
        for (size_t i = 0; i < ours.size() && sum < bestSum; ++i) {
            const double d = static_cast<double>(ours[i]) - file[i + 2 * static_cast<size_t>(shift)];
            sum += d * d;
        }
        if (sum < bestSum) {
            bestSum = sum;
            best = shift;
        }
    }
    return {best, bestSum / static_cast<double>(ours.size())};
}

class CodecpackSeeks : public ::testing::TestWithParam<Song> {};

// Seeks near the start, to the middle and into the last second: once the decoder has rebuilt its
// history (the first 50 ms), the PCM is the file's own from the asked position, sample for sample.
TEST_P(CodecpackSeeks, LandOnTheAskedPosition) {
    SONG_OR_SKIP(path, GetParam());
    ReferencePcm reference;
    std::string error;
    ASSERT_TRUE(decodeWithCodecpack(path, GetParam().getter, reference, error)) << error;
    EngineHarness h;
    ASSERT_TRUE(h.openAndWait(path));
    const int duration = h.engine->getDuration();
    ASSERT_GT(duration, 1500);
    for (int target : {250, duration / 2, duration - 1000}) {
        SCOPED_TRACE("seek to " + std::to_string(target) + " of " + std::to_string(duration));
        h.log.clear();
        h.clearPcm();
        ASSERT_EQ(h.engine->seekTo(target, 0), target);
        h.engine->start();
        ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
        const std::vector<int16_t> after = h.pcm();
        const size_t skip = 2205, window = 4410, slack = 1000;
        ASSERT_GT(after.size() / 2, skip + window);
        const size_t at = static_cast<size_t>(target) * 441 / 10 + skip;
        ASSERT_GT(reference.pcm.size() / 2, at + window + slack);
        const std::vector<int16_t> ours(after.begin() + 2 * skip, after.begin() + 2 * (skip + window));
        // The file's PCM from `slack` frames before where the seek should land: a seek that lands
        // exactly matches at a shift of `slack`.
        const std::vector<int16_t> file(reference.pcm.begin() + 2 * (at - slack),
                                        reference.pcm.begin() + 2 * (at + window + slack));
        const auto [shift, difference] = closestShift(ours, file, static_cast<int>(slack));
        EXPECT_NEAR(shift, static_cast<int>(slack), GetParam().seekShift);
        const double psnr = difference > 0 ? 20 * std::log10(32768.0 / std::sqrt(difference)) : 200;
        EXPECT_GE(psnr, GetParam().seekPsnr) << "shift " << shift;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CodecpackSongs, ::testing::ValuesIn(kSongs),
                         [](const auto& info) { return std::string(info.param.name); });

// One file per format whose content shows where a seek lands (sweeps; the APE file's music).
std::vector<Song> seekSongs() {
    std::vector<Song> songs;
    for (const Song& s : kSongs)
        if (s.seekShift >= 0) songs.push_back(s);
    return songs;
}

INSTANTIATE_TEST_SUITE_P(Formats, CodecpackSeeks, ::testing::ValuesIn(seekSongs()),
                         [](const auto& info) { return std::string(info.param.name); });

// Songs whose container says what their encoder added (a LAME MP3's delay and padding in its
// information frame, the priming an MP4 edit list leaves out): codecpack's song starts, ends and seeks
// where libavcodec's does, to the frame. The encoder's delay or padding left in (or cut twice) shows
// in the first or last 50 ms, in the length and after a seek.
struct GaplessSong {
    const char* name;
    const char* file;
    double minPsnr;   // the codec's bound against libavcodec
    double edgePsnr;  // the same over the first and last 50 ms, where the codecs part more (a frame
                      // off gives 15 dB, the encoder's delay left in 5 dB)
};

void PrintTo(const GaplessSong& s, std::ostream* os) { *os << s.name; }

class GaplessSongs : public ::testing::TestWithParam<GaplessSong> {};

TEST_P(GaplessSongs, StartEndAndSeekWhereLibavcodecDoes) {
    testsupport::TempDir dir;
    const std::string path = media(GetParam().file);
    EngineHarness ours;
    EngineHarness theirs("fast", "", (dir / "absent" / "libcodecpack.so").string());
    for (EngineHarness* h : {&ours, &theirs}) {
        h->startWhenPrepared();
        h->engine->setDataSourceAsync(path.c_str(), 0);
        ASSERT_TRUE(h->log.waitForCount(kNotifyCompleted));
    }
    ASSERT_TRUE(saidDecoder(ours, "codecpack:"));
    ASSERT_TRUE(saidDecoder(theirs, "libavcodec:"));
    const size_t edge = 2205;  // frames
    auto psnrOver = [](const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from,
                       size_t frames) {
        return alignedPsnr(std::vector<int16_t>(a.begin() + 2 * from, a.begin() + 2 * (from + frames)),
                           std::vector<int16_t>(b.begin() + 2 * from, b.begin() + 2 * (from + frames)), 0);
    };
    const std::vector<int16_t> whole = ours.pcm();
    {
        const std::vector<int16_t> reference = theirs.pcm();
        ASSERT_EQ(whole.size(), reference.size());
        ASSERT_GT(whole.size() / 2, 4 * edge);
        EXPECT_GE(psnrOver(whole, reference, 0, edge), GetParam().edgePsnr) << "the first 50 ms";
        EXPECT_GE(psnrOver(whole, reference, whole.size() / 2 - edge, edge), GetParam().edgePsnr)
            << "the last 50 ms";
    }
    for (int target : {1000, 2500}) {
        SCOPED_TRACE("seek to " + std::to_string(target));
        for (EngineHarness* h : {&ours, &theirs}) {
            h->log.clear();
            h->clearPcm();
            ASSERT_EQ(h->engine->seekTo(target, 0), target);
            h->engine->start();
            ASSERT_TRUE(h->log.waitForCount(kNotifyCompleted));
        }
        const std::vector<int16_t> after = ours.pcm(), reference = theirs.pcm();
        // From the asked sample to the end, no more and no less.
        EXPECT_EQ(after.size(), whole.size() - 2 * static_cast<size_t>(target) * 441 / 10);
        ASSERT_EQ(after.size(), reference.size());
        // libavcodec starts decoding at the asked position without the history before it.
        EXPECT_GE(psnrOver(after, reference, edge, 2 * edge), GetParam().minPsnr);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, GaplessSongs,
                         ::testing::Values(GaplessSong{"lame_mp3", "sweep.mp3", 80, 80},
                                           GaplessSong{"aac_mp4", "sweep.m4a", 55, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

// Streamed from a server while it downloads (WMA's data packets read by the engine's own reader, the
// rest through libavformat): the same PCM as from the file, and the cache file is the whole source.
TEST(CodecpackStreaming, StreamedSongsPlayAsTheirFilesAndFillTheCache) {
    for (const char* file : {"sweep.wma", "sweep.m4a", "sweep.flac", "sweep.mp3"}) {
        SCOPED_TRACE(file);
        EngineHarness local;
        local.startWhenPrepared();
        local.engine->setDataSourceAsync(media(file).c_str(), 0);
        ASSERT_TRUE(local.log.waitForCount(kNotifyCompleted));

        testsupport::TempDir dir;
        const std::string bytes = readFile(media(file));
        testsupport::LoopbackServer server([&](const testsupport::RecordedRequest&) {
            return testsupport::ScriptedReply::text(200, bytes, {"Content-Type: application/octet-stream"});
        });
        const std::string cache = (dir / "song-1-h.mp3").string();
        EngineHarness h;
        h.startWhenPrepared();
        h.engine->setCacheFile(cache.c_str());
        h.engine->setDataSourceAsync(server.url("/song").c_str(), 0);
        ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted)) << ::testing::PrintToString(h.log.messages());
        EXPECT_TRUE(saidDecoder(h, "codecpack:"));
        EXPECT_EQ(h.log.count(kNotifyCacheCompleted), 1);
        EXPECT_TRUE(h.pcm() == local.pcm());
        EXPECT_EQ(readFile(cache), bytes);
    }
}

TEST(CodecpackFallback, WithoutTheLibraryLibavcodecPlaysEverything) {
    testsupport::TempDir dir;
    const std::string missing = (dir / "libcodecpack.so").string();
    EngineHarness h("fast", "", missing);
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(media("sweep.mp3").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
    EXPECT_TRUE(saidDecoder(h, "libavcodec:mp3"));
    EXPECT_NEAR(static_cast<double>(h.pcm().size()) / 2, 3 * 44100.0, 3 * 44100.0 * 0.03);
    // The missing library is said once, not once per song.
    h.log.clear();
    h.engine->setDataSourceAsync(media("sweep.flac").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
    EXPECT_TRUE(saidDecoder(h, "libavcodec:flac"));
    int said = 0;
    for (const std::string& line : h.logLines()) said += line.find(missing) != std::string::npos;
    EXPECT_EQ(said, 1);
}

TEST(CodecpackFallback, AMissingOrRefusingGetterLeavesItsFormatToLibavcodec) {
    // A copy of its own: what is missing is said once per library and process.
    testsupport::TempDir dir;
    const std::string library = (dir / "libcodecpack.so").string();
    std::filesystem::copy_file(corvo::testpaths::binaryPath(TRILL_PARTIAL_CODECPACK_REL), library);
    EngineHarness h("fast", "", library);
    h.startWhenPrepared();
    struct Case {
        const char* file;
        const char* decoder;
        const char* said;
    };
    for (Case c : {Case{"sweep.mp3", "libavcodec:mp3", "rbGetMP3DecAPI missing"},
                   Case{"sweep.flac", "libavcodec:flac", "rbGetFLACDecAPI refused"}}) {
        h.log.clear();
        h.clearPcm();
        h.engine->setDataSourceAsync(media(c.file).c_str(), 0);
        ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted)) << c.file;
        EXPECT_TRUE(saidDecoder(h, c.decoder)) << c.file;
        bool said = false;
        for (const std::string& line : h.logLines()) said = said || line.find(c.said) != std::string::npos;
        EXPECT_TRUE(said) << c.said;
        EXPECT_NEAR(static_cast<double>(h.pcm().size()) / 2, 3 * 44100.0, 3 * 44100.0 * 0.03) << c.file;
    }
}

// Every song gets one line that names its decoder and why that one: codecpack where it has the format,
// else libavcodec, because codecpack lacks the format, is not loaded, lacks or refuses the getter, or
// cannot take the stream.
TEST(CodecpackFallback, EachSongSaysItsDecoderAndWhy) {
    testsupport::TempDir dir;
    const std::string absent = (dir / "absent" / "libcodecpack.so").string();
    const std::string partial = (dir / "libcodecpack.so").string();
    std::filesystem::copy_file(corvo::testpaths::binaryPath(TRILL_PARTIAL_CODECPACK_REL), partial);
    struct Case {
        const char* file;
        std::string library;
        std::string line;
    };
    const Case cases[] = {
        {"sweep.mp3", kCodecpack,
         "trill: mp3 stream decoded by codecpack:rbGetMP3DecAPI (codecpack has this format)"},
        {"tone.wav", kCodecpack,
         "trill: pcm_s16le stream decoded by libavcodec:pcm_s16le (codecpack has no decoder for this "
         "format)"},
        {"sweep.mp3", absent, "trill: mp3 stream decoded by libavcodec:mp3float (codecpack is not loaded)"},
        {"sweep.mp3", partial,
         "trill: mp3 stream decoded by libavcodec:mp3float (rbGetMP3DecAPI is missing or refused)"},
        {"sweep.flac", partial,
         "trill: flac stream decoded by libavcodec:flac (rbGetFLACDecAPI is missing or refused)"},
        {"eight-bit.flac", kCodecpack,
         "trill: flac stream decoded by libavcodec:flac (rbGetFLACDecAPI cannot decode this stream: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " with " + c.library);
        EngineHarness h("fast", "", c.library);
        ASSERT_TRUE(h.openAndWait(media(c.file)));
        std::vector<std::string> said;
        for (const std::string& line : h.logLines())
            if (line.find("stream decoded by") != std::string::npos) said.push_back(line);
        ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(h.logLines());
        EXPECT_EQ(said[0].substr(0, c.line.size()), c.line);
        EXPECT_EQ(said[0].back(), ')');
    }
}

// An MP3 stream that turns from 44.1 kHz stereo into 22.05 kHz mono: the resampler is opened anew for
// the new format and both parts reach the output whole.
TEST(CodecpackFormats, AFormatChangeMidwayReopensTheResampler) {
    EngineHarness h;
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(media("changes.mp3").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
    EXPECT_EQ(h.log.count(kNotifyError), 0);
    EXPECT_TRUE(saidDecoder(h, "codecpack:rbGetMP3DecAPI"));
    const std::vector<int16_t> pcm = h.pcm();
    // Three seconds of sweep and two of tone, each with its encoder's padding.
    EXPECT_NEAR(static_cast<double>(pcm.size()) / 2, 5 * 44100.0, 5 * 44100.0 * 0.03);
    // The tone is mono: both channels alike, and sounding (its source peaks at an eighth of full scale).
    const size_t from = pcm.size() - 2 * 44100;
    int peak = 0;
    size_t unlike = 0;
    for (size_t i = from; i + 1 < pcm.size() - 2 * 4410; i += 2) {
        peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
        unlike += pcm[i] != pcm[i + 1];
    }
    EXPECT_GT(peak, 1000);
    EXPECT_EQ(unlike, 0u);
}

// A stream the decoder cannot take (FLAC of 8 bits) goes to libavcodec whole, its first packet too.
TEST(CodecpackFallback, AStreamTheDecoderCannotTakeGoesToLibavcodecWhole) {
    EngineHarness h;
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(media("eight-bit.flac").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
    EXPECT_TRUE(saidDecoder(h, "libavcodec:flac"));
    EXPECT_EQ(h.pcm().size(), 2u * 88200);
}

TEST(CodecpackFallback, AFormatCodecpackLacksStaysWithLibavcodec) {
    EngineHarness h;
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(media("tone.wav").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
    EXPECT_TRUE(saidDecoder(h, "libavcodec:pcm_s16le"));
}

// An APE file whose frames after the first are damaged: the first frame plays, then every frame fails
// its check, and the song ends with the decode error instead of completing in silence.
TEST(CodecpackErrors, AFileTheDecoderFailsHalfwayEndsWithTheError) {
    const std::string path =
        songPath(Song{"ape", "cache:taglib/tests/data/mac-399.ape", "", true, 0, -1, 0, 0, true});
    if (path.empty()) GTEST_SKIP() << "mac-399.ape not in the media cache";
    std::string bytes = readFile(path);
    codecpack::ape::test::ApeFileInfo info;
    std::string error;
    ASSERT_TRUE(
        codecpack::ape::test::readApeFile(std::vector<uint8_t>(bytes.begin(), bytes.end()), info, error))
        << error;
    ASSERT_GE(info.frames.size(), 3u);
    for (size_t i = info.frames[1].offset + 16; i < bytes.size(); i += 7)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    testsupport::TempDir dir;
    const std::string damaged = (dir / "damaged.ape").string();
    writeFile(damaged, bytes);
    EngineHarness h;
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(damaged.c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyError));
    EXPECT_TRUE(saidDecoder(h, "codecpack:rbGetAPEDecAPI"));
    EXPECT_EQ(h.log.count(kNotifyCompleted), 0);
    EXPECT_EQ(h.log.notes().back().first, kErrorDecode);
    // The first frame was played before the damage was found.
    EXPECT_GE(h.pcm().size() / 2, static_cast<size_t>(info.blocksPerFrame));
}

// A WMA file scribbled over from its middle on: its decoder passes over what it cannot decode without
// an error code, and the song still ends with the engine's error, not in silence.
TEST(CodecpackErrors, AWmaFileDamagedFromItsMiddleEndsWithTheError) {
    std::string bytes = readFile(media("sweep.wma"));
    std::mt19937 random(5);
    for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
    testsupport::TempDir dir;
    const std::string damaged = (dir / "damaged.wma").string();
    writeFile(damaged, bytes);
    EngineHarness h;
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(damaged.c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyError)) << ::testing::PrintToString(h.log.messages());
    EXPECT_TRUE(saidDecoder(h, "codecpack:rbGetWMADecAPI"));
    EXPECT_EQ(h.log.count(kNotifyCompleted), 0);
    EXPECT_EQ(h.log.notes().back().first, kErrorDecode);
    EXPECT_GE(h.pcm().size() / 2, 44100u);  // the first half played
}

}  // namespace
