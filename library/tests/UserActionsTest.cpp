// The user's song and collect actions against the test gateway: what each reply changes (toasts, the
// user centre, the collect listeners, the play list), the sign-in a favourite needs, actions that send
// nothing, failures; and the download prompts of MusicErrorHandler. Every helper and handler must free
// itself exactly once: the counted subclasses below and LeakSanitizer hold them to it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CVConstants.h"
#include "CVJson.h"
#include "GatewayActionEnv.h"
#include "MusicErrorHandler.h"
#include "UserActionHelper.h"

namespace library_test {
namespace {

using Ids = std::vector<std::string>;
using Texts = std::vector<std::wstring>;

// Counts its own destruction in an int that the test owns, which can still be read once the helper
// has gone. The helper's behaviour is otherwise the base class's.
class CountedHelper : public UserActionHelper {
public:
    explicit CountedHelper(int& freed) : freed_(freed) {}
    // Reached when the helper deletes itself, because the destructor is virtual. The count goes up
    // by one per destruction, so the tests can compare it with exactly 1.
    ~CountedHelper() override { ++freed_; }

private:
    int& freed_;
};

// Starts each test signed in, so an action goes straight to its request. Tests about signing in
// clear the user id themselves.
class UserActionsTest : public GatewayActionTest {
protected:
    void SetUp() override {
        GatewayActionTest::SetUp();
        // Must follow the base SetUp. Any non-empty id will do here; the tests sign out by setting
        // the id to an empty string.
        account.setUserId("880001");
    }
    // What the actions changed above the library, in one comparable record.
    struct Effects {
        Texts toasts;
        Ids userCentre;
        Ids collectChanges;
        // One inner list for each start of playback. Playing an empty collect therefore gives
        // {{}}, one play without songs, while {} means that nothing was played.
        std::vector<Ids> played;
    };
    // Reads what the recorders have gathered so far and clears nothing. A call after a loop of
    // cases covers all of them together.
    Effects effects() {
        Effects e{home.toasts(), account.events, collects.changes, {}};
        for (const auto& play : playlists.plays) {
            // The start index, the play flag and the list name are expected to be the same for
            // each play, so they are checked here and a case only has to list song ids. As EXPECTs
            // they report a mismatch without stopping the collection.
            EXPECT_EQ(play.startIndex, 0);
            EXPECT_TRUE(play.play);
            EXPECT_EQ(play.listName, L"<none>");
            e.played.push_back(play.songIds);
        }
        return e;
    }
    // Goes through effects(), so an unexpected play is also checked for its index, flag and name
    // before the list is reported as not empty.
    void expectNoEffects() {
        const Effects e = effects();
        EXPECT_TRUE(e.toasts.empty());
        EXPECT_TRUE(e.userCentre.empty());
        EXPECT_TRUE(e.collectChanges.empty());
        EXPECT_TRUE(e.played.empty());
    }
    // Ends at the first free and so cannot notice a second one. Callers run settle() afterwards
    // and then compare the count with 1.
    bool awaitFreed(const int& freed) {
        return pumpUntil([&] { return freed > 0; });
    }
};

// ---- What each reply changes ----

struct ReplyCase {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters, digits and underscores only, as GoogleTest requires.
    const char* name;
    // Used twice: to set the canned reply, and to pick out the calls that are counted and whose
    // model is compared.
    std::string api;
    // Gets the helper as a bare pointer that it must not delete. The recorder is passed in because
    // a case can need a current song in place before it acts.
    std::function<void(UserActionHelper*, PlaylistRecorder&)> act;
    const char* reply;
    // Compared as parsed JSON and not as text, so spacing in the literal does not matter.
    const char* sentModel;
    // This and the three lists below are complete expectations: an empty list asserts that nothing
    // of that kind happened.
    Texts toasts;
    Ids userCentre;
    Ids collectChanges;
    std::vector<Ids> played;
};
// GoogleTest finds this overload by argument lookup and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class UserActionReplyTest : public UserActionsTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(UserActionReplyTest, TheReplyChangesWhatItConfirmsAndTheHelperFreesItself) {
    const ReplyCase& c = GetParam();
    // Set before the action runs, so that the reply is there when the request goes out.
    gateway.setAnswer(c.api, c.reply);
    int freed = 0;
    // No pointer is kept: the helper owns itself, and may be gone at any time once the event loop
    // is pumped.
    c.act(new CountedHelper(freed), playlists);
    ASSERT_TRUE(awaitFreed(freed));
    // Gives a second free or a late effect the chance to show before the checks below.
    settle();

    EXPECT_EQ(freed, 1);
    const auto calls = callsOf(c.api);
    // Has to be an ASSERT, since calls[0] is read next. It also fails if the action sends its
    // request twice.
    ASSERT_EQ(calls.size(), 1u);
    // The raw model is added to the failure message, because the comparison itself works on the
    // parsed form.
    EXPECT_EQ(calls[0].modelJson(), parseJson(c.sentModel)) << calls[0].model;
    const Effects e = effects();
    EXPECT_EQ(e.toasts, c.toasts);
    EXPECT_EQ(e.userCentre, c.userCentre);
    EXPECT_EQ(e.collectChanges, c.collectChanges);
    EXPECT_EQ(e.played, c.played);
}

// The false says that the request does not come from the mini player. That only matters for the
// owner of the sign-in window, which is not needed here as the fixture is signed in.
void favourite(UserActionHelper* h, PlaylistRecorder&) { h->favoriteSong("7", false); }
void unfavourite(UserActionHelper* h, PlaylistRecorder&) { h->unFavoriteSong("7"); }
// Plays the ids of collectDetail.allSongs in their order. From [101,"102",true,1.5,null,{"id":3}]
// the whole number and the text are kept, giving 101 and 102, and the rest are dropped. An empty
// array still starts a play; a missing list, or one that is not an array, starts none.
void playCollect(UserActionHelper* h, PlaylistRecorder&) { h->getCollectDetail("42"); }
const char* kFavModel = R"({"songId":"7"})";
// The whole collect is asked for as one page of up to 1000 songs. The page numbers travel as text,
// so a change to JSON numbers would fail the comparison.
const char* kDetailModel = R"({"listId":"42","pagingVO":{"page":"1","pageSize":"1000"}})";
const wchar_t* kFavToast = L"歌曲收藏成功";

// The fields are given by position, and the last four are toasts, user centre, collect changes and
// plays. FavouriteConfirmed ends in {kFavToast}, {"addFavoriteSong:7"}, {}, {}. User centre and
// collect changes have the same type, so swapping them compiles and only shows up as a failing
// test.
INSTANTIATE_TEST_SUITE_P(
    Actions, UserActionReplyTest,
    ::testing::Values(ReplyCase{"FavouriteConfirmed",
                                GatuApi::favoriteSong,
                                favourite,
                                R"({"result":true})",
                                kFavModel,
                                {kFavToast},
                                {"addFavoriteSong:7"},
                                {},
                                {}},
                      ReplyCase{"FavouriteNotConfirmed",
                                GatuApi::favoriteSong,
                                favourite,
                                R"({"result":false})",
                                kFavModel,
                                {},
                                {},
                                {},
                                {}},
                      // Only the value true or the text "true" confirms, not a text that merely contains it.
                      ReplyCase{"FavouriteWithTrueOnlyInAName",
                                GatuApi::favoriteSong,
                                favourite,
                                R"({"result":false,"songName":"so true"})",
                                kFavModel,
                                {},
                                {},
                                {},
                                {}},
                      ReplyCase{"FavouriteConfirmedDeepInside",
                                GatuApi::favoriteSong,
                                favourite,
                                R"({"detail":{"items":[{"ok":"true"}]}})",
                                kFavModel,
                                {kFavToast},
                                {"addFavoriteSong:7"},
                                {},
                                {}},
                      ReplyCase{"UnfavouriteConfirmed",
                                GatuApi::unfavoriteSong,
                                unfavourite,
                                R"({"result":true})",
                                kFavModel,
                                {},
                                {"removeFavoriteSong:7"},
                                {},
                                {}},
                      ReplyCase{"UnfavouriteNotConfirmed",
                                GatuApi::unfavoriteSong,
                                unfavourite,
                                R"({"status":"done"})",
                                kFavModel,
                                {},
                                {},
                                {},
                                {}},
                      ReplyCase{"AddSongToCollect",
                                GatuApi::addSongs,
                                [](UserActionHelper* h, PlaylistRecorder&) { h->collectSongs("42", "7"); },
                                "{}",
                                R"({"listId":"42","songIds":["7"]})",
                                {},
                                {},
                                {"42"},
                                {}},
                      ReplyCase{"AddTheCurrentSong",
                                GatuApi::addSongs,
                                [](UserActionHelper* h, PlaylistRecorder& playlists) {
                                    // The song is created inside the action because the recorder
                                    // belongs to the fixture, which does not exist yet when the
                                    // case list is built.
                                    playlists.current = std::make_unique<CVMusic>("55");
                                    // An empty song id stands for the current song, so the model
                                    // has to carry its id, 55.
                                    h->collectSongs("42", "");
                                },
                                "{}",
                                R"({"listId":"42","songIds":["55"]})",
                                {},
                                {},
                                {"42"},
                                {}},
                      ReplyCase{"PlayCollect",
                                GatuApi::getCollectDetail,
                                playCollect,
                                R"({"collectDetail":{"allSongs":[101,102]}})",
                                kDetailModel,
                                {},
                                {},
                                {},
                                {{"101", "102"}}},
                      ReplyCase{"PlayEmptyCollect",
                                GatuApi::getCollectDetail,
                                playCollect,
                                R"({"collectDetail":{"allSongs":[]}})",
                                kDetailModel,
                                {},
                                {},
                                {},
                                {{}}},
                      ReplyCase{"CollectWithoutSongList",
                                GatuApi::getCollectDetail,
                                playCollect,
                                R"({"collectDetail":{}})",
                                kDetailModel,
                                {},
                                {},
                                {},
                                {}},
                      ReplyCase{"CollectSongListNotAnArray",
                                GatuApi::getCollectDetail,
                                playCollect,
                                R"({"collectDetail":{"allSongs":"101,102"}})",
                                kDetailModel,
                                {},
                                {},
                                {},
                                {}},
                      ReplyCase{"CollectWithIdsOfEveryKind",
                                GatuApi::getCollectDetail,
                                playCollect,
                                R"({"collectDetail":{"allSongs":[101,"102",true,1.5,null,{"id":3}]}})",
                                kDetailModel,
                                {},
                                {},
                                {},
                                {{"101", "102"}}},
                      ReplyCase{"UnfavouriteCollect",
                                GatuApi::unfavoriteCollect,
                                [](UserActionHelper* h, PlaylistRecorder&) { h->unFavoriteCollect("42"); },
                                "{}",
                                R"({"collectId":"42","type":"5"})",
                                {},
                                {"removeFavoriteCollect:42"},
                                {},
                                {}},
                      ReplyCase{"DeleteCollect",
                                GatuApi::deleteCollect,
                                [](UserActionHelper* h, PlaylistRecorder&) { h->deleteCollect("42"); },
                                "{}",
                                R"({"listIds":["42"]})",
                                {},
                                {"removeCreatedCollect:42"},
                                {},
                                {}}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// ---- Signing in for a favourite ----

TEST_F(UserActionsTest, FavouritingWhileSignedOutAsksForASignInFirst) {
    // Three of the four combinations: cancelling is tried only from the main window.
    struct Case {
        const char* name;
        bool fromMini;
        bool signsIn;
    };
    // The answer would confirm the favourite in the cancelled case too. A missing event there
    // shows that no request was made, not that the service declined.
    gateway.setAnswer(GatuApi::favoriteSong, R"({"result":true})");
    for (const Case& c : {Case{"cancelled", false, false}, Case{"signed in", false, true},
                          Case{"signed in from the mini player", true, true}}) {
        SCOPED_TRACE(c.name);
        account.setUserId("");
        // The recorder outlives each pass, so an event left from the case before would spoil the
        // exact comparison at the end.
        account.events.clear();
        fakes::WindowLog log;
        // Set anew in each pass because it refers to that pass's log and case. The window ends at
        // once, so the test never waits for a user.
        signIn.makeWindow = [&] {
            return std::make_unique<fakes::FakeLoginWindow>(log, fakes::FakeLoginWindow::Modal::EndAtOnce,
                                                            c.signsIn, [&] {
                                                                // Setting the id is what signs the account in. It
                                                                // has to happen through the window, so that the
                                                                // helper finds a user when it carries on with the
                                                                // favourite.
                                                                if (c.signsIn) account.setUserId("880001");
                                                            });
        };
        // The gateway keeps its calls across the passes, so each case is measured as a difference:
        // 0 more when cancelled, 1 more when signed in.
        const size_t before = callsOf(GatuApi::favoriteSong).size();
        int freed = 0;
        (new CountedHelper(freed))->favoriteSong("7", c.fromMini);
        ASSERT_TRUE(awaitFreed(freed));
        settle();

        EXPECT_EQ(freed, 1);
        EXPECT_EQ(log.made, 1);
        // The mini player's window owns the sign-in only when the favourite came from there;
        // otherwise the window is made without an owner.
        EXPECT_EQ(log.owner, c.fromMini ? signIn.miniWindow : nullptr);
        EXPECT_EQ(callsOf(GatuApi::favoriteSong).size(), before + (c.signsIn ? 1 : 0));
        EXPECT_EQ(account.events, c.signsIn ? Ids{"addFavoriteSong:7"} : Ids{});
    }
}

// The counterpart of the test above: signed out, the unfavourite goes straight to the gateway, and
// its confirmation still reaches the user centre.
TEST_F(UserActionsTest, UnfavouritingNeedsNoSignIn) {
    account.setUserId("");
    int windows = 0;
    signIn.makeWindow = [&]() -> std::unique_ptr<LoginWindow> {
        // Only counts. A window asked for by mistake is then reported by the check for zero below.
        ++windows;
        return nullptr;
    };
    gateway.setAnswer(GatuApi::unfavoriteSong, R"({"result":true})");
    int freed = 0;
    (new CountedHelper(freed))->unFavoriteSong("7");
    ASSERT_TRUE(awaitFreed(freed));
    EXPECT_EQ(windows, 0);
    EXPECT_EQ(callsOf(GatuApi::unfavoriteSong).size(), 1u);
    EXPECT_EQ(account.events, Ids{"removeFavoriteSong:7"});
}

// ---- Actions that send nothing, and failures ----

TEST_F(UserActionsTest, AnActionThatSendsNothingFreesTheHelperOnceTheCallerIsDone) {
    struct Case {
        const char* name;
        std::function<void(UserActionHelper*)> act;
        // A null function means that there is no current song. Otherwise it makes a fresh song for
        // the case and hands over ownership.
        std::function<CVMusic*()> current;
    };
    auto local = [] {
        auto* music = new CVMusic();  // an imported file: no service id
        // The song is identified only by a local number and a path. With no service id there is
        // nothing that could be added to a collect, so no request may follow.
        music->autoId = 3;
        music->localPath = "/music/own.mp3";
        return music;
    };
    const std::vector<Case> cases{
        {"delete without an id", [](UserActionHelper* h) { h->deleteCollect(""); }, nullptr},
        {"play without an id", [](UserActionHelper* h) { h->getCollectDetail(""); }, nullptr},
        {"unfavourite without an id", [](UserActionHelper* h) { h->unFavoriteCollect(""); }, nullptr},
        {"add without a current song", [](UserActionHelper* h) { h->collectSongs("42", ""); }, nullptr},
        {"add a local current song", [](UserActionHelper* h) { h->collectSongs("42", ""); }, local},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also removes the song of the case before, so that "without a current song" holds
        // whatever the order of the cases. The recorder takes ownership of the new one.
        playlists.current.reset(c.current ? c.current() : nullptr);
        int freed = 0;
        c.act(new CountedHelper(freed));
        EXPECT_EQ(freed, 0);  // the calling statement may still use it
        // The free comes from pumping and not from the call itself, which is why the count was
        // still 0 just before.
        ASSERT_TRUE(awaitFreed(freed));
        settle();
        EXPECT_EQ(freed, 1);
    }
    // Checked once after the loop, as the gateway keeps its calls: a single request from any of
    // the five cases would fail it.
    EXPECT_TRUE(gateway.calls().empty());
    expectNoEffects();
}

// Runs each of the six actions with valid ids, so the request does go out and only the service's
// refusal stops the change.
TEST_F(UserActionsTest, AFailedRequestFreesTheHelperAndChangesNothing) {
    struct Case {
        std::string api;
        std::function<void(UserActionHelper*)> act;
    };
    const std::vector<Case> cases{
        {GatuApi::favoriteSong, [](UserActionHelper* h) { h->favoriteSong("7", false); }},
        {GatuApi::unfavoriteSong, [](UserActionHelper* h) { h->unFavoriteSong("7"); }},
        {GatuApi::addSongs, [](UserActionHelper* h) { h->collectSongs("42", "7"); }},
        {GatuApi::getCollectDetail, [](UserActionHelper* h) { h->getCollectDetail("42"); }},
        {GatuApi::unfavoriteCollect, [](UserActionHelper* h) { h->unFavoriteCollect("42"); }},
        {GatuApi::deleteCollect, [](UserActionHelper* h) { h->deleteCollect("42"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api);
        // The service answers with a business error here, unlike the cases above, where a
        // successful reply merely does not confirm.
        gateway.inject(c.api, testsupport::GatewayFault::businessFailure("FAIL_BIZ_DENIED", "denied"));
        int freed = 0;
        c.act(new CountedHelper(freed));
        ASSERT_TRUE(awaitFreed(freed));
        settle();
        EXPECT_EQ(freed, 1);
        // Exactly one call also means that a refused request is not sent again. The plain 1 works
        // without a starting count because each case uses a different api.
        EXPECT_EQ(callsOf(c.api).size(), 1u);
    }
    // Covers the toasts too: a refused action stays silent towards the user, at least on the
    // recorded channels.
    expectNoEffects();
}

TEST_F(UserActionsTest, TheCompletionHearsOnceWhetherTheServiceConfirmedTheChange) {
    struct Case {
        const char* name;
        bool favourite;  // else unfavourite
        std::string songId;
        bool signedIn;
        const char* reply;  // null: the request fails
        // When this is false the reply is still a confirming one, so a false result can only come
        // from the action having stopped before the request.
        bool sends;
        // The one value the completion must get. It is true only for a confirming reply; a
        // declining reply, a failed request and an unsent action give false alike.
        bool done;
    };
    const std::vector<Case> cases{
        {"favourite confirmed", true, "7", true, R"({"result":true})", true, true},
        {"favourite not confirmed", true, "7", true, R"({"result":false})", true, false},
        {"favourite refused", true, "7", true, nullptr, true, false},
        {"favourite without an id", true, "", true, R"({"result":true})", false, false},
        {"favourite, sign-in cancelled", true, "7", false, R"({"result":true})", false, false},
        {"unfavourite confirmed", false, "7", true, R"({"result":true})", true, true},
        {"unfavourite refused", false, "7", true, nullptr, true, false},
        {"unfavourite without an id", false, "", true, R"({"result":true})", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        account.setUserId(c.signedIn ? "880001" : "");
        fakes::WindowLog log;
        // Needed by the signed-out case alone: the window closes at once without a sign-in, which
        // ends the favourite before a request is made.
        signIn.makeWindow = [&] {
            return std::make_unique<fakes::FakeLoginWindow>(log, fakes::FakeLoginWindow::Modal::EndAtOnce,
                                                            false, nullptr);
        };
        const std::string api = c.favourite ? GatuApi::favoriteSong : GatuApi::unfavoriteSong;
        if (c.reply)
            gateway.setAnswer(api, c.reply);
        else
            gateway.inject(api, testsupport::GatewayFault::businessFailure("FAIL_BIZ_DENIED", "denied"));
        const size_t before = callsOf(api).size();
        // A list and not a single flag, so that no call, one call and two calls can be told apart.
        std::vector<bool> heard;
        int freed = 0;
        auto* helper = new CountedHelper(freed);
        // Writes into this pass's list by reference, so the helper must be finished before the
        // pass ends. The wait for the free below sees to that.
        auto completion = [&](bool done) { heard.push_back(done); };
        if (c.favourite)
            helper->favoriteSong(c.songId, false, completion);
        else
            helper->unFavoriteSong(c.songId, completion);
        // Nothing sent: the caller hears it before the call returns.
        if (!c.sends) {
            // Checked before any pumping, which proves that the answer came during the call. The
            // same comparison after settle() then shows that it did not come a second time.
            EXPECT_EQ(heard, std::vector<bool>{false});
        }
        ASSERT_TRUE(awaitFreed(freed));
        settle();
        // The braces make a list of one element holding done. Round brackets would take the value
        // as a size instead.
        EXPECT_EQ(heard, std::vector<bool>{c.done});
        EXPECT_EQ(callsOf(api).size(), before + (c.sends ? 1 : 0));
    }
}

// Needs no helper object, as the query is static, so there is nothing to free here.
TEST_F(UserActionsTest, FavouriteStateComesFromTheUserCentreUnlessTheFlagIsSet) {
    account.favorites = {"7"};
    EXPECT_TRUE(UserActionHelper::isFavoriteSong("7", false));
    EXPECT_FALSE(UserActionHelper::isFavoriteSong("8", false));
    // Song 7 is a favourite in the user centre, yet the set flag gives false.
    EXPECT_FALSE(UserActionHelper::isFavoriteSong("7", true));
    // Two queries for three calls: with the flag set, the user centre is not asked at all. The
    // extra brackets keep the comma in the list from splitting the macro's arguments.
    EXPECT_EQ(account.events, (Ids{"isFavoriteSong:7", "isFavoriteSong:8"}));
}

// ---- Download prompts ----

class CountedErrorHandler : public MusicErrorHandler {
public:
    // The song id is what a song prompt later shows: a handler made with "7" leads to "song:7".
    CountedErrorHandler(std::string songId, int& freed)
        : MusicErrorHandler(std::move(songId)), freed_(freed) {}
    ~CountedErrorHandler() override { ++freed_; }

private:
    int& freed_;
};

// Works without the gateway, since the handler is called directly with results and errors. Only
// the two presenters it reports to are replaced.
class MusicErrorHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setToastPresenter(&home);
        setPurchasePrompts(&prompts);
    }
    void TearDown() override {
        // The presenters are set globally by address, while the recorders die with the fixture, so
        // both pointers are cleared first.
        setPurchasePrompts(nullptr);
        setToastPresenter(nullptr);
    }
    ToastRecorder home;
    PromptRecorder prompts;
};

TEST_F(MusicErrorHandlerTest, EachErrorTypeOpensItsPromptOrToastThenFreesTheHandler) {
    struct Case {
        // Passed as the third argument of onError. Types 0 and 2 both open the vip prompt, with 1
        // and 0 respectively, and 3 opens the song prompt. Types 5 and 6 only show a toast, and 1,
        // 4 and the unlisted 42 show nothing but must still free the handler.
        int type;
        Ids prompts;
        Texts toasts;
    };
    for (const Case& c :
         {Case{0, {"vip:1"}, {}}, Case{1, {}, {}}, Case{2, {"vip:0"}, {}}, Case{3, {"song:7"}, {}},
          Case{4, {}, {}}, Case{5, {}, {L"歌曲正在下载"}}, Case{6, {}, {L"歌曲已下载"}}, Case{42, {}, {}}}) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        // New recorders for each case keep a prompt or toast of one type out of the next
        // comparison. They take the place of the fixture's own.
        PromptRecorder shown;
        setPurchasePrompts(&shown);
        ToastRecorder toasts;
        setToastPresenter(&toasts);
        int freed = 0;
        (new CountedErrorHandler("7", freed))->onError(0, 2, c.type);
        // Already 1 without any pumping: unlike the action helper, this handler is freed before
        // the call returns, so it must not be touched afterwards.
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(shown.prompts, c.prompts);
        EXPECT_EQ(toasts.toasts(), c.toasts);
    }
}

// Only operation 2 on a handler that is not quiet brings a toast. Changing either of the two
// silences it, but the handler is freed all the same.
TEST_F(MusicErrorHandlerTest, AddedDownloadsAreAnnouncedUnlessQuiet) {
    struct Case {
        bool quiet;
        int operation;
        bool toast;
    };
    for (const Case& c :
         {Case{false, 2, true}, Case{true, 2, false}, Case{false, 0, false}, Case{false, 1, false}}) {
        SCOPED_TRACE((c.quiet ? "quiet, operation " : "operation ") + std::to_string(c.operation));
        ToastRecorder toasts;
        setToastPresenter(&toasts);
        int freed = 0;
        // The pointer is kept just long enough to set quiet. It is dead after onResult, and the
        // checks that follow read only the counter and the recorder.
        auto* handler = new CountedErrorHandler("", freed);
        // Pins the default, so code that does not set the flag gets the announcement.
        EXPECT_FALSE(handler->quiet);
        handler->quiet = c.quiet;
        // The count is passed along, but the expected toast is a fixed text without the 3.
        std::map<std::string, int> info{{"count", 3}};
        handler->onResult(0, c.operation, &info);
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(toasts.toasts(), c.toast ? Texts{L"成功加入下载列表"} : Texts{});
    }
    // The fixture's prompt recorder stayed in place through all four cases, as only the toast
    // presenter was replaced, so this covers each of them.
    EXPECT_TRUE(prompts.prompts.empty());
}

}  // namespace
}  // namespace library_test
