// Usage tracking against the tracking library's stand-in (start order, missing library or export, page
// naming and views, property texts, the user id, song URLs, the other calls) and the device tag: asked of
// the device-tag library once it answers, asked again while it does not.
#include "FakeUserSession.h"
#include "NetworkFixture.h"
#include "Registered.h"
#include "TestPaths.h"

namespace network_test {
namespace {

// Base of the tests here. It sets no tracking key or secret itself; the derived TrackingTest adds
// those.
class TrackerTest : public NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        CVTracker::resetForTests();
        standIns.reset();
    }
    uint32_t calls() { return standIns.dvtag<uint32_t (*)()>("DVTagStandIn_Calls")(); }
};

TEST_F(TrackerTest, AnAnsweredTagIsKept) {
    EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), DVTAG_DEFAULT_TAG);
    // The library would now answer "another". The old tag and a count of 1 together prove that the
    // second question was answered from the tracker's memory and not by the library.
    standIns.dvtag<void (*)(const char*)>("DVTagStandIn_SetTag")("another");
    EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), DVTAG_DEFAULT_TAG);
    EXPECT_EQ(calls(), 1u);
}

TEST_F(TrackerTest, AnEmptyTagIsAskedForAgain) {
    // A null answer becomes an empty string and is not kept. Once the library answers again the
    // next call fetches the real tag, so the library has been asked twice.
    standIns.dvtag<void (*)(int)>("DVTagStandIn_AnswerNull")(1);
    EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), "");
    standIns.dvtag<void (*)(int)>("DVTagStandIn_AnswerNull")(0);
    EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), DVTAG_DEFAULT_TAG);
    EXPECT_EQ(calls(), 2u);
}

TEST_F(TrackerTest, AMissingLibraryOrExportLeavesTheTagEmpty) {
    {
        // The folder holds no library, so the load fails. The inner block matters: the program
        // folder is switched back before the temporary directory is destroyed.
        testsupport::TempDir empty;
        plat::library::setProgramFolderForTests(empty.path().string());
        EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), "");
        plat::library::setProgramFolderForTests("");
    }
    EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), DVTAG_DEFAULT_TAG) << "found once it is there";

    // The tag fetched just above would be kept and the variant never asked, so the tracker has to
    // forget it first.
    CVTracker::resetForTests();
    testsupport::TempDir variant;
    // The variant is copied under the name libDVTAG.so, the name the normal library has, so that
    // it is picked up in its place. Here the library is present and the lookup of its function is
    // what fails.
    std::filesystem::copy_file(
        (corvo::testpaths::binaryDir() / CORVO_MAKER_LIBS_VARIANT_REL) / "libDVTAG-no-getDVTAG.so",
        variant.path() / "libDVTAG.so");
    plat::library::setProgramFolderForTests(variant.path().string());
    EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), "");
    plat::library::setProgramFolderForTests("");
}

// Shut-down frees the library; the tag already fetched stays.
TEST_F(TrackerTest, ShutdownKeepsTheTag) {
    EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), DVTAG_DEFAULT_TAG);
    CVTracker::getInstance()->shutdown();
    // The second call checks that shutting down twice does no harm. The count of 1 below then
    // shows that the tag was not fetched anew after the library had been let go.
    CVTracker::getInstance()->shutdown();
    EXPECT_EQ(CVTracker::getInstance()->getDVTAG(), DVTAG_DEFAULT_TAG);
    EXPECT_EQ(calls(), 1u);
}

// The gateway configuration and every header ask from their own threads.
TEST_F(TrackerTest, ManyThreadsAskingGetOneTag) {
    std::vector<std::thread> threads;
    // The vector has its full size before any thread starts, and each thread writes only its own
    // element, so no lock is needed. The index is captured by value because the loop goes on
    // changing it.
    std::vector<std::string> tags(8);
    for (size_t i = 0; i < tags.size(); ++i)
        threads.emplace_back([&, i] { tags[i] = CVTracker::getInstance()->getDVTAG(); });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& tag : tags) EXPECT_EQ(tag, DVTAG_DEFAULT_TAG);
    // Eight threads may all find the tag missing at the same moment; still only one of them may
    // reach the library.
    EXPECT_EQ(calls(), 1u);
}

using Calls = std::vector<std::vector<std::string>>;

constexpr const char* kH5 = "h5.test.invalid";
// Page addresses are built from the same host that SetUp hands to the tracking settings, because
// an address on another host gets no page name even when its path is the same.
const std::string kPages = std::string("https://") + kH5 + "/app/CorvoDesktop/H5App/";

// Adds the key, secret, page host and a user session that a started tracker works with.
class TrackingTest : public TrackerTest {
protected:
    // The base SetUp has already started a tracker with the earlier settings. Key and secret are
    // sent at start, so the tracker must be started again once they are set.
    void SetUp() override {
        TrackerTest::SetUp();
        deployment::setKeysForTests("12345678", kDeviceKey);
        deployment::setTrackingForTests("Secretabc", kH5);
        rebind();
    }
    void TearDown() override {
        deployment::resetTrackingForTests();
        TrackerTest::TearDown();
    }
    // The tracker as at process start, with what its start sent forgotten.
    void rebind() {
        CVTracker::resetForTests();
        standIns.reset();
    }
    CVTracker* tracker() { return CVTracker::getInstance(); }
    std::string self() { return std::to_string(reinterpret_cast<uintptr_t>(tracker())); }

    // Declared before accountScope, so it is destroyed after it: the registered pointer never
    // outlives the account it points to.
    fakes::FakeUserSession account;
    fakes::Registered<UserSession> accountScope{setUserSession, &account};
};

TEST_F(TrackingTest, StartsTheLibraryWithKeySecretVersionAndChannelThenTheCarrier) {
    // Only the exact text "1" turns the library's log on. For it the expected order is initTKPC,
    // setULog, setCarrier; for an absent value, "0" and "yes" the middle call is left out.
    const struct {
        const char* logStart;  // nullptr: not in the info ini
        bool debugLog;
    } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"yes", false}};
    for (const auto& c : cases) {
        IniStore::setInfoString("TkLogStart", c.logStart ? c.logStart : "");
        // The setting is read at start, so it is written before the reset. The reset alone
        // produces the calls compared below; no other tracker method is needed.
        CVTracker::resetForTests();
        Calls expected = {{"initTKPC", "12345678", "Secretabc", "7.2.6", "701287"}};
        if (c.debugLog) expected.push_back({"setULog", "12345678", "0"});
        expected.push_back({"setCarrier", "carrier"});
        EXPECT_EQ(standIns.trackingCalls(), expected) << (c.logStart ? c.logStart : "absent");
        standIns.reset();
    }
}

TEST_F(TrackingTest, AMissingLibraryMakesEveryCallANoOp) {
    testsupport::TempDir empty;
    plat::library::setProgramFolderForTests(empty.path().string());
    // Only the restart is captured, since that is when the library is loaded and the failure is
    // noticed.
    testing::internal::CaptureStderr();
    rebind();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "") << "the log says it, not the terminal";
    EXPECT_TRUE(plat::debug::capturedContains("Error loading dll: 7e"));
    EXPECT_TRUE(plat::debug::capturedContains("tk_error，file_load_error"));

    tracker()->trackPageAppear(kPages + "index", "", "", "", "");
    // A second view also has to end the first one, so repeating the call takes the path through
    // pageDisAppear without a library as well.
    tracker()->trackPageAppear(kPages + "index", "", "", "", "");
    tracker()->trackButtonClick("Page_Cvplayer", "Page_Cvplayer_Button-control_playpause", {});
    tracker()->trackCustomEvent("music", "play", {});
    tracker()->enterForeground({});
    tracker()->commitStat("m", "p", {}, {});
    tracker()->shutdown();
    EXPECT_TRUE(standIns.trackingCalls().empty()) << "the library beside the program was not used";
}

TEST_F(TrackingTest, AMissingExportIsSkippedAndTheOthersStillWork) {
    testsupport::TempDir variant;
    std::filesystem::copy_file(
        (corvo::testpaths::binaryDir() / CORVO_MAKER_LIBS_VARIANT_REL) / "libVAVidIV-no-page-events.so",
        variant.path() / "libVAVidIV.so");
    plat::library::setProgramFolderForTests(variant.path().string());
    // With "1" the start would also send setULog. The variant lacks that export, as it lacks
    // pageDisAppear and customEvent, so none of the three shows up in the expected names while
    // their neighbours do.
    IniStore::setInfoString("TkLogStart", "1");
    rebind();
    void* copy = dlopen((variant.path() / "libVAVidIV.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(copy, nullptr);

    tracker()->trackPageAppear(kPages + "index", "", "", "", "");
    tracker()->trackPageAppear(kPages + "song", "", "", "", "");
    tracker()->trackCustomEvent("music", "play", {});
    tracker()->trackButtonClick("Page_Cvplayer", "play", {});
    std::vector<std::string> names;
    for (const auto& call : StandIns::recordedCalls(copy)) names.push_back(call.front());
    EXPECT_EQ(names, (std::vector<std::string>{"initTKPC", "setCarrier", "pageAppear", "updatePageProperties",
                                               "pageAppear", "updatePageProperties", "pageButtonClicked"}));
    plat::library::setProgramFolderForTests("");
    CVTracker::resetForTests();  // lets the copy go before its folder does
    dlclose(copy);
}

TEST_F(TrackingTest, PagesAreNamedByTheMostSpecificPartOfTheirAddress) {
    // Several addresses contain a shorter key as well: "album-detail?id=1" also contains "album",
    // and "local-song" contains "song". The longer key must win, or the first would come out as
    // "albumlist" and the second as "song". An unknown page, a foreign host and an empty address
    // give an empty name.
    const struct {
        std::string url;
        std::string name;
    } cases[] = {
        {kPages + "album-detail?id=1", "albumdetail"},
        {kPages + "album", "albumlist"},
        {kPages + "artist-detail/7", "artistdetail"},
        {kPages + "playlist-detail", "collectdetail"},
        {kPages + "playlist", "collectlist"},
        {kPages + "toplist-detail", "rankdetail"},
        {kPages + "toplist", "ranklist"},
        {kPages + "index.html", "homerecommend"},
        {kPages + "local-song", "localsong"},
        {kPages + "recentplay", "recentplayrecord"},
        {kPages + "collect", "favsong"},
        {kPages + "song", "song"},
        {kPages + "purchased", "purchased"},
        {kPages + "settings", ""},
        {"https://elsewhere.invalid/app/CorvoDesktop/H5App/album", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CVTracker::pageNameOf(c.url), c.name) << c.url;
}

TEST_F(TrackingTest, EveryPageViewButTheFirstEndsThePreviousOne) {
    // In the expected texts *F* parts a key from its value and #L# closes each pair. The first
    // view takes its names from the address: pvk-cnt is built from "albumdetail", and the second
    // argument "tail" adds pvk-url.
    const std::string album = kPages + "album-detail?id=5";
    tracker()->trackPageAppear(album, "tail", "", "", "");
    // The third argument replaces the page name inside pvk-cnt, and the last one replaces it in
    // the page title, giving Page_Cvmine instead of Page_Cvsong. Without a second argument pvk-url
    // is left out, even though "urlpage" is given.
    tracker()->trackPageAppear(kPages + "song", "", "cnt", "urlpage", "mine");
    // With everything empty the view is still reported, as the bare prefix Page_Cv with empty
    // properties.
    tracker()->trackPageAppear("", "", "", "", "");
    const Calls expected = {
        {"pageAppear", self(), "Page_Cvalbumdetail"},
        {"updatePageProperties", self(),
         "pvk-cnt*F*q7zkd.albumdetail.0.0#L#pvk-url*F*q7zkd.albumdetail.tail#L#url*F*" + album + "#L#"},
        {"pageDisAppear", self()},
        {"pageAppear", self(), "Page_Cvmine"},
        {"updatePageProperties", self(), "pvk-cnt*F*q7zkd.cnt.0.0#L#url*F*" + kPages + "song#L#"},
        {"pageDisAppear", self()},
        {"pageAppear", self(), "Page_Cv"},
        {"updatePageProperties", self(), ""},
    };
    EXPECT_EQ(standIns.trackingCalls(), expected);
}

TEST_F(TrackingTest, ClicksAndEventsCarryTheUserIdOrZero) {
    // No user id is set yet, so both calls send 0. Clicks name the property userId, events name it
    // user_id.
    tracker()->trackButtonClick("Page_Cvplayer", "Page_Cvplayer_Button-control_playpause", {{"z", "1"}});
    // Properties go out in key order, which places user_id between "a" and "zz".
    tracker()->trackCustomEvent("search", "hot", {{"a", "x"}, {"zz", "y"}});
    account.setUserId("880001");
    tracker()->trackButtonClick("Page_Cvplayer", "next", {});
    // A user_id given by the caller is replaced by the one from the session, and the key appears
    // once.
    tracker()->trackCustomEvent("search", "hot", {{"user_id", "forged"}});
    const Calls expected = {
        {"pageButtonClicked", "Page_Cvplayer", "Page_Cvplayer_Button-control_playpause",
         "userId*F*0#L#z*F*1#L#"},
        {"customEvent", "search", "hot", "a*F*x#L#user_id*F*0#L#zz*F*y#L#"},
        {"pageButtonClicked", "Page_Cvplayer", "next", "userId*F*880001#L#"},
        {"customEvent", "search", "hot", "user_id*F*880001#L#"},
    };
    EXPECT_EQ(standIns.trackingCalls(), expected);
}

TEST_F(TrackingTest, OnlyWebSongUrlsSendTheirQueryAsAnEvent) {
    // An http or https address is sent even without a query, then with the user id alone. The
    // query is split into properties and the fragment cut off, so "q=x#frag" yields q = x. A file
    // address, a plain path and an empty text send nothing. The flag picks the event name.
    const struct {
        std::string url;
        bool download;
        Calls expected;
    } cases[] = {
        {"https://cdn.invalid/s.mp3?a=1&b=2",
         false,
         {{"customEvent", "music", "playsonginfo", "a*F*1#L#b*F*2#L#user_id*F*0#L#"}}},
        {"http://cdn.invalid/s.mp3?q=x#frag",
         true,
         {{"customEvent", "music", "downloadsonginfo", "q*F*x#L#user_id*F*0#L#"}}},
        {"https://cdn.invalid/s.mp3", false, {{"customEvent", "music", "playsonginfo", "user_id*F*0#L#"}}},
        {"file:///home/me/s.mp3?a=1", false, {}},
        {"/home/me/s.mp3", true, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        standIns.reset();
        tracker()->trackSongEvent(c.url, c.download);
        EXPECT_EQ(standIns.trackingCalls(), c.expected) << c.url;
    }
}

TEST_F(TrackingTest, StatisticsMarkersAndTheAccountPassTheirTexts) {
    tracker()->enterForeground({{"b", "2"}, {"a", "1"}});
    tracker()->enterBackground({});
    tracker()->commitStat("player", "play", {{"q", "h"}}, {{"ms", "120"}});
    tracker()->updateUserAccount("tester", "880001");
    // The end callback runs during shutdown. Both streams are captured around it to show that it
    // writes to neither.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tracker()->shutdown();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(plat::debug::capturedContains("finiTKPC done")) << "the end callback ran, into the log";
    Calls calls = standIns.trackingCalls();
    // Four calls came before shutdown, so finiTKPC must be the fifth and last. It is checked by
    // name and taken off before the others are compared in full.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[4].front(), "finiTKPC");
    calls.pop_back();
    const Calls expected = {
        {"enterForeground", "a*F*1#L#b*F*2#L#"},
        {"enterBackground", ""},
        {"statQuickCommit", "player", "play", "q*F*h#L#", "ms*F*120#L#"},
        {"updateUserAccountAndUserID", "tester", "880001"},
    };
    EXPECT_EQ(calls, expected);
}

// A program that runs for days tracks without end: the stand-in keeps only the latest calls, by count and
// by the size of their texts.
TEST_F(TrackingTest, TheStandInKeepsOnlyTheLatestCalls) {
    // With 500 calls over the limit the oldest 500, e0 to e499, are dropped: the first one kept is
    // e500. Field 2 of a record is the event name, after the export name and "p".
    const int made = VAVIDIV_KEPT_CALLS + 500;
    for (int i = 0; i < made; ++i) tracker()->trackCustomEvent("p", "e" + std::to_string(i), {});
    Calls calls = standIns.trackingCalls();
    ASSERT_EQ(calls.size(), size_t{VAVIDIV_KEPT_CALLS});
    EXPECT_EQ(calls.front()[2], "e" + std::to_string(made - VAVIDIV_KEPT_CALLS));
    EXPECT_EQ(calls.back()[2], "e" + std::to_string(made - 1));

    standIns.reset();
    // Each event carries an eighth of the byte limit plus its names, so eight of them no longer
    // fit. Twenty exceed the limit well before the count limit could matter, and at least five
    // must remain.
    const std::string big(VAVIDIV_KEPT_BYTES / 8, 'x');
    for (int i = 0; i < 20; ++i) tracker()->trackCustomEvent("p", "big" + std::to_string(i), {{"v", big}});
    calls = standIns.trackingCalls();
    size_t bytes = 0;
    // Each text is counted with one extra byte, so the sum covers a little more than the
    // characters alone.
    for (const auto& call : calls)
        for (const std::string& field : call) bytes += field.size() + 1;
    EXPECT_LE(bytes, size_t{VAVIDIV_KEPT_BYTES});
    EXPECT_GE(calls.size(), 5u);
    EXPECT_EQ(calls.back()[2], "big19");
}

// Callers track from their own threads; the tracker takes no lock.
TEST_F(TrackingTest, CallsFromManyThreadsAllArrive) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) tracker()->trackCustomEvent("p", "e" + std::to_string(t), {});
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(standIns.trackingCalls().size(), 200u);
}

}  // namespace
}  // namespace network_test
