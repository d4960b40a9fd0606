// The mini player over the views fixture: its saved place, the place written once per move, the hover
// swap and its timer, the hit test, close and back, favourites from the user model, play with an empty
// queue, keys reaching the main window, a cleared queue, and covers fetched only for a new address.
#include <gtest/gtest.h>

#include "CVConstants.h"
#include "CVSettingsCache.h"
#include "IniStore.h"
#include "MiniModeWindow.h"
#include "PlayPanelHelper.h"
#include "TextUtils.h"
#include "ViewsFixture.h"
#include "WinInput.h"
#include "playlist/CVMusicPlaylistManager.h"

using namespace DuiLib;
namespace dt = dui::testing;

namespace views_test {
namespace {

class MiniPlayer : public ViewsTest {
protected:
    // For tests that need nothing between the two windows; those that do call openHost() and
    // openMini() themselves.
    MiniModeWindow* open() {
        openHost();
        return openMini();
    }
    // The mini player over a host opened already.
    MiniModeWindow* openMini() {
        MiniModeWindow* mini = MiniModeWindow::getInstance();
        // A non-fatal check, because GoogleTest's fatal ones need a function that returns void.
        // The caller therefore still gets null on failure.
        EXPECT_NE(mini, nullptr);
        // The helpers below work on this handle, so it has to be set before they are used.
        if (mini != nullptr) window = mini->GetHWND();
        settle();
        return mini;
    }
    CControlUI* find(const wchar_t* name) { return dt::findControl(window, name); }
    // A name that is not found counts as not shown, so expecting false does not prove that the
    // control exists.
    bool shown(const wchar_t* name) {
        CControlUI* c = find(name);
        return c != nullptr && c->IsVisible();
    }
    // WM_NCHITTEST carries screen coordinates, hence the conversion. The call has a side effect
    // the tests use: a point inside brings up the play controls, one outside the song info.
    LRESULT hit(POINT client) {
        POINT screen = client;
        ::ClientToScreen(window, &screen);
        return ::SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    }
    RECT rect() {
        RECT r{};
        ::GetWindowRect(window, &r);
        return r;
    }
    size_t coverRequests() {
        size_t n = 0;
        // Searching backwards from position 0 can match at the very start alone, so this is a
        // prefix test; its true or false is added as 1 or 0.
        for (const auto& r : server->requests()) n += r.path.rfind("/cover/", 0) == 0;
        return n;
    }
    // Pictures whose transfer has ended, in the picture cache.
    static size_t cachedPictures() {
        size_t n = 0;
        std::error_code error;
        // The error code replaces exceptions: a folder that does not exist yet gives 0, and an
        // error on the way ends the count early.
        for (std::filesystem::directory_iterator it(imageCacheFolder(), error), end; !error && it != end;
             it.increment(error))
            n += it->path().extension() == ".jpg";
        return n;
    }
    // Calls the click handler directly with a notification made here, so neither the pointer nor
    // the control's visibility matters. The fatal check leaves this helper, not the test that
    // called it.
    void clickNamed(MiniModeWindow* mini, const wchar_t* name) {
        TNotifyUI msg;
        msg.sType = DUI_MSGTYPE_CLICK;
        msg.pSender = find(name);
        ASSERT_NE(msg.pSender, nullptr) << "no control";
        mini->OnClick(msg);
    }

    HWND window = nullptr;
};

// A saved place counts when it is exactly two whole numbers with a comma between them. One number,
// three numbers, letters, trailing text or a value too large for 32 bits all fall back to the
// centre.
TEST_F(MiniPlayer, OpensAtItsSavedPlaceOrCentred) {
    struct Case {
        const char* saved;
        bool placed;
    };
    for (Case c : {Case{"100,200", true}, Case{"100", false}, Case{"100,200,300", false}, Case{"a,b", false},
                   Case{"", false}, Case{"99999999999,1", false}, Case{"100,200x", false}}) {
        SCOPED_TRACE(c.saved);
        // Has to be stored before the window is made, since the place is applied on opening.
        setInfo("USER_MINIMODE", c.saved);
        MiniModeWindow* mini = MiniModeWindow::getInstance();
        ASSERT_NE(mini, nullptr);
        window = mini->GetHWND();
        const RECT r = rect();
        if (c.placed) {
            EXPECT_EQ(r.left, 100);
            EXPECT_EQ(r.top, 200);
        } else {
            // The screen is taken to be 1920 wide. For the fallback the horizontal place is
            // compared, not the vertical one.
            EXPECT_EQ(r.left, (1920 - (r.right - r.left)) / 2) << "centred";
        }
        // The player is a single shared instance; without this reset the next case would get the
        // same window back, still at the old place.
        MiniModeWindow::resetForTests();
        settle();
    }
}

TEST_F(MiniPlayer, EachNewPlaceIsWrittenOnce) {
    open();
    ::SetWindowPos(window, nullptr, 300, 400, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_EQ(info("USER_MINIMODE"), "300,400");
    // Stands in for the saved place so that a second write of the same coordinates would be
    // noticed: it would replace the marker.
    setInfo("USER_MINIMODE", "marker");
    ::SendMessageW(window, WM_MOVE, 0, MAKELPARAM(300, 400));
    EXPECT_EQ(info("USER_MINIMODE"), "marker");
    ::SetWindowPos(window, nullptr, 310, 400, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // A change of x alone is a new place, so the marker is overwritten.
    EXPECT_EQ(info("USER_MINIMODE"), "310,400");
}

TEST_F(MiniPlayer, ControlsWhileThePointerRestsThenTheSongInfo) {
    open();
    EXPECT_TRUE(shown(L"minimode_songInfoContainer"));
    EXPECT_FALSE(shown(L"minimode_playControlContainer"));
    dt::moveTo(window, {30, 30});
    dt::pump();
    // Sends the hit test that brings up the controls, in addition to the simulated pointer move.
    hit({30, 30});
    EXPECT_TRUE(shown(L"minimode_playControlContainer"));
    EXPECT_FALSE(shown(L"minimode_songInfoContainer"));
    settle();  // more than 200 ms with the pointer inside: the controls stay
    EXPECT_TRUE(shown(L"minimode_playControlContainer"));
    // The pointer goes to a point over the host, so the mini player has to notice by itself that
    // it was left.
    dt::moveTo(host->GetHWND(), {600, 600});
    dt::pump();
    // The swap back comes from a timer, so it is waited for, not expected at once.
    ASSERT_TRUE(pumpUntil([&] { return shown(L"minimode_songInfoContainer"); }, 2s));
    EXPECT_FALSE(shown(L"minimode_playControlContainer"));
}

// HTCAPTION makes Windows treat the point as a title bar, so pressing there drags the window;
// HTCLIENT leaves the click to the control.
TEST_F(MiniPlayer, HitTestDragsEverywhereButTheButtons) {
    MiniModeWindow* mini = open();
    // The controls must be showing and laid out first, or the buttons would have no usable centre.
    mini->showPlayControls();
    dt::render(window);
    struct Case {
        const wchar_t* name;
        bool hidden;
        LRESULT answer;
    };
    // Favourite, close and exit take clicks even hidden; the others only while shown.
    const Case cases[] = {{L"minimode_preBtn", false, HTCLIENT},    {L"minimode_preBtn", true, HTCAPTION},
                          {L"minimode_nextBtn", false, HTCLIENT},   {L"minimode_nextBtn", true, HTCAPTION},
                          {L"minimode_deskLyric", true, HTCAPTION}, {L"minimode_favBtn", true, HTCLIENT},
                          {L"minimode_close", true, HTCLIENT},      {L"minimode_exit", true, HTCLIENT},
                          {L"minimode_exit", false, HTCLIENT}};
    // Must be a reference into the array: the trace below gets the case's index from its address.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hidden ? "hidden " : "shown ") + std::to_string(&c - cases));
        CControlUI* button = find(c.name);
        // Read while the button still has its place in the layout, before it may be hidden.
        const POINT centre = dt::centerOf(button);
        button->SetVisible(!c.hidden);
        EXPECT_EQ(hit(centre), c.answer);
        EXPECT_TRUE(shown(L"minimode_playControlContainer")) << "a point inside shows the controls";
        // Puts the button back and lays the window out again, so the next case starts from the
        // same positions.
        button->SetVisible(true);
        dt::render(window);
    }
    EXPECT_FALSE(find(L"minimode_pauseBtn")->IsVisible()) << "nothing plays";
    EXPECT_EQ(hit(dt::centerOf(find(L"minimode_pauseBtn"))), HTCAPTION);
    // The negative client coordinates lie above and left of the window. Here the hit test itself
    // switches to the song info, and no timer is waited for.
    POINT outside{-50, -50};
    ::ClientToScreen(window, &outside);
    ::SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(outside.x, outside.y));
    EXPECT_TRUE(shown(L"minimode_songInfoContainer"));
}

TEST_F(MiniPlayer, CloseHidesOrQuitsByTheQuitModel) {
    MiniModeWindow* mini = open();
    // Shown first, so that the hiding by the close button can be observed.
    mini->ShowWindow(true, false);
    clickNamed(mini, L"minimode_close");
    EXPECT_FALSE(::IsWindowVisible(window));
    EXPECT_EQ(homeWindow.quits, 0);
    // Changed while the mini player is open: it must take the new value without being made again.
    // With 1, close asks the main window to quit and does not just hide the player.
    CVSettingsCache::setQuitModel(1);
    EXPECT_EQ(mini->quitModel(), 1) << "told by the settings";
    mini->ShowWindow(true, false);
    clickNamed(mini, L"minimode_close");
    EXPECT_EQ(homeWindow.quits, 1);

    homeWindow.hidden = true;
    ::ShowWindow(host->GetHWND(), SW_HIDE);
    clickNamed(mini, L"minimode_exit");
    EXPECT_FALSE(homeWindow.hidden);
    EXPECT_TRUE(::IsWindowVisible(host->GetHWND()));
    EXPECT_FALSE(::IsWindowVisible(window));
}

TEST_F(MiniPlayer, FavouriteButtonFollowsTheUserModel) {
    serveAndQueue(1);
    user.signIn("u1");
    MiniModeWindow* mini = open();
    EXPECT_NE(find(L"minimode_favBtn"), nullptr);
    // The model is changed directly, without a click, so the button can follow it only by being
    // told of the change.
    user.addFavoriteSong("s1");
    // The button changes its name with its state, so it is fetched through the player and not by
    // name. The pointer stays good: after the removal the same control has its first name again.
    CButtonUI* button = mini->favoriteButton();
    EXPECT_EQ(std::wstring(button->GetName().GetData()), L"minimode_unFavBtn");
    EXPECT_EQ(std::wstring(button->GetToolTip().GetData()), L"取消收藏");
    // The source rectangle is left, top, right, bottom: a 24 by 24 cell that starts at x 48.
    EXPECT_EQ(std::wstring(button->GetNormalImage()),
              L"file='image\\player\\playpanel\\collect.png' source='48,0,72,24'");
    user.removeFavoriteSong("s1");
    EXPECT_EQ(std::wstring(button->GetName().GetData()), L"minimode_favBtn");
    EXPECT_EQ(std::wstring(button->GetToolTip().GetData()), L"收藏");
}

TEST_F(MiniPlayer, PlayWithAnEmptyQueueToastsAndKeysReachTheMainWindow) {
    MiniModeWindow* mini = open();
    clickNamed(mini, L"minimode_playBtn");
    EXPECT_EQ(toasts(), std::vector<std::wstring>{MiniModeWindow::kNothingToPlay});
    // The click was sent without moving the pointer, so the whole control container may be hidden;
    // either state will do.
    EXPECT_TRUE(shown(L"minimode_playBtn") || !shown(L"minimode_playControlContainer"));
    EXPECT_FALSE(find(L"minimode_pauseBtn")->IsVisible());
    // The press is reported although nothing could be played, and the source tells the mini player
    // from the play bar.
    EXPECT_EQ(tracking->summaries("Page_Cvplayer_Button-control_playpause"),
              std::vector<std::string>{"Page_Cvplayer:action=play,source=minimode"});
    ::SendMessageW(window, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_EQ(host->keys, std::vector<WPARAM>{VK_SPACE});
}

TEST_F(MiniPlayer, SongInformationAndCovers) {
    serveAndQueue(2);
    openHost();
    // The bar fetches the song's cover as the host opens; the mini player then finds it in the cache,
    // once that transfer has ended (on a busy machine it can still be under way here).
    ASSERT_TRUE(pumpUntil([&] { return coverRequests() == 1 && cachedPictures() == 1; }))
        << coverRequests() << " requests, " << cachedPictures() << " pictures";
    // The host is open already, so open() would be wrong here: the cover has to be in the cache
    // before the mini player asks for it.
    MiniModeWindow* mini = openMini();
    EXPECT_EQ(std::wstring(find(L"minimode_songLabel")->GetText().GetData()), L"Song 1");
    // The path may first be empty or the default picture. The request count staying at 1 shows
    // that the cover came from the cache.
    ASSERT_TRUE(pumpUntil([&] {
        return mini->coverPath() != L"" && mini->coverPath() != MiniModeWindow::kDefaultCover &&
               coverRequests() == 1;
    })) << "cover '"
        << wstringToUtf8(mini->coverPath()) << "', " << coverRequests() << " requests";
    // Gives a late second request time to arrive before the count is compared again.
    settle();
    const std::wstring cover = mini->coverPath();
    EXPECT_EQ(std::wstring(find(L"minimode_songCoverImage")->GetBkImage()), cover);
    mini->refreshSongInfo();
    settle();
    EXPECT_EQ(coverRequests(), 1u) << "the same address is not fetched again";
    // With no song left the labels fall back, the title to the application's name and the artist
    // to nothing, while the cover keeps its last picture.
    manager->clearList();
    settle();
    EXPECT_EQ(std::wstring(find(L"minimode_songLabel")->GetText().GetData()), L"鸣鹊音乐");
    EXPECT_EQ(std::wstring(find(L"minimode_artistLabel")->GetText().GetData()), L"");
    EXPECT_EQ(std::wstring(find(L"minimode_songCoverImage")->GetBkImage()), cover)
        << "the previous cover stays";
}

}  // namespace
}  // namespace views_test
