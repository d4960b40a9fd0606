// CorvoPC end to end, as a user meets it: the real program against the whole service on loopback
// (gateway, QR codes, object storage, pages of our own that use the script bridge), on the suite's X
// display with a window manager, driven with XTest on its skin's controls and its pages' buttons, and
// checked by what a user would see: its windows and their states, the pages it loads, what the pages'
// bridge calls answered, its log and the files it keeps in its home.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ProgramCase.h"
#include "TestCertificate.h"

namespace {

using e2e::buttonX;
using e2e::buttonY;
using e2e::exitCode;
using e2e::kDownload;
using e2e::kFavourite;
using e2e::kImportFolder;
using e2e::kList;
using e2e::kNext;
using e2e::kPause;
using e2e::kPlayLocal;
using e2e::kSignIn;
using e2e::kSongs;
using e2e::kStatus;
using e2e::near;
using e2e::shown;
constexpr const char* kTitle = e2e::kProgramName;

// The rectangles of the main window's named skin controls at the window's first size.
const std::map<std::wstring, RECT>& mainWindowControls() {
    static const std::map<std::wstring, RECT> rects = e2e::mainWindowControls(
        {L"search", L"minbtn", L"maxbtn", L"closebtn", L"settings", L"minimode", L"avatar", L"myslider11",
         L"PlayPanel_PlaySong", L"PlayPanel_PlayList", L"PlayPanel_SongPicture", L"loginBtn", L"voiceSlide"});
    return rects;
}

POINT centreOf(const std::wstring& control) { return e2e::centre(mainWindowControls().at(control)); }

// The whole program against the suite's one service, under its one window manager.
class EndToEnd : public e2e::ProgramCase {
protected:
    e2e::WindowInfo mainWindow(e2e::Program& program, const std::vector<std::string>& songs = {}) {
        return e2e::mainWindow(program, songs);
    }
    static bool searchDropDownShown(e2e::Program& program) { return e2e::shown(program, "SearchWnd"); }
    // Words typed into the search box that has the keys, and Enter: the service's search page is asked
    // for with them.
    void typedWordsOpenTheSearchPage(e2e::Program& program) {
        e2e::typeText("corvo");
        e2e::pressKey("Return");
        ASSERT_TRUE(pageRequested("/pc/search.html"));
        EXPECT_EQ(requests("/pc/search.html")[0].query, "keyword=corvo") << program.output();
    }
};

// The "audioId" member of the player's status, as its text.
std::string audioIdOf(const std::string& status) {
    const size_t at = status.find("\"audioId\"");
    return at == std::string::npos ? std::string() : status.substr(at, status.find_first_of(",}", at) - at);
}

// The "progress" member of the player's status (0 to 1), or -1.
double progressOf(const std::string& status) {
    const size_t at = status.find("\"progress\":");
    return at == std::string::npos ? -1.0 : std::atof(status.c_str() + at + 11);
}

}  // namespace

// First start in an empty home: one window of the skin's size, the service's first page from the page
// host with its bridge working, the database and the log in the data folder, and a clean end on SIGTERM.
TEST_F(EndToEnd, FirstStartShowsTheServicePageAndQuitsCleanly) {
    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    EXPECT_EQ(window.width, 944);
    EXPECT_EQ(window.height, 672);
    // The title bar's accent once the window has painted.
    EXPECT_TRUE(e2e::waitFor([&] { return near(e2e::pixel(window, 600, 10), 0xFF410Fu); }))
        << std::hex << e2e::pixel(window, 600, 10);
    ASSERT_TRUE(pageRequested("/pc/discover.html")) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));

    // A click on the page's button goes through the bridge and its answer comes back to the page.
    ASSERT_TRUE(e2e::waitFor([&] {
        e2e::click(window, buttonX(), buttonY(kStatus));
        return pageRequested("/report/ok/player/status", std::chrono::seconds(2));
    }));
    EXPECT_NE(requests("/report/ok/player/status")[0].body.find("\"status\""), std::string::npos);

    EXPECT_TRUE(std::filesystem::exists(e2e::dataFolder(home.path()) / "Corvo.db"));
    const std::string log = e2e::readLog(home.path());
    EXPECT_NE(log.find("Process Start"), std::string::npos);
    EXPECT_NE(log.find("service override, gateway " + service->gateway().host()), std::string::npos);
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// The browser runs with the program's settings: its pages are asked for with the program's user agent,
// and what a page keeps in its local storage is there again after a restart (the browser's data lives in
// the data folder).
TEST_F(EndToEnd, PagesCarryTheProgramsUserAgentAndKeepTheirStorageOverARestart) {
    const std::string storageReport = "/report/storage/pc/discover.html";
    {
        auto program = start();
        ASSERT_NE(mainWindow(*program).id, 0u) << program->output();
        ASSERT_TRUE(pageRequested(storageReport)) << program->output();
        EXPECT_EQ(requests(storageReport).back().body, "0");
        ASSERT_FALSE(requests("/pc/discover.html").empty());
        for (const testsupport::RecordedRequest& page : requests("/pc/discover.html"))
            EXPECT_EQ(page.header("User-Agent"), "ZenApp(CV-PC/7.2.6)");
        EXPECT_TRUE(std::filesystem::is_directory(e2e::dataFolder(home.path()) / "cef_cache"));
        EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
    }
    firstReport = service->pages().requestCount();
    auto program = start();
    ASSERT_NE(mainWindow(*program).id, 0u) << program->output();
    ASSERT_TRUE(pageRequested(storageReport)) << program->output();
    EXPECT_EQ(requests(storageReport).back().body, "1");
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// A second start while the program runs brings the running one's window forward and leaves: still one
// program, one window.
TEST_F(EndToEnd, SecondStartLeavesTheRunningOne) {
    auto first = start();
    ASSERT_NE(mainWindow(*first).id, 0u) << first->output();
    {
        e2e::Program second(home.path(), service->overrideText());
        EXPECT_EQ(exitCode(second.waitForExit(std::chrono::seconds(60))), 0);
    }
    EXPECT_NE(first->output().find("already running"), std::string::npos) << first->output();
    EXPECT_TRUE(first->running());
    EXPECT_NE(mainWindow(*first).id, 0u);
    EXPECT_EQ(exitCode(first->terminate()), 0) << first->output();
}

// The title bar's maximise button fills the screen; the restore button in its place brings the first
// size back.
TEST_F(EndToEnd, MaximiseAndRestoreButtons) {
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    auto has = [&](const char* state) {
        const auto states = e2e::windowStates(window.id);
        return std::find(states.begin(), states.end(), state) != states.end();
    };
    POINT max = centreOf(L"maxbtn");
    e2e::click(window, max.x, max.y);
    ASSERT_TRUE(e2e::waitFor([&] { return has("_NET_WM_STATE_MAXIMIZED_VERT"); }, std::chrono::seconds(10)));
    // The restore button takes the maximise button's place, once the skin is laid out at the new size:
    // a busy machine may take a while, and a user clicks again when the first click did nothing.
    e2e::WindowInfo maximised = mainWindow(*program);
    ASSERT_TRUE(e2e::clickUntil(
        maximised, maximised.width - (944 - max.x), max.y,
        [&] { return !has("_NET_WM_STATE_MAXIMIZED_VERT"); }, std::chrono::seconds(10)));
    EXPECT_TRUE(e2e::waitFor([&] { return mainWindow(*program).width == 944; }, std::chrono::seconds(10)));

    EXPECT_TRUE(program->running());
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// The search box, clicked and typed into; Enter opens the service's search page with the words.
TEST_F(EndToEnd, SearchBoxTypedIntoOpensTheSearchPage) {
    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    const POINT box = centreOf(L"search");
    e2e::click(window, box.x, box.y);
    // The box has the keys once its drop-down shows, as a user sees before typing (under the window
    // manager the click reaches the program later than keys sent straight after it).
    ASSERT_TRUE(e2e::waitFor([&] { return searchDropDownShown(*program); }, std::chrono::seconds(10)));
    typedWordsOpenTheSearchPage(*program);
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// Control held down in the search box and let go in another program's window (the keyboard went there
// meanwhile, as a window manager's key or a click elsewhere takes it): back in the box, typed letters
// arrive as letters, not as Control combinations.
TEST_F(EndToEnd, SearchBoxTypesAfterControlWasLetGoInAnotherWindow) {
    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    const POINT box = centreOf(L"search");
    auto dropDownShown = [&] { return searchDropDownShown(*program); };
    e2e::click(window, box.x, box.y);
    ASSERT_TRUE(e2e::waitFor(dropDownShown, std::chrono::seconds(10)));
    ASSERT_TRUE(e2e::waitFor([&] { return e2e::activeWindow() == window.id; }, std::chrono::seconds(10)));
    e2e::holdKey("Control_L", true);
    const unsigned long other = e2e::openForeignWindow();
    ASSERT_TRUE(e2e::waitFor([&] { return e2e::activeWindow() == other; }, std::chrono::seconds(10)));
    e2e::holdKey("Control_L", false);
    e2e::closeForeignWindow(other);
    ASSERT_TRUE(e2e::clickUntil(
        window, box.x, box.y, [&] { return e2e::activeWindow() == window.id && dropDownShown(); },
        std::chrono::seconds(5)));
    typedWordsOpenTheSearchPage(*program);
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// Control held down in the search box and let go after a click into the page gave the page's browser the
// keyboard (no window of the program lost it, so only the keys themselves tell): back in the box, typed
// letters arrive.
TEST_F(EndToEnd, SearchBoxTypesAfterControlWasLetGoInThePage) {
    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    const POINT box = centreOf(L"search");
    auto dropDownShown = [&] { return searchDropDownShown(*program); };
    ASSERT_TRUE(e2e::clickUntil(window, box.x, box.y, dropDownShown, std::chrono::seconds(10)));
    e2e::holdKey("Control_L", true);
    // A spot of the page with no button; the drop-down closes as the page takes the keyboard.
    e2e::click(window, 500, 400);
    const bool closed = e2e::waitFor([&] { return !dropDownShown(); }, std::chrono::seconds(10));
    e2e::holdKey("Control_L", false);
    ASSERT_TRUE(closed);
    ASSERT_TRUE(e2e::clickUntil(window, box.x, box.y, dropDownShown, std::chrono::seconds(10)));
    typedWordsOpenTheSearchPage(*program);
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// The folder chooser of the settings page opened with Control already held (a hand reaching for Ctrl+L
// to type the folder): the chooser takes the keyboard and the release, and the folder typed there is
// taken. Back in the search box, typed letters arrive.
TEST_F(EndToEnd, SearchBoxTypesAfterControlWasLetGoInTheFolderChooser) {
    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    // "更改目录" on the settings page, in the accent colour.
    const RECT change = e2e::settingsControl(L"change_location");
    auto changeShown = [&] {
        for (unsigned colour : e2e::pixels(window, change.left, change.top, change.right - change.left,
                                           change.bottom - change.top))
            if (near(colour, 0xFF410Fu)) return true;
        return false;
    };
    const POINT settings = centreOf(L"settings");
    ASSERT_TRUE(e2e::clickUntil(window, settings.x, settings.y, changeShown, std::chrono::seconds(3)));
    const char chooserTitle[] = "从下面选择文件夹:";
    std::vector<e2e::WindowInfo> choosers;
    auto chooserActive = [&] {
        choosers = e2e::windowsOf(program->pid(), chooserTitle);
        return !choosers.empty() && choosers[0].viewable && e2e::activeWindow() == choosers[0].id;
    };
    const POINT at = e2e::centre(change);
    e2e::hover(window, at.x, at.y);
    e2e::holdKey("Control_L", true);
    e2e::click(window, at.x, at.y);
    ASSERT_TRUE(e2e::waitFor(chooserActive, std::chrono::seconds(20)));
    e2e::pressKey("l");
    e2e::holdKey("Control_L", false);
    const std::filesystem::path folder = home.path() / "downloads";
    std::filesystem::create_directories(folder);
    e2e::typeText(folder.string());
    ASSERT_TRUE(e2e::waitFor([&] {
        e2e::pressKey("Return");
        return e2e::waitFor([&] { return e2e::windowsOf(program->pid(), chooserTitle).empty(); },
                            std::chrono::seconds(2));
    }));
    const POINT box = centreOf(L"search");
    ASSERT_TRUE(e2e::clickUntil(
        window, box.x, box.y, [&] { return searchDropDownShown(*program); }, std::chrono::seconds(10)));
    typedWordsOpenTheSearchPage(*program);
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// The search drop-down, opened by a click into the box (Enter on the empty box does nothing and keeps
// it), closes when the keyboard goes into the page or the title bar is pressed to move the window; once
// it is closed the page passes the local hot keys on with the modifiers held for them (its first Ctrl+W
// opens the desktop lyric).
TEST_F(EndToEnd, SearchDropDownClosesOnAClickInThePageOrOnTheTitleBar) {
    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    const POINT box = centreOf(L"search");
    auto dropDownShown = [&] { return shown(*program, "SearchWnd"); };
    struct Closer {
        const char* what;
        int x, y;
    };
    // The title bar's spot lies between the search box and the user area, on no button.
    const Closer closers[] = {{"a click in the page area", 500, 400}, {"a click on the title bar", 600, 20}};
    for (const Closer& closer : closers) {
        SCOPED_TRACE(closer.what);
        ASSERT_TRUE(e2e::clickUntil(window, box.x, box.y, dropDownShown, std::chrono::seconds(10)));
        e2e::pressKey("Return");
        EXPECT_TRUE(dropDownShown());
        e2e::click(window, closer.x, closer.y);
        EXPECT_TRUE(e2e::waitFor([&] { return !dropDownShown(); }, std::chrono::seconds(10)));
    }
    // The page has the keyboard after a click into it: its first Ctrl+W opens the lyric.
    e2e::click(window, 500, 400);
    e2e::pressControlKey("w");
    EXPECT_TRUE(
        e2e::waitFor([&] { return shown(*program, "DesktopLyricWindow"); }, std::chrono::seconds(10)));
    EXPECT_FALSE(dropDownShown());
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// Songs from a folder picked in the real folder chooser (its path typed, Enter), played from the page,
// moved within by a click on the progress bar, listed in the play-queue window, paused and moved on; a
// SIGTERM while one plays ends the program cleanly, and the next start has the same queue and song.
TEST_F(EndToEnd, ImportFolderPlayPauseNextAndKeepTheQueueOverSigterm) {
    const std::filesystem::path songs = makeSongs();
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program, kSongs);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(importFolder(*program, window, songs)) << e2e::readLog(home.path());

    ask(window, kPlayLocal, "/report/ok/nativeData/imported");
    ASSERT_TRUE(
        e2e::waitFor([&] { return playerStatus(window).find("\"status\":\"play\"") != std::string::npos; }));
    // Three quarters along the progress bar: the song goes on from about there.
    const RECT bar = mainWindowControls().at(L"myslider11");
    std::string seeked;
    e2e::click(window, bar.left + (bar.right - bar.left) * 3 / 4, (bar.top + bar.bottom) / 2);
    EXPECT_TRUE(e2e::waitFor([&] {
        seeked = playerStatus(window);
        return progressOf(seeked) >= 0.72 && progressOf(seeked) < 0.9;
    })) << seeked;

    // The play-queue window opens at the main window's right edge, over the page area down to the play
    // bar, and its button closes it again.
    const POINT list = centreOf(L"PlayPanel_PlayList");
    std::vector<e2e::WindowInfo> queue;
    e2e::click(window, list.x, list.y);
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            queue = e2e::windowsOf(program->pid(), "播放列表");
            return !queue.empty() && queue[0].viewable;
        },
        std::chrono::seconds(10)));
    window = mainWindow(*program, kSongs);
    EXPECT_EQ(queue[0].x + queue[0].width, window.x + window.width);
    EXPECT_EQ(queue[0].y + queue[0].height, window.y + window.height - 72);  // the play bar's top
    e2e::click(window, list.x, list.y);
    EXPECT_TRUE(e2e::waitFor([&] { return !shown(*program, "播放列表"); }, std::chrono::seconds(10)));

    // Pause and next answer nothing on the bridge: the status shows what they did.
    e2e::click(window, buttonX(), buttonY(kPause));
    ASSERT_TRUE(
        e2e::waitFor([&] { return playerStatus(window).find("\"status\":\"pause\"") != std::string::npos; }));
    const std::string paused = playerStatus(window);
    e2e::click(window, buttonX(), buttonY(kNext));
    ASSERT_TRUE(e2e::waitFor([&] {
        const std::string now = playerStatus(window);
        return now.find("\"status\":\"play\"") != std::string::npos && audioIdOf(now) != audioIdOf(paused);
    }));
    // Half way into the next song when the program is told to end (the next start does not go on
    // from there yet: it starts the song from its beginning).
    e2e::click(window, bar.left + (bar.right - bar.left) / 2, (bar.top + bar.bottom) / 2);
    std::string playing;
    EXPECT_TRUE(e2e::waitFor([&] {
        playing = playerStatus(window);
        return progressOf(playing) >= 0.48 && progressOf(playing) < 0.6;
    })) << playing;
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();

    program = start();
    window = mainWindow(*program, kSongs);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_FALSE(audioIdOf(playing).empty()) << playing;
    // The same song.
    std::string restored;
    EXPECT_TRUE(e2e::waitFor([&] {
        restored = playerStatus(window);
        return audioIdOf(restored) == audioIdOf(playing);
    })) << restored;

    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// Sign-in by password from the service page's button: the sign-in window, its manual page, the account
// and password typed, Enter; the window goes, the gateway had the sign-in with the password's digest,
// and the account's token is kept in the user's own info file.
TEST_F(EndToEnd, SignInByPasswordFromThePage) {
    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    std::vector<e2e::WindowInfo> login;
    ASSERT_TRUE(e2e::clickUntil(
        window, buttonX(), buttonY(kSignIn),
        [&] {
            login = e2e::windowsOf(program->pid(), "LoginWindow");
            return !login.empty() && login[0].viewable;
        },
        std::chrono::seconds(3)));
    // The manual page's switch at the top right; the account field's grey shows the manual page.
    const size_t callsBefore = service->gateway().calls().size();
    ASSERT_TRUE(e2e::clickUntil(
        login[0], 324, 64, [&] { return near(e2e::pixel(login[0], 40, 138), 0xF7F7F7u); },
        std::chrono::seconds(2)))
        << std::hex << e2e::pixel(login[0], 40, 138);
    // Each field takes keys once it shows its focus border, as a user sees before typing.
    auto focusField = [&](int top) {
        return e2e::clickUntil(
            login[0], 180, top + 18, [&] { return near(e2e::pixel(login[0], 180, top), 0xFF410Fu); },
            std::chrono::seconds(2));
    };
    ASSERT_TRUE(focusField(120)) << std::hex << e2e::pixel(login[0], 180, 120);
    e2e::typeText("tester");
    ASSERT_TRUE(focusField(170)) << std::hex << e2e::pixel(login[0], 180, 170);
    e2e::typeText("123456");
    e2e::pressKey("Return");
    auto loginCall = [&]() -> std::optional<testsupport::GatewayCall> {
        const auto calls = service->gateway().calls();
        for (size_t i = callsBefore; i < calls.size(); ++i)
            if (calls[i].api == "gatu.ruvarira.cuser.facade.corvouserservice.login") return calls[i];
        return std::nullopt;
    };
    ASSERT_TRUE(e2e::waitFor([&] { return loginCall().has_value(); }));
    EXPECT_EQ(loginCall()->modelText("password"), "e10adc3949ba59abbe56e057f20f883e");
    EXPECT_TRUE(e2e::waitFor([&] { return !shown(*program, "LoginWindow"); }));
    const std::filesystem::path info = e2e::dataFolder(home.path()) / "corvo_info.ini";
    EXPECT_TRUE(
        e2e::waitFor([&] { return e2e::readFile(info).find("USER_AUTH_TOKEN") != std::string::npos; }));
    EXPECT_EQ(std::filesystem::status(info).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(e2e::readLog(home.path()).find("at-login-3b8d20"), std::string::npos) << "no token in the log";
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// Sign-in by QR code: the sign-in window shows the code; once the phone (the test service) confirms it,
// the window goes and the account's token is kept.
TEST_F(EndToEnd, SignInByQrCodeConfirmedOnThePhone) {
    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    std::vector<e2e::WindowInfo> login;
    ASSERT_TRUE(e2e::clickUntil(
        window, buttonX(), buttonY(kSignIn),
        [&] {
            login = e2e::windowsOf(program->pid(), "LoginWindow");
            return !login.empty() && login[0].viewable;
        },
        std::chrono::seconds(3)));
    auto polls = [&] {
        size_t n = 0;
        for (const auto& call : service->gateway().calls())
            n += call.api == "gatu.ruvarira.cuser.qrcodeservice.qrcodelogin";
        return n;
    };
    // The window asks until the code is scanned, and stays.
    const size_t before = polls();
    ASSERT_TRUE(e2e::waitFor([&] { return polls() > before; }));
    EXPECT_TRUE(shown(*program, "LoginWindow"));
    service->confirmQrSignIn();
    EXPECT_TRUE(e2e::waitFor([&] { return !shown(*program, "LoginWindow"); }));
    const std::filesystem::path info = e2e::dataFolder(home.path()) / "corvo_info.ini";
    EXPECT_TRUE(
        e2e::waitFor([&] { return e2e::readFile(info).find("USER_AUTH_TOKEN") != std::string::npos; }));
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// A restart after a sign-in is signed in from the saved token: the account's sign-in steps run again
// (its user information is asked for with the saved user id) without the sign-in window.
TEST_F(EndToEnd, RestartIsSignedInFromTheSavedToken) {
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    service->confirmQrSignIn();
    ASSERT_TRUE(e2e::clickUntil(
        window, buttonX(), buttonY(kSignIn), [&] { return shown(*program, "LoginWindow"); },
        std::chrono::seconds(3)));
    const std::filesystem::path info = e2e::dataFolder(home.path()) / "corvo_info.ini";
    ASSERT_TRUE(
        e2e::waitFor([&] { return e2e::readFile(info).find("USER_AUTH_TOKEN") != std::string::npos; }));
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();

    const size_t callsBefore = service->gateway().calls().size();
    program = start();
    window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    auto signedInCalls = [&] {
        size_t n = 0;
        const auto calls = service->gateway().calls();
        for (size_t i = callsBefore; i < calls.size(); ++i) n += calls[i].modelText("userId") == "880001";
        return n;
    };
    EXPECT_TRUE(e2e::waitFor([&] { return signedInCalls() > 0; }));
    EXPECT_FALSE(shown(*program, "LoginWindow"));
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// The override only names hosts: with a CA file that did not sign the service's certificates, the
// program reaches the page host and the gateway but sends them nothing (TLS stays verified).
TEST_F(EndToEnd, OverrideWithAnotherCaSendsNothing) {
    testsupport::TestCertificate stranger;
    std::string text = service->overrideText();
    const size_t ca = text.find("ca=");
    text.replace(ca + 3, text.find(';', ca) - ca - 3, stranger.caFile());
    const size_t pagesBefore = service->pages().requestCount();
    const size_t finishedBefore = service->pages().finishedCount();
    const size_t callsBefore = service->gateway().calls().size();
    e2e::Program program(home.path(), text);
    ASSERT_NE(mainWindow(program).id, 0u) << program.output();
    // The first page's connection is refused by the program once it sees the certificate.
    ASSERT_TRUE(e2e::waitFor([&] { return service->pages().finishedCount() > finishedBefore; }));
    EXPECT_EQ(service->pages().requestCount(), pagesBefore);
    EXPECT_EQ(service->gateway().calls().size(), callsBefore);
    EXPECT_EQ(exitCode(program.terminate()), 0) << program.output();
}

// The title bar's close button, clicked: the window goes to the tray and the program keeps running
// (the default quit choice), until it is told to end.
TEST_F(EndToEnd, CloseButtonHidesToTheTray) {
    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    const POINT close = centreOf(L"closebtn");
    ASSERT_TRUE(e2e::clickUntil(
        window, close.x, close.y, [&] { return !shown(*program, kTitle); }, std::chrono::seconds(2)));
    EXPECT_TRUE(program->running());
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// The title bar's minimise button, clicked: the window manager shows the window iconified, the program
// runs on.
TEST_F(EndToEnd, MinimiseButtonIconifies) {
    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    auto hidden = [&] {
        const auto states = e2e::windowStates(window.id);
        return std::find(states.begin(), states.end(), "_NET_WM_STATE_HIDDEN") != states.end();
    };
    const POINT min = centreOf(L"minbtn");
    ASSERT_TRUE(e2e::clickUntil(window, min.x, min.y, hidden, std::chrono::seconds(2)));
    EXPECT_TRUE(program->running());
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// Sign-out from the user pop-up of a signed-in program: the gateway is told, the saved token is gone,
// and the title bar is signed out again (its "未登录" opens the sign-in window).
TEST_F(EndToEnd, SignOutFromTheUserPopup) {
    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    service->confirmQrSignIn();
    ASSERT_TRUE(e2e::clickUntil(
        window, buttonX(), buttonY(kSignIn), [&] { return shown(*program, "LoginWindow"); },
        std::chrono::seconds(3)));
    const std::filesystem::path info = e2e::dataFolder(home.path()) / "corvo_info.ini";
    auto savedToken = [&] {
        const std::string text = e2e::readFile(info);
        const size_t at = text.find("USER_AUTH_TOKEN");
        if (at == std::string::npos) return std::string();
        const size_t value = text.find('=', at) + 1;
        std::string token = text.substr(value, text.find('\n', value) - value);
        while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
        while (!token.empty() && token.front() == ' ') token.erase(0, 1);
        return token;
    };
    ASSERT_TRUE(e2e::waitFor([&] { return !savedToken().empty(); }));
    ASSERT_TRUE(e2e::waitFor([&] { return !shown(*program, "LoginWindow"); }));

    // The user's name sits just left of the mini-player button once signed in; a click on it opens
    // the user pop-up.
    const RECT mini = mainWindowControls().at(L"minimode");
    std::vector<e2e::WindowInfo> popup;
    ASSERT_TRUE(e2e::clickUntil(
        window, mini.left - 8 - 6, (mini.top + mini.bottom) / 2,
        [&] {
            popup = e2e::windowsOf(program->pid(), "UserInfoWindow");
            return !popup.empty() && popup[0].viewable;
        },
        std::chrono::seconds(3)));
    const size_t callsBefore = service->gateway().calls().size();
    // "退出登录" at the right of the pop-up's bottom row.
    e2e::click(popup[0], (131 + popup[0].width - 16) / 2, popup[0].height - 12 - 18);
    EXPECT_TRUE(e2e::waitFor([&] { return savedToken().empty(); })) << e2e::readFile(info);
    EXPECT_TRUE(e2e::waitFor([&] {
        const auto calls = service->gateway().calls();
        for (size_t i = callsBefore; i < calls.size(); ++i)
            if (calls[i].api == "gatu.ruvarira.cuser.facade.accountservice.logout") return true;
        return false;
    }));
    EXPECT_TRUE(e2e::waitFor([&] { return !shown(*program, "UserInfoWindow"); }));
    const POINT login = centreOf(L"loginBtn");
    service->confirmQrSignIn(false);
    EXPECT_TRUE(e2e::clickUntil(
        window, login.x, login.y, [&] { return shown(*program, "LoginWindow"); }, std::chrono::seconds(3)));
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// The mini player, from the title bar's button: the main window goes and the mini player shows; its
// pause button (shown with the other controls while the pointer is over it) pauses, and its "返回主界面"
// brings the main window back. Then the full-screen player, from the play bar's cover: the play bar's
// button below it plays again, and its "收起" brings the main window back alone.
TEST_F(EndToEnd, MiniAndFullScreenPlayers) {
    const std::filesystem::path songs = makeSongs();
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(importFolder(*program, window, songs)) << e2e::readLog(home.path());
    ask(window, kPlayLocal, "/report/ok/nativeData/imported");
    auto playing = [&] { return playerStatus(window).find("\"status\":\"play\"") != std::string::npos; };
    auto paused = [&] { return playerStatus(window).find("\"status\":\"pause\"") != std::string::npos; };
    ASSERT_TRUE(e2e::waitFor(playing));
    window = mainWindow(*program, kSongs);

    // The mini player in place of the main window; under the pointer its cover gives way to the
    // controls on white: pause second from the left, "返回主界面" second from the right. The page, in
    // the hidden main window, is asked once the main window is back.
    const POINT miniButton = centreOf(L"minimode");
    std::vector<e2e::WindowInfo> mini;
    e2e::click(window, miniButton.x, miniButton.y);
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            mini = e2e::windowsOf(program->pid(), "MiniModeWindow");
            return !mini.empty() && mini[0].viewable;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(e2e::waitFor([&] { return !shown(*program, "first"); }, std::chrono::seconds(10)));
    EXPECT_TRUE(e2e::waitFor(
        [&] {
            e2e::hover(mini[0], 62, 32);
            return e2e::waitFor([&] { return near(e2e::pixel(mini[0], 32, 12), 0xFFFFFFu); },
                                std::chrono::seconds(1));
        },
        std::chrono::seconds(10)));
    e2e::click(mini[0], 62, 32);
    e2e::click(mini[0], 284, 32);
    EXPECT_TRUE(e2e::waitFor([&] { return !shown(*program, "MiniModeWindow"); }, std::chrono::seconds(10)));
    window = mainWindow(*program, kSongs);
    ASSERT_TRUE(e2e::waitFor(paused));

    const POINT cover = centreOf(L"PlayPanel_SongPicture");
    std::vector<e2e::WindowInfo> full;
    e2e::click(window, cover.x, cover.y);
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            full = e2e::windowsOf(program->pid(), "沉浸播放");
            return !full.empty() && full[0].viewable;
        },
        std::chrono::seconds(10)));
    // It covers the main window above the play bar.
    EXPECT_TRUE(e2e::waitFor([&] {
        full = e2e::windowsOf(program->pid(), "沉浸播放");
        return !full.empty() && full[0].x == window.x && full[0].y == window.y &&
               full[0].width == window.width && full[0].y + full[0].height == window.y + window.height - 72;
    })) << full[0].x
        << "," << full[0].y << " " << full[0].width << "x" << full[0].height << " main was " << window.x
        << "," << window.y << " " << window.width << "x" << window.height << " now " << [&] {
               const e2e::WindowInfo now = mainWindow(*program, kSongs);
               return std::to_string(now.x) + "," + std::to_string(now.y);
           }();
    // The play bar's button, below the full-screen player, turns from play to pause once it took the
    // click (the page, under the full-screen player, is asked afterwards).
    const RECT playRect = mainWindowControls().at(L"PlayPanel_PlaySong");
    auto playButton = [&] {
        return e2e::pixels(window, playRect.left, playRect.top, playRect.right - playRect.left,
                           playRect.bottom - playRect.top);
    };
    const std::vector<unsigned> away = playButton();
    e2e::hover(window, (playRect.left + playRect.right) / 2, (playRect.top + playRect.bottom) / 2);
    e2e::waitFor([&] { return playButton() != away; },
                 std::chrono::seconds(1));  // its colour under the pointer
    const std::vector<unsigned> before = playButton();
    e2e::click(window, (playRect.left + playRect.right) / 2, (playRect.top + playRect.bottom) / 2);
    EXPECT_TRUE(e2e::waitFor([&] { return playButton() != before; }, std::chrono::seconds(10)));
    e2e::click(full[0], 48, 32);
    EXPECT_TRUE(e2e::waitFor([&] { return !shown(*program, "沉浸播放"); }, std::chrono::seconds(10)));
    EXPECT_TRUE(e2e::waitFor(playing));
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// The settings page: "退出程序" chosen for the close button is saved; after a restart the page shows it
// chosen (its text in the accent colour, "最小化到托盘" not), and the close button ends the program.
TEST_F(EndToEnd, SettingsChangeIsKeptOverARestart) {
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    const POINT settings = centreOf(L"settings");
    // The page's two close options: an option's text is drawn in the accent colour once it is chosen.
    const RECT minimise = e2e::settingsControl(L"min_client"), quit = e2e::settingsControl(L"close_client");
    auto accented = [&](const e2e::WindowInfo& w, const RECT& option) {
        for (unsigned colour : e2e::pixels(w, option.left + 20, option.top, option.right - option.left - 20,
                                           option.bottom - option.top))
            if (near(colour, 0xFF410Fu)) return true;
        return false;
    };
    auto chosen = [&](const e2e::WindowInfo& w) { return accented(w, quit) && !accented(w, minimise); };
    auto minimiseChosen = [&](const e2e::WindowInfo& w) {
        return accented(w, minimise) && !accented(w, quit);
    };
    ASSERT_TRUE(e2e::clickUntil(
        window, settings.x, settings.y, [&] { return minimiseChosen(window); }, std::chrono::seconds(3)));
    const std::filesystem::path ini = e2e::dataFolder(home.path()) / "corvo_setting.ini";
    EXPECT_TRUE(e2e::clickUntil(
        window, e2e::centre(quit).x, e2e::centre(quit).y, [&] { return chosen(window); },
        std::chrono::seconds(2)));
    EXPECT_TRUE(e2e::waitFor([&] { return e2e::readFile(ini).find("quit_model = 1") != std::string::npos; }))
        << e2e::readFile(ini);
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();

    program = start();
    window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    EXPECT_TRUE(e2e::clickUntil(
        window, settings.x, settings.y, [&] { return chosen(window); }, std::chrono::seconds(3)));
    EXPECT_NE(e2e::readFile(ini).find("quit_model = 1"), std::string::npos);
    const POINT close = centreOf(L"closebtn");
    e2e::click(window, close.x, close.y);
    EXPECT_EQ(exitCode(program->waitForExit(std::chrono::seconds(30))), 0) << program->output();
}

// What the program plays reaches the sound device: ALSA's default device, pointed by the home's
// asoundrc at a file, receives the song (a 440 Hz tone, 16-bit stereo at 44.1 kHz) as it plays, about
// as much as has played, and nothing more while it is paused.
TEST_F(EndToEnd, PlayedSoundReachesTheDeviceAndPauseStopsIt) {
    // Long songs: the device's file takes the sound as fast as the device lets it, and no song may
    // end (and the next open the file anew) while the case runs.
    const std::filesystem::path songs = makeSongs(120);
    const std::filesystem::path played = home / "played.raw";
    {
        std::ofstream asoundrc(home / ".asoundrc");
        asoundrc << "pcm.!default {\n type file\n slave.pcm \"null\"\n file \"" << played.string()
                 << "\"\n format \"raw\"\n}\n";
    }
    auto program = start({{"TRILL_OUTPUT", "auto"}});
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(importFolder(*program, window, songs)) << e2e::readLog(home.path());
    ask(window, kPlayLocal, "/report/ok/nativeData/imported");
    auto bytes = [&] {
        std::error_code error;
        const auto size = std::filesystem::file_size(played, error);
        return error ? 0 : static_cast<size_t>(size);
    };
    constexpr size_t kSecond = 44100 * 4;
    // Two seconds of sound, then paused.
    ASSERT_TRUE(e2e::waitFor([&] { return bytes() >= 2 * kSecond; })) << bytes();
    // Pause answers nothing on the bridge: the status shows it.
    std::string status;
    e2e::click(window, buttonX(), buttonY(kPause));
    ASSERT_TRUE(e2e::waitFor([&] {
        status = playerStatus(window);
        // (A song between two sources is "pause" at 0 for a moment.)
        return status.find("\"status\":\"pause\"") != std::string::npos && progressOf(status) > 0.01;
    }));
    // As much as has played, give or take the device's buffer.
    const double position = progressOf(status) * 120.0;
    const size_t atPause = bytes();
    EXPECT_NEAR(static_cast<double>(atPause) / kSecond, position, 0.5) << status;
    // Paused: the device gets nothing more (while the page is asked twice more).
    playerStatus(window);
    playerStatus(window);
    EXPECT_EQ(bytes(), atPause);
    EXPECT_NE(playerStatus(window).find("\"status\":\"pause\""), std::string::npos);

    // The sound is the song's: heard, and a 440 Hz tone (880 zero crossings a second) on both channels.
    const std::string pcm = e2e::readFile(played);
    ASSERT_GE(pcm.size(), 2 * kSecond);
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.data() + kSecond / 2 / 4 * 4);
    const size_t frames = kSecond / 4;  // one second from half a second in
    for (int channel = 0; channel < 2; ++channel) {
        int peak = 0, crossings = 0;
        for (size_t i = 0; i < frames; ++i) {
            const int now = samples[2 * i + channel];
            peak = std::max(peak, std::abs(now));
            if (i > 0 && (samples[2 * (i - 1) + channel] < 0) != (now < 0)) ++crossings;
        }
        // The tone's peak is an eighth of full scale, turned down by the first start's volume.
        EXPECT_GT(peak, 300) << "channel " << channel;
        EXPECT_LE(peak, 4200) << "channel " << channel;
        EXPECT_NEAR(crossings, 880, 10) << "channel " << channel;
    }
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// A song the service offers, downloaded from the page's button by a signed-in user: the file the
// service serves lands in the music folder under the song's name with its whole sound, and the
// database lists it.
TEST_F(EndToEnd, DownloadFromThePageKeepsTheFileAndListsIt) {
    const std::filesystem::path made = home / "offered.mp3";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=660:duration=5 '" +
                           made.string() + "'")
                              .c_str()),
              0);
    const std::string offered = e2e::readFile(made);
    // Its sound: the program tags the files it keeps, so their bytes differ.
    auto decoded = [](const std::filesystem::path& mp3) {
        return e2e::run("ffmpeg -loglevel error -i '" + mp3.string() + "' -f s16le - 2>/dev/null");
    };
    const std::string offeredSound = decoded(made);
    ASSERT_GT(offeredSound.size(), 44100u * 4);
    service->routes().add("/media/1001_l.mp3", offered);
    service->routes().add("/media/1001_h.mp3", offered);

    auto program = start();
    const e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    service->confirmQrSignIn();
    ASSERT_TRUE(e2e::clickUntil(
        window, buttonX(), buttonY(kSignIn), [&] { return shown(*program, "LoginWindow"); },
        std::chrono::seconds(3)));
    ASSERT_TRUE(e2e::waitFor([&] { return !shown(*program, "LoginWindow"); }));

    // The page loads again once signed in: the button is clicked until the program asks the service
    // for the song.
    const size_t callsBefore = service->gateway().calls().size();
    auto songAsked = [&] {
        const auto calls = service->gateway().calls();
        for (size_t i = callsBefore; i < calls.size(); ++i)
            if (calls[i].api == "gatu.ruvarira.music.songservice.getsongs") return true;
        return false;
    };
    ASSERT_TRUE(e2e::clickUntil(window, buttonX(), buttonY(kDownload), songAsked, std::chrono::seconds(3)));
    // The file under the song's name in the music folder, as the service sent it.
    std::filesystem::path file;
    auto downloaded = [&] {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(home / "Music", error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->path().extension() == ".mp3" &&
                it->path().filename().string().find("Morning Light") != std::string::npos) {
                file = it->path();
                return !std::filesystem::exists(file.string() + ".part") && decoded(file) == offeredSound;
            }
        return false;
    };
    EXPECT_TRUE(e2e::waitFor(downloaded, std::chrono::seconds(60))) << file << "\n"
                                                                    << e2e::readLog(home.path());
    // The database lists the song with its file (the sqlite3 tool reads it as it stands).
    std::string rows;
    EXPECT_TRUE(e2e::waitFor([&] {
        rows = e2e::run("sqlite3 -readonly '" + (e2e::dataFolder(home.path()) / "Corvo.db").string() +
                        "' .dump 2>&1");
        return rows.find("Morning Light") != std::string::npos &&
               rows.find(file.filename().string()) != std::string::npos;
    })) << rows;
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}

// What the user set is there after a restart: the volume (its slider), the queue's song and the
// window's size (dragged at its corner).
TEST_F(EndToEnd, RestartKeepsVolumeQueueAndWindowSize) {
    const std::filesystem::path songs = makeSongs();
    auto program = start();
    e2e::WindowInfo window = mainWindow(*program);
    ASSERT_NE(window.id, 0u) << program->output();
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    ASSERT_TRUE(importFolder(*program, window, songs)) << e2e::readLog(home.path());
    ask(window, kPlayLocal, "/report/ok/nativeData/imported");
    std::string status;
    ASSERT_TRUE(e2e::waitFor([&] {
        status = playerStatus(window);
        return status.find("\"status\":\"play\"") != std::string::npos;
    }));
    window = mainWindow(*program, kSongs);

    // The play bar's controls right of the song's title follow the window's right edge and bottom.
    const RECT volume = mainWindowControls().at(L"voiceSlide");
    auto look = [&](const e2e::WindowInfo& w, const RECT& r) {
        const int dx = w.width - 944, dy = w.height - 672;
        return e2e::pixels(w, r.left + dx, r.top + dy, r.right - r.left, r.bottom - r.top);
    };
    e2e::hover(window, 400, 300);  // the pointer off the play bar, where it paints no hover
    const std::vector<unsigned> firstVolume = look(window, volume);
    const std::filesystem::path info = e2e::dataFolder(home.path()) / "corvo_info.ini";
    // A quarter of the volume, clicked again when the first click did not show (as a user does).
    auto set = [&](const RECT& control, int x, const std::vector<unsigned>& before,
                   std::vector<unsigned>& after) {
        return e2e::waitFor([&] {
            e2e::click(window, x, (control.top + control.bottom) / 2);
            e2e::hover(window, 400, 300);
            return e2e::waitFor(
                [&] {
                    after = look(window, control);
                    return after != before;
                },
                std::chrono::seconds(5));
        });
    };
    std::vector<unsigned> setVolume;
    ASSERT_TRUE(set(volume, volume.left + (volume.right - volume.left) / 4, firstVolume, setVolume));

    // Wider and taller by the bottom-right corner's drag.
    e2e::drag(window, window.width - 2, window.height - 2, 120, 60);
    ASSERT_TRUE(e2e::waitFor([&] {
        window = mainWindow(*program, kSongs);
        return window.width == 944 + 120 && window.height == 672 + 60;
    })) << window.width
        << "x" << window.height;
    ASSERT_TRUE(e2e::waitFor([&] { return e2e::readFile(info).find("1064,732") != std::string::npos; }))
        << e2e::readFile(info);
    e2e::hover(window, 400, 300);
    // The slider once the resized window has painted it: the same in three captures in a row, so a
    // capture taken halfway through the repaint is not what the restart is compared with.
    std::vector<unsigned> resizedVolume;
    int sameInARow = 0;
    ASSERT_TRUE(e2e::waitFor([&] {
        std::vector<unsigned> now = look(window, volume);
        sameInARow = now == resizedVolume ? sameInARow + 1 : 0;
        resizedVolume = std::move(now);
        return sameInARow >= 2 && resizedVolume != firstVolume;
    }));
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();

    program = start();
    window = mainWindow(*program, kSongs);
    ASSERT_NE(window.id, 0u) << program->output();
    EXPECT_EQ(window.width, 944 + 120);
    EXPECT_EQ(window.height, 672 + 60);
    ASSERT_TRUE(pageRequested("/report/loaded/pc/discover.html"));
    e2e::hover(window, 400, 300);
    // The slider as the resized window showed it before the restart (same size, same place).
    EXPECT_TRUE(e2e::waitFor([&] { return look(window, volume) == resizedVolume; }));
    std::string restored;
    EXPECT_TRUE(e2e::waitFor([&] {
        restored = playerStatus(window);
        return audioIdOf(restored) == audioIdOf(status);
    })) << restored;
    EXPECT_EQ(exitCode(program->terminate()), 0) << program->output();
}
