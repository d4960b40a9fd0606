// CorvoPC on a desktop with a window manager that has views of its own: sizes it sets from the window's
// edges, windows that must come in front of the one in use, and clicks that follow a click into a page.
// The real program against the local service, driven with XTest under openbox.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DuiLib.h"
#include "ProgramCase.h"
#include "TestPaths.h"
#include "testing/SkinTesting.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using e2e::centre;
using e2e::exitCode;
using e2e::kImportFolder;
using e2e::kList;
using e2e::kPlayLocal;
using e2e::kSongs;
using e2e::kStatus;
using e2e::near;
using e2e::shown;
constexpr int kFirstWidth = 944, kFirstHeight = 672;
constexpr unsigned kAccent = 0xFF410Fu, kPlayBar = 0xF2F2F2u;

// The main window's named controls as the skin lays them out at a size (in this process, offscreen).
std::map<std::wstring, RECT> controlsAt(int width, int height) {
    std::map<std::wstring, RECT> found;
    e2e::layOutMainWindow(
        [&](DuiLib::CPaintManagerUI& manager) {
            for (const wchar_t* name :
                 {L"maxbtn", L"closebtn", L"settings", L"minimode", L"PlayPanel_PlaySong",
                  L"PlayPanel_PlayList", L"PlayPanel_SongPicture", L"voiceSlide", L"search_area",
                  L"PlayPanel_PlayEffects", L"loginBtn", L"search", L"PlayPanel_Lyric"}) {
                if (DuiLib::CControlUI* control = manager.FindControl(name)) found[name] = control->GetPos();
            }
            // The mode buttons share one place, the shown one's.
            for (const wchar_t* name :
                 {L"PlayPanel_PlayMode_Cycle", L"PlayPanel_PlayMode_Single", L"PlayPanel_PlayMode_Random"})
                if (DuiLib::CControlUI* control = manager.FindControl(name); control && control->IsVisible())
                    found[L"mode"] = control->GetPos();
        },
        width, height);
    return found;
}

// The window manager's client windows bottom to top (_NET_CLIENT_LIST_STACKING).
std::vector<unsigned long> stacking() {
    std::vector<unsigned long> order;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return order;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False), 0, 4096, False,
                           XA_WINDOW, &actual, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        const auto* windows = reinterpret_cast<const Window*>(data);
        order.assign(windows, windows + count);
        XFree(data);
    }
    XCloseDisplay(display);
    return order;
}

// `upper` is stacked above `lower`.
bool above(unsigned long upper, unsigned long lower) {
    const std::vector<unsigned long> order = stacking();
    const auto u = std::find(order.begin(), order.end(), upper),
               l = std::find(order.begin(), order.end(), lower);
    return u != order.end() && l != order.end() && u > l;
}

// The sizes a window asks the window manager to keep it within (its WM_NORMAL_HINTS); 0 where it asks
// for no bound.
struct SizeHints {
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

SizeHints sizeHints(unsigned long window) {
    SizeHints found;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return found;
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display, window, &hints, &supplied)) {
        if (hints.flags & PMinSize) found.minWidth = hints.min_width, found.minHeight = hints.min_height;
        if (hints.flags & PMaxSize) found.maxWidth = hints.max_width, found.maxHeight = hints.max_height;
    }
    XCloseDisplay(display);
    return found;
}

// The smallest size the main window's skin asks for (its mininfo).
SIZE skinsSmallestSize() {
    SIZE smallest{};
    e2e::layOutMainWindow([&](DuiLib::CPaintManagerUI& manager) { smallest = manager.GetMinInfo(); });
    return smallest;
}

// The top of the play-queue window's list and the height of one of its rows, as their skins lay them out.
struct QueueRows {
    int top = 0, height = 0;
    int centreY(int row) const { return top + height * row + height / 2; }
};

QueueRows queueRows() {
    QueueRows rows;
    DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
    DuiLib::CPaintManagerUI window;
    const std::unique_ptr<DuiLib::CControlUI> root = dui::testing::buildSkin(L"xml\\play_list.xml", window);
    if (root == nullptr) return rows;
    const SIZE size = window.GetInitSize();
    root->SetPos(RECT{0, 0, size.cx, size.cy});
    if (DuiLib::CControlUI* list = window.FindSubControlByName(root.get(), L"play_list"))
        rows.top = list->GetPos().top;
    // The row's own class is the program's; its height is the skin's first element's.
    struct Rows : DuiLib::IDialogBuilderCallback {
        DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR) override {
            return new DuiLib::CListContainerElementUI;
        }
    } factory;
    DuiLib::CPaintManagerUI rowManager;
    const std::unique_ptr<DuiLib::CControlUI> row =
        dui::testing::buildSkin(L"xml\\play_list_item.xml", rowManager, &factory);
    if (row != nullptr) rows.height = row->GetFixedHeight();
    return rows;
}

class DesktopWindows : public e2e::ProgramCase {
protected:
    // The main window once it is shown (titled with the program's name or the song it plays).
    e2e::WindowInfo mainWindow(e2e::Program& program) { return e2e::mainWindow(program, kSongs); }
    // The player's state, the test page's button clicked until the bridge answers.
    std::string playerStatus(const e2e::WindowInfo& window) {
        return askUntilAnswered(window, kStatus, "/report/ok/player/status").value_or("");
    }
    // Three songs (a 440 Hz tone) taken into the library through the page's folder import and the real
    // folder chooser; true once the page lists them.
    bool importSongs(e2e::Program& program, e2e::WindowInfo& window) {
        return importFolder(program, window, makeSongs(60));
    }
    // Imports the songs and plays the first; false when it does not play.
    bool playSongs(e2e::Program& program, e2e::WindowInfo& window) {
        if (!importSongs(program, window)) return false;
        askUntilAnswered(window, kPlayLocal, "/report/ok/nativeData/imported");
        const bool playing = e2e::waitFor(
            [&] { return playerStatus(window).find("\"status\":\"play\"") != std::string::npos; });
        window = mainWindow(program);
        return playing;
    }
};

// The skin is laid out for the window's size as the window manager set it: the title bar's accent
// reaches the right edge, the play bar the bottom, and its controls are where the skin puts them.
void expectSkinFills(const e2e::WindowInfo& window) {
    SCOPED_TRACE(std::to_string(window.width) + "x" + std::to_string(window.height));
    const auto controls = controlsAt(window.width, window.height);
    // The free title bar right of the search box.
    const RECT spacer = controls.at(L"search_area");
    EXPECT_TRUE(e2e::waitFor([&] { return near(e2e::pixel(window, spacer.right - 4, 40), kAccent); }))
        << "title bar at " << spacer.right - 4 << ": " << std::hex
        << e2e::pixel(window, spacer.right - 4, 40);
    const RECT close = controls.at(L"closebtn");
    EXPECT_TRUE(near(e2e::pixel(window, window.width - 6, 40), kAccent));
    EXPECT_GT(close.right, kFirstWidth);
    // The play bar along the bottom, right of the volume slider to the last button.
    const RECT volume = controls.at(L"voiceSlide");
    EXPECT_TRUE(e2e::waitFor([&] {
        return near(e2e::pixel(window, volume.right + 4, window.height - 4), kPlayBar);
    })) << std::hex
        << e2e::pixel(window, volume.right + 4, window.height - 4);
    EXPECT_TRUE(near(e2e::pixel(window, window.width - 6, window.height - 4), kPlayBar))
        << std::hex << e2e::pixel(window, window.width - 6, window.height - 4);
}

}  // namespace

// Dragged wider by the right edge, then to another size by the bottom-right corner: each time the skin
// fills the window, the title bar's maximise and restore and the play bar's queue button answer at their
// new places, and the next start opens at the corner's size with the skin filling it.
TEST_F(DesktopWindows, EdgeAndCornerDragsRelayTheSkinAndTheCornerSizeIsKept) {
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_EQ(window.width, kFirstWidth);

    e2e::drag(window, window.width - 2, window.height / 2, 150, 0);
    ASSERT_TRUE(e2e::waitFor([&] {
        window = mainWindow(*program);
        return window.width == kFirstWidth + 150 && window.height == kFirstHeight;
    })) << window.width
        << "x" << window.height;
    expectSkinFills(window);
    // Maximise and restore from the title bar's buttons at their new places.
    const auto wide = controlsAt(window.width, window.height);
    auto maximised = [&] {
        const auto states = e2e::windowStates(window.id);
        return std::find(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_VERT") != states.end();
    };
    e2e::click(window, centre(wide.at(L"maxbtn")).x, centre(wide.at(L"maxbtn")).y);
    ASSERT_TRUE(e2e::waitFor(maximised, std::chrono::seconds(10)));
    window = mainWindow(*program);
    const auto full = controlsAt(window.width, window.height);
    // The restore button in the maximise button's place.
    e2e::click(window, centre(full.at(L"maxbtn")).x, centre(full.at(L"maxbtn")).y);
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            window = mainWindow(*program);
            return !maximised() && window.width == kFirstWidth + 150;
        },
        std::chrono::seconds(10)))
        << window.width << "x" << window.height << " maximised " << maximised();

    e2e::drag(window, window.width - 2, window.height - 2, -70, 90);
    const int width = kFirstWidth + 80, height = kFirstHeight + 90;
    ASSERT_TRUE(e2e::waitFor([&] {
        window = mainWindow(*program);
        return window.width == width && window.height == height;
    })) << window.width
        << "x" << window.height;
    expectSkinFills(window);
    // The play bar's queue button, moved with the corner, opens the play-queue window.
    const auto corner = controlsAt(width, height);
    e2e::click(window, centre(corner.at(L"PlayPanel_PlayList")).x,
               centre(corner.at(L"PlayPanel_PlayList")).y);
    EXPECT_TRUE(e2e::waitFor([&] { return shown(*program, "播放列表"); }, std::chrono::seconds(10)));
    const std::string kept = std::to_string(width) + "," + std::to_string(height);
    EXPECT_TRUE(e2e::waitFor([&] { return infoValue("USER_CLIENT_POSITION") == kept; }))
        << infoValue("USER_CLIENT_POSITION");
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();

    program = start();
    window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    EXPECT_EQ(window.width, width);
    EXPECT_EQ(window.height, height);
    expectSkinFills(window);
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// The play-queue window and the full-screen player, opened from the play bar while the main window is
// the one in use, come in front of it.
TEST_F(DesktopWindows, PlayQueueAndFullScreenPlayerComeToTheFront) {
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(playSongs(*program, window)) << e2e::readLog(home.path());
    const auto controls = controlsAt(window.width, window.height);

    const POINT list = centre(controls.at(L"PlayPanel_PlayList"));
    std::vector<e2e::WindowInfo> queue;
    e2e::click(window, list.x, list.y);
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            queue = e2e::windowsOf(program->pid(), "播放列表");
            return !queue.empty() && queue[0].viewable;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(e2e::waitFor([&] { return above(queue[0].id, window.id); }, std::chrono::seconds(5)))
        << "the play-queue window is behind the main window";
    e2e::click(window, list.x, list.y);
    ASSERT_TRUE(e2e::waitFor([&] { return !shown(*program, "播放列表"); }, std::chrono::seconds(10)));

    const POINT cover = centre(controls.at(L"PlayPanel_SongPicture"));
    std::vector<e2e::WindowInfo> full;
    e2e::click(window, cover.x, cover.y);
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            full = e2e::windowsOf(program->pid(), "沉浸播放");
            return !full.empty() && full[0].viewable;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(e2e::waitFor([&] { return above(full[0].id, window.id); }, std::chrono::seconds(5)))
        << "the full-screen player is behind the main window";
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// Songs whose files carry their covers (a FLAC picture block made with metaflac, an MP3's ID3v2 picture
// frame made with ffmpeg's LAME encoder), imported from a folder and played: the play bar, the play queue's
// rows, the full-screen player and the mini player show each song's own cover, taken from the file, not
// the default picture.
TEST_F(DesktopWindows, AnImportedSongsOwnCoverShowsWhereverTheSongIs) {
    const std::filesystem::path songs = home.path() / "covered";
    std::filesystem::create_directories(songs);
    const struct {
        const char* title;
        unsigned colour;
        std::string make;  // {cover} and {song} stand for the files
    } covered[] = {
        {"first", 0x20C040u,
         "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=60 -metadata title=first "
         "-metadata artist=tester -c:a flac '{song}.flac' && metaflac --import-picture-from='{cover}' "
         "'{song}.flac'"},
        {"second", 0x2060E0u,
         "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=60 -i '{cover}' -map 0 -map 1 "
         "-c:a libmp3lame -c:v copy -id3v2_version 3 -disposition:v attached_pic -metadata title=second "
         "-metadata artist=tester '{song}.mp3'"},
    };
    for (const auto& song : covered) {
        const std::filesystem::path cover = home.path() / (std::string(song.title) + ".png");
        char colour[16];
        std::snprintf(colour, sizeof colour, "0x%06X", song.colour);
        ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=" + std::string(colour) +
                               ":s=64x64 -frames:v 1 '" + cover.string() + "'")
                                  .c_str()),
                  0);
        std::string command = song.make;
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{cover}", cover.string()},
                                          {"{song}", (songs / song.title).string()}})
            for (size_t at; (at = command.find(mark)) != std::string::npos;)
                command.replace(at, mark.size(), value);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(importFolder(*program, window, songs, {"first", "second"})) << e2e::readLog(home.path());
    askUntilAnswered(window, kPlayLocal, "/report/ok/nativeData/imported");
    ASSERT_TRUE(
        e2e::waitFor([&] { return playerStatus(window).find("\"status\":\"play\"") != std::string::npos; }));
    window = mainWindow(*program);
    const auto colourOf = [&](const std::string& title) {
        for (const auto& song : covered)
            if (title == song.title) return song.colour;
        return 0u;
    };
    const unsigned playing = shown(*program, "first") ? colourOf("first") : colourOf("second");
    const auto controls = controlsAt(window.width, window.height);

    // The play bar's picture, with the pointer away from it (its overlay shows under the pointer).
    const RECT picture = controls.at(L"PlayPanel_SongPicture");
    const POINT middle = centre(picture);
    EXPECT_TRUE(e2e::waitFor([&] {
        e2e::hover(window, 500, 300);
        return near(e2e::pixel(window, middle.x, middle.y), playing, 6);
    })) << "play bar: "
        << std::hex << e2e::pixel(window, middle.x, middle.y);

    // The play queue's two rows (56 high under a 45-high head), each with its song's 40x40 cover at 16,8
    // (the playing row's under its mask, which darkens it to 60%), read near its top-left corner.
    const auto coverShows = [](unsigned pixel, unsigned colour) {
        unsigned masked = 0;
        for (int shift : {16, 8, 0}) masked |= (((colour >> shift) & 0xFFu) * 6 / 10) << shift;
        return near(pixel, colour, 6) || near(pixel, masked, 6);
    };
    const POINT list = centre(controls.at(L"PlayPanel_PlayList"));
    std::vector<e2e::WindowInfo> queue;
    ASSERT_TRUE(e2e::clickUntil(
        window, list.x, list.y,
        [&] {
            queue = e2e::windowsOf(program->pid(), "播放列表");
            return !queue.empty() && queue[0].viewable;
        },
        std::chrono::seconds(10)));
    std::vector<unsigned> rowCovers;
    EXPECT_TRUE(e2e::waitFor([&] {
        e2e::hover(window, 300, 300);
        rowCovers = {e2e::pixel(queue[0], 20, 45 + 12), e2e::pixel(queue[0], 20, 45 + 56 + 12)};
        return (coverShows(rowCovers[0], 0x20C040u) && coverShows(rowCovers[1], 0x2060E0u)) ||
               (coverShows(rowCovers[0], 0x2060E0u) && coverShows(rowCovers[1], 0x20C040u));
    })) << "queue rows: "
        << std::hex << rowCovers[0] << ", " << rowCovers[1];
    ASSERT_TRUE(e2e::clickUntil(
        window, list.x, list.y, [&] { return !shown(*program, "播放列表"); }, std::chrono::seconds(10)));

    // The full-screen player's 300x300 cover at 60,80, from the play bar's picture; "收起" closes it.
    std::vector<e2e::WindowInfo> full;
    ASSERT_TRUE(e2e::clickUntil(
        window, middle.x, middle.y,
        [&] {
            full = e2e::windowsOf(program->pid(), "沉浸播放");
            return !full.empty() && full[0].viewable;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(e2e::waitFor([&] { return near(e2e::pixel(full[0], 210, 230), playing, 6); }))
        << "full-screen player: " << std::hex << e2e::pixel(full[0], 210, 230);
    ASSERT_TRUE(e2e::clickUntil(
        full[0], 48, 32, [&] { return !shown(*program, "沉浸播放"); }, std::chrono::seconds(5)));

    // The mini player's 48x48 cover at 8,8, while the pointer is away from it (its buttons show under it).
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
        return near(e2e::pixel(small[0], 32, 32), playing, 6);
    })) << "mini player: "
        << std::hex << e2e::pixel(small[0], 32, 32);
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// What a window manager's close button sends: the EWMH request to close the window.
void closeByWindowManager(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a pager or task bar: the user's own request
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XCloseDisplay(display);
}

// Every pop-up and tool window a user opens (from the play bar, the play queue, the title bar, the
// settings page, the side menu's collect rows and the tray, and the desktop lyric) is closed without its
// opener's help, with Escape in it and by the window manager, and opens again at the next try after each:
// each holder learns that its window is gone. Escape closes only the pop-up it was pressed in: the window it
// was opened from stays. The queue's "更多" button draws no tooltip over the menu it opened.
TEST_F(DesktopWindows, EveryPopUpOpensAgainAfterItWasClosedFromOutside) {
    e2e::TrayHostBus bus;
    std::map<std::string, std::string> desktop;
    if (bus.hosting) desktop["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
    auto program = start(desktop);
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(playSongs(*program, window)) << e2e::readLog(home.path());
    const auto controls = controlsAt(window.width, window.height);
    auto at = [&](const wchar_t* name) { return centre(controls.at(name)); };

    // The program's shown window of that title or class, or one of id 0.
    auto shownWindow = [&](const char* name) {
        for (const e2e::WindowInfo& w : e2e::windowsOf(program->pid(), name))
            if (w.viewable) return w;
        return e2e::WindowInfo{};
    };
    // Clicks (or right-clicks) a point of a window until the program's window of that name shows.
    auto clickOpens = [&](const e2e::WindowInfo& in, POINT point, const char* name, bool right = false) {
        return e2e::waitFor([&] {
            if (right)
                e2e::rightClick(in, point.x, point.y);
            else
                e2e::click(in, point.x, point.y);
            return e2e::waitFor([&] { return shownWindow(name).id != 0; }, std::chrono::seconds(5));
        });
    };
    auto fromMain = [&](POINT point, const char* name, bool right = false) {
        return [&, point, name, right] {
            window = mainWindow(*program);
            return clickOpens(window, point, name, right);
        };
    };
    // The play queue, opened from the play bar when it is not shown; then a point of it (the first row at
    // 73, its "更多" button 24 px left of its right edge at 22: play_list.xml) clicked.
    auto fromQueue = [&](int x, int y, bool right) {
        return [&, x, y, right] {
            if (shownWindow("播放列表").id == 0 && !fromMain(at(L"PlayPanel_PlayList"), "播放列表")())
                return false;
            const e2e::WindowInfo queue = shownWindow("播放列表");
            return clickOpens(queue, POINT{x < 0 ? queue.width + x : x, y}, "PopListWindow", right);
        };
    };
    // The settings page (its alignment combo drawn: setting.xml), then the combo.
    const RECT combo = e2e::settingsControl(L"desktop_combo_algin");
    const POINT settingsCombo = e2e::centre(combo);
    auto settingsList = [&] {
        window = mainWindow(*program);
        const POINT settings = at(L"settings");
        auto comboDrawn = [&] {
            for (unsigned colour : e2e::pixels(window, settingsCombo.x - 50, combo.top, 100, 1))
                if (!near(colour, 0xCDCDCDu)) return false;
            return true;
        };
        if (!comboDrawn() &&
            !e2e::clickUntil(window, settings.x, settings.y, comboDrawn, std::chrono::seconds(10)))
            return false;
        return clickOpens(window, settingsCombo, "CommonPopWindow");
    };
    // The side menu's rows at the window's first size, 36 px each and 12 for the two dividers: the created
    // collects' header (row 11) and "Morning" under it, the favourite "Borrowed" after "Late drive" and
    // the favourites' header.
    constexpr int kMenuX = 70, kCreatedCollectY = 80 + 9 * 36 + 2 * 12 + 36 + 18,
                  kFavouriteCollectY = kCreatedCollectY + 3 * 36;
    // The user's name, just left of the mini-player button once signed in.
    const RECT mini = controls.at(L"minimode");
    const POINT userName{mini.left - 14, (mini.top + mini.bottom) / 2};

    enum class Close { Escape, WindowManager };
    struct PopUp {
        const char* name;
        const char* window;  // its title or class
        std::function<bool()> open;
        std::vector<Close> closes = {Close::Escape, Close::WindowManager};
        const char* opener = nullptr;  // the window it was opened from, which stays
        // The search box opens its drop-down when it takes the focus, which it keeps when the drop-down
        // is closed from outside: the user gives the focus to something else before coming back.
        bool focusElsewhere = false;
    };
    // Opened and closed in each way in turn, then opened once more (and closed the first way): every
    // opening after the first follows a close from outside.
    auto run = [&](const PopUp& popUp) {
        std::vector<Close> closes = popUp.closes;
        closes.push_back(popUp.closes.front());
        for (size_t round = 0; round < closes.size(); ++round) {
            const Close close = closes[round];
            SCOPED_TRACE(std::string(popUp.name) + ", opening " + std::to_string(round + 1) + ", closed by " +
                         (close == Close::Escape ? "Escape" : "the window manager"));
            if (popUp.focusElsewhere && round > 0) {
                window = mainWindow(*program);
                ASSERT_TRUE(clickOpens(window, at(L"PlayPanel_PlayEffects"), "PlayEffectWindow"));
                e2e::pressKey("Escape");
                ASSERT_TRUE(e2e::waitFor([&] { return !shown(*program, "PlayEffectWindow"); },
                                         std::chrono::seconds(10)));
            }
            ASSERT_TRUE(popUp.open()) << "it opens";
            const e2e::WindowInfo opened = shownWindow(popUp.window);
            ASSERT_NE(opened.id, 0u);
            if (close == Close::Escape) {
                ASSERT_TRUE(
                    e2e::waitFor([&] { return e2e::activeWindow() == opened.id; }, std::chrono::seconds(10)))
                    << "the pop-up has the keyboard";
                e2e::pressKey("Escape");
            } else {
                closeByWindowManager(opened.id);
            }
            ASSERT_TRUE(e2e::waitFor(
                [&] {
                    for (const e2e::WindowInfo& w : e2e::windowsOf(program->pid(), popUp.window))
                        if (w.id == opened.id && w.viewable) return false;
                    return true;
                },
                std::chrono::seconds(10)))
                << "closed";
            if (popUp.opener != nullptr) {
                EXPECT_FALSE(
                    e2e::waitFor([&] { return !shown(*program, popUp.opener); }, std::chrono::seconds(1)))
                    << popUp.opener << " closed with it";
            }
        }
    };

    const std::vector<PopUp> signedOut = {
        {"the sound effects", "PlayEffectWindow", fromMain(at(L"PlayPanel_PlayEffects"), "PlayEffectWindow")},
        {"the play queue", "播放列表", fromMain(at(L"PlayPanel_PlayList"), "播放列表")},
        {"a queue row's menu",
         "PopListWindow",
         fromQueue(100, 73, true),
         {Close::Escape, Close::WindowManager},
         "播放列表"},
        {"the queue's 更多 menu",
         "PopListWindow",
         fromQueue(-24, 22, false),
         {Close::Escape, Close::WindowManager},
         "播放列表"},
        {"the sign-in window", "LoginWindow", fromMain(at(L"loginBtn"), "LoginWindow")},
        {"the search drop-down",
         "SearchWnd",
         fromMain(at(L"search"), "SearchWnd"),
         {Close::WindowManager},
         nullptr,
         true},
        {"the full-screen player",
         "沉浸播放",
         fromMain(at(L"PlayPanel_SongPicture"), "沉浸播放"),
         {Close::WindowManager}},
        {"the desktop lyric",
         "DesktopLyricWindow",
         fromMain(at(L"PlayPanel_Lyric"), "DesktopLyricWindow"),
         {Close::WindowManager}},
        {"the settings page's list", "CommonPopWindow", settingsList},
    };
    // Each entry on its own: one that fails does not keep the others from being tried.
    for (const PopUp& popUp : signedOut) run(popUp);

    // The queue's "更多" button, pointed at until its tooltip shows, then pressed: the tooltip goes, and
    // does not come back over the menu the button opened while the pointer stays on the button.
    if (shownWindow("播放列表").id == 0) {
        EXPECT_TRUE(fromMain(at(L"PlayPanel_PlayList"), "播放列表")());
    }
    const e2e::WindowInfo queue = shownWindow("播放列表");
    const POINT more{queue.width - 24, 22};
    e2e::WindowInfo tip;
    EXPECT_TRUE(e2e::waitFor(
        [&] {
            e2e::hover(queue, more.x - 1, more.y);
            e2e::hover(queue, more.x, more.y);
            return e2e::waitFor([&] { return (tip = shownWindow("DuiToolTip")).id != 0; },
                                std::chrono::seconds(2));
        },
        std::chrono::seconds(10)))
        << "the button's tooltip shows while the pointer rests on it";
    // The tooltip's pale yellow, as the screen shows it where the tooltip was.
    auto tipDrawn = [&] {
        if (tip.id == 0) return false;
        for (unsigned colour : e2e::pixels(tip, 2, tip.height / 2, tip.width - 4, 1))
            if (near(colour, 0xFFFFE1u)) return true;
        return false;
    };
    if (clickOpens(queue, more, "PopListWindow")) {
        EXPECT_FALSE(e2e::waitFor([&] { return shown(*program, "DuiToolTip") || tipDrawn(); },
                                  std::chrono::seconds(2)))
            << "the button's tooltip shows over its menu";
        e2e::pressKey("Escape");
    } else {
        ADD_FAILURE() << "the queue's 更多 menu does not open";
    }

    // Signed in (the sign-in window's code confirmed at once), the side menu lists the demo's collects.
    service->confirmQrSignIn();
    window = mainWindow(*program);
    ASSERT_TRUE(clickOpens(window, at(L"loginBtn"), "LoginWindow"));
    ASSERT_TRUE(e2e::waitFor([&] { return !shown(*program, "LoginWindow"); }));
    std::vector<PopUp> signedIn = {
        {"a created collect's menu", "CommonPopWindow",
         fromMain({kMenuX, kCreatedCollectY}, "CommonPopWindow", true)},
        {"a favourite collect's menu", "CommonPopWindow",
         fromMain({kMenuX, kFavouriteCollectY}, "CommonPopWindow", true)},
        {"the user pop-up", "UserInfoWindow", fromMain(userName, "UserInfoWindow")},
    };
    if (bus.hosting)
        signedIn.push_back({"the tray menu", "PopListWindow", [&] {
                                return e2e::waitFor([&] {
                                    return bus.tell(program->pid(), "ContextMenu", 400, 300) &&
                                           e2e::waitFor([&] { return shownWindow("PopListWindow").id != 0; },
                                                        std::chrono::seconds(5));
                                });
                            }});
    for (const PopUp& popUp : signedIn) run(popUp);
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// After a click into the page, one click on the play bar's mode button or its play button takes:
// twenty in a row of each.
TEST_F(DesktopWindows, FirstClicksAfterThePageTake) {
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(playSongs(*program, window)) << e2e::readLog(home.path());
    const auto controls = controlsAt(window.width, window.height);

    // The mode button shown steps the mode on; the page is used again at once.
    const POINT mode = centre(controls.at(L"mode"));
    int lost = 0;
    for (int i = 0; i < 20; ++i) {
        playerStatus(window);
        const std::string before = infoValue("PLAY_MODE");
        e2e::click(window, mode.x, mode.y);
        playerStatus(window);
        if (!e2e::waitFor([&] { return infoValue("PLAY_MODE") != before; }, std::chrono::seconds(3))) ++lost;
    }
    EXPECT_EQ(lost, 0) << "mode clicks lost of 20";

    // The play button pauses and plays; the page, asked at once, tells which.
    const POINT play = centre(controls.at(L"PlayPanel_PlaySong"));
    lost = 0;
    for (int i = 0; i < 20; ++i) {
        const bool wasPlaying = playerStatus(window).find("\"status\":\"play\"") != std::string::npos;
        e2e::click(window, play.x, play.y);
        const std::string want = wasPlaying ? "\"status\":\"pause\"" : "\"status\":\"play\"";
        if (!e2e::waitFor([&] { return playerStatus(window).find(want) != std::string::npos; },
                          std::chrono::seconds(5)))
            ++lost;
    }
    EXPECT_EQ(lost, 0) << "play-bar clicks lost of 20";
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// The main window's skin asks for a smallest size: the window manager is told it (WM_NORMAL_HINTS), so a
// corner or edge dragged past it stops there, whichever side it is; the size kept for the next start is
// never smaller, and a smaller one an earlier run left opens at the smallest size.
TEST_F(DesktopWindows, CornerAndEdgeDragsStopAtTheSkinsSmallestSize) {
    const SIZE smallest = skinsSmallestSize();
    ASSERT_GT(smallest.cx, 0);
    ASSERT_GT(smallest.cy, 0);
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_EQ(window.width, kFirstWidth);
    const SizeHints hints = sizeHints(window.id);
    EXPECT_EQ(hints.minWidth, smallest.cx);
    EXPECT_EQ(hints.minHeight, smallest.cy);
    EXPECT_EQ(hints.maxWidth, 0) << "no largest size";

    // Where the pointer takes hold, as a share of the window's width and height (0 the left or top edge,
    // 1 the right or bottom edge), and how far it moves; each drag starts at the size the last one left.
    struct Drag {
        const char* name;
        double x, y;
        int dx, dy;
        int width, height;
    };
    const Drag drags[] = {
        {"lower-right corner up and left", 1, 1, -400, -300, smallest.cx, smallest.cy},
        {"right edge out", 1, 0.5, 300, 0, smallest.cx + 300, smallest.cy},
        {"left edge in, past the smallest width", 0, 0.5, 500, 0, smallest.cx, smallest.cy},
        {"bottom edge out", 0.5, 1, 0, 150, smallest.cx, smallest.cy + 150},
        {"top edge in, past the smallest height", 0.5, 0, 0, 300, smallest.cx, smallest.cy},
    };
    for (const Drag& d : drags) {
        SCOPED_TRACE(d.name);
        const int x = d.x == 0 ? 1 : d.x == 1 ? window.width - 2 : static_cast<int>(window.width * d.x);
        const int y = d.y == 0 ? 1 : d.y == 1 ? window.height - 2 : static_cast<int>(window.height * d.y);
        e2e::drag(window, x, y, d.dx, d.dy);
        EXPECT_TRUE(e2e::waitFor(
            [&] {
                window = mainWindow(*program);
                return window.width == d.width && window.height == d.height;
            },
            std::chrono::seconds(10)))
            << window.width << "x" << window.height;
    }
    const std::string kept = std::to_string(smallest.cx) + "," + std::to_string(smallest.cy);
    EXPECT_TRUE(e2e::waitFor([&] { return infoValue("USER_CLIENT_POSITION") == kept; }))
        << infoValue("USER_CLIENT_POSITION");
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();

    // A size below the smallest, as an earlier version could keep.
    setInfoValue("USER_CLIENT_POSITION", "244,112");
    program = start();
    window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    EXPECT_EQ(window.width, smallest.cx);
    EXPECT_EQ(window.height, smallest.cy);
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// A song of the play queue dragged onto a row lands above that row, where the drop line shows while the
// button is held, whichever way it was dragged: dropped on the first row it becomes the first song. Each
// row, double-clicked, plays the song the queue now holds there.
TEST_F(DesktopWindows, ASongDroppedOnARowOfThePlayQueueLandsAboveIt) {
    const QueueRows rows = queueRows();
    ASSERT_GT(rows.height, 0);
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(playSongs(*program, window)) << e2e::readLog(home.path());
    const POINT list = centre(controlsAt(window.width, window.height).at(L"PlayPanel_PlayList"));
    std::vector<e2e::WindowInfo> queue;
    ASSERT_TRUE(e2e::clickUntil(
        window, list.x, list.y,
        [&] {
            queue = e2e::windowsOf(program->pid(), "播放列表");
            return !queue.empty() && queue[0].viewable;
        },
        std::chrono::seconds(10)));
    const e2e::WindowInfo q = queue[0];
    const int x = q.width / 2;

    struct Drop {
        const char* name;
        int from, to;
        std::vector<std::string> order;
    };
    const Drop drops[] = {
        {"the third song onto the first row", 2, 0, {"third", "first", "second"}},
        {"the first song onto the third row", 0, 2, {"first", "third", "second"}},
        {"the third song onto the second row", 2, 1, {"first", "second", "third"}},
    };
    for (const Drop& d : drops) {
        SCOPED_TRACE(d.name);
        // The drop line: the accent along the target row's top edge, not its bottom edge.
        bool lineOnTop = false, lineBelow = true;
        e2e::drag(q, x, rows.centreY(d.from), 0, rows.centreY(d.to) - rows.centreY(d.from), [&] {
            const int top = rows.top + rows.height * d.to;
            lineOnTop =
                e2e::waitFor([&] { return near(e2e::pixel(q, x, top), kAccent); }, std::chrono::seconds(5));
            lineBelow = near(e2e::pixel(q, x, top + rows.height - 1), kAccent);
        });
        EXPECT_TRUE(lineOnTop) << std::hex << e2e::pixel(q, x, rows.top + rows.height * d.to);
        EXPECT_FALSE(lineBelow);
        // The drop takes when the pointer next moves over the row, the button up.
        e2e::hover(q, x + 3, rows.centreY(d.to) + 1);
        for (size_t row = 0; row < d.order.size(); ++row) {
            SCOPED_TRACE("row " + std::to_string(row + 1));
            const std::string& song = d.order[row];
            EXPECT_TRUE(e2e::waitFor(
                [&] {
                    e2e::doubleClick(q, x, rows.centreY(static_cast<int>(row)));
                    return e2e::waitFor([&] { return e2e::windowTitle(window.id) == song; },
                                        std::chrono::seconds(3));
                },
                std::chrono::seconds(15)))
                << e2e::windowTitle(window.id);
        }
    }
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}
