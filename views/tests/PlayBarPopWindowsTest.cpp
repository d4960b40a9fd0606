// The play bar's pop windows: the sound-effect and play-queue windows shown, hidden and shown again with
// their reports, hidden on a focus loss unless the pointer is on their button, the play-mode menu that a
// press on its own button closes without reopening, and the more-operations list with its entries.
#include "AbstractPopListWindow.h"
#include "CVConstants.h"
#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "PlayPanelHelper.h"
#include "PopRegistry.h"
#include "ViewsFixture.h"
#include "download/CVMusicDownloadManager.h"
#include "playlist/CVMusicPlaylistManager.h"

using namespace views_test;

namespace {

// A plain tool window standing in for the play-queue and effect windows, whose own files bring them.
class StandInWindow : public DuiLib::WindowImplBase {
public:
    HWND open(HWND owner, const wchar_t* title) {
        HWND window = Create(owner, title, WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, 1200, 200, 305, 400);
        if (window != nullptr) ::ShowWindow(window, SW_SHOW);
        return window;
    }
    void OnFinalMessage(HWND) override {}  // the holder owns the object

protected:
    const wchar_t* GetWindowClassName() const override { return L"PopStandIn"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override {
        return L"<Window size=\"305,400\"><VerticalLayout bkcolor=\"#FFFFFFFF\"/></Window>";
    }
};

// What the bar asked of the stand-ins.
struct OpsLog {
    int created = 0;
    int reshown = 0;
    int effectsMade = 0;
    int effectsPlaced = 0;
    int subWindowsClosed = 0;
};

// The holders keep the stand-in under the window types' names.
template <typename Window>
std::shared_ptr<Window> held(std::shared_ptr<StandInWindow> window) {
    return std::shared_ptr<Window>(window, reinterpret_cast<Window*>(window.get()));
}

class PlayBarPopWindows : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        PlayBarWindowOps ops;
        ops.createPlayList = [this](HWND main) {
            ++log.created;
            auto window = std::make_shared<StandInWindow>();
            window->open(main, L"播放列表");
            return held<PlayListWindow>(window);
        };
        ops.reshowPlayList = [this](PlayListWindow&, HWND) { ++log.reshown; };
        ops.closePlayListSubWindows = [this](PlayListWindow&) { ++log.subWindowsClosed; };
        ops.popupEffect = [this](DuiLib::CControlUI*, HWND main) {
            ++log.effectsMade;
            auto window = std::make_shared<StandInWindow>();
            window->open(main, L"音效");
            return held<PlayEffectWindow>(window);
        };
        ops.placeEffectAbove = [this](PlayEffectWindow&, DuiLib::CControlUI*, HWND) { ++log.effectsPlaced; };
        setPlayBarWindowOps(std::move(ops));
    }

    // Moves the pointer over the control, or to a point of the host away from every button.
    void pointAt(const wchar_t* name) {
        dui::testing::moveTo(host->GetHWND(), dui::testing::centerOf(control(name)));
        dui::testing::pump();
    }
    void pointElsewhere() {
        dui::testing::moveTo(host->GetHWND(), POINT{400, 300});
        dui::testing::pump();
    }
    // The window's focus-loss message to the main window, as the pop window posts it.
    void focusLost(UINT message) {
        ::PostMessageW(host->GetHWND(), message, 0, 0);
        settle();
    }
    // A click on a row of a pop list, as the list hands it to the bar.
    void chooseRow(const wchar_t* name) {
        DuiLib::CButtonUI row;
        row.SetName(name);
        DuiLib::TNotifyUI msg;
        msg.sType = DuiLib::DUI_MSGTYPE_CLICK;
        msg.pSender = &row;
        bar()->onPopItemClick(msg);
    }

    OpsLog log;
};

TEST_F(PlayBarPopWindows, TheEffectButtonOpensHidesAndPlacesAgain) {
    openHost();
    click(L"PlayPanel_PlayEffects");
    HWND effect = heldEffectWindow();
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(::IsWindowVisible(effect));
    click(L"PlayPanel_PlayEffects");
    EXPECT_FALSE(::IsWindowVisible(effect));
    click(L"PlayPanel_PlayEffects");
    EXPECT_TRUE(::IsWindowVisible(effect));
    EXPECT_EQ(heldEffectWindow(), effect) << "made once, then shown and hidden";
    EXPECT_EQ(log.effectsMade, 1);
    EXPECT_EQ(log.effectsPlaced, 1);
    EXPECT_EQ(
        tracking->summaries("playEqualizerBtn"),
        (std::vector<std::string>{"playbar:status=open", "playbar:status=close", "playbar:status=open"}));
    // Focus lost with the pointer elsewhere: hidden at once.
    pointElsewhere();
    focusLost(1149);
    EXPECT_FALSE(::IsWindowVisible(effect));
}

TEST_F(PlayBarPopWindows, ThePlayQueueWindowStaysWhenTheFocusGoesToItsButton) {
    openHost();
    click(L"PlayPanel_PlayList");
    HWND list = bar()->playListWindow();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(::IsWindowVisible(list));
    EXPECT_EQ(log.created, 1);

    // The press on its button takes the focus first: the window stays, and the click then hides it.
    pointAt(L"PlayPanel_PlayList");
    focusLost(1133);
    EXPECT_TRUE(::IsWindowVisible(list));
    click(L"PlayPanel_PlayList");
    EXPECT_FALSE(::IsWindowVisible(list));

    click(L"PlayPanel_PlayList");
    EXPECT_TRUE(::IsWindowVisible(list));
    EXPECT_EQ(log.reshown, 1);
    pointElsewhere();
    focusLost(1133);
    EXPECT_FALSE(::IsWindowVisible(list)) << "the focus went elsewhere";
    EXPECT_EQ(
        tracking->summaries("playlistBtn"),
        (std::vector<std::string>{"playbar:status=open", "playbar:status=close", "playbar:status=open"}));

    bar()->closeSubWindows();
    EXPECT_EQ(log.subWindowsClosed, 1);
    // The bar's end releases the window before its object.
    host->close();
    EXPECT_FALSE(::IsWindow(list));
    EXPECT_FALSE(playListWindowHolder());
}

TEST_F(PlayBarPopWindows, APressOnTheModeMenusButtonClosesItWithoutReopening) {
    openHost();
    // The skin may offer the play-mode menu's button; this one does.
    auto* button = new DuiLib::CButtonUI;
    button->SetName(L"PlayPanel_PlayMode");
    button->SetFixedWidth(28);
    button->SetFixedHeight(28);
    static_cast<DuiLib::CContainerUI*>(control(L"PlayPanel_Body"))->Add(button);
    click(L"PlayPanel_PlayMode");
    ASSERT_TRUE(isPopOpen(L"PlayPanel_PlayMode"));
    const int mode = manager->getPlayMode();

    // The press that closes the open menu marks its anchor; the click that follows opens nothing.
    bar()->markControlByName(L"PlayPanel_PlayMode");
    EXPECT_TRUE(bar()->popupClickSwallow());
    for (HWND w = dui::testing::findWindow(L"PopWindow"); w != nullptr;
         w = dui::testing::findWindow(L"PopWindow"))
        ::DestroyWindow(w);
    settle();
    ASSERT_FALSE(isPopOpen(L"PlayPanel_PlayMode"));
    click(L"PlayPanel_PlayMode");
    EXPECT_FALSE(isPopOpen(L"PlayPanel_PlayMode"));
    EXPECT_FALSE(bar()->popupClickSwallow());
    click(L"PlayPanel_PlayMode");
    EXPECT_TRUE(isPopOpen(L"PlayPanel_PlayMode")) << "the next click opens it again";

    // Its entries change nothing.
    for (const PopItem& entry : playModeMenuEntries()) {
        DuiLib::CButtonUI row;
        row.SetName(entry.id.c_str());
        DuiLib::TNotifyUI msg;
        msg.pSender = &row;
        bar()->onMenuItemClick(msg);
    }
    EXPECT_EQ(manager->getPlayMode(), mode);
    EXPECT_EQ(playModeMenuEntries().size(), 4u);
}

TEST_F(PlayBarPopWindows, TheMoreListOpensForAServiceSongAndNotForALocalOne) {
    serveAndQueue(1);
    openHost();
    click(L"PlayPanel_More");
    HWND more = bar()->moreWindow();
    ASSERT_NE(more, nullptr);
    EXPECT_TRUE(::IsWindowVisible(more));
    // A second list replaces the first.
    click(L"PlayPanel_More");
    settle();
    EXPECT_FALSE(::IsWindow(more));
    more = bar()->moreWindow();
    ASSERT_NE(more, nullptr);
    // Focus lost with the pointer on the button: the list stays for the click to close it.
    pointAt(L"PlayPanel_More");
    focusLost(1152);
    EXPECT_TRUE(::IsWindowVisible(more));
    pointElsewhere();
    focusLost(1152);
    EXPECT_FALSE(::IsWindow(more)) << "closed, not only hidden";
    EXPECT_EQ(bar()->moreWindow(), nullptr);

    auto* music = new CVMusic();
    music->autoId = 3;
    music->songName = "Local";
    music->localPath = (temp.path() / "local.mp3").string();
    std::filesystem::copy_file(media("tone.mp3"), music->localPath);
    CVMusicManager::sharedMusicLibrary()->addToLocalCache({music});
    manager->playLocalAudioIds({"3"}, 0, false);
    ASSERT_TRUE(pumpUntil(
        [&] { return manager->getCurrentMusic() != nullptr && manager->getCurrentMusic()->isLocal(); }));
    settle();
    toasts();
    click(L"PlayPanel_More");
    EXPECT_EQ(toasts(), std::vector<std::wstring>{L"本地歌曲暂不支持更多功能"});
}

TEST_F(PlayBarPopWindows, DownloadAsksForASignInAndQueuesOnlyWithOne) {
    serveAndQueue(1);
    openHost();
    auto* downloads = CVMusicManager::sharedDownloadManager();

    chooseRow(L"donwloadSong");
    settle();
    EXPECT_EQ(loginWindowsShown(), 1);
    EXPECT_EQ(downloads->findDownloader("s1"), nullptr) << "no sign-in, no download";

    signInOnLogin = "u-9";
    chooseRow(L"donwloadSong");
    ASSERT_TRUE(pumpUntil([&] { return downloads->findDownloader("s1") != nullptr; }));
    EXPECT_EQ(loginWindowsShown(), 2);

    chooseRow(L"roamSong");
    settle();
    EXPECT_EQ(tracking->summaries("songRoamingBtn"), std::vector<std::string>{"palyBar:status=open"});
    chooseRow(L"anythingElse");
}

TEST_F(PlayBarPopWindows, CollectAndCommentRowsActOnTheCurrentSong) {
    gateway.setAnswer(GatuApi::addSongs, R"({"result":true})");
    serveAndQueue(1);
    openHost();
    user.signIn("u-3");
    chooseRow(L"COLLECT_c42");
    ASSERT_TRUE(pumpUntil([&] { return gatewayCalls(GatuApi::addSongs) == 1; }));

    chooseRow(L"commentSong");
    ASSERT_EQ(homePages.commonJumps.size(), 1u);
    EXPECT_NE(homePages.commonJumps[0].find("s1"), std::string::npos);

    // Signed out, the sign-in comes first; without one nothing opens.
    user.signOut();
    chooseRow(L"commentSong");
    settle();
    EXPECT_EQ(loginWindowsShown(), 1);
    EXPECT_EQ(homePages.commonJumps.size(), 1u);
}

}  // namespace
