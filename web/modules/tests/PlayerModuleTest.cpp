// The "player" and "playlist" modules over the real play lists and the process-wide player on libtrill's
// silent output: what a play or an add asks of the play lists (read back from the lists and the log),
// the operation handlers' toasts, login and purchase prompts, and the two calls that reply.
#include "CVConstants.h"
#include "IniStore.h"
#include "MediaModuleFixture.h"
#include "PlaybackCommands.h"
#include "RecordingPlaybackCommands.h"
#include "modules/CVMusicPlayJsHandler.h"

using namespace media_test;

namespace {

// The same remote-only option that a page's play hands to the play lists, recorded further down as
// "requireRemote=1". Tests that fill the main list directly pass it too, so their songs arrive the
// way a page's songs do.
const CVMusicPlaylistManagerBase::Options kRemote{{L"requireRemote", L"1"}};

class PlayerModuleTest : public MediaModuleTest {
protected:
    // Waits until the main list holds the ids (the library's answer arrives through the gateway).
    bool mainListBecomes(const Texts& ids) {
        // The comparison is exact, order included, so a list holding the right songs in the wrong
        // places keeps the wait going until it gives up and returns false.
        return pumpUntil([&] { return listIds(CVMusicPlaylistManager::kMainList) == ids; });
    }
    std::string currentId() {
        const CVMusic* current = manager->getCurrentMusic();
        return !current             ? "<none>"
               : current->isLocal() ? "L" + std::to_string(current->autoId)
                                    : current->songId;
    }
};

// ---- Play and mode ----

struct PlayCase {
    // Becomes the last part of the test's name through the generator passed to the suite, so it
    // must be unique within the suite and hold only letters, digits or underscores.
    const char* name;
    JsArguments arguments;
    std::string logLine;  // the line the call must log; empty: none of the module's play lines
    Texts mainList;
    std::string current;  // the current song afterwards
    // The number getPlayMode returns: 3 after "Random", 0 after "RepeatAll". The cases that name
    // no mode also expect 0, which shows that a play without one leaves the mode alone.
    int mode;
};
// GoogleTest finds this overload by argument type and prints the case's name when a test fails;
// without it the struct would be dumped as raw bytes.
void PrintTo(const PlayCase& c, std::ostream* out) { *out << c.name; }

class PlayTest : public PlayerModuleTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PlayTest, ThePlayListsGetWhatThePageAskedFor) {
    const PlayCase& c = GetParam();
    // The imported songs have to exist before the call, because "audioIds" names them by these
    // numbers. They are made for every case, including SongsWinOverAudio, where they could be
    // played but must not be.
    localSong(1);
    localSong(2);
    call("player", "play", c.arguments);
    // An empty list can't be waited for, since the list is empty from the start. The mode-only
    // case therefore goes straight to settle, and the checks after it show that nothing arrived.
    if (!c.mainList.empty()) {
        ASSERT_TRUE(mainListBecomes(c.mainList)) << ::testing::PrintToString(listIds(L"main"));
    }
    // Lets work that is still queued finish first, so a late change to the list, the current song
    // or the log is seen by the checks below.
    settle();
    EXPECT_EQ(listIds(CVMusicPlaylistManager::kMainList), c.mainList);
    EXPECT_EQ(currentId(), c.current);
    EXPECT_EQ(manager->getPlayMode(), c.mode);
    if (!c.logLine.empty()) {
        EXPECT_EQ(logged(c.logLine), 1u) << c.logLine;
    }
    // Adding up both counts shows that one branch ran and the other didn't. With "songIds" and
    // "audioIds" both given, the songIds line accounts for the single hit, so a further audioIds
    // line would make the sum 2.
    EXPECT_EQ(logged("CVMusicPlayJsHandler::songIds") + logged("CVMusicPlayJsHandler::audioIds"),
              c.logLine.empty() ? 0u : 1u);
    // A play sends no reply script to the page, whatever its arguments.
    EXPECT_TRUE(scripts().empty());
    // All the ids travel in one request: "101,102,103" costs one call, not three.
    if (c.arguments.count("songIds")) {
        EXPECT_EQ(callsOf(kGetSongsApi), 1u);
    }
}

const Texts kThree{"101", "102", "103"};

// The index counts from 0, so 2 starts "103", and leading blanks are skipped. A missing index,
// "-1", "abc" and "99999999999" are all logged as -1 and start the first song, "101". When both
// kinds of ids are given, the service songs win and the imported ones are ignored.
INSTANTIATE_TEST_SUITE_P(Player, PlayTest,
                         ::testing::Values(PlayCase{"NoIndex",
                                                    {{"songIds", "101,102,103"}},
                                                    "CVMusicPlayJsHandler::songIds:index:-1\n",
                                                    kThree,
                                                    "101",
                                                    0},
                                           PlayCase{"IndexTwo",
                                                    {{"songIds", "101,102,103"}, {"index", "2"}},
                                                    "CVMusicPlayJsHandler::songIds:index:2\n",
                                                    kThree,
                                                    "103",
                                                    0},
                                           PlayCase{"IndexAfterBlanks",
                                                    {{"songIds", "101,102,103"}, {"index", " 2"}},
                                                    "CVMusicPlayJsHandler::songIds:index:2\n",
                                                    kThree,
                                                    "103",
                                                    0},
                                           PlayCase{"IndexMinusOne",
                                                    {{"songIds", "101,102,103"}, {"index", "-1"}},
                                                    "CVMusicPlayJsHandler::songIds:index:-1\n",
                                                    kThree,
                                                    "101",
                                                    0},
                                           PlayCase{"IndexNotANumber",
                                                    {{"songIds", "101,102,103"}, {"index", "abc"}},
                                                    "CVMusicPlayJsHandler::songIds:index:-1\n",
                                                    kThree,
                                                    "101",
                                                    0},
                                           PlayCase{"IndexBeyond32Bits",
                                                    {{"songIds", "101,102,103"}, {"index", "99999999999"}},
                                                    "CVMusicPlayJsHandler::songIds:index:-1\n",
                                                    kThree,
                                                    "101",
                                                    0},
                                           PlayCase{
                                               "SongsWinOverAudio",
                                               {{"songIds", "101,102"}, {"audioIds", "1,2"}, {"index", "1"}},
                                               "CVMusicPlayJsHandler::songIds:index:1\n",
                                               {"101", "102"},
                                               "102",
                                               0},
                                           PlayCase{"ImportedAudio",
                                                    {{"audioIds", "1,2"}, {"index", "1"}},
                                                    "CVMusicPlayJsHandler::audioIds1\n",
                                                    {"L1", "L2"},
                                                    "L2",
                                                    0},
                                           PlayCase{"ModeAlone", {{"mode", "Random"}}, "", {}, "<none>", 3},
                                           PlayCase{"ModeWithSongs",
                                                    {{"mode", "RepeatAll"}, {"songIds", "101"}},
                                                    "CVMusicPlayJsHandler::songIds:index:-1\n",
                                                    {"101"},
                                                    "101",
                                                    0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A page's play is a playback command: the songs for the main list with the operation's handler and the
// remote-only option, or the imported songs, each from the page's index; the play lists then play them.
TEST_F(PlayerModuleTest, APagesPlayGoesThroughThePlaybackCommands) {
    // Declared before the recorder, which is given its address: locals are destroyed in reverse
    // order, so the real commands outlive the recorder that passes calls on to them.
    ListPlayback real;
    testsupport::RecordingPlaybackCommands commands(&real);
    localSong(1);
    localSong(2);
    call("player", "play", {{"songIds", "101,102,103"}, {"index", "2"}});
    // The recorded text fixes the whole command: ids, index, list, handler and options. Taking it
    // also empties the record, which is why the second take below holds just the imported songs'
    // command.
    EXPECT_EQ(commands.take(),
              Texts{"songs 101,102,103 from 2 in main with handler options requireRemote=1"});
    ASSERT_TRUE(mainListBecomes(kThree));
    settle();
    EXPECT_EQ(currentId(), "103");

    // The second play replaces the main list rather than adding to it: the three service songs
    // give way to L1 and L2, and index 1 starts L2.
    call("player", "play", {{"audioIds", "1,2"}, {"index", "1"}});
    EXPECT_EQ(commands.take(), Texts{"local songs 1,2 from 1"});
    ASSERT_TRUE(mainListBecomes({"L1", "L2"}));
    settle();
    EXPECT_EQ(currentId(), "L2");
}

// Songs no play list takes leave nothing behind: the operation's handler is freed at once, and nothing
// is fetched.
TEST_F(PlayerModuleTest, APlayNoPlayListTakesFreesItsHandler) {
    testsupport::RecordingPlaybackCommands commands;  // takes nothing
    // Taken as a baseline, so that a handler alive for some other reason doesn't upset the
    // comparison.
    const int live = SongOperationHandler::liveCount();
    call("player", "play", {{"songIds", "101"}});
    EXPECT_EQ(commands.take(), Texts{"songs 101 from -1 in main with handler options requireRemote=1"});
    // Checked before anything is pumped, so the handler must be freed inside the call itself and
    // not by a task posted for later.
    EXPECT_EQ(SongOperationHandler::liveCount(), live);
    // The fetch count is read after the queue has gone quiet; read straight after the call, it
    // could miss a request that was still on its way.
    settle();
    EXPECT_EQ(callsOf(kGetSongsApi), 0u);
    EXPECT_TRUE(listIds(CVMusicPlaylistManager::kMainList).empty());
}

TEST_F(PlayerModuleTest, SetModeTakesTheTwoExactNamesAndStoresTheMode) {
    struct Step {
        const char* module;
        JsArguments arguments;
        int mode;
        const char* stored;  // PLAY_MODE afterwards, at once: "3" random, "2" in order
    };
    // The steps share one player and build on each other, so their order matters. "RepeatOne" and
    // the call without a mode expect 3 because the step before them left 3 there. The RepeatAll
    // step in the middle moves the mode to 0, so the Random after it makes a visible change.
    const std::vector<Step> steps{
        {"player", {{"mode", "Random"}}, 3, "3"},      {"player", {{"mode", "random"}}, 3, "3"},
        {"playlist", {{"mode", "RepeatAll"}}, 0, "2"}, {"playlist", {{"mode", "Random"}}, 3, "3"},
        {"player", {{"mode", "RepeatOne"}}, 3, "3"},   {"player", {}, 3, "3"},
    };
    for (const Step& step : steps) {
        call(step.module, "setMode", step.arguments);
        EXPECT_EQ(manager->getPlayMode(), step.mode) << ::testing::PrintToString(step.arguments);
        // Read straight after the call, with no settling, so the mode must be stored by the time
        // setMode returns. The stored text isn't the mode number: mode 0 is stored as "2", mode 3
        // as "3". A missing entry would read "<unset>" and fail.
        EXPECT_EQ(IniStore::getInfoString(PLAY_MODE, "<unset>"), step.stored)
            << ::testing::PrintToString(step.arguments);
    }
    // Two of the six steps name "Random" exactly, the first and the fourth, and one names
    // "RepeatAll". The step with "random" doesn't count towards the first number.
    EXPECT_EQ(logged("CVMusicPlayJsHandler::setMode:mode:Random"), 2u);
    EXPECT_EQ(logged("CVMusicPlayJsHandler::setMode:mode:RepeatAll"), 1u);
    EXPECT_TRUE(scripts().empty());
}

// ---- Add ----

struct AddCase {
    const char* name;
    // An empty list here skips the seeding, so the add meets a player with nothing in its main
    // list.
    Texts before;  // the main list before the add (service ids)
    JsArguments arguments;
    std::string logLine;
    // Must not be empty in a case that plays, because its first entry is read as the expected
    // current song.
    Texts after;
    WideTexts toasts;
    bool plays;  // the add starts the list
};
void PrintTo(const AddCase& c, std::ostream* out) { *out << c.name; }

class AddTest : public PlayerModuleTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddTest, SongsJoinTheCurrentListWhereThePageSaid) {
    const AddCase& c = GetParam();
    localSong(1);
    if (!c.before.empty()) {
        // Fills the list through the manager instead of the module, so the module's log holds just
        // the add's own line. The player has to stay idle after this, since the cases that don't
        // start playback check at the end that nothing is playing.
        manager->playSongIds(c.before, 0, false, CVMusicPlaylistManager::kMainList, nullptr, &kRemote);
        ASSERT_TRUE(mainListBecomes(c.before));
    }
    call("playlist", "add", c.arguments);
    // The toast comes once the songs have been added, which may be some turns after the call. A
    // case without a toast has nothing to wait for and relies on settle alone.
    if (!c.toasts.empty()) {
        ASSERT_TRUE(pumpUntil([&] { return home.toasts() == c.toasts; }));
    }
    settle();
    EXPECT_EQ(listIds(CVMusicPlaylistManager::kMainList), c.after);
    EXPECT_EQ(home.toasts(), c.toasts);
    if (!c.logLine.empty()) {
        EXPECT_EQ(logged(c.logLine), 1u) << c.logLine;
    }
    // When the add fills an empty list, its first song becomes current and playback begins: adding
    // "201,202" makes "201" current. Playing is waited for, because the player may need a moment
    // to start.
    if (c.plays) {
        EXPECT_EQ(currentId(), c.after.front());
        EXPECT_TRUE(pumpUntil([] { return AudioPlayer::GetInstance()->isPlaying(); }));
    } else {
        EXPECT_FALSE(AudioPlayer::GetInstance()->isPlaying());
    }
    EXPECT_TRUE(scripts().empty());
}

// The seeded list has its first song, "101", as the current one. "next" puts new songs right after
// it in the page's order, so 101,102 becomes 101,201,202,102 and the log says -3. A missing
// position or another spelling, such as "Next", appends and logs -1. An empty "songIds" still logs
// its line but shows no toast. The toast gives the number of songs added.
INSTANTIATE_TEST_SUITE_P(Playlist, AddTest,
                         ::testing::Values(AddCase{"AppendedWithoutPosition",
                                                   {"101", "102"},
                                                   {{"songIds", "201"}},
                                                   "CVMusicPlayJsHandler::songIds:next:position-1\n",
                                                   {"101", "102", "201"},
                                                   {L"已经添加1首歌曲"},
                                                   false},
                                           AddCase{"AfterTheCurrentSongForNext",
                                                   {"101", "102"},
                                                   {{"songIds", "201,202"}, {"position", "next"}},
                                                   "CVMusicPlayJsHandler::songIds:next:position-3\n",
                                                   {"101", "201", "202", "102"},
                                                   {L"已经添加2首歌曲"},
                                                   false},
                                           AddCase{"AppendedForAnyOtherPosition",
                                                   {"101", "102"},
                                                   {{"songIds", "201"}, {"position", "Next"}},
                                                   "CVMusicPlayJsHandler::songIds:next:position-1\n",
                                                   {"101", "102", "201"},
                                                   {L"已经添加1首歌曲"},
                                                   false},
                                           AddCase{"EmptySongIdsAddNothing",
                                                   {"101"},
                                                   {{"songIds", ""}},
                                                   "CVMusicPlayJsHandler::songIds:next:position-1\n",
                                                   {"101"},
                                                   {},
                                                   false},
                                           AddCase{"ImportedAudio",
                                                   {"101"},
                                                   {{"audioIds", "1"}, {"position", "next"}},
                                                   "CVMusicPlayJsHandler::audioIds:next:position-3\n",
                                                   {"101", "L1"},
                                                   {L"已经添加1首歌曲"},
                                                   false},
                                           AddCase{"AnEmptyListStartsPlaying",
                                                   {},
                                                   {{"songIds", "201,202"}},
                                                   "CVMusicPlayJsHandler::songIds:next:position-1\n",
                                                   {"201", "202"},
                                                   {L"已经添加2首歌曲"},
                                                   true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerModuleTest, TheRadioListRefusesAdds) {
    // Gives the main list a song first, so that an add wrongly sent there instead of to the radio
    // list would show up in the last check.
    manager->playSongIds({"101"}, 0, false, CVMusicPlaylistManager::kMainList, nullptr, &kRemote);
    ASSERT_TRUE(mainListBecomes({"101"}));
    manager->switchToList(CVMusicPlaylistManager::kRoamList);
    // Counted after the seeding, so whatever that fetched is left out and the comparison below
    // shows that the refused add asked the service for nothing.
    const size_t requests = callsOf(kGetSongsApi);
    call("player", "add", {{"songIds", "201"}});
    settle();
    // The refusal is a toast telling the user that radio mode doesn't allow editing the list.
    EXPECT_EQ(home.toasts(), WideTexts{L"电台模式不支持列表编辑"});
    EXPECT_EQ(callsOf(kGetSongsApi), requests);
    EXPECT_TRUE(listIds(CVMusicPlaylistManager::kRoamList).empty());
    EXPECT_EQ(listIds(CVMusicPlaylistManager::kMainList), Texts{"101"});
}

// ---- Operation errors ----

struct ErrorCase {
    const char* name;
    const char* method;  // "play" or "add"
    JsArguments arguments;
    int role;  // every requested song needs it: role n gives error type n - 1
    bool signedIn;
    WideTexts toasts;
    // Each entry is the kind of prompt and its subject: "song:302" offers that one song, "vip:0"
    // offers membership and names no song.
    Texts prompts;
};
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class OperationErrorTest : public PlayerModuleTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(OperationErrorTest, SignedInErrorsBecomeAToastOrAPurchasePrompt) {
    const ErrorCase& c = GetParam();
    account.setUserId(c.signedIn ? "880001" : "");
    // Every requested song gets the same role, so the song a purchase prompt names can come only
    // from the index or the order of the ids, not from which song was refused.
    for (const char* id : {"301", "302", "303"}) setRole(id, c.role);
    call("player", c.method, c.arguments);
    // One request shows that the error didn't lead to a repeat; a repeat would be a second call.
    ASSERT_TRUE(pumpUntil([&] { return callsOf(kGetSongsApi) == 1; }));
    // The answer is sorted off the main thread and its toast or prompt posted back, which a loaded
    // machine may deliver after the queue has looked quiet: wait for what the case expects, then settle.
    pumpUntil([&] { return home.toasts() == c.toasts && prompts.prompts == c.prompts; });
    settle();
    EXPECT_EQ(home.toasts(), c.toasts);
    EXPECT_EQ(prompts.prompts, c.prompts);
    // No case here opens the login window, not even NoRights, which runs signed out: signing in
    // wouldn't make that song available, so it gets just its toast.
    EXPECT_EQ(account.windowsShown, 0);
}

// Index 1 points at the middle song, "302", so a prompt or a repeated play that lost the index and
// fell back to the first song would name "301" instead.
const JsArguments kPlayThree{{"songIds", "301,302,303"}, {"index", "1"}};

// Role 1 gives the toast, role 3 the membership prompt and role 4 the purchase prompt. The
// purchase names the song at the index, so 1 of 301,302,303 gives "302". Index 7 lies beyond the
// two songs given, so the first, "301", is offered. An add has no index and offers the first id as
// the page wrote it: "303,301" gives "303", not the lower number.
INSTANTIATE_TEST_SUITE_P(
    Player, OperationErrorTest,
    ::testing::Values(
        ErrorCase{"NoRights", "play", kPlayThree, 1, false, {L"鸣小鹊正在努力争取这首歌的版权"}, {}},
        ErrorCase{"MembersOnly", "play", kPlayThree, 3, true, {}, {"vip:0"}},
        ErrorCase{"PurchaseTheIndexedSong", "play", kPlayThree, 4, true, {}, {"song:302"}},
        ErrorCase{"PurchaseTheFirstSongWithoutIndex",
                  "play",
                  {{"songIds", "301,302"}, {"index", "7"}},
                  4,
                  true,
                  {},
                  {"song:301"}},
        ErrorCase{"AddPurchasesTheFirstSong", "add", {{"songIds", "303,301"}}, 4, true, {}, {"song:303"}},
        ErrorCase{"AddMembersOnly", "add", {{"songIds", "301"}}, 3, true, {}, {"vip:0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerModuleTest, ASignedOutPlayNeedingMembershipLogsInAndPlaysTheSameSongsAgain) {
    for (const char* id : {"301", "302", "303"}) setRole(id, 3);
    account.signsIn = true;
    // Once signed in, the user may listen; the records the library holds are stale.
    account.onSignedIn = [&] {
        for (const char* id : {"301", "302", "303"}) {
            setRole(id, 0);
            // Marks the kept record as out of date, so the repeated play asks the service again
            // and sees role 0. Were it still valid, the library could answer with the old role and
            // the second request expected below would not be made. The record exists by now
            // because the first fetch brought it in.
            library->findRemoteMusic(id)->expired = true;
        }
    };
    call("player", "play", kPlayThree);
    ASSERT_TRUE(mainListBecomes({"301", "302", "303"}));
    settle();
    EXPECT_EQ(account.windowsShown, 1);
    // One request for the refused play and one for its repeat after the login.
    EXPECT_EQ(callsOf(kGetSongsApi), 2u);
    // The index survives the login: the repeat starts at index 1 again, which is "302".
    EXPECT_EQ(currentId(), "302");
    EXPECT_TRUE(prompts.prompts.empty());
    EXPECT_TRUE(home.toasts().empty());
}

TEST_F(PlayerModuleTest, AfterTheLoginTheRepeatedOperationIsAnsweredAsBefore) {
    // The songs still need a purchase: the repeat's error, now signed in, offers the same song.
    struct Case {
        const char* method;
        JsArguments arguments;
        Texts prompts;
    };
    for (const Case& c :
         {Case{"play", kPlayThree, {"song:302"}}, Case{"add", {{"songIds", "311,312"}}, {"song:311"}}}) {
        SCOPED_TRACE(c.method);
        for (const char* id : {"301", "302", "303", "311", "312"}) setRole(id, 4);
        // The first round ended signed in, so the second has to sign out again to reach the login
        // window.
        account.setUserId("");
        account.signsIn = true;
        // Without this, the wait below would be met at once by the prompt left over from the first
        // round.
        prompts.prompts.clear();
        call("player", c.method, c.arguments);
        ASSERT_TRUE(pumpUntil([&] { return !prompts.prompts.empty(); }));
        settle();
        EXPECT_EQ(prompts.prompts, c.prompts);
    }
    // One window per round: the repeated operation, now signed in, fails with a prompt and doesn't
    // ask for a second login.
    EXPECT_EQ(account.windowsShown, 2);
    EXPECT_TRUE(listIds(CVMusicPlaylistManager::kMainList).empty());
}

TEST_F(PlayerModuleTest, ACancelledLoginEndsTheOperation) {
    for (const char* method : {"play", "add"}) {
        SCOPED_TRACE(method);
        for (const char* id : {"301", "302", "303", "311"}) setRole(id, 4);
        // Both rounds share one fixture, so requests and windows are compared with their counts at
        // the start of the round instead of with fixed numbers.
        const size_t before = callsOf(kGetSongsApi);
        const int windows = account.windowsShown;
        call("player", method, std::string(method) == "play" ? kPlayThree : JsArguments{{"songIds", "311"}});
        ASSERT_TRUE(pumpUntil([&] { return account.windowsShown == windows + 1; }));
        settle();
        // Only the refused request was made. A repeat after the cancelled login would add another.
        EXPECT_EQ(callsOf(kGetSongsApi), before + 1);
        EXPECT_TRUE(prompts.prompts.empty());
        EXPECT_TRUE(home.toasts().empty());
        EXPECT_TRUE(listIds(CVMusicPlaylistManager::kMainList).empty());
    }
}

// ---- Every end of an operation frees its handler ----

// How an operation ends without a result or an error of its own.
enum class Ending {
    NoSongIds,          // "songIds" names no song
    FetchFails,         // the gateway refuses the songs
    ServiceHasNone,     // the gateway answers with none of the songs
    UnknownRole,        // the song needs a role no error names
    ALaterPlay,         // a second play takes the list before the first's songs arrive
    LoginWindowIsUp,    // signed out, while another caller's login window is shown
    SignedInMeanwhile,  // signed out at the error, signed in before the login window is asked for
};
struct EndingCase {
    const char* name;
    Ending ending;
    Texts mainList;  // afterwards
    int windowsShown;
};
void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class OperationEndTest : public PlayerModuleTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(OperationEndTest, FreesTheHandler) {
    const EndingCase& c = GetParam();
    const int live = SongOperationHandler::liveCount();
    // The comparison relies on the order of the enumerators: LoginWindowIsUp and everything after
    // it get role 3, the one that needs membership and so leads to a login. An ending added at the
    // bottom of the enum would get role 3 as well. UnknownRole gets 5, and the rest get 0, which
    // plays.
    setRole("401", c.ending == Ending::UnknownRole ? 5 : (c.ending >= Ending::LoginWindowIsUp ? 3 : 0));
    switch (c.ending) {
        case Ending::NoSongIds:
            call("player", "play", {{"songIds", ""}});
            break;
        case Ending::FetchFails:
            // The fault has to be in place before the call, since the play's request is what meets
            // it.
            gateway.inject(kGetSongsApi, testsupport::GatewayFault::serverError());
            call("player", "play", {{"songIds", "401"}});
            break;
        case Ending::ServiceHasNone:
            // A well-formed answer with an empty song list, so the request succeeds and this takes
            // a different path from the refused fetch above.
            gateway.setResponder(kGetSongsApi,
                                 [](const testsupport::GatewayCall&) { return R"({"songs":[]})"; });
            call("player", "play", {{"songIds", "401"}});
            break;
        case Ending::UnknownRole:
            call("player", "play", {{"songIds", "401"}});
            break;
        case Ending::ALaterPlay:
            // Nothing is pumped between the two calls, so the second play takes the list while the
            // first is still waiting. The first handler gets neither songs nor an error of its
            // own, yet must still be freed; the list ends up with just "402".
            call("player", "play", {{"songIds", "401"}});
            call("player", "play", {{"songIds", "402"}});
            break;
        case Ending::LoginWindowIsUp:
            // The page's play fails while the window is up; its own login is refused by the one shown.
            signIn.makeWindow = [&] {
                // This factory does its own counting. The final count of 1 is therefore this
                // window alone, and the page's refused login adds none.
                ++account.windowsShown;
                return std::make_unique<fakes::FakeLoginWindow>(
                    account.log, fakes::FakeLoginWindow::Modal::EndAtOnce, false, [&] {
                        // The page's play runs while the window is up, and the pumping keeps it up
                        // until that play's handler is gone. If the window closed sooner, the play
                        // might find no window in its way and open one of its own.
                        call("player", "play", {{"songIds", "401"}});
                        pumpUntil([&] { return SongOperationHandler::liveCount() == live; }, 5s);
                    });
            };
            LoginManager::getInstance()->showLogin(nullptr, false);
            break;
        case Ending::SignedInMeanwhile: {
            // As a play list reporting off the main thread would: the error, then a sign-in elsewhere
            // before the main thread asks for the login window. The operation is repeated signed in.
            auto* handler = new PlayHandler({"401"}, 0);
            // The handler isn't deleted here: it frees itself when its operation ends, so the
            // pointer must not be used after this call. The sign-in below happens in the same turn
            // of the main thread, before the posted request for a login can run.
            handler->onError(0, 0, CVMusicOperationHandler::kNoRightRole3);
            account.setUserId("880001");
            // Makes the song playable for the repeated operation, which is why this case expects
            // "401" in the list and no window shown.
            setRole("401", 0);
            break;
        }
    }
    settle();
    // A handler may be freed a little after the queue has gone quiet, so the count is given up to
    // five seconds to return to its baseline. A leaked handler keeps it higher, and the message
    // says by how many.
    ASSERT_TRUE(pumpUntil([&] { return SongOperationHandler::liveCount() == live; }, 5s))
        << SongOperationHandler::liveCount() - live << " handler(s) left alive";
    EXPECT_EQ(listIds(CVMusicPlaylistManager::kMainList), c.mainList);
    EXPECT_EQ(account.windowsShown, c.windowsShown);
    EXPECT_TRUE(prompts.prompts.empty());
}

// Two endings leave a song behind: ALaterPlay keeps the second play's "402", and SignedInMeanwhile
// plays "401" after the repeat. The others leave the main list empty.
INSTANTIATE_TEST_SUITE_P(Player, OperationEndTest,
                         ::testing::Values(EndingCase{"NoSongIds", Ending::NoSongIds, {}, 0},
                                           EndingCase{"FetchFails", Ending::FetchFails, {}, 0},
                                           EndingCase{"ServiceHasNone", Ending::ServiceHasNone, {}, 0},
                                           EndingCase{"UnknownRole", Ending::UnknownRole, {}, 0},
                                           EndingCase{"ALaterPlay", Ending::ALaterPlay, {"402"}, 0},
                                           EndingCase{"LoginWindowIsUp", Ending::LoginWindowIsUp, {}, 1},
                                           EndingCase{
                                               "SignedInMeanwhile", Ending::SignedInMeanwhile, {"401"}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The replying calls, stop and pause ----

TEST_F(PlayerModuleTest, GetCurrentMusicWritesOnlyServiceIdsIntoItsLiteral) {
    // With nothing current, the reply leaves out songId altogether instead of sending an empty or
    // zero value.
    call("player", "getCurrentMusic");
    EXPECT_EQ(scripts(), Texts{success("{state:0}")});
    struct Case {
        const char* id;
        std::string reply;
    };
    // The id goes into the script without quotes, so anything but a plain number would change its
    // meaning: "1};alert(1);{" would close the object and run what follows. Such ids are left out
    // of the reply, as are "10a" and the 21-digit number, which is longer than any 64-bit integer.
    for (const Case& c : {Case{"101", "{songId:101,state:0}"}, Case{"10a", "{state:0}"},
                          Case{"1};alert(1);{", "{state:0}"}, Case{"123456789012345678901", "{state:0}"}}) {
        SCOPED_TRACE(c.id);
        recorder.clear();
        manager->playSongIds({c.id}, 0, false, CVMusicPlaylistManager::kMainList, nullptr, &kRemote);
        // The odd ids do reach the play list and become current, so it is the reply that drops
        // them and not the list.
        ASSERT_TRUE(mainListBecomes({c.id}));
        call("player", "getCurrentMusic");
        EXPECT_EQ(scripts(), Texts{success(c.reply)});
    }
}

TEST_F(PlayerModuleTest, StatusWithNothingCurrent) {
    call("player", "status");
    // An empty object stands for the missing song, and the status is "pause" rather than a value
    // of its own. The same text goes to the page and into the log.
    const std::string json = R"({"currentSong":{},"status":"pause","progress":0.0})";
    EXPECT_EQ(scripts(), Texts{success(json)});
    EXPECT_EQ(logged(json), 1u);
}

TEST_F(PlayerModuleTest, StatusWhileAnImportedFilePlaysThenStopKeepsThePosition) {
    // The song's record is filled in before it plays, so the status has an artist and a cover to
    // report.
    CVMusic* song = localSong(4);
    song->artistName = "Local Artist";
    song->albumLogo = "http://img/cover.png";
    call("player", "play", {{"audioIds", "4"}});
    AudioPlayer* player = AudioPlayer::GetInstance();
    // Waiting until the position is past 200 keeps the progress clearly above zero: with a
    // duration of 2600 it is then at least about 0.07.
    ASSERT_TRUE(pumpUntil([&] { return player->isPlaying() && player->getCurrentPosition() > 200; }));

    call("player", "status");
    ASSERT_EQ(scripts().size(), 1u);
    const std::string script = scripts()[0];
    // Everything up to the progress value is fixed, including the order of the keys, so it is
    // compared as text. The imported file reports its own audioId, 4, and a songId of 0.
    const std::string expectedStart =
        R"({"currentSong":{"duration":2600,"audioId":4,"songId":0,"songName":"Local 4",)"
        R"("artistName":"Local Artist","albumLogo":"http://img/cover.png"},"status":"play","progress":)";
    EXPECT_NE(script.find(expectedStart), std::string::npos) << script;
    const size_t at = script.find(R"("progress":)");
    ASSERT_NE(at, std::string::npos);
    // The key with its quotes and colon is 11 characters long, so the number starts at that
    // offset. The conversion stops at the first character that can't belong to a number, so what
    // follows the value does no harm.
    const double progress = std::stod(script.substr(at + 11));
    EXPECT_GT(progress, 0.0);
    EXPECT_LT(progress, 1.0);

    // Drops the status reply, so the final check, that one script is still there after stop,
    // counts just the getCurrentMusic reply.
    recorder.clear();
    call("player", "getCurrentMusic");  // an imported file has no service id
    EXPECT_EQ(scripts(), Texts{success("{state:1}")});

    call("player", "stop");
    // Stop leaves the player in the Paused state, not in a stopped one, and that is why the
    // position is still there to read.
    ASSERT_TRUE(pumpUntil([&] { return player->getState() == AudioPlayer::State::Paused; }));
    const int64_t position = player->getCurrentPosition();
    EXPECT_GT(position, 200);
    settle();
    // Read again after the queue has settled: an equal value shows that playback has really halted
    // and that nothing moved it back to the start.
    EXPECT_EQ(player->getCurrentPosition(), position);
    EXPECT_EQ(scripts().size(), 1u);  // stop answers nothing
}

TEST_F(PlayerModuleTest, PreviousNextAndPauseDriveTheListAndAnswerNothing) {
    localSong(1);
    localSong(2);
    localSong(3);
    // Without an index the play starts at the first song, so the moves below go from L1 to L2, on
    // to L3 and back to L2.
    call("player", "play", {{"audioIds", "1,2,3"}});
    ASSERT_TRUE(mainListBecomes({"L1", "L2", "L3"}));
    call("player", "next");
    // Checked right after the call with no waiting, so the list has to move on before next
    // returns. The "playlist" module's next drives the same list as the "player" module's.
    EXPECT_EQ(currentId(), "L2");
    call("playlist", "next");
    EXPECT_EQ(currentId(), "L3");
    call("player", "previous");
    EXPECT_EQ(currentId(), "L2");
    AudioPlayer* player = AudioPlayer::GetInstance();
    // The pause is sent only once the player is really running, so the state reached afterwards is
    // the result of the pause.
    ASSERT_TRUE(pumpUntil([&] { return player->isPlaying(); }));
    call("player", "pause");
    EXPECT_TRUE(pumpUntil([&] { return player->getState() == AudioPlayer::State::Paused; }));
    // Method names are matched exactly, so "Play" isn't "play". Each call carries a song id, so if
    // one were taken for a play or an add, the list or the request count below would change.
    for (const char* other : {"clear", "Play", "shuffle"}) call("player", other, {{"songIds", "101"}});
    settle();
    EXPECT_EQ(listIds(CVMusicPlaylistManager::kMainList), (Texts{"L1", "L2", "L3"}));
    EXPECT_EQ(callsOf(kGetSongsApi), 0u);
    EXPECT_TRUE(scripts().empty());
}

TEST(PlayIndex, ReadsTheLeadingNumberWithin32Bits) {
    struct Case {
        const char* text;
        int index;
    };
    // Leading blanks and a plus sign are accepted, and reading stops at the first character that
    // isn't a digit, so "+2x" gives 2. Text without a number and values outside 32 bits give -1:
    // 2147483647 is kept and 2147483648 is not. The lowest value is written as a subtraction
    // because 2147483648 by itself doesn't fit in an int.
    for (const Case& c : {Case{"2", 2}, Case{" 2", 2}, Case{"+2x", 2}, Case{"-1", -1}, Case{"abc", -1},
                          Case{"", -1}, Case{"2147483647", 2147483647}, Case{"2147483648", -1},
                          Case{"-2147483648", -2147483647 - 1}, Case{"99999999999", -1}})
        EXPECT_EQ(CVMusicPlayJsHandler::readIndex(c.text), c.index) << c.text;
}

}  // namespace
