// Tests of the user settings and the settings cache: stored values, change events, and hot keys
// registered and run.
#include <fstream>

#include "IniStore.h"
#include "SettingsFixture.h"
#include "UserSettings.h"

namespace {

using UserSettingsTest = SettingsTest;
using SettingsCacheTest = SettingsTest;

// Drives the settings readers and writers, the cache above them and the hot keys, inside the
// folders and reset platform tables of the fixture. A setter is checked on three sides: the value
// read back from the file, the event ids this listener collects in order of arrival, and the
// registrations it leaves. Key presses are passed in by id or by combination, and the fixture's
// home records the resulting actions in one list. Tests that depend on stored or default keys call
// load first, because the fixture starts each test with a reset cache.
class RecordingListener : public AbsListSettingListener {
public:
    void onCacheChanged(int32_t eventId, const CVSettingsRecord&) override { events.push_back(eventId); }
    std::vector<int32_t> events;
};

// The flags go shift, ctrl, alt, so key(false, true, true, 'Q') is Ctrl+Alt+Q. Swapping two of
// them still compiles, as all three are bool.
HotKeyInfo key(bool shift, bool ctrl, bool alt, int vk) { return HotKeyInfo{shift, ctrl, alt, vk}; }

TEST_F(UserSettingsTest, DefaultsWithoutASettingsFile) {
    EXPECT_EQ(readLyricFont(), "微软雅黑");
    EXPECT_EQ(readLyricSize(), 24);
    // Colours are stored as the decimal text of a 32-bit number: 4294525999 is 0xFFF9442F, and
    // 4288256409 below is 0xFF999999.
    EXPECT_EQ(readLyricColor(), "4294525999");
    EXPECT_EQ(readLyricBackColor(), "4288256409");
    EXPECT_EQ(readVoiceQuality(), "l");
    EXPECT_EQ(readShortcutStatus(), 0);
    EXPECT_EQ(readStartupModel(), 1);
    HotKeyInfo k;
    readPlayPauseHotKey(k);
    EXPECT_EQ(k, key(false, true, false, VK_F5));
    readGlobalMinCompleteHotKey(k);
    EXPECT_EQ(k, key(false, true, true, 'Q'));
}

TEST_F(UserSettingsTest, StoredValuesAsTheFileHasThem) {
    // A stored font of "0" counts as no font, so the reader falls back to its default.
    writeLyricFont("0");
    EXPECT_EQ(readLyricFont(), "微软雅黑");
    writeLyricFont("宋体");
    EXPECT_EQ(readLyricFont(), "宋体");
    IniStore::setSettingInt("paly_pause_section", "bCtrl", 2);  // only 1 means held
    HotKeyInfo k;
    readPlayPauseHotKey(k);
    EXPECT_FALSE(k.ctrl);
    // Reading a number takes the leading digits and drops the rest, so "7th" gives 7 and not the
    // default.
    IniStore::setSettingString("desktop_lyrics_section", "index", "7th");
    EXPECT_EQ(readLyricColorIndex(), 7);
}

TEST_F(UserSettingsTest, HotKeyRoundTripWritesAllFourKeys) {
    writeGlobalFavoriteHotKey(key(true, false, true, 'X'));
    HotKeyInfo k;
    readGlobalFavoriteHotKey(k);
    EXPECT_EQ(k, key(true, false, true, 'X'));
    const std::string file = settingFile();
    // The sections of the hot keys use the same key names, so the search starts at this header;
    // otherwise a line of an earlier section could match. The 88 looked for is the code of 'X'.
    const auto section = file.find("[global_favorite_section]");
    ASSERT_NE(section, std::string::npos);
    for (const char* name : {"bAlt = 1", "bCtrl = 0", "bShift = 1", "iParam = 88"})
        EXPECT_NE(file.find(name, section), std::string::npos) << name;
}

TEST_F(UserSettingsTest, AutoStartValueAndDesktopEntry) {
    EXPECT_FALSE(readAutoStartValue());
    // One call must write both the Run value and the desktop entry. The inner quotes in the path
    // test how each of them escapes.
    writeAutoStartValue(L"/opt/my \"corvo\"/CorvoPC");
    EXPECT_TRUE(readAutoStartValue());
    const auto value = plat::reg::readString(
        plat::reg::Root::CurrentUser, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"ZentrixMusic");
    EXPECT_EQ(*value, L"\"/opt/my \"corvo\"/CorvoPC\" --tray");
    const auto entry = dir.path() / "config" / "autostart" / "ZentrixMusic.desktop";
    // The entry holds two backslashes before each inner quote: quoting an Exec argument adds one,
    // and the escaping of string values in desktop files doubles it. The Run value above leaves
    // the inner quotes as they are.
    EXPECT_NE(slurp(entry.string()).find("Exec=\"/opt/my \\\\\"corvo\\\\\"/CorvoPC\" --tray"),
              std::string::npos)
        << slurp(entry.string());

    // Deleting has to undo both places, or the session would still start the program from the one
    // left behind.
    deleteAutoStartValue();
    EXPECT_FALSE(readAutoStartValue());
    EXPECT_FALSE(std::filesystem::exists(entry));

    plat::reg::writeString(plat::reg::Root::CurrentUser, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                           L"ZentrixMusic", L"");
    EXPECT_FALSE(readAutoStartValue()) << "an empty value means no start with the session";
}

TEST_F(SettingsCacheTest, FirstLoadWithoutAFileRegistersStartWithTheSession) {
    CVSettingsCache::load();
    HotKeyMap local, global;
    CVSettingsCache::getHotKeys(local, global);
    // These are local names and keys, each held with Ctrl. The global key of the same action has
    // the prefix "global_" and adds Alt, so play_pause is Ctrl+F5 and global_play_pause is
    // Ctrl+Alt+F5.
    const std::pair<const char*, int> expected[] = {
        {"play_pause", VK_F5},  {"play_pre", VK_LEFT}, {"play_next", VK_RIGHT},   {"play_up", VK_UP},
        {"play_down", VK_DOWN}, {"favorite", 'V'},     {"open_close_music", 'W'}, {"min_complete", 'Q'}};
    for (const auto& [name, vk] : expected) {
        EXPECT_EQ(local[name], key(false, true, false, vk)) << name;
        EXPECT_EQ(global[std::string("global_") + name], key(false, true, true, vk)) << name;
    }
    EXPECT_EQ(CVSettingsCache::getVoiceQuality(), "l");
    // The cache gives the colour as a number, while the file keeps it as text: 0xFFF9442F is
    // 4294525999.
    EXPECT_EQ(CVSettingsCache::getLyricColor(), 0xFFF9442Fu);
    EXPECT_EQ(CVSettingsCache::getStartupModel(), 1);
    EXPECT_TRUE(readAutoStartValue());
    // The first load also sets this flag. With it at 1, later loads take the startup model from
    // the Run value, as the next test shows.
    EXPECT_EQ(readAlreadyStartUp(), 1);
}

TEST_F(SettingsCacheTest, LaterStartsFollowTheRunValue) {
    writeAlreadyStartUp(1);
    CVSettingsCache::load();
    EXPECT_EQ(CVSettingsCache::getStartupModel(), 0) << "no Run value: the user turned it off";
    // The model found from the Run value is written back too, replacing the 1 that a missing
    // setting would read as.
    EXPECT_EQ(readStartupModel(), 0);

    // Drops the cached state so that the load below reads the file again, as a new run would.
    CVSettingsCache::resetForTests();
    writeStartupModel(0);
    // With this flag at 0 and a stored model of 0, load must neither raise the model to 1 nor
    // write the Run value.
    IniStore::setSettingInt("startup_section", "aready_start_up", 0);
    CVSettingsCache::load();
    EXPECT_EQ(CVSettingsCache::getStartupModel(), 0);
    EXPECT_FALSE(readAutoStartValue());
}

TEST_F(SettingsCacheTest, SettersWriteAndRaiseEventsAsTheirRulesSay) {
    CVSettingsCache::load();
    RecordingListener a, b;
    CVSettingsCache::addListener(&a);
    CVSettingsCache::addListener(&b);

    // An empty events list means silence, not that nothing was stored: the quality and favourite
    // key cases write their value and raise no event. In turn, setting the play/pause key to what
    // it already is still raises 4.
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<bool()> written;
        std::vector<int32_t> events;  // per listener
    };
    // This is the default play/pause key, so setting it leaves the value as it was.
    const HotKeyInfo ctrlF5 = key(false, true, false, VK_F5);
    // The cases run in order on one cache, so each starts from what the one before left, and
    // moving one can change its events. The third colour, 4294967551, is 4294967296 + 255. Its low
    // 32 bits equal the colour set just before, yet event 1 is still expected, so comparing only
    // the 32-bit numbers would fail here.
    const Case cases[] = {
        {"colour unchanged",
         [] { CVSettingsCache::setLyricColor("4294525999"); },
         [] { return IniStore::getSettingString("desktop_lyrics_section", "color", "") == "4294525999"; },
         {}},
        {"colour changed",
         [] { CVSettingsCache::setLyricColor("255"); },
         [] { return readLyricColor() == "255"; },
         {1}},
        {"colour beyond 32 bits",
         [] { CVSettingsCache::setLyricColor("4294967551"); },  // low 32 bits are 255
         [] { return readLyricColor() == "4294967551"; },
         {1}},
        {"size unchanged",
         [] { CVSettingsCache::setLyricSize(24); },
         [] { return readLyricSize() == 24; },
         {}},
        {"font changed",
         [] { CVSettingsCache::setLyricFont("宋体"); },
         [] { return readLyricFont() == "宋体"; },
         {1}},
        {"quit model", [] { CVSettingsCache::setQuitModel(1); }, [] { return readQuitModel() == 1; }, {2}},
        {"shortcut status same",
         [] { CVSettingsCache::setShortcutStatus(0); },
         [] { return readShortcutStatus() == 0; },
         {}},
        {"shortcut status",
         [] { CVSettingsCache::setShortcutStatus(1); },
         [] { return readShortcutStatus() == 1; },
         {10}},
        {"auto start off",
         [] { CVSettingsCache::setAutoStart(0); },
         [] { return !readAutoStartValue(); },
         {11}},
        {"play/pause key unchanged",
         [ctrlF5] { CVSettingsCache::setPlayPauseHotKey(ctrlF5); },
         [] { return true; },
         {4}},
        {"global play/pause unchanged",
         [] { CVSettingsCache::setGlobalPlayPauseHotKey(key(false, true, true, VK_F5)); },
         [] { return true; },
         {7}},
        {"quality",
         [] { CVSettingsCache::setVoiceQuality("h"); },
         [] { return readVoiceQuality() == "h"; },
         {}},
        {"favourite key",
         [] { CVSettingsCache::setFavoriteHotKey(key(true, true, false, 'F')); },
         [] {
             HotKeyInfo k;
             readFavoriteHotKey(k);
             return k == key(true, true, false, 'F');
         },
         {}},
    };
    for (const auto& c : cases) {
        a.events.clear();
        b.events.clear();
        c.change();
        EXPECT_TRUE(c.written()) << c.name;
        // Whole lists are compared, so an event raised twice or an extra id fails as much as a
        // missing one. Both listeners must hear the same.
        EXPECT_EQ(a.events, c.events) << c.name;
        EXPECT_EQ(b.events, c.events) << c.name;
    }
    EXPECT_TRUE(plat::debug::capturedContains("Send CVCacheChangedEvent: 7"));
}

TEST_F(SettingsCacheTest, DownloadSettingsAreWrittenOnlyWhenTheyChange) {
    CVSettingsCache::load();
    // Any write could show in the file, so its whole text is compared and not just the two values.
    const std::string before = settingFile();
    CVSettingsCache::setDownloadFolder("");
    CVSettingsCache::setDownloadNameType(0);
    EXPECT_EQ(settingFile(), before);
    CVSettingsCache::setDownloadFolder("/music/down");
    EXPECT_EQ(readDownloadFolder(), "/music/down");
}

TEST_F(SettingsCacheTest, RemovedListenersHearNothing) {
    RecordingListener a;
    CVSettingsCache::addListener(&a);
    // Adding does not check for duplicates: a listener added twice hears each event twice, hence
    // {3, 3}. One removeListener takes out both entries, as the count stays at 2 after the next
    // notification.
    CVSettingsCache::addListener(&a);
    CVSettingsCache::notifyAllHotKeys();
    EXPECT_EQ(a.events, (std::vector<int32_t>{3, 3}));
    CVSettingsCache::removeListener(&a);
    CVSettingsCache::notifyChanged(1);
    EXPECT_EQ(a.events.size(), 2u);
}

TEST_F(SettingsCacheTest, RefusedGlobalKeysAreRecorded) {
    CVSettingsCache::load();
    // Marks Ctrl+Alt+V as held by another program, so registering the default global favourite key
    // is refused.
    plat::hotkeys::occupyForeign(MOD_CONTROL | MOD_ALT, 'V');
    CVSettingsCache::applyGlobalHotKeys(true);
    const HotKeyMap failed = CVSettingsCache::getFailedGlobalHotKeys();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.begin()->first, "global_favorite");
    // Of the eight global keys one was refused, which leaves 7. The foreign combination is not
    // counted, and a refusal does not stop the other keys from being registered.
    EXPECT_EQ(plat::hotkeys::registrations().size(), 7u);

    // Registering a single key keeps its refusal as the last failure, with the name and the
    // combination that was tried.
    CVSettingsCache::registerGlobalHotKey("global_favorite", false, true, true, 'V');
    std::string name;
    HotKeyInfo k;
    ASSERT_TRUE(CVSettingsCache::getLastRegistrationFailure(name, k));
    EXPECT_EQ(name, "global_favorite");
    EXPECT_EQ(k, key(false, true, true, 'V'));
    EXPECT_TRUE(plat::debug::capturedContains("global_favorite register failed!"));

    // A registration that succeeds clears the last failure, so a caller asking afterwards is not
    // told of the older refusal.
    CVSettingsCache::registerGlobalHotKey("global_favorite", false, true, true, 'B');
    EXPECT_FALSE(CVSettingsCache::getLastRegistrationFailure(name, k));
    HotKeyMap local, global;
    CVSettingsCache::getHotKeys(local, global);
    EXPECT_EQ(global["global_favorite"].virtualKey, 'V') << "registering does not change the map";

    CVSettingsCache::applyGlobalHotKeys(false);
    EXPECT_TRUE(plat::hotkeys::registrations().size() <= 1u);
}

TEST_F(SettingsCacheTest, RestoringDefaultsReRegistersWithoutTouchingTheFile) {
    CVSettingsCache::load();
    CVSettingsCache::setGlobalPlayNextHotKey(key(true, false, false, 'N'));
    const std::string before = settingFile();
    // The restore changes the cached keys and the registrations. The file text was taken after the
    // change to Shift+N and must stay the same.
    CVSettingsCache::restoreDefaultGlobalHotKeys();
    EXPECT_EQ(settingFile(), before);
    HotKeyInfo k;
    CVSettingsCache::getGlobalPlayNextHotKey(k);
    EXPECT_EQ(k, key(false, true, true, VK_RIGHT));
    EXPECT_TRUE(plat::hotkeys::find(MOD_CONTROL | MOD_ALT, VK_RIGHT).has_value());
}

TEST_F(SettingsCacheTest, MediaKeysOnAndOff) {
    CVSettingsCache::setMediaKeys(true);
    EXPECT_TRUE(CVSettingsCache::hasSystemVolume());
    // Media keys are registered without modifiers, so the lookup passes 0.
    for (int vk : {VK_MEDIA_PLAY_PAUSE, VK_MEDIA_NEXT_TRACK, VK_MEDIA_PREV_TRACK, VK_VOLUME_UP,
                   VK_VOLUME_DOWN, VK_VOLUME_MUTE})
        EXPECT_TRUE(plat::hotkeys::find(0, static_cast<UINT>(vk)).has_value()) << vk;
    // Starts at half volume and muted. One volume-up press, id 12, must both unmute and add 0.05,
    // giving 0.55; the tolerance allows for float rounding.
    plat::audio::setLevel(0.5f, true);
    CVSettingsCache::onGlobalHotKey(12);
    EXPECT_EQ(plat::audio::state().muted, false);
    EXPECT_NEAR(plat::audio::state().scalar, 0.55f, 1e-4);

    CVSettingsCache::setMediaKeys(false);
    EXPECT_FALSE(CVSettingsCache::hasSystemVolume());
    EXPECT_TRUE(plat::hotkeys::registrations().empty());
    // Turning the media keys off must release the audio objects and balance each COM
    // initialisation, so both counts return to 0.
    EXPECT_EQ(plat::audio::state().liveObjects, 0);
    EXPECT_EQ(plat::audio::state().comDepth, 0);

    plat::debug::startCapture();
    CVSettingsCache::onGlobalHotKey(12);
    EXPECT_NEAR(plat::audio::state().scalar, 0.55f, 1e-4)
        << "volume keys act only while the media keys are on";
    EXPECT_TRUE(plat::debug::capturedContains("media playUp hotkey"));
}

TEST_F(SettingsCacheTest, HotKeyIdsRunTheirActionsAndLog) {
    // Ids 1 to 8 are the global keys and 9 to 11 media keys. Ids 1 and 9 run the same action, so
    // only the log text tells them apart. The 0 in showDesktopLyric(0) is the queryOnly flag,
    // recorded as false.
    struct Case {
        int id;
        const char* call;
        const char* log;
    };
    const Case cases[] = {
        {1, "playOrPause", "Global playPause hotkey"},
        {2, "playPrevious", "Global playPre hotkey"},
        {3, "playNext", "Global playNext hotkey"},
        {4, "volumeUp", "Global voiceUp hotkey"},
        {5, "volumeDown", "Global voiceDown hotkey"},
        {6, "toggleFavorite", "Global favorite hotkey"},
        {7, "showDesktopLyric(0)", "Global openCloseLyric hotkey"},
        {8, "toggleMainWindow", "Global playModel hotkey"},
        {9, "playOrPause", "media playPause hotkey"},
        {10, "playNext", "media playNext hotkey"},
        {11, "playPrevious", "media playPre hotkey"},
    };
    for (const auto& c : cases) {
        // Empties the record first, because the check expects exactly one action for each id.
        home.takeActions();
        plat::debug::startCapture();
        CVSettingsCache::onGlobalHotKey(c.id);
        EXPECT_EQ(home.actions(), std::vector<std::string>{c.call}) << c.id;
        EXPECT_TRUE(plat::debug::capturedContains(c.log)) << c.id;
    }
    home.takeActions();
    // Ids that stand for no key, here 15 and 0, are ignored.
    CVSettingsCache::onGlobalHotKey(15);
    CVSettingsCache::onGlobalHotKey(0);
    EXPECT_TRUE(home.actions().empty());
}

TEST_F(SettingsCacheTest, EveryLocalKeyWithTheCombinationActs) {
    CVSettingsCache::load();
    CVSettingsCache::setFavoriteHotKey(key(false, true, false, VK_F5));  // now the same as play/pause
    // The press does not stop at the first match. Both favorite and play_pause now hold Ctrl+F5,
    // so both run.
    CVSettingsCache::onLocalHotKey(false, true, false, VK_F5);
    EXPECT_EQ(home.actions(), (std::vector<std::string>{"toggleFavorite", "playOrPause"}));  // name order
    EXPECT_TRUE(plat::debug::capturedContains("LocalHotKey favorite hotkey"));
    home.takeActions();
    // Modifiers must match exactly: Ctrl+Shift+F5 does not count as Ctrl+F5 with something extra.
    CVSettingsCache::onLocalHotKey(true, true, false, VK_F5);
    EXPECT_TRUE(home.actions().empty());
}

}  // namespace

namespace {

// A change refused because another program holds the combination leaves the previous key working, and
// the failure recorded for the page.
TEST_F(SettingsCacheTest, ARefusedChangeKeepsThePreviousGlobalKeyWorking) {
    CVSettingsCache::load();
    CVSettingsCache::applyGlobalHotKeys(true);
    HotKeyInfo previous;
    CVSettingsCache::getGlobalPlayPauseHotKey(previous);
    // The registration table is searched by MOD_ bits, so the three flags are combined first. The
    // default Ctrl+Alt+F5 gives MOD_CONTROL | MOD_ALT.
    const UINT previousModifiers =
        (previous.ctrl ? MOD_CONTROL : 0) | (previous.shift ? MOD_SHIFT : 0) | (previous.alt ? MOD_ALT : 0);
    // Without this check the test could not tell a key that was kept from one that never worked.
    ASSERT_TRUE(plat::hotkeys::find(previousModifiers, previous.virtualKey).has_value());

    plat::hotkeys::occupyForeign(MOD_CONTROL | MOD_ALT, 'Q');
    CVSettingsCache::registerGlobalHotKey("global_play_pause", false, true, true, 'Q');
    std::string name;
    HotKeyInfo refused;
    ASSERT_TRUE(CVSettingsCache::getLastRegistrationFailure(name, refused));
    EXPECT_EQ(name, "global_play_pause");
    const auto still = plat::hotkeys::find(previousModifiers, previous.virtualKey);
    ASSERT_TRUE(still.has_value()) << "the previous combination is registered again";
    // The id must come back as well, since presses are dispatched by id: 1 is the one that runs
    // playOrPause.
    EXPECT_EQ(still->id, 1);

    // Without a working key before (global keys off) nothing comes back.
    CVSettingsCache::applyGlobalHotKeys(false);
    CVSettingsCache::registerGlobalHotKey("global_play_pause", false, true, true, 'Q');
    EXPECT_FALSE(plat::hotkeys::find(previousModifiers, previous.virtualKey).has_value());
}

TEST_F(SettingsCacheTest, AFailedGlobalKeyIsForgottenByName) {
    CVSettingsCache::load();
    plat::hotkeys::occupyForeign(MOD_CONTROL | MOD_ALT, 'V');
    plat::hotkeys::occupyForeign(MOD_CONTROL | MOD_ALT, VK_RIGHT);
    CVSettingsCache::applyGlobalHotKeys(true);
    // Both refusals are kept under their names, so one can be dropped without losing the other.
    ASSERT_EQ(CVSettingsCache::getFailedGlobalHotKeys().size(), 2u);
    CVSettingsCache::removeFailedGlobalHotKey("global_favorite");
    // A name that is not in the list changes nothing.
    CVSettingsCache::removeFailedGlobalHotKey("global_nothing");
    const HotKeyMap failed = CVSettingsCache::getFailedGlobalHotKeys();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.begin()->first, "global_play_next");
    CVSettingsCache::applyGlobalHotKeys(false);
}

}  // namespace
