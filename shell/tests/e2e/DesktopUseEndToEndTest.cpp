// CorvoPC end to end on what a user meets at the desktop: a key typed into a hot-key field of the
// settings page is recorded and does nothing else; a song with no sound in repeat-one is said once and
// leaves the processor alone; a start for the tray on a desktop without one shows the window; the side
// menu shows its page after every way the main window shows again; without a compositing manager a
// toast has its skin's shape and colours and the desktop lyric lets what lies below show around it;
// the program keeps standard output empty throughout, and FFmpeg's, ALSA's and the decoder library's
// complaints stay off the terminal. The real program against the loopback service, on the suite's display
// under openbox, driven with XTest.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DuiLib.h"
#include "ProgramCase.h"
#include "TestPaths.h"
#include "testing/SkinTesting.h"

namespace {

using e2e::exitCode;
using e2e::kPlayLocal;
using e2e::TrayHostBus;

// The settings page's play/pause hot-key field (setting.xml; the page sits at the page area, one pixel
// right of the test pages).
constexpr int kPlayPauseFieldX = 177 + 548, kPlayPauseFieldY = 80 + 78;

// The centre of a named control of the main window at the window's first size.
POINT mainWindowControl(const wchar_t* name) {
    const auto found = e2e::mainWindowControls({name});
    return e2e::centre(found.count(name) ? found.at(name) : RECT{});
}

// The processor time (user and system) the process has used, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
        fields >> field;
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
}

// A named control of the desktop lyric as its skin lays it out at the window's size (the lyric's own
// controls stand in as the toolkit's layout and label, which they derive from).
RECT lyricControl(const wchar_t* name) {
    struct Lyric : DuiLib::IDialogBuilderCallback {
        DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR className) override {
            if (std::wstring(className) == L"LyricVerticalLayout") return new DuiLib::CVerticalLayoutUI;
            if (std::wstring(className) == L"LyricLabel") return new DuiLib::CLabelUI;
            return nullptr;
        }
    } factory;
    return e2e::skinControl(L"xml\\desktop_lyric_window.xml", name, &factory);
}

// The program on a desktop, against the suite's one service under its one window manager.
class DesktopUse : public e2e::ProgramCase {
protected:
    std::unique_ptr<e2e::Program> start(const std::vector<std::string>& arguments = {},
                                        const std::map<std::string, std::string>& environment = {}) {
        return ProgramCase::start(environment, arguments);
    }
    e2e::WindowInfo mainWindow(e2e::Program& program, const std::vector<std::string>& titles = {}) {
        return e2e::mainWindow(program, titles);
    }
    // A FLAC file titled "silent" that holds only a picture (no sound to play), alone in a folder of the
    // home; the folder.
    std::filesystem::path makeSilentSong() {
        const std::filesystem::path songs = home / "songs";
        std::filesystem::create_directories(songs);
        const std::filesystem::path cover = home / "cover.png";
        const std::filesystem::path silent = songs / "silent.flac";
        EXPECT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=16x16 -frames:v 1 '" +
                               cover.string() + "'")
                                  .c_str()),
                  0);
        EXPECT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i anullsrc=r=44100:cl=stereo -t 0 -c:a "
                               "flac -metadata title=silent '" +
                               silent.string() + "' && metaflac --import-picture-from='" + cover.string() +
                               "' '" + silent.string() + "'")
                                  .c_str()),
                  0);
        return songs;
    }
};

bool playing(const std::string& status) { return status.find("\"status\":\"play\"") != std::string::npos; }

// The side menu's page rows at the window's first size, and the colour each page fills the page area
// with (the test pages: the catalogue's first page is white, the others a colour of their own).
struct MenuPage {
    const char* name;
    int y;
    unsigned colour;
};
constexpr MenuPage kDiscover{"发现音乐", 133, 0xFFFFFFu}, kSongLists{"歌单", 169, 0x20A050u},
    kRank{"排行榜", 205, 0x2050C0u};
constexpr int kMenuX = 70, kPageSpotX = 500, kPageSpotY = 400;

}  // namespace

// A song plays; in the settings page, the play/pause field takes Ctrl+O: the combination is recorded
// and the song plays on (the key is not passed on to the main window, which would now take it for
// play/pause). Away from the field, the same keys do pause the song.
TEST_F(DesktopUse, AKeyTypedIntoAHotKeyFieldPerformsNothing) {
    const std::filesystem::path songs = home / "songs";
    std::filesystem::create_directories(songs);
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=120 "
                           "-metadata title=tone -metadata artist=tester '" +
                           (songs / "tone.mp3").string() + "'")
                              .c_str()),
              0);
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(importFolder(*program, window, songs, {"tone"})) << e2e::readLog(home.path());
    ask(window, kPlayLocal, "/report/ok/nativeData/imported");
    ASSERT_TRUE(e2e::waitFor([&] { return playing(playerStatus(window)); }));
    window = mainWindow(*program, {"tone"});

    // The settings page, then its play/pause field and the keys; the field draws no focus of its own,
    // so a click that did not take is repeated until the settings file holds the recorded key.
    const std::filesystem::path ini = e2e::dataFolder(home.path()) / "corvo_setting.ini";
    auto recorded = [&] {
        const std::string text = e2e::readFile(ini);
        const size_t at = text.find("[paly_pause_section]");
        if (at == std::string::npos) return false;
        const std::string section = text.substr(at, text.find('[', at + 1) - at);
        return section.find("iParam = 79") != std::string::npos &&
               section.find("bCtrl = 1") != std::string::npos;
    };
    // The settings page shows its chosen close option ("最小化到托盘") in the accent colour.
    const RECT minimise = e2e::settingsControl(L"min_client");
    const auto settingsShown = [&] {
        for (unsigned colour : e2e::pixels(window, minimise.left + 20, minimise.top, 110, 22)) {
            const int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
            if (std::abs(r - 0xFF) <= 4 && std::abs(g - 0x41) <= 4 && std::abs(b - 0x0F) <= 4) return true;
        }
        return false;
    };
    const POINT settings = mainWindowControl(L"settings");
    ASSERT_TRUE(e2e::clickUntil(window, settings.x, settings.y, settingsShown, std::chrono::seconds(3)));
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            e2e::click(window, kPlayPauseFieldX, kPlayPauseFieldY);
            e2e::pressControlKey("o");
            return e2e::waitFor(recorded, std::chrono::seconds(2));
        },
        std::chrono::seconds(30)))
        << e2e::readFile(ini);
    // The song plays on (the settings page covers the test page: the player's events are read from the
    // log instead).
    const std::string log = e2e::readLog(home.path());
    EXPECT_EQ(log.find("AudioPlayer ENotifyPause"), std::string::npos) << "the typed key paused the song";

    // Away from the field (a click on the page's empty left part), Ctrl+O is play/pause now.
    e2e::click(window, 177 + 20, 80 + 460);
    EXPECT_TRUE(e2e::waitFor(
        [&] {
            e2e::pressControlKey("o");
            return e2e::waitFor(
                [&] {
                    return e2e::readLog(home.path()).find("AudioPlayer ENotifyPause") != std::string::npos;
                },
                std::chrono::seconds(2));
        },
        std::chrono::seconds(20)))
        << "the recorded key does not pause either";
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    EXPECT_EQ(program->standardOutput(), "");
}

// A FLAC file that holds only a picture, played in repeat-one (the first start's mode): the user is
// told once that it cannot play, the song is not started again and again, and over five seconds the
// program uses less than 5% of a core.
TEST_F(DesktopUse, ASongWithNoSoundInRepeatOneIsSaidOnceAndLeavesTheProcessorAlone) {
    const std::filesystem::path songs = makeSilentSong();
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(importFolder(*program, window, songs, {"silent"})) << e2e::readLog(home.path());

    auto toastShown = [&] {
        for (const e2e::WindowInfo& w : e2e::windowsOf(program->pid(), "Corvo Toast"))
            if (w.viewable) return true;
        return false;
    };
    ASSERT_FALSE(toastShown());
    ask(window, kPlayLocal, "/report/ok/nativeData/imported");
    ASSERT_TRUE(e2e::waitFor(toastShown, std::chrono::seconds(30))) << e2e::readLog(home.path());

    // Five seconds from the message on: how often the message comes up, and the processor time used.
    int appearances = 1;
    bool wasShown = true;
    const long ticksBefore = cpuTicks(program->pid());
    const auto begun = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - begun < std::chrono::seconds(5)) {
        const bool now = toastShown();
        appearances += now && !wasShown;
        wasShown = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const double share =
        static_cast<double>(cpuTicks(program->pid()) - ticksBefore) / ::sysconf(_SC_CLK_TCK) / seconds;
    EXPECT_LT(share, 0.05) << "of a core over " << seconds << " s";
    EXPECT_EQ(appearances, 1);

    const std::string log = e2e::readLog(home.path());
    size_t opens = 0;
    for (size_t at = 0; (at = log.find("Start -> SetDataSourceAsync", at)) != std::string::npos; ++at)
        ++opens;
    EXPECT_EQ(opens, 1u) << log;
    EXPECT_NE(log.find("Song cannot play (error 7): silent; the list stops"), std::string::npos) << log;
    EXPECT_NE(log.find("trill: flac stream decoded by "), std::string::npos) << log;
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    EXPECT_EQ(program->standardOutput(), "");
}

// An MP3 as older encoders left them (no Xing header, a cover JPEG cut short) imported and played:
// FFmpeg warns about both whenever it opens the file, and its warnings go to the program's log, not to
// the terminal, whose standard output stays empty and whose standard error holds none of FFmpeg's lines.
TEST_F(DesktopUse, FFmpegWarningsAboutAnOldMp3GoToTheLogAndNotTheTerminal) {
    const std::filesystem::path songs = home / "songs";
    std::filesystem::create_directories(songs);
    std::filesystem::copy_file(corvo::testpaths::binaryPath(CORVO_E2E_MEDIA_REL) + "/noxing-badcover.mp3",
                               songs / "noxing.mp3");
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(importFolder(*program, window, songs, {"noxing"})) << e2e::readLog(home.path());
    ask(window, kPlayLocal, "/report/ok/nativeData/imported");
    ASSERT_TRUE(e2e::waitFor([&] { return playing(playerStatus(window)); }, std::chrono::seconds(30)));
    const std::string warning = "trill: ffmpeg warning from mp3: Estimating duration from bitrate";
    EXPECT_TRUE(e2e::waitFor([&] { return e2e::readLog(home.path()).find(warning) != std::string::npos; },
                             std::chrono::seconds(20)))
        << e2e::readLog(home.path());
    const std::string log = e2e::readLog(home.path());
    EXPECT_NE(log.find("trill: ffmpeg warning from mjpeg: EOI missing"), std::string::npos) << log;
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    EXPECT_EQ(program->standardOutput(), "");
    const std::string output = program->output();
    // Nor ALSA's complaints of a machine without a sound card (the suite's has none).
    for (const char* text : {"Estimating duration", "EOI missing", "[mp3 @ ", "[mjpeg @ ", "ALSA lib"})
        EXPECT_EQ(output.find(text), std::string::npos) << text << " in:\n" << output;
}

// An old WMA Pro file, whose frequency extension the decoder library has no code tables for, imported
// and played: it plays its base layer, and the library's notice of it is in the log, not on the terminal.
TEST_F(DesktopUse, DecoderLibraryNoticesAboutAnOldWmaProFileGoToTheLogAndNotTheTerminal) {
    const char* cache = std::getenv("CORVO_MEDIA_CACHE");
    const std::filesystem::path file =
        std::filesystem::path(cache ? cache : "") / "libaudio-scan-perl/t/asf/wma92-48k-pro.wma";
    if (!cache || !*cache || !std::filesystem::exists(file))
        GTEST_SKIP() << file << " not in the media cache (run scripts/fetch-media.sh)";
    const std::filesystem::path songs = home / "songs";
    std::filesystem::create_directories(songs);
    std::filesystem::copy_file(file, songs / "pro.wma");
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(importFolder(*program, window, songs, {"Title Test"})) << e2e::readLog(home.path());
    ask(window, kPlayLocal, "/report/ok/nativeData/imported");
    const std::string notice =
        "trill: codecpack: WMA: no code tables for the frequency extension; decoding the base layer only.";
    EXPECT_TRUE(e2e::waitFor([&] { return e2e::readLog(home.path()).find(notice) != std::string::npos; },
                             std::chrono::seconds(30)))
        << e2e::readLog(home.path());
    const std::string log = e2e::readLog(home.path());
    EXPECT_NE(log.find("wmapro stream decoded by codecpack:rbGetWMADecAPI"), std::string::npos) << log;
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    EXPECT_EQ(program->standardOutput(), "");
    const std::string output = program->output();
    for (const char* text : {"WMA:", "no code tables", "base layer"})
        EXPECT_EQ(output.find(text), std::string::npos) << text << " in:\n" << output;
}

// Started as the desktop's autostart entry starts it ("--tray") where no tray host runs (the suite's
// session has no bus): the window shows, since there is no tray to bring it back from. The entry the
// first start wrote still asks for the tray, for desktops that have one.
TEST_F(DesktopUse, ATrayStartWithoutATrayShowsTheWindow) {
    {
        auto first = start();
        ASSERT_NE(mainWindow(*first).id, 0u) << first->output();
        EXPECT_EQ(exitCode(first->terminate()), 0) << first->output();
    }
    const std::string entry = e2e::readFile(home / "config" / "autostart" / "ZentrixMusic.desktop");
    EXPECT_NE(entry.find(" --tray\n"), std::string::npos) << entry;

    auto program = start({"--tray"});
    EXPECT_NE(mainWindow(*program).id, 0u) << program->output();
    EXPECT_NE(e2e::readLog(home.path()).find("Started for the tray, which is not shown: the window is shown"),
              std::string::npos);
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    EXPECT_EQ(program->standardOutput(), "");
}

// Where the desktop hosts a tray, the same start stays in the tray: the window is made and its page
// loaded, but it does not show.
TEST_F(DesktopUse, ATrayStartWithATrayStaysHidden) {
    TrayHostBus bus;
    if (!bus.hosting) GTEST_SKIP() << "no private session bus (dbus-daemon) to host a tray on";
    auto program = start({"--tray"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address}});
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html")) << program->output();
    const std::vector<e2e::WindowInfo> windows = e2e::windowsOf(program->pid(), e2e::kProgramName);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_FALSE(windows[0].viewable);
    EXPECT_EQ(e2e::readLog(home.path()).find("No StatusNotifierWatcher"), std::string::npos);
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// Every way the main window shows again after the program hid it or put something over it (the
// full-screen player's "收起", the mini player's "返回主界面", a second start bringing it to the front,
// a click on the tray icon, the tray menu's "显示主窗口") leaves the pages the program hid hidden: afterwards
// each click in the side menu shows the page it highlights, not one left over from before.
TEST_F(DesktopUse, TheSideMenuShowsItsPageAfterTheMainWindowShowsAgain) {
    TrayHostBus bus;
    if (!bus.hosting) GTEST_SKIP() << "no private session bus (dbus-daemon) to host a tray on";
    const std::filesystem::path songs = makeSongs();
    const std::map<std::string, std::string> desktop{{"DBUS_SESSION_BUS_ADDRESS", bus.address}};
    auto program = start({}, desktop);
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    // The full-screen player opens on the song the play bar holds.
    ASSERT_TRUE(importFolder(*program, window, songs)) << e2e::readLog(home.path());
    ask(window, kPlayLocal, "/report/ok/nativeData/imported");
    ASSERT_TRUE(e2e::waitFor([&] { return playing(playerStatus(window)); }));
    window = mainWindow(*program, e2e::kSongs);
    ASSERT_NE(window.id, 0u);

    auto pageShows = [&](const MenuPage& page) {
        return e2e::waitFor(
            [&] { return e2e::near(e2e::pixel(window, kPageSpotX, kPageSpotY), page.colour); },
            std::chrono::seconds(10));
    };
    auto open = [&](const MenuPage& page) {
        e2e::click(window, kMenuX, page.y);
        return pageShows(page);
    };
    const POINT cover = mainWindowControl(L"PlayPanel_SongPicture");
    const POINT miniButton = mainWindowControl(L"minimode");
    const POINT close = mainWindowControl(L"closebtn");
    auto toTray = [&] {
        return e2e::clickUntil(
            window, close.x, close.y, [&] { return !e2e::shown(*program, "CorvoHome"); },
            std::chrono::seconds(3));
    };
    // Clicks the main window's point until the program's window of that title shows: that window, or
    // one of id 0.
    auto clickShows = [&](POINT at, const char* title) {
        std::vector<e2e::WindowInfo> found;
        const bool shows = e2e::clickUntil(
            window, at.x, at.y,
            [&] {
                found = e2e::windowsOf(program->pid(), title);
                return !found.empty() && found[0].viewable;
            },
            std::chrono::seconds(10));
        return shows ? found[0] : e2e::WindowInfo{};
    };
    struct ShowAgain {
        const char* path;
        std::function<bool()> run;
    };
    const std::vector<ShowAgain> paths = {
        {"the full-screen player's 收起",
         [&] {
             const e2e::WindowInfo full = clickShows(cover, "沉浸播放");
             return full.id != 0 && e2e::clickUntil(
                                        full, 48, 32, [&] { return !e2e::shown(*program, "沉浸播放"); },
                                        std::chrono::seconds(5));
         }},
        {"the mini player's 返回主界面",
         [&] {
             const e2e::WindowInfo mini = clickShows(miniButton, "MiniModeWindow");
             if (mini.id == 0) return false;
             // Its controls show under the pointer, on white.
             e2e::waitFor([&] {
                 e2e::hover(mini, 62, 32);
                 return e2e::waitFor([&] { return e2e::near(e2e::pixel(mini, 32, 12), 0xFFFFFFu); },
                                     std::chrono::seconds(1));
             });
             return e2e::clickUntil(
                 mini, 284, 32, [&] { return !e2e::shown(*program, "MiniModeWindow"); },
                 std::chrono::seconds(5));
         }},
        {"a second start",
         [&] {
             if (!toTray()) return false;
             e2e::Program second(home.path(), service->overrideText(), desktop);
             return exitCode(second.waitForExit(std::chrono::seconds(60))) == 0;
         }},
        {"the tray icon", [&] { return toTray() && bus.tell(program->pid(), "Activate"); }},
        {"the tray menu's 显示主窗口",
         [&] {
             if (!toTray() || !bus.tell(program->pid(), "ContextMenu", 400, 300)) return false;
             std::vector<e2e::WindowInfo> menu;
             if (!e2e::waitFor(
                     [&] {
                         menu = e2e::windowsOf(program->pid(), "PopListWindow");
                         menu.erase(std::remove_if(menu.begin(), menu.end(),
                                                   [](const e2e::WindowInfo& w) { return !w.viewable; }),
                                    menu.end());
                         return menu.size() == 1;
                     },
                     std::chrono::seconds(10)))
                 return false;
             // Its first of two rows.
             return e2e::clickUntil(
                 menu[0], menu[0].width / 2, menu[0].height / 4,
                 [&] { return e2e::shown(*program, "CorvoHome"); }, std::chrono::seconds(5));
         }},
    };
    for (const ShowAgain& path : paths) {
        SCOPED_TRACE(path.path);
        // The program hides one page as it shows the next.
        ASSERT_TRUE(open(kRank));
        ASSERT_TRUE(open(kDiscover));
        ASSERT_TRUE(path.run());
        window = mainWindow(*program, e2e::kSongs);
        ASSERT_NE(window.id, 0u);
        EXPECT_TRUE(pageShows(kDiscover));
        for (const MenuPage& page : {kSongLists, kDiscover, kRank, kDiscover})
            EXPECT_TRUE(open(page)) << page.name << " shows " << std::hex
                                    << e2e::pixel(window, kPageSpotX, kPageSpotY);
    }
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// A toast on a desktop without a compositing window manager (openbox alone) has the skin's rounded
// shape and colours: the page behind shows through its corners, its panel is the skin's dark fill, not
// a square, and its text is white.
TEST_F(DesktopUse, AToastWithoutCompositingHasTheSkinsShapeAndColours) {
    const std::filesystem::path songs = makeSilentSong();
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(importFolder(*program, window, songs, {"silent"})) << e2e::readLog(home.path());
    // The song that cannot play is said in a toast, centred over the page.
    std::vector<e2e::WindowInfo> toast;
    ask(window, kPlayLocal, "/report/ok/nativeData/imported");
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            toast = e2e::windowsOf(program->pid(), "Corvo Toast");
            return !toast.empty() && toast[0].viewable;
        },
        std::chrono::seconds(30)))
        << e2e::readLog(home.path());
    const e2e::WindowInfo& t = toast[0];
    ASSERT_GT(t.width, 60);
    ASSERT_EQ(t.height, 145);
    // The skin's panel (toast.xml): #CC000000 with round corners (ellipses of 8), white text across the
    // middle; the page behind is white. Points just outside each corner's curve, and just inside the
    // edges beside them.
    constexpr unsigned kFill = 0x000000u, kPage = 0xFFFFFFu;
    const int w = t.width, h = t.height;
    const std::vector<std::pair<int, int>> corners = {{0, 0},     {1, 0},     {0, 1},         {w - 1, 0},
                                                      {w - 2, 0}, {0, h - 1}, {w - 1, h - 1}, {w - 1, h - 2}};
    const std::vector<std::pair<int, int>> fill = {{8, 0},         {0, 8},         {w / 2, 4},    {4, h / 2},
                                                   {w - 9, h - 1}, {w - 1, h - 9}, {w / 2, h - 1}};
    // The toast shows for two seconds: its pixels are read at once, until it has painted and taken its
    // shape.
    std::vector<unsigned> shot;
    auto at = [&](int x, int y) { return shot[static_cast<size_t>(y) * w + x]; };
    auto all = [&](const std::vector<std::pair<int, int>>& points, unsigned colour) {
        return std::all_of(points.begin(), points.end(),
                           [&](const auto& p) { return e2e::near(at(p.first, p.second), colour); });
    };
    e2e::waitFor(
        [&] {
            std::vector<unsigned> now = e2e::pixels(t, 0, 0, w, h);
            // Once the toast is gone the page shows there: the last painted toast is what counts.
            if (now.size() != static_cast<size_t>(w) * h ||
                std::all_of(now.begin(), now.end(), [&](unsigned c) { return c == kPage; }))
                return false;
            shot = std::move(now);
            return all(corners, kPage) && all(fill, kFill);
        },
        std::chrono::seconds(2));
    ASSERT_EQ(shot.size(), static_cast<size_t>(w) * h) << "the toast never painted";
    for (const auto& [x, y] : corners)
        EXPECT_TRUE(e2e::near(at(x, y), kPage)) << "corner " << x << "," << y << ": " << std::hex << at(x, y);
    for (const auto& [x, y] : fill)
        EXPECT_TRUE(e2e::near(at(x, y), kFill)) << "fill " << x << "," << y << ": " << std::hex << at(x, y);
    bool white = false;
    for (int y = h / 2 - 10; y < h / 2 + 10; ++y)
        for (int x = 30; x < w - 30; ++x) white = white || e2e::near(at(x, y), 0xFFFFFFu, 40);
    EXPECT_TRUE(white) << "the text";
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// The desktop lyric on a desktop without a compositing manager: around its rounded panel and its text
// the window below shows (here the main window's page), not a black bar.
TEST_F(DesktopUse, TheDesktopLyricWithoutCompositingShowsWhatLiesBelowAroundIt) {
    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    const std::vector<unsigned> below = e2e::pixels(window, 0, 0, window.width, window.height);
    ASSERT_EQ(below.size(), static_cast<size_t>(window.width) * window.height);
    // Ctrl+W opens the lyric; the page has the keys after a click into it.
    e2e::click(window, 500, 400);
    e2e::pressControlKey("w");
    std::vector<e2e::WindowInfo> lyric;
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            lyric = e2e::windowsOf(program->pid(), "DesktopLyricWindow");
            return !lyric.empty() && lyric[0].viewable;
        },
        std::chrono::seconds(10)));
    // The skin's corners hold nothing, hovered or not: the points of them over the main window. The
    // program places the lyric once it shows, so the points are taken where both windows are now.
    struct Spot {
        int x, y;
        unsigned expected;
    };
    e2e::WindowInfo l = lyric[0];
    std::vector<Spot> spots;
    auto placeSpots = [&] {
        const std::vector<e2e::WindowInfo> now = e2e::windowsOf(program->pid(), "DesktopLyricWindow");
        const e2e::WindowInfo under = mainWindow(*program);
        if (now.empty() || under.id != window.id) return false;
        l = now[0];
        spots.clear();
        for (int x : {2, 20, l.width - 21, l.width - 3})
            for (int y : {1, l.height - 2}) {
                const int wx = l.x + x - under.x, wy = l.y + y - under.y;
                if (wx >= 0 && wy >= 0 && wx < window.width && wy < window.height)
                    spots.push_back({x, y, below[static_cast<size_t>(wy) * window.width + wx]});
            }
        return !spots.empty();
    };
    auto showsBelow = [&](const Spot& s) { return e2e::near(e2e::pixel(l, s.x, s.y), s.expected); };
    EXPECT_TRUE(
        e2e::waitFor([&] { return placeSpots() && std::all_of(spots.begin(), spots.end(), showsBelow); },
                     std::chrono::seconds(5)));
    ASSERT_FALSE(spots.empty()) << "the lyric lies outside the main window: " << l.x << "," << l.y;
    for (const Spot& s : spots)
        EXPECT_TRUE(showsBelow(s)) << s.x << "," << s.y << ": " << std::hex << e2e::pixel(l, s.x, s.y)
                                   << ", below " << s.expected;
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// Without a compositing manager the desktop lyric shows only its letters, yet takes the pointer across its
// whole rectangle as it does with one. Locked, its unlock button shows when the pointer is over the inside
// of its padlock and takes a click there; unlocked, the pointer between the letters shows the panel with
// the controls, and a drag from there moves the lyric.
TEST_F(DesktopUse, TheDesktopLyricWithoutCompositingTakesThePointerBetweenItsLetters) {
    const RECT lock = lyricControl(L"Lock");
    ASSERT_GT(lock.right, lock.left);
    // Shown at the start and locked, as an earlier run left it.
    setInfoValue("USER_LYRIC_STATUS", "1");
    setInfoValue("USER_LYRIC_LOCK_STATUS", "1");
    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    e2e::hover(window, 400, 200);
    // The lyric once the program has placed it: the same place twice in a row.
    e2e::WindowInfo lyric;
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            const std::vector<e2e::WindowInfo> now = e2e::windowsOf(program->pid(), "DesktopLyricWindow");
            if (now.empty() || !now[0].viewable) return false;
            const bool settled = now[0].x == lyric.x && now[0].y == lyric.y;
            lyric = now[0];
            return settled;
        },
        std::chrono::seconds(20)));
    // The padlock of the lock button (make_panel_images: a 2-pixel outline around an empty body): a point
    // inside its body and one of its outline's left side. Left of the centred idle text, a point between
    // the letters inside the panel (desktop_lyric_bk.png) that the unlocked lyric shows when hovered.
    const POINT inside{lock.left + 16, lock.top + 19}, outline{lock.left + 9, lock.top + 19}, gap{30, 70};
    constexpr unsigned kPanel = 0x2B2B2Bu, kAccent = 0xFF410Fu;
    auto unlockShown = [&] { return e2e::near(e2e::pixel(lyric, outline.x, outline.y), kAccent, 40); };
    auto panelShown = [&] { return e2e::near(e2e::pixel(lyric, gap.x, gap.y), kPanel); };
    // Its controls show for a while after it shows, then go while the pointer is elsewhere.
    e2e::waitFor(unlockShown, std::chrono::seconds(3));
    ASSERT_TRUE(e2e::waitFor([&] { return !unlockShown(); }, std::chrono::seconds(5)));

    e2e::hover(lyric, inside.x, inside.y);
    EXPECT_TRUE(e2e::waitFor(unlockShown, std::chrono::seconds(5)))
        << "no unlock button: " << std::hex << e2e::pixel(lyric, outline.x, outline.y);
    e2e::click(lyric, inside.x, inside.y);
    ASSERT_TRUE(
        e2e::waitFor([&] { return infoValue("USER_LYRIC_LOCK_STATUS") == "0"; }, std::chrono::seconds(5)))
        << "not unlocked";

    // Unlocked, the panel shows while the pointer is over the lyric; away, it goes; back between the
    // letters, it shows again.
    e2e::waitFor(panelShown, std::chrono::seconds(3));
    e2e::hover(window, 400, 200);
    ASSERT_TRUE(e2e::waitFor([&] { return !panelShown(); }, std::chrono::seconds(5)));
    e2e::hover(lyric, gap.x, gap.y);
    ASSERT_TRUE(e2e::waitFor(panelShown, std::chrono::seconds(5)))
        << "no panel under the pointer: " << std::hex << e2e::pixel(lyric, gap.x, gap.y);

    e2e::drag(lyric, gap.x, gap.y, -120, -60);
    const int movedX = lyric.x - 120, movedY = lyric.y - 60;
    EXPECT_TRUE(e2e::waitFor(
        [&] {
            const std::vector<e2e::WindowInfo> now = e2e::windowsOf(program->pid(), "DesktopLyricWindow");
            if (!now.empty()) lyric = now[0];
            return lyric.x == movedX && lyric.y == movedY;
        },
        std::chrono::seconds(10)))
        << lyric.x << "," << lyric.y;
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}
