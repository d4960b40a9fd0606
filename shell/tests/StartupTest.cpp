// Start-up as the program runs it, headless, against the test gateway: the playback services, the
// account and its windows, and the main window (its creation steps in their order). What the last run
// left behind is in place once the window is up: the user signed in from the saved token (name shown,
// favourites asked for with the token), the saved sound effect on the engine, the saved volume given to
// the player before any song and the saved play mode.
#include <filesystem>

#include "CVMusicManager.h"
#include "CVSettingsCache.h"
#include "CorvoHome.h"
#include "NetworkFixture.h"
#include "PlayPanelHelper.h"
#include "ScriptedEngine.h"
#include "StartupSteps.h"
#include "TestPaths.h"
#include "UrlManager.h"
#include "UserCenter.h"
#include "WinInternet.h"
#include "effect/EffectManager.h"
#include "playlist/CVMusicPlaylistManager.h"
#include "testing/DuiTesting.h"

namespace {

using namespace std::chrono_literals;
namespace dt = dui::testing;

class Startup : public network_test::NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        // The engine library beside the program, as the program binds it.
        plat::library::setProgramFolderForTests(corvo::testpaths::binaryPath(CORVO_OUTPUT_REL));
        DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
        dt::reset();
        UrlManager::GetInstance()->clear();
        UrlManager::GetInstance()->load(corvo::testpaths::sourcePathW("config/url.json"));
        UrlManager::GetInstance()->setCurrentHost("product");
        CorvoHome::resetForTests();
        CVSettingsCache::resetForTests();
        UserCenter::sharedInstance().resetForTests();
        WindowNotifier::sharedInstance().resetForTests();
        EffectManager::GetInstance()->resetForTests();
        PlayPanelHelper::resetFirstPreparedForTests();
        plat::internet::setConnectedForTests(true);
    }
    void TearDown() override {
        CorvoHome::resetForTests();
        services.reset();
        drainMainThread();
        CVMusicManager::resetForTests();
        CVMusicManager::setPlaylistManagerFactory(nullptr);
        EffectManager::GetInstance()->resetForTests();
        EffectManager::setProcessEngine({});
        PlayPanelHelper::resetFirstPreparedForTests();
        UserCenter::sharedInstance().resetForTests();
        WindowNotifier::sharedInstance().resetForTests();
        CVAccountRecord::GetInstance().setUserId("");
        plat::internet::setConnectedForTests(std::nullopt);
        CVSettingsCache::resetForTests();
        UrlManager::GetInstance()->clear();
        NetworkTest::TearDown();
    }

    // The program's start-up from the library on: its services, the library, the account, the window.
    CorvoHome* start() {
        installPlaybackServices();
        // The effects' engine records what it is given; the program's is the player's.
        EffectManager::setProcessEngine([this] { return &effectsEngine; });
        CVMusicManager::GetInstance()->init(
            (temp.path() / "Corvo.db").wstring(),
            (corvo::testpaths::sourceDir() / "res" / "db_music.json").wstring());
        services =
            std::make_unique<AccountServices>([this](const std::string& id) { dumpPrefixes.push_back(id); });
        home = openMainWindow(false);
        return home;
    }
    DuiLib::CControlUI* control(const wchar_t* name) { return home->GetPaintManager().FindControl(name); }
    bool visible(const wchar_t* name) {
        DuiLib::CControlUI* c = control(name);
        return c != nullptr && c->IsVisible();
    }
    // The volumes the player handed its engine so far, from its log lines.
    static std::vector<int> volumesSet() {
        const std::string mark = "\xE5\xA3\xB0\xE9\x9F\xB3";  // 声音
        std::vector<int> out;
        for (const std::string& line : plat::debug::captured())
            if (const size_t at = line.find(mark); at != std::string::npos)
                out.push_back(std::atoi(line.c_str() + at + mark.size()));
        return out;
    }
    std::vector<std::string> reverbPresetsSet() {
        std::vector<std::string> out;
        for (const auto& call : effectsEngine.calls("setEffectParameter"))
            if (call.args[0] == testsupport::ScriptedEngine::uuidText(EffectManager::kReverbId))
                out.push_back(call.args[3]);
        return out;
    }

    testsupport::ScriptedEngine effectsEngine;
    std::unique_ptr<AccountServices> services;
    std::vector<std::string> dumpPrefixes;
    CorvoHome* home = nullptr;
};

TEST_F(Startup, BringsBackTheSignInTheEffectTheVolumeAndThePlayModeOfTheLastRun) {
    IniStore::setInfoString(USER_AUTH_TOKEN, "tok-1");
    IniStore::setInfoString(USER_ID, "880001");
    IniStore::setInfoString("PLAY_MODE", "3");
    IniStore::setInfoInt("Setting", "USER_VOLUME_VALUE", 40000);
    IniStore::setInfoInt("Setting", "USER_NOVOLUME", 1);
    IniStore::setSettingString("play_effect_value_section", "value", "7");
    start();

    // Signed in from the saved token: the user record's name in the title bar, the sign-in button gone,
    // the favourites asked for with the token.
    ASSERT_TRUE(pumpUntil([&] {
        return visible(L"userName") && control(L"userName")->GetText() == L"tester";
    })) << "title bar: "
        << plat::wideToUtf8(control(L"loginBtn")->GetText().GetData());
    EXPECT_FALSE(visible(L"loginBtn"));
    EXPECT_EQ(dumpPrefixes, std::vector<std::string>{"880001"});
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& call : gateway.calls())
            if (call.api == GatuApi::getFavorites) return true;
        return false;
    }));
    for (const auto& call : gateway.calls()) {
        if (call.api != GatuApi::getFavorites && call.api != GatuApi::getUserInfoByUserId) continue;
        EXPECT_EQ(call.headerText("accessToken"), "tok-1") << call.api;
        EXPECT_EQ(call.modelText("userId"), "880001") << call.api;
    }

    // The saved effect: the reverb made, reset to no effect, then given the saved preset.
    EXPECT_EQ(effectsEngine.calls("createEffect").size(), 2u) << "the equaliser and the reverb";
    EXPECT_EQ(reverbPresetsSet(), (std::vector<std::string>{"0", "7"}));
    EXPECT_EQ(EffectManager::GetInstance()->currentPreset(), 7);

    // Muted: the player holds 0 before any song, and the bar shows the mute button.
    EXPECT_EQ(volumesSet(), std::vector<int>{0});
    EXPECT_TRUE(visible(L"PlayPanel_NoVoice"));
    EXPECT_EQ(static_cast<DuiLib::CSliderUI*>(control(L"voiceSlide"))->GetValue(), 0);
    // Random play, in the play queue and on the bar.
    ASSERT_NE(CVMusicPlaylistManager::shared(), nullptr);
    EXPECT_EQ(CVMusicPlaylistManager::shared()->getPlayMode(), 3);
    EXPECT_TRUE(visible(L"PlayPanel_PlayMode_Random"));
    expectNoGatewayProblems();
}

TEST_F(Startup, AFirstRunIsSignedOutWithTheDefaults) {
    start();
    drainMainThread();
    EXPECT_TRUE(visible(L"loginBtn"));
    EXPECT_EQ(std::wstring(control(L"loginBtn")->GetText().GetData()), L"未登录");
    EXPECT_FALSE(visible(L"userName"));
    for (const auto& call : gateway.calls())
        EXPECT_NE(call.api, GatuApi::getUserInfoByUserId) << "nobody to ask about";
    EXPECT_EQ(reverbPresetsSet(), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(volumesSet(), std::vector<int>{19660}) << "30 %";
    EXPECT_EQ(CVMusicPlaylistManager::shared()->getPlayMode(), 1) << "single repeat";
    EXPECT_TRUE(visible(L"PlayPanel_PlayMode_Single"));
}

}  // namespace
