// The tag reader on real files: texts, covers and length per format (one table over the built fixtures
// and real files of the media cache), the code-page rule for 8-bit ID3 text, the tags written into each
// format read back by TagLib itself, files that are no audio, reading through a caller's descriptor and
// the names covers are saved under.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "AppFolders.h"
#include "CVMusic.h"
#include "CVTagReader.h"
#include "LibraryTestEnv.h"
#include "MediaFixtures.h"
#include "ReplyLimits.h"
#include "ScopedLocale.h"
#include "TimeMillis.h"
#include "WinCodePage.h"
#include "codecpack/ape/tests/ApeTestEncoder.h"

namespace {

namespace fs = std::filesystem;

struct ReadCase {
    std::string name;
    std::string file;  // a built fixture, or "cache:" and a path in the media cache
    std::string title, artist, album;
    std::string cover;  // the built fixture the cover's bytes equal, empty for none
    int32_t duration;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

fs::path source(const std::string& file) {
    if (file.rfind("cache:", 0) == 0) return media::cached(file.substr(6));
    return media::fixture(file);
}

class TagReaderRead : public LibraryTest, public ::testing::WithParamInterface<ReadCase> {
protected:
    void readAndCheck(const ReadCase& c, const fs::path& file, CVTagReader::Access access);
};

TEST_P(TagReaderRead, ReadsTextsCoverAndWholeSeconds) {
    const ReadCase& c = GetParam();
    const fs::path file = source(c.file);
    if (file.empty()) GTEST_SKIP() << c.file << " is not in the media cache";
    // The import reads through its own read-only stream: the same answers.
    for (const auto access : {CVTagReader::Access::ReadWrite, CVTagReader::Access::ReadOnly}) {
        SCOPED_TRACE(access == CVTagReader::Access::ReadOnly ? "read-only" : "read-write");
        readAndCheck(c, file, access);
    }
}

void TagReaderRead::readAndCheck(const ReadCase& c, const fs::path& file, CVTagReader::Access access) {
    CVTagReader reader(wide(file), access);
    ASSERT_TRUE(reader.isOpen());
    EXPECT_EQ(reader.getTitle(), c.title);
    EXPECT_EQ(reader.getArtist(), c.artist);
    EXPECT_EQ(reader.getAlbum(), c.album);
    EXPECT_EQ(reader.getDuration(), c.duration);
    EXPECT_EQ(reader.getDuration() % 1000, 0);
    const std::vector<char> cover = reader.getCoverData();
    if (c.cover.empty()) {
        EXPECT_TRUE(cover.empty());
    } else {
        EXPECT_EQ(std::string(cover.begin(), cover.end()), media::bytesOf(media::fixture(c.cover)));
    }

    CVMusic record;
    reader.toMusic(record);
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(record.songName, c.title);
    EXPECT_EQ(record.length, c.duration);
    EXPECT_TRUE(record.songId.empty());
    EXPECT_TRUE(record.localPath.empty());
    if (c.cover.empty()) {
        EXPECT_TRUE(record.albumLogoS.empty());
    } else {
        // Saved in the cover folder under the time, as ".jpg" whatever the picture is.
        const fs::path saved(record.albumLogoS);
        EXPECT_EQ(saved.parent_path(), fs::path(plat::wideToUtf8(getAudioCoverFolder())));
        EXPECT_EQ(saved.extension(), ".jpg");
        EXPECT_EQ(media::bytesOf(saved), media::bytesOf(media::fixture(c.cover)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TagReaderRead,
    ::testing::Values(
        ReadCase{"id3v2_utf16_two_pictures", "two_apic.mp3", "标题", "歌手", "专辑", "cover.jpg", 2000},
        ReadCase{"id3v1_only", "v1only.mp3", "V1only", "Art", "Alb", "", 2000},
        ReadCase{"id3v2_latin1_frames_in_gbk", "gbk_latin1.mp3", "你好", "歌手", "", "", 2000},
        ReadCase{"mp3_without_tags", "notag.mp3", "", "", "", "", 2000},
        ReadCase{"mp4_covr", "cover.m4a", "M4a", "A4", "B4", "cover.jpg", 2000},
        ReadCase{"flac_png_picture", "cover.flac", "Flac", "A", "B", "cover.png", 2000},
        ReadCase{"asf", "tags.wma", "Wma", "Aw", "Bw", "", 2000},
        ReadCase{"vorbis", "tags.ogg", "Ogg", "Ao", "Bo", "", 2000},
        ReadCase{"wav", "tone.wav", "", "", "", "", 2000},
        ReadCase{"ape_tag", "cache:quodlibet/tests/data/silence-44-s.ape", "Silence", "piman jzig",
                 "Quod Libet Test Data", "", 3000},
        ReadCase{"ape_without_tag", "cache:taglib/tests/data/mac-399.ape", "", "", "", "", 3000},
        ReadCase{"itunes_m4a", "cache:audiotools/test/m4a-itunes.m4a", "tones", "", "", "", 5000},
        // TagLib takes a text file named ".mp3" for MPEG without frames: empty texts, no length.
        ReadCase{"text_named_mp3", "notaudio.mp3", "", "", "", "", 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(LibraryTest, FilesTagLibCannotOpenGiveAnEmptyRecord) {
    for (const fs::path& file : {media::fixture("notaudio.txt"), temp / "missing.mp3"}) {
        for (const auto access : {CVTagReader::Access::ReadWrite, CVTagReader::Access::ReadOnly}) {
            SCOPED_TRACE(file.string() + (access == CVTagReader::Access::ReadOnly ? " read-only" : ""));
            CVTagReader reader(wide(file), access);
            EXPECT_FALSE(reader.isOpen());
            EXPECT_EQ(reader.open(), -1);
            EXPECT_TRUE(reader.getTitle().empty());
            EXPECT_EQ(reader.getDuration(), 0);
            EXPECT_TRUE(reader.getCoverData().empty());
            CVMusic record;
            record.songName = "left over";
            reader.toMusic(record);
            EXPECT_TRUE(record.songName.empty());
            EXPECT_EQ(record.length, 0);
            CVMusic texts;
            texts.songName = "x";
            EXPECT_FALSE(reader.writeTags(texts));
        }
    }
    EXPECT_EQ(media::bytesOf(media::fixture("notaudio.txt")), "hello");
}

// A picture larger than the read-only stream's block, and tags read past it: the bytes arrive whole,
// and the file cannot be written through that stream.
TEST_F(LibraryTest, TheReadOnlyStreamReadsAcrossItsBlocks) {
    const fs::path file = temp / "big cover.mp3";
    fs::copy_file(media::fixture("two_apic.mp3"), file);
    std::string picture(300 * 1024 + 17, '\0');
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7 + i / 251);
    {
        TagLib::MPEG::File mpeg(file.c_str());
        TagLib::ID3v2::Tag* tag = mpeg.ID3v2Tag(true);
        tag->removeFrames("APIC");
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setPicture(TagLib::ByteVector(picture.data(), static_cast<unsigned int>(picture.size())));
        tag->addFrame(frame);
        tag->setTitle("Big");
        ASSERT_TRUE(mpeg.save(TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::ID3v2));
    }
    ASSERT_GT(fs::file_size(file), 3 * 64 * 1024u);
    CVTagReader reader(wide(file), CVTagReader::Access::ReadOnly);
    ASSERT_TRUE(reader.isOpen());
    EXPECT_EQ(reader.getTitle(), "Big");
    EXPECT_EQ(reader.getArtist(), "歌手");
    EXPECT_EQ(reader.getDuration(), 2000);
    const std::vector<char> cover = reader.getCoverData();
    EXPECT_EQ(std::string(cover.begin(), cover.end()), picture);
    const std::string before = media::bytesOf(file);
    CVMusic texts;
    texts.songName = "changed";
    EXPECT_FALSE(reader.writeTags(texts));
    EXPECT_EQ(media::bytesOf(file), before);
}

TEST_F(LibraryTest, EightBitId3TextFollowsTheAnsiCodePage) {
    const fs::path file = media::fixture("gbk_latin1.mp3");
    plat::codepage::setAnsiCodePage("CP936");
    EXPECT_EQ(CVTagReader(wide(file)).getTitle(), "你好");
    // Under a Western page the same bytes are Western letters.
    plat::codepage::setAnsiCodePage("CP1252");
    EXPECT_EQ(CVTagReader(wide(file)).getTitle(), "\xC3\x84\xC3\xA3\xC2\xBA\xC3\x83");  // ÄãºÃ
    plat::codepage::reset();
}

// An MP3 with an ID3v1 tag of the given 8-bit texts (each field cut or padded to 30 bytes).
fs::path withId3v1(const fs::path& file, const std::string& title, const std::string& artist) {
    media::copyTo(media::fixture("notag.mp3"), file);
    const auto field = [](const std::string& text, size_t size) {
        std::string bytes = text.substr(0, size);
        bytes.resize(size, '\0');
        return bytes;
    };
    // "TAG", title, artist, album, year, comment, genre (none).
    const std::string tag = "TAG" + field(title, 30) + field(artist, 30) + field("", 30) + field("", 4) +
                            field("", 30) + std::string(1, '\xFF');
    std::ofstream(file, std::ios::binary | std::ios::app) << tag;
    return file;
}

// The ANSI page comes from the locale's language, as a system locale gives it: an 8-bit tag reads in
// the page of the user's language, under a UTF-8 locale too.
TEST_F(LibraryTest, EightBitId3v1TextReadsInThePageOfTheLocalesLanguage) {
    const fs::path western = withId3v1(temp / "western.mp3", "Home Sweet Home",
                                       "M\xF6tley Cr\xFC"
                                       "e");
    const fs::path chinese = withId3v1(temp / "chinese.mp3", "\xC4\xE3\xBA\xC3", "\xB8\xE8\xCA\xD6");
    {
        testsupport::ScopedLocale locale("en_US.UTF-8");
        plat::codepage::reset();
        CVTagReader reader(wide(western));
        ASSERT_TRUE(reader.isOpen());
        EXPECT_EQ(reader.getArtist(), "Mötley Crüe");
        EXPECT_EQ(reader.getTitle(), "Home Sweet Home");
    }
    {
        testsupport::ScopedLocale locale("zh_CN.UTF-8");
        plat::codepage::reset();
        CVTagReader reader(wide(chinese));
        ASSERT_TRUE(reader.isOpen());
        EXPECT_EQ(reader.getTitle(), "你好");
        EXPECT_EQ(reader.getArtist(), "歌手");
    }
    plat::codepage::reset();
}

TEST_F(LibraryTest, CoversTakenInOneMillisecondKeepNamesOfTheirOwn) {
    timemillis::setSourceForTests([] { return int64_t{1700000000000}; });
    std::set<std::string> names;
    for (const char* file : {"two_apic.mp3", "cover.m4a", "cover.flac"}) {
        CVMusic record;
        CVTagReader(wide(media::fixture(file))).toMusic(record);
        names.insert(fs::path(record.albumLogoS).filename().string());
    }
    timemillis::resetForTests();
    EXPECT_EQ(names,
              (std::set<std::string>{"1700000000000.jpg", "1700000000000-1.jpg", "1700000000000-2.jpg"}));
    EXPECT_EQ(media::bytesOf(fs::path(plat::wideToUtf8(getAudioCoverFolder())) / "1700000000000-2.jpg"),
              media::bytesOf(media::fixture("cover.png")));
}

// The import reads a file's tags and copies it through one descriptor: the reader must answer as it
// does by path, leave the descriptor open and at its offset (the copy goes on from there), and read
// nothing from a descriptor on something other than a file.
TEST_F(LibraryTest, AReaderOverTheCallersDescriptorLeavesItAsItWas) {
    for (const char* file : {"two_apic.mp3", "cover.flac", "cover.m4a", "tags.wma", "notaudio.txt"}) {
        SCOPED_TRACE(file);
        const fs::path path = media::fixture(file);
        CVMusic byPath;
        std::vector<char> coverByPath;
        CVTagReader(wide(path), CVTagReader::Access::ReadOnly).toMusicKeepingCover(byPath, coverByPath);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        CVMusic byDescriptor;
        std::vector<char> cover;
        CVTagReader(wide(path), fd).toMusicKeepingCover(byDescriptor, cover);
        EXPECT_EQ(byDescriptor.songName, byPath.songName);
        EXPECT_EQ(byDescriptor.artistName, byPath.artistName);
        EXPECT_EQ(byDescriptor.albumName, byPath.albumName);
        EXPECT_EQ(byDescriptor.length, byPath.length);
        EXPECT_EQ(cover, coverByPath);
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
        EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
        ::close(fd);
    }
    const fs::path pipe = temp / "pipe.mp3";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    const int fd = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "ID3", 3), 3);
    CVTagReader reader(wide(pipe), fd);
    EXPECT_FALSE(reader.isOpen());
    char bytes[3] = {};
    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 3) << "the pipe's bytes are left for the copy";
    ::close(fd);
}

// Covers saved one after another: each takes the first name of its millisecond that is free, whatever
// the cover saved before it took, in which folder, and whatever another program put there meanwhile;
// nothing there is replaced.
TEST_F(LibraryTest, EachCoverTakesTheFirstFreeNameOfItsMillisecond) {
    const std::string stamp = "1700000000000";
    const struct {
        const char* step;
        int64_t millis;
        const char* appData;    // the data folder the cover folder is under
        const char* madeFirst;  // a file another program makes in the cover folder before the save
        std::string name;
    } cases[] = {
        {"first of its millisecond", 1700000000000, "one", nullptr, stamp + ".jpg"},
        {"second", 1700000000000, "one", nullptr, stamp + "-1.jpg"},
        {"the next name is taken", 1700000000000, "one", "1700000000000-2.jpg", stamp + "-3.jpg"},
        {"another cover folder", 1700000000000, "two", nullptr, stamp + ".jpg"},
        {"back in the first folder", 1700000000000, "one", nullptr, stamp + "-4.jpg"},
        {"a new millisecond", 1700000000001, "one", nullptr, "1700000000001.jpg"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        plat::folders::setOverride(CSIDL_APPDATA, wide(temp / c.appData));
        const fs::path folder(plat::wideToUtf8(getAudioCoverFolder()));
        if (c.madeFirst) writeFile(folder / c.madeFirst, "another program's");
        timemillis::setSourceForTests([millis = c.millis] { return millis; });
        const std::string bytes = "cover " + std::to_string(n++);
        const std::string saved =
            CVTagReader::saveCover(std::vector<char>(bytes.begin(), bytes.end()), L"/music/song.mp3");
        timemillis::resetForTests();
        EXPECT_EQ(fs::path(saved), folder / c.name);
        EXPECT_EQ(readFile(folder / c.name), bytes);
        if (c.madeFirst) {
            EXPECT_EQ(readFile(folder / c.madeFirst), "another program's");
        }
    }
}

// A cover is a picture kept for the user: one larger than a picture may be is not kept.
TEST_F(LibraryTest, ACoverLargerThanAPictureMayBeIsNotKept) {
    const ReplyLimits before = replyLimits();
    setReplyLimits({0, 1024, 0});
    const fs::path folder(plat::wideToUtf8(getAudioCoverFolder()));
    EXPECT_EQ(CVTagReader::saveCover(std::vector<char>(1025, 'c'), L"/music/large.mp3"), "");
    std::error_code none;
    EXPECT_TRUE(fs::is_empty(folder, none) || none);
    const std::string saved = CVTagReader::saveCover(std::vector<char>(1024, 'c'), L"/music/fits.mp3");
    setReplyLimits(before);
    EXPECT_EQ(fs::path(saved).parent_path(), folder);
    EXPECT_EQ(readFile(saved), std::string(1024, 'c'));
}

// An APEv2 tag as taggers append it to a file (header, items, footer), with these items: a key, whether
// the value is binary, and the value.
struct ApeItem {
    std::string key;
    bool binary;
    std::string value;
};
std::string apeTag(const std::vector<ApeItem>& items) {
    const auto word = [](uint32_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    };
    std::string body;
    for (const ApeItem& item : items)
        body += word(static_cast<uint32_t>(item.value.size())) + word(item.binary ? 1u << 1 : 0u) + item.key +
                std::string(1, '\0') + item.value;
    const auto frame = [&](bool header) {
        const uint32_t flags = (1u << 31) | (header ? 1u << 29 : 0u);  // has a header; this is it
        return "APETAGEX" + word(2000) + word(static_cast<uint32_t>(body.size() + 32)) +
               word(static_cast<uint32_t>(items.size())) + word(flags) + std::string(8, '\0');
    };
    return frame(true) + body + frame(false);
}

// A real APE file (2.6 s of a 440 Hz tone, mono) made by the test-side encoder, with the tag after it.
fs::path apeFile(const fs::path& file, const std::string& tag) {
    std::vector<int32_t> samples(22050 * 26 / 10);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int32_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 22050));
    codecpack::ape::test::ApeEncodeOptions options;
    options.channels = 1;
    options.sampleRate = 22050;
    const std::vector<uint8_t> audio = codecpack::ape::test::encodeApeFile(samples, options);
    std::ofstream(file, std::ios::binary) << std::string(audio.begin(), audio.end()) << tag;
    return file;
}

// Every kind of file the import takes that can carry a picture gives it up in the tag form its taggers
// write: an APE file's APEv2 "Cover Art (Front)" (the file name it came from, a NUL, the picture; the
// key in any case), an MP3 whose only picture is in its APEv2 tag, a WAV file's ID3v2 picture frame and
// a WMA file's "WM/Picture". The picture is saved as the other kinds' covers are. An APE item of that
// name that is text, or binary without the NUL that ends its file name, holds no picture.
TEST_F(LibraryTest, EveryTagKindGivesItsCover) {
    const std::string jpeg = media::bytesOf(media::fixture("cover.jpg"));
    const TagLib::ByteVector picture(jpeg.data(), static_cast<unsigned int>(jpeg.size()));
    const auto cover = [&](const std::string& key) {
        return ApeItem{key, true, "front.jpg" + std::string(1, '\0') + jpeg};
    };
    const ApeItem title{"Title", false, "Ape"};
    const struct {
        const char* name;
        std::function<fs::path(const fs::path& folder)> make;
        std::string title;
        bool hasCover;
    } cases[] = {
        {"ape_cover_art_front",
         [&](const fs::path& d) {
             return apeFile(d / "a.ape", apeTag({title, cover("Cover Art (Front)")}));
         },
         "Ape", true},
        {"ape_key_in_capitals",
         [&](const fs::path& d) {
             return apeFile(d / "a.ape", apeTag({title, cover("COVER ART (FRONT)")}));
         },
         "Ape", true},
        {"ape_without_cover", [&](const fs::path& d) { return apeFile(d / "a.ape", apeTag({title})); }, "Ape",
         false},
        {"ape_cover_as_text",
         [&](const fs::path& d) {
             return apeFile(d / "a.ape", apeTag({title, ApeItem{"Cover Art (Front)", false, "front.jpg"}}));
         },
         "Ape", false},
        {"ape_cover_without_file_name",
         [&](const fs::path& d) {
             return apeFile(d / "a.ape", apeTag({title, ApeItem{"Cover Art (Front)", true, "no name"}}));
         },
         "Ape", false},
        {"mp3_apev2_cover",
         [&](const fs::path& d) {
             const fs::path file = media::copyTo(media::fixture("notag.mp3"), d / "a.mp3");
             std::ofstream(file, std::ios::binary | std::ios::app)
                 << apeTag({ApeItem{"Title", false, "Mp3"}, cover("Cover Art (Front)")});
             return file;
         },
         "Mp3", true},
        {"wav_id3v2_picture",
         [&](const fs::path& d) {
             const fs::path file = media::copyTo(media::fixture("tone.wav"), d / "a.wav");
             TagLib::RIFF::WAV::File wav(file.c_str());
             auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
             frame->setMimeType("image/jpeg");
             frame->setPicture(picture);
             wav.ID3v2Tag()->addFrame(frame);
             wav.ID3v2Tag()->setTitle("Wav");
             EXPECT_TRUE(wav.save());
             return file;
         },
         "Wav", true},
        {"wma_wm_picture",
         [&](const fs::path& d) {
             const fs::path file = media::copyTo(media::fixture("tags.wma"), d / "a.wma");
             TagLib::ASF::File asf(file.c_str());
             TagLib::ASF::Picture front;
             front.setMimeType("image/jpeg");
             front.setType(TagLib::ASF::Picture::FrontCover);
             front.setPicture(picture);
             asf.tag()->setAttribute("WM/Picture", TagLib::ASF::Attribute(front));
             EXPECT_TRUE(asf.save());
             return file;
         },
         "Wma", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = temp / c.name;
        fs::create_directories(folder);
        const fs::path file = c.make(folder);
        for (const auto access : {CVTagReader::Access::ReadWrite, CVTagReader::Access::ReadOnly}) {
            CVTagReader reader(wide(file), access);
            ASSERT_TRUE(reader.isOpen());
            EXPECT_EQ(reader.getTitle(), c.title);
            const std::vector<char> bytes = reader.getCoverData();
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.hasCover ? jpeg : std::string());
        }
        CVMusic record;
        CVTagReader(wide(file), CVTagReader::Access::ReadOnly).toMusic(record);
        EXPECT_EQ(record.length, 2000);
        if (c.hasCover) {
            EXPECT_EQ(fs::path(record.albumLogoS).parent_path(),
                      fs::path(plat::wideToUtf8(getAudioCoverFolder())));
            EXPECT_EQ(media::bytesOf(record.albumLogoS), jpeg);
        } else {
            EXPECT_TRUE(record.albumLogoS.empty());
        }
    }
}

struct WriteCase {
    std::string name;
    std::string file;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class TagReaderWrite : public LibraryTest, public ::testing::WithParamInterface<WriteCase> {};

// What TagLib itself reads of the file, not through the reader's code-page rule.
struct Texts {
    std::string title, artist, album;
};
Texts rawTexts(const fs::path& file) {
    TagLib::FileRef ref(file.c_str());
    if (ref.isNull() || !ref.tag()) return {};
    return {ref.tag()->title().to8Bit(true), ref.tag()->artist().to8Bit(true),
            ref.tag()->album().to8Bit(true)};
}

TEST_P(TagReaderWrite, WrittenTextsReadBackUnderAChinesePage) {
    const WriteCase& c = GetParam();
    const fs::path from = source(c.file);
    if (from.empty()) GTEST_SKIP() << c.file << " is not in the media cache";
    const fs::path file = media::copyTo(from, temp / ("song" + from.extension().string()));
    plat::codepage::setAnsiCodePage("CP936");
    const Texts before = rawTexts(file);

    CVMusic song;
    song.songName = "Café 标题";
    song.artistName = "Émile";  // as Latin-1 bytes, a GBK character
    // An empty album leaves the file's album alone.
    ASSERT_TRUE(CVTagReader(wide(file)).writeTags(song));

    CVTagReader reader(wide(file));
    EXPECT_EQ(reader.getTitle(), "Café 标题");
    EXPECT_EQ(reader.getArtist(), "Émile");
    EXPECT_EQ(reader.getAlbum(), before.album);
    EXPECT_EQ(reader.getDuration(), CVTagReader(wide(from)).getDuration());
    const Texts after = rawTexts(file);
    EXPECT_EQ(after.title, "Café 标题");
    EXPECT_EQ(after.artist, "Émile");
    EXPECT_EQ(after.album, before.album);
    plat::codepage::reset();
}

INSTANTIATE_TEST_SUITE_P(Formats, TagReaderWrite,
                         ::testing::Values(WriteCase{"mp3_new_tag", "notag.mp3"},
                                           WriteCase{"mp3_latin1_frames", "gbk_latin1.mp3"},
                                           WriteCase{"mp3_id3v1", "v1only.mp3"},
                                           WriteCase{"mp4", "cover.m4a"}, WriteCase{"flac", "cover.flac"},
                                           WriteCase{"asf", "tags.wma"}, WriteCase{"vorbis", "tags.ogg"},
                                           WriteCase{"wav", "tone.wav"},
                                           WriteCase{"ape", "cache:quodlibet/tests/data/silence-44-s.ape"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(LibraryTest, WrittenId3v2FramesAreUnicodeAndTheAudioStays) {
    const fs::path file = media::copyTo(media::fixture("gbk_latin1.mp3"), temp / "song.mp3");
    const std::string audio = media::bytesOf(media::fixture("notag.mp3"));
    CVMusic song;
    song.songName = "Plain";
    song.artistName = "歌手";
    song.albumName = "Album";
    ASSERT_TRUE(CVTagReader(wide(file)).writeTags(song));

    TagLib::MPEG::File mpeg(file.c_str());
    ASSERT_TRUE(mpeg.hasID3v2Tag());
    for (const char* id : {"TIT2", "TPE1", "TALB"}) {
        SCOPED_TRACE(id);
        const TagLib::ID3v2::FrameList& frames = mpeg.ID3v2Tag()->frameListMap()[id];
        ASSERT_EQ(frames.size(), 1u);
        const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frames.front());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->textEncoding(), TagLib::String::UTF16);
    }
    // The MPEG frames are the ones that were there, byte for byte.
    EXPECT_NE(media::bytesOf(file).find(audio), std::string::npos);
}

}  // namespace
