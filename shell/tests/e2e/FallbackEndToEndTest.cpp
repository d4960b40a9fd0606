// What the program shows where what it should show cannot be had: the pages of a service URL file that is
// missing or of another shape, with the service named or the program's own, show the error page of a page
// that cannot be loaded, and say so in the log; songs whose cover picture cannot be drawn (a JPEG cut
// short in an MP3 and in a FLAC file, a PNG far larger than the toolkit draws) show the default picture in
// every view of the song. The real program, driven with XTest under openbox.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DuiLib.h"
#include "ProgramCase.h"
#include "TestPaths.h"

namespace {

namespace fs = std::filesystem;
using e2e::centre;
using e2e::exitCode;
using e2e::kPageLeft;
using e2e::kPageTop;
using e2e::shown;

// A folder of links to every entry of `from` but those named in `own`, which the caller makes itself.
void linkAllBut(const fs::path& from, const fs::path& to, const std::set<std::string>& own) {
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from))
        if (!own.count(entry.path().filename().string()))
            fs::create_symlink(entry.path(), to / entry.path().filename());
}

// A program folder of the case's own in `folder`: the build's program (a hard link, or a copy where no
// link can be made: the program finds its resources beside the path it was started from, not beside
// the file a symbolic link names), everything else beside it linked to the build's, and in its resource
// folder the service URL file `urls` (none when it has no value). The program to start.
fs::path programWithUrlFile(const fs::path& folder, const std::optional<std::string>& urls) {
    const fs::path built = corvo::testpaths::binaryDir() / "bin";
    linkAllBut(built, folder, {"CorvoPC", "res"});
    std::error_code linked;
    fs::create_hard_link(built / "CorvoPC", folder / "CorvoPC", linked);
    if (linked) fs::copy_file(built / "CorvoPC", folder / "CorvoPC");
    linkAllBut(built / "res", folder / "res", {"config"});
    linkAllBut(built / "res" / "config", folder / "res" / "config", {"url.json"});
    if (urls) std::ofstream(folder / "res" / "config" / "url.json", std::ios::binary) << *urls;
    return folder / "CorvoPC";
}

// The side menu's rows (e2e::sideMenuRows) that open pages.
constexpr int kDiscoverRow = 1, kSongListRow = 2, kRankRow = 3, kLocalSongsRow = 6;

size_t occurrences(const std::string& text, const std::string& what) {
    size_t found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++found;
    return found;
}

// The page area shows text (the error page's heading, black on white) near its top-left corner; a blank
// page area has none.
bool pageAreaShowsText(const e2e::WindowInfo& window) {
    for (unsigned colour : e2e::pixels(window, kPageLeft, kPageTop, 400, 60))
        if (((colour >> 16) & 0xFF) < 0x60 && ((colour >> 8) & 0xFF) < 0x60 && (colour & 0xFF) < 0x60)
            return true;
    return false;
}

// A PNG of width x height pixels, one bit of grey each, all black: a few kilobytes on disk, far more than
// the toolkit draws once decoded.
std::string hugePng(uint32_t width, uint32_t height) {
    const auto word = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF),
                           static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
    };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string body = type + data;
        const uLong crc =
            ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
        return word(static_cast<uint32_t>(data.size())) + body + word(static_cast<uint32_t>(crc));
    };
    // Each row: its filter byte (none) and width / 8 bytes of zeros, deflated as one stream.
    const std::string row(1 + (width + 7) / 8, '\0');
    std::string idat;
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::vector<unsigned char> out(1 << 16);
    for (uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    const std::string header = word(width) + word(height) + std::string{1, 0, 0, 0, 0};  // 1-bit grey
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", idat) + chunk("IEND", "");
}

// The default picture's mark (the note's head, the ring) is white on its grey field; an empty square is
// grey there too, and a picture of one colour is that colour at both. A view is read at its mark and at a
// corner of its picture.
bool showsTheDefault(unsigned mark, unsigned corner) {
    for (int shift : {16, 8, 0})
        if (static_cast<int>((mark >> shift) & 0xFF) < static_cast<int>((corner >> shift) & 0xFF) + 0x10)
            return false;
    return true;
}

// Red, as a red cover shows, and not the default picture's greys.
bool red(unsigned colour) {
    return ((colour >> 16) & 0xFF) >= 0xC0 && ((colour >> 8) & 0xFF) <= 0x40 && (colour & 0xFF) <= 0x40;
}

class Fallbacks : public e2e::ProgramCase {};

}  // namespace

// The service URL file missing, a JSON array, or an object whose "hosts" and "urls" are no arrays: no
// page has an address. With the service named through the override and with none named, the first page
// and every side-menu page opened then shows the error page of a page that cannot be loaded, and each
// is logged as a page that failed to load.
TEST_F(Fallbacks, PagesWithoutAnAddressShowTheErrorPage) {
    const struct {
        const char* name;
        std::optional<std::string> file;
    } files[] = {
        {"missing", std::nullopt},
        {"an array", R"([{"name": "DISCOVER_MUSIC", "url": "/pc/discover.html"}])"},
        {"members that are no arrays",
         R"({"hosts": {"product": "https://web.corvo-music.invalid"}, "urls": {"DISCOVER_MUSIC": "/pc/discover.html"}})"},
    };
    ASSERT_GT(e2e::sideMenuRows().size(), static_cast<size_t>(kLocalSongsRow));
    int n = 0;
    for (const auto& file : files) {
        const fs::path program = programWithUrlFile(home / ("program-" + std::to_string(++n)), file.file);
        for (const bool named : {true, false}) {
            SCOPED_TRACE(std::string(file.name) + (named ? ", the service named" : ", no service named"));
            const fs::path runHome = home / ("home-" + std::to_string(n) + (named ? "-named" : "-own"));
            std::map<std::string, std::string> environment;
            if (!named) environment["CORVO_SERVICE_OVERRIDE"] = "";
            e2e::Program run(runHome, named ? service->overrideText() : std::string(), environment, {},
                             program);
            const e2e::WindowInfo window = e2e::mainWindow(run);
            ASSERT_NE(window.id, 0u) << run.output();
            const auto failures = [&] { return occurrences(e2e::readLog(runHome), "Page failed to load"); };
            EXPECT_TRUE(e2e::waitFor([&] { return failures() == 1 && pageAreaShowsText(window); }))
                << "first page; log:\n"
                << e2e::readLog(runHome);
            for (const int row : {kSongListRow, kRankRow, kLocalSongsRow, kDiscoverRow}) {
                SCOPED_TRACE("side-menu row " + std::to_string(row));
                const size_t before = failures();
                const POINT at = centre(e2e::sideMenuRows()[static_cast<size_t>(row)]);
                // The first page was shown at start; its row shows it again without a new load.
                const size_t expected = row == kDiscoverRow ? before : before + 1;
                EXPECT_TRUE(e2e::clickUntil(
                    window, at.x, at.y, [&] { return failures() == expected && pageAreaShowsText(window); },
                    std::chrono::seconds(10)))
                    << e2e::readLog(runHome);
            }
            const std::string log = e2e::readLog(runHome);
            EXPECT_NE(log.find("Service URL file "), std::string::npos) << log;
            EXPECT_EQ(exitCode(run.terminate()), 0) << run.output();
        }
    }
}

// Imported songs whose embedded cover cannot be drawn (a JPEG cut short in an MP3 and in a FLAC file, a
// 16000 x 16000 PNG in a FLAC file) are played: the play bar, each of the play queue's rows, the
// full-screen player and the mini player show the default picture (a grey field with a white note or
// ring), not an empty grey square.
TEST_F(Fallbacks, CoversThatCannotBeDrawnShowTheDefaultPicture) {
    const fs::path songs = home.path() / "damaged";
    fs::create_directories(songs);
    // A JPEG cut short before its image data (its headers alone), and a PNG of 16000 x 16000 pixels.
    const fs::path whole = home.path() / "whole.jpg", cut = home.path() / "cut.jpg",
                   huge = home.path() / "huge.png", tone = home.path() / "tone.wav";
    ASSERT_EQ(std::system(
                  ("ffmpeg -loglevel error -y -f lavfi -i testsrc=s=256x256 -frames:v 1 '" + whole.string() +
                   "' && ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=120 -ac 1 '" +
                   tone.string() + "'")
                      .c_str()),
              0);
    {
        const std::string jpeg = e2e::readFile(whole);
        const size_t scan = jpeg.find("\xFF\xDA");
        ASSERT_NE(scan, std::string::npos);
        std::ofstream(cut, std::ios::binary) << jpeg.substr(0, scan);
        std::ofstream(huge, std::ios::binary) << hugePng(16000, 16000);
    }
    // LAME and metaflac take a picture as it is, without decoding it.
    const std::string flac =
        "ffmpeg -loglevel error -y -i '" + tone.string() + "' -c:a flac -metadata artist=tester ";
    for (const std::string& command : {
             "lame --quiet --tt first --ta tester --ti '" + cut.string() + "' '" + tone.string() + "' '" +
                 (songs / "first.mp3").string() + "'",
             flac + "-metadata title=second '" + (songs / "second.flac").string() +
                 "' && metaflac --import-picture-from='3|image/jpeg||256x256x24|" + cut.string() + "' '" +
                 (songs / "second.flac").string() + "'",
             flac + "-metadata title=third '" + (songs / "third.flac").string() +
                 "' && metaflac --import-picture-from='3|image/png||16000x16000x1|" + huge.string() + "' '" +
                 (songs / "third.flac").string() + "'",
         })
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(importFolder(*program, window, songs)) << e2e::readLog(home.path());
    askUntilAnswered(window, e2e::kPlayLocal, "/report/ok/nativeData/imported");
    ASSERT_TRUE(
        e2e::waitFor([&] { return playerStatus(window).find("\"status\":\"play\"") != std::string::npos; }));
    window = mainWindow(*program, e2e::kSongs);
    // The toolkit says once for each file that it refused it: the playing song's cover as the play bar
    // asks for it, the others' as the play queue's rows do.
    const auto refused = [&](size_t covers) {
        return e2e::waitFor([&] {
            return occurrences(e2e::readLog(home.path()),
                               "dui: image refused (unreadable, corrupt or too large)") >= covers;
        });
    };
    EXPECT_TRUE(refused(1)) << e2e::readLog(home.path());

    const auto controls = e2e::mainWindowControls(
        {L"PlayPanel_SongPicture", L"PlayPanel_PlayList", L"minimode"}, window.width, window.height);
    // The play bar's 52 x 52 picture: the 48 x 48 default drawn over it, its note's head at 20,32.
    const RECT picture = controls.at(L"PlayPanel_SongPicture");
    unsigned mark = 0, corner = 0;
    const auto playBarShowsTheDefault = [&] {
        e2e::hover(window, 500, 300);
        mark = e2e::pixel(window, picture.left + 21, picture.top + 34);
        corner = e2e::pixel(window, picture.left + 3, picture.top + 3);
        return showsTheDefault(mark, corner);
    };
    EXPECT_TRUE(e2e::waitFor(playBarShowsTheDefault)) << "play bar: " << std::hex << mark << " on " << corner;

    // The play queue's three rows (56 high under a 45-high head), each with a 40 x 40 picture at 16,8
    // whose default has a ring of radius 10 around its middle (the playing row's under its darkening
    // mask).
    const POINT list = centre(controls.at(L"PlayPanel_PlayList"));
    std::vector<e2e::WindowInfo> queue;
    ASSERT_TRUE(e2e::clickUntil(
        window, list.x, list.y,
        [&] {
            queue = e2e::windowsOf(program->pid(), "播放列表");
            return !queue.empty() && queue[0].viewable;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(refused(3)) << e2e::readLog(home.path());
    for (int row = 0; row < 3; ++row) {
        const int top = 45 + 56 * row + 8;
        EXPECT_TRUE(e2e::waitFor([&] {
            e2e::hover(window, 300, 300);
            mark = e2e::pixel(queue[0], 16 + 30, top + 20);
            corner = e2e::pixel(queue[0], 16 + 2, top + 2);
            return showsTheDefault(mark, corner);
        })) << "queue row "
            << row << ": " << std::hex << mark << " on " << corner;
    }
    ASSERT_TRUE(e2e::clickUntil(
        window, list.x, list.y, [&] { return !shown(*program, "播放列表"); }, std::chrono::seconds(10)));

    // The full-screen player's 300 x 300 picture at 60,80: the default drawn at that size.
    const POINT middle = centre(picture);
    std::vector<e2e::WindowInfo> full;
    ASSERT_TRUE(e2e::clickUntil(
        window, middle.x, middle.y,
        [&] {
            full = e2e::windowsOf(program->pid(), "沉浸播放");
            return !full.empty() && full[0].viewable;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(e2e::waitFor([&] {
        mark = e2e::pixel(full[0], 60 + 125, 80 + 200);
        corner = e2e::pixel(full[0], 60 + 5, 80 + 5);
        return showsTheDefault(mark, corner);
    })) << "full-screen player: "
        << std::hex << mark << " on " << corner;
    ASSERT_TRUE(e2e::clickUntil(
        full[0], 48, 32, [&] { return !shown(*program, "沉浸播放"); }, std::chrono::seconds(5)));

    // The mini player's 48 x 48 picture at 8,8, while the pointer is away from it.
    const POINT mini = centre(controls.at(L"minimode"));
    std::vector<e2e::WindowInfo> small;
    ASSERT_TRUE(e2e::clickUntil(
        window, mini.x, mini.y,
        [&] {
            small = e2e::windowsOf(program->pid(), "MiniModeWindow");
            return !small.empty() && small[0].viewable;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(e2e::waitFor([&] {
        e2e::hover(small[0], small[0].width / 2, small[0].height + 120);
        mark = e2e::pixel(small[0], 8 + 20, 8 + 32);
        corner = e2e::pixel(small[0], 8 + 3, 8 + 3);
        return showsTheDefault(mark, corner);
    })) << "mini player: "
        << std::hex << mark << " on " << corner;
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// Four imported songs played one after another from the mini player, with the full-screen player open
// behind it: a song with a red cover, one with no cover, one with a red cover again, and one whose cover
// file was deleted after the import. The mini player and the full-screen player show the red cover for
// the songs that have it, and the default picture for the others, never the cover of the song before;
// back in the main window, the play bar and the play queue's rows show the same.
TEST_F(Fallbacks, SongsWithoutACoverShowTheDefaultPictureNotTheLastSongs) {
    const fs::path songs = home.path() / "covers";
    fs::create_directories(songs);
    const fs::path redCover = home.path() / "red.jpg", blueCover = home.path() / "blue.jpg",
                   tone = home.path() / "tone.wav";
    const std::string make = "ffmpeg -loglevel error -y -f lavfi -i ";
    ASSERT_EQ(std::system((make + "color=c=red:s=256x256 -frames:v 1 '" + redCover.string() + "' && " + make +
                           "color=c=blue:s=256x256 -frames:v 1 '" + blueCover.string() + "' && " + make +
                           "sine=frequency=440:duration=120 -ac 1 '" + tone.string() + "'")
                              .c_str()),
              0);
    const std::vector<std::string> titles = {"first", "second", "third", "fourth"};
    // A folder's files are imported, and queued, in the order of their names.
    const struct {
        const char* file;
        const fs::path* cover;
    } made[] = {{"a.mp3", &redCover}, {"b.mp3", nullptr}, {"c.mp3", &redCover}, {"d.mp3", &blueCover}};
    for (size_t i = 0; i < titles.size(); ++i) {
        const std::string command = "lame --quiet --tt " + titles[i] + " --ta tester " +
                                    (made[i].cover ? "--ti '" + made[i].cover->string() + "' " : "") + "'" +
                                    tone.string() + "' '" + (songs / made[i].file).string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // The mini player at the screen's bottom right, clear of the main window and the full-screen player.
    setInfoValue("USER_MINIMODE", "1200,1100");

    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(importFolder(*program, window, songs, titles)) << e2e::readLog(home.path());
    // The fourth song's cover as the import kept it (the picture's bytes as the tag held them), deleted
    // before anything shows it.
    {
        const std::string blue = e2e::readFile(blueCover);
        std::vector<fs::path> kept;
        for (const fs::directory_entry& entry :
             fs::directory_iterator(e2e::dataFolder(home.path()) / "cache" / "audio-cover"))
            if (e2e::readFile(entry.path()) == blue) kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        fs::remove(kept[0]);
    }
    askUntilAnswered(window, e2e::kPlayLocal, "/report/ok/nativeData/imported");
    ASSERT_TRUE(
        e2e::waitFor([&] { return playerStatus(window).find("\"status\":\"play\"") != std::string::npos; }));
    window = mainWindow(*program, titles);
    ASSERT_NE(window.id, 0u);
    const auto playing = [&](const std::string& title) {
        return e2e::waitFor([&] { return e2e::windowTitle(window.id) == title; }, std::chrono::seconds(10));
    };
    ASSERT_TRUE(playing("first")) << e2e::windowTitle(window.id);

    // A view's picture in its window: where it lies, and where the default's mark is in it.
    struct Picture {
        const char* view;
        e2e::WindowInfo window;
        int left, top, size;
        POINT mark;
    };
    unsigned seen = 0, corner = 0;
    const auto showsDefault = [&](const Picture& p) {
        return e2e::waitFor(
            [&] {
                seen = e2e::pixel(p.window, p.left + p.mark.x, p.top + p.mark.y);
                corner = e2e::pixel(p.window, p.left + 3, p.top + 3);
                return showsTheDefault(seen, corner);
            },
            std::chrono::seconds(10));
    };
    const auto showsRed = [&](const Picture& p) {
        return e2e::waitFor(
            [&] {
                seen = e2e::pixel(p.window, p.left + p.size / 2, p.top + p.size / 2);
                corner = e2e::pixel(p.window, p.left + 3, p.top + 3);
                return red(seen) && red(corner);
            },
            std::chrono::seconds(10));
    };

    // The full-screen player from the play bar's picture; its 300 x 300 picture at 60,80.
    const auto controls = e2e::mainWindowControls({L"PlayPanel_SongPicture", L"PlayPanel_PlayList"},
                                                  window.width, window.height);
    const RECT barPicture = controls.at(L"PlayPanel_SongPicture");
    const POINT middle = centre(barPicture);
    std::vector<e2e::WindowInfo> found;
    ASSERT_TRUE(e2e::clickUntil(
        window, middle.x, middle.y,
        [&] {
            found = e2e::windowsOf(program->pid(), "沉浸播放");
            return !found.empty() && found[0].viewable;
        },
        std::chrono::seconds(10)));
    const Picture full{"full-screen player", found[0], 60, 80, 300, {125, 200}};
    ASSERT_TRUE(showsRed(full)) << std::hex << seen << " on " << corner;

    // The mini player in place of the main window (Ctrl+Q, in the full-screen player as in the main
    // window), the full-screen player still open; its 48 x 48 picture at 8,8, shown while the pointer is
    // away from it, the controls while it is over it.
    ASSERT_TRUE(e2e::clickUntil(
        full.window, 60 + 150, 80 + 150, [&] { return e2e::activeWindow() == full.window.id; },
        std::chrono::seconds(5)));
    e2e::pressControlKey("q");
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            found = e2e::windowsOf(program->pid(), "MiniModeWindow");
            return !found.empty() && found[0].viewable;
        },
        std::chrono::seconds(10)));
    const Picture mini{"mini player", found[0], 8, 8, 48, {20, 32}};
    ASSERT_TRUE(shown(*program, "沉浸播放"));
    const auto away = [&] { e2e::hover(mini.window, -150, 32); };
    away();
    EXPECT_TRUE(showsRed(mini)) << std::hex << seen << " on " << corner;

    // The mini player's next button (its third, after previous and pause), under the pointer.
    const auto next = [&](const std::string& title) {
        EXPECT_TRUE(e2e::waitFor(
            [&] {
                e2e::hover(mini.window, 62, 32);
                return e2e::waitFor([&] { return e2e::near(e2e::pixel(mini.window, 32, 12), 0xFFFFFFu); },
                                    std::chrono::seconds(1));
            },
            std::chrono::seconds(10)));
        e2e::click(mini.window, 98, 32);
        const bool changed = playing(title);
        away();
        return changed;
    };
    const struct {
        const char* title;
        bool cover;
    } steps[] = {{"second", false}, {"third", true}, {"fourth", false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.title);
        ASSERT_TRUE(next(step.title)) << e2e::windowTitle(window.id);
        for (const Picture* picture : {&mini, &full}) {
            if (step.cover)
                EXPECT_TRUE(showsRed(*picture))
                    << picture->view << ": " << std::hex << seen << " on " << corner;
            else
                EXPECT_TRUE(showsDefault(*picture))
                    << picture->view << ": " << std::hex << seen << " on " << corner;
        }
    }

    // Back in the main window (the mini player's 返回主界面): the play bar's 52 x 52 picture, the 48 x 48
    // default drawn over it; the play queue's rows, each a 40 x 40 picture at 16,8 (56 high under a
    // 45-high head).
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            e2e::hover(mini.window, 62, 32);
            return e2e::waitFor([&] { return e2e::near(e2e::pixel(mini.window, 32, 12), 0xFFFFFFu); },
                                std::chrono::seconds(1));
        },
        std::chrono::seconds(10)));
    ASSERT_TRUE(e2e::clickUntil(
        mini.window, 284, 32, [&] { return !shown(*program, "MiniModeWindow"); }, std::chrono::seconds(5)));
    window = mainWindow(*program, titles);
    ASSERT_NE(window.id, 0u);
    e2e::hover(window, 500, 300);
    const Picture bar{"play bar", window, barPicture.left, barPicture.top, 48, {21, 34}};
    EXPECT_TRUE(showsDefault(bar)) << std::hex << seen << " on " << corner;
    const POINT list = centre(controls.at(L"PlayPanel_PlayList"));
    ASSERT_TRUE(e2e::clickUntil(
        window, list.x, list.y,
        [&] {
            found = e2e::windowsOf(program->pid(), "播放列表");
            return !found.empty() && found[0].viewable;
        },
        std::chrono::seconds(10)));
    e2e::hover(window, 300, 300);
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE("queue row " + std::to_string(row));
        const Picture queued{"queue row", found[0], 16, 45 + 56 * row + 8, 40, {30, 20}};
        if (row % 2 == 0)
            EXPECT_TRUE(showsRed(queued)) << std::hex << seen << " on " << corner;
        else
            EXPECT_TRUE(showsDefault(queued)) << std::hex << seen << " on " << corner;
    }
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}
