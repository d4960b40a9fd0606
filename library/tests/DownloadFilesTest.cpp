// Download file names: the name types, the bytes a name may not hold, the formats that may become an
// extension, and the free name against finished files, partials of this run and left-over partials.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "DownloadFiles.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

// Type 0 takes the song, 1 song and singers, 2 singers and song; any other type gives an empty
// name. Each forbidden byte becomes one dash, while spaces, dots and UTF-8 stay. The long name is
// 199 + 6 = 205 bytes and loses both characters, since keeping the first would need 202.
TEST(DownloadFileNames, BaseNamesByTypeWithForbiddenBytesReplaced) {
    const struct {
        const char* name;
        int type;
        std::string song, singers, base;
    } cases[] = {
        {"song name", 0, "Hello", "A/B", "Hello"},
        {"name and singers", 1, "Hello", "A/B", "Hello-A-B"},
        {"singers and name", 2, "Hello", "A/B", "A-B-Hello"},
        {"unknown type", 7, "Hello", "A/B", ""},
        {"every forbidden byte", 0, "a\\b/c:d*e?f\"g<h>i|j,k", "", "a-b-c-d-e-f-g-h-i-j-k"},
        {"control bytes and DEL", 0, std::string("a\x01\x1f\x7fz", 5), "", "a---z"},
        {"a path that would climb", 0, "../../etc/passwd", "", "..-..-etc-passwd"},
        {"UTF-8 kept", 1, "你好, 世界", "歌手", "你好- 世界-歌手"},
        // Within the file system's name limit, never halfway through a character (3 bytes each).
        {"long name cut at a character", 0, std::string(199, 'a') + "你好", "", std::string(199, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(downloadfiles::baseName(c.type, c.song, c.singers), c.base);
    }
}

// Up to eight ASCII letters or digits pass, in either case: "12345678" does, "123456789" does not.
// Dots, slashes, blanks and line breaks are refused, so a format can neither add a path component
// nor end a name in ".part".
TEST(DownloadFileNames, OnlyPlainFormatsBecomeExtensions) {
    const struct {
        std::string format;
        bool safe;
    } cases[] = {
        {"mp3", true},   {"FLAC", true},       {"m4a", true},          {"12345678", true},
        {"", false},     {"123456789", false}, {"mp3/../../x", false}, {"..", false},
        {"mp 3", false}, {"mp3\n", false},     {"mp3.part", false},    {"歌", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(downloadfiles::isSafeFormat(c.format), c.safe);
    }
}

// The last argument numbers the name: 0 adds nothing, 2 gives "(2)".
TEST(DownloadFileNames, FolderSettingWithOrWithoutSeparator) {
    for (const std::string setting : {"/music", "/music/"})
        EXPECT_EQ(downloadfiles::downloadFolder(setting) / downloadfiles::fileName("Song", "mp3", 0),
                  fs::path("/music/Song.mp3"));
    EXPECT_EQ(downloadfiles::fileName("Song", "mp3", 2), "Song(2).mp3");
}

// Reservations are remembered here so that they are released even when an assertion ends a test
// early.
class DownloadReservations : public ::testing::Test {
protected:
    void TearDown() override {
        // The true asks for the partial to be deleted along with the hold. This runs before the
        // members are destroyed, so the folder still exists.
        for (const fs::path& held : holds) downloadfiles::release(held, true);
    }
    fs::path reserve() {
        const fs::path path = downloadfiles::reserve(temp.path(), "Hello", "mp3");
        // An empty path means that no name was reserved, so there is nothing to release.
        if (!path.empty()) holds.push_back(path);
        return path;
    }
    void touch(const std::string& name, const std::string& bytes = "x") {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // when this returns.
        std::ofstream(temp.path() / name, std::ios::binary) << bytes;
    }
    testsupport::TempDir temp;
    std::vector<fs::path> holds;
};

TEST_F(DownloadReservations, ANameIsFreeOnlyWithoutFileOrHeldPartial) {
    const struct {
        const char* name;
        std::vector<std::string> present;  // files in the folder beforehand
        int heldBefore;                    // reservations made by this run first
        std::string chosen;
    } cases[] = {
        {"empty folder", {}, 0, "Hello.mp3"},
        {"finished files", {"Hello.mp3", "Hello(1).mp3"}, 0, "Hello(2).mp3"},
        {"held partials", {}, 2, "Hello(2).mp3"},
        {"left-over partial taken again", {"Hello.mp3.part"}, 0, "Hello.mp3"},
        {"mixed", {"Hello.mp3", "Hello(2).mp3"}, 1, "Hello(3).mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : c.present) touch(name);
        for (int i = 0; i < c.heldBefore; ++i) ASSERT_FALSE(reserve().empty());
        const fs::path chosen = reserve();
        EXPECT_EQ(chosen.filename(), c.chosen);
        // The partial is there, empty, and held.
        EXPECT_TRUE(fs::exists(downloadfiles::partialOf(chosen)));
        // The left-over partial had one byte in it, so taking it again must also empty it.
        EXPECT_EQ(fs::file_size(downloadfiles::partialOf(chosen)), 0u);
        EXPECT_TRUE(downloadfiles::isHeld(chosen));
        // The next case needs a folder without files and names without holds. Clearing the list
        // keeps TearDown from releasing these a second time.
        for (const fs::path& held : holds) downloadfiles::release(held, true);
        holds.clear();
        for (const auto& entry : fs::directory_iterator(temp.path())) fs::remove(entry.path());
    }
}

TEST_F(DownloadReservations, ACompletePartialNeverReplacesAFile) {
    const fs::path first = reserve();
    const fs::path second = reserve();
    ASSERT_EQ(first.filename(), "Hello.mp3");
    ASSERT_EQ(second.filename(), "Hello(1).mp3");
    // Meanwhile another program saved a file under the first name.
    touch("Hello.mp3", "theirs");
    std::ofstream(downloadfiles::partialOf(first), std::ios::binary) << "ours";
    // The base name and format are passed again because the reserved name may be gone by now:
    // Hello.mp3 is a file, Hello(1).mp3 is held, so the search ends at Hello(2).mp3.
    const fs::path used = downloadfiles::commit(first, "Hello", "mp3");
    // Not over theirs, not over the name the second download holds.
    EXPECT_EQ(used.filename(), "Hello(2).mp3");
    EXPECT_FALSE(downloadfiles::isHeld(first));
    std::ifstream theirs(temp.path() / "Hello.mp3");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(theirs), {}), "theirs");
    EXPECT_FALSE(fs::exists(downloadfiles::partialOf(first)));

    downloadfiles::release(second, true);
    EXPECT_FALSE(fs::exists(downloadfiles::partialOf(second)));
    // The commit ended the first hold and the release the second, so TearDown has nothing left to
    // do.
    holds.clear();
}

}  // namespace
