// Where a download goes for the path a client continues with: an absolute path as given; anything else in
// the download folder under one plain file name that can neither climb out nor name a sub-folder.
#include <gtest/gtest.h>

#include "Downloads.h"

namespace {

struct PathCase {
    const char* name;
    std::string requested;
    std::string suggested;
    std::string expected;  // below the download folder "/home/u/Downloads" unless absolute
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class DownloadPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DownloadPath, KeepsRelativeChoicesInsideTheDownloadFolder) {
    const PathCase& c = GetParam();
    const std::string folder = "/home/u/Downloads";
    const std::string expected = c.expected.front() == '/' ? c.expected : folder + "/" + c.expected;
    EXPECT_EQ(plat::cef::downloadPath(c.requested, c.suggested, folder), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadPath,
    ::testing::Values(PathCase{"absolute_as_given", "/srv/music/a b.mp3", "x.mp3", "/srv/music/a b.mp3"},
                      PathCase{"empty_takes_the_suggested_name", "", "song.mp3", "song.mp3"},
                      PathCase{"relative_name", "song.mp3", "other.mp3", "song.mp3"},
                      PathCase{"relative_folders_dropped", "sub/dir/song.mp3", "", "song.mp3"},
                      PathCase{"climbing_path", "../../etc/passwd", "", "passwd"},
                      PathCase{"backslash_path", "..\\..\\evil.exe", "", "evil.exe"},
                      PathCase{"dots_inside_a_name", "", "a..b.mp3", "a_b.mp3"},
                      PathCase{"suggested_with_separators", "", "../x/../evil.bin", "__x___evil.bin"},
                      PathCase{"suggested_with_backslashes", "", "..\\evil.bin", "__evil.bin"},
                      PathCase{"control_characters", "", "a\nb\tc.mp3", "a_b_c.mp3"},
                      PathCase{"only_dots", "..", "", "_"}, PathCase{"one_dot", "", ".", "download"},
                      PathCase{"nothing_at_all", "", "", "download"},
                      PathCase{"trailing_separator", "music/", "song.mp3", "song.mp3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
