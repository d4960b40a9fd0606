// The playlist manager over the scripted engine: how the current list moves by its mode, switching lists
// and what delegates hear, removing songs, the roam list's refill, per-list modes, local ids, the
// "unlike" call, a deleted imported file, the restored current list, and runs on the real engine: songs
// that play through, and songs that cannot play.
#include <algorithm>
#include <functional>

#include "PlaylistFixture.h"
#include "TestPaths.h"
#include "WinLibrary.h"

using namespace playertest;

namespace {

// Expected in the toast check when songs were fetched but none of them may play. The last test
// expects a different text for songs whose sound cannot be played.
const std::wstring kNoCopyright = L"该歌曲没有版权";
const std::string kUnlikeApi = "gatu.ruvarira.fav.songfavoriteservice.unlikesong";

// Adds one step to the playlist fixture: ending the current song as the engine would. The tests
// otherwise drive the manager or a list directly and read the outcome from the engine's opened
// sources and the database.
class PlaylistManagerTest : public PlaylistTest {
protected:
    // Delivers the engine's answers so far, then completes the current song.
    void completeCurrent() {
        // Delivering pending answers first lets the start of the song finish before its completion
        // is reported. The source count is read after that, so a source opened by the start itself
        // is not taken for the one that follows.
        settle();
        const size_t opened = sources().size();
        engine.complete();
        // The result of this wait is not checked here. If no source opens within five seconds, the
        // caller's own check on the source count fails instead.
        pumpFor([&] { return sources().size() > opened; }, 5s);
        settle();
    }
};

// Runs one table over a four-song list, changing mode, starting index and action. Each row is
// checked in three places: the manager's index, the source the engine was given and the index
// stored in the database. All rows share one manager and one engine, so sources pile up from row
// to row and only growth within a row counts.
TEST_F(PlaylistManagerTest, TheCurrentListMovesByItsMode) {
    enum Action { kComplete, kNext, kPrevious };
    struct Case {
        std::string name;
        int mode;
        int start;  // -1: no current song
        Action action;
        // The expected indexes equal this number modulo the four songs: 6 gives 2, 4 gives 0 and 5
        // gives 1. The sequential and repeat-one rows leave it at 0, as their result does not
        // depend on it. In the row with an inserted song, 0 would pick index 0, yet index 2 is
        // expected, because the inserted song goes before the random pick.
        uint32_t random;
        int expected;  // the current index after
        bool insertAfterCurrent = false;
    };
    const std::vector<Case> cases = {
        {"repeat all: completion moves on", 0, 1, kComplete, 0, 2},
        {"repeat all: after the last, the first", 0, 3, kComplete, 0, 0},
        {"repeat all: next after the last", 0, 3, kNext, 0, 0},
        {"repeat all: previous before the first", 0, 0, kPrevious, 0, 3},
        {"repeat one: completion starts it again", 1, 2, kComplete, 0, 2},
        {"repeat one: next still moves", 1, 2, kNext, 0, 3},
        {"repeat one: previous still moves", 1, 0, kPrevious, 0, 3},
        {"random: completion picks", 3, 1, kComplete, 6, 2},
        {"random: next picks", 3, 1, kNext, 4, 0},
        {"random: previous picks", 3, 3, kPrevious, 5, 1},
        {"random: inserted after the current plays next", 3, 1, kComplete, 0, 2, true},
        {"repeat all: no current song, next does nothing", 0, -1, kNext, 0, -1},
        {"repeat one: no current song, previous does nothing", 1, -1, kPrevious, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager->setPlayMode(c.mode);
        // The number is copied into the lambda, so the list can keep calling it after this row, or
        // the whole table, is gone.
        mainList().setRandomSource([r = c.random] { return r; });
        std::vector<std::string> ids = {"M1", "M2", "M3", "M4"};
        // A start of -1 also turns playing off, which gives the two rows that have no current
        // song.
        mainList().setMusicsAndPlay(catalogueSongs(ids), c.start, c.start >= 0, -1);
        if (c.insertAfterCurrent) {
            mainList().insertMusics({catalogueSong("MX")}, CVTaskQueen::kAfterCurrent);
            // The local ids mirror the list so that the expected index names the right song. With
            // start 1 the order becomes M1, M2, MX, M3, M4, and index 2 is MX.
            ids.insert(ids.begin() + c.start + 1, "MX");
        }
        // Taken after the list was set, since setting it may already have opened a source. For
        // repeat-one completion the index stays at 2 before and after, so a grown count is what
        // shows that the song was started again.
        const size_t opened = sources().size();
        if (c.action == kComplete) completeCurrent();
        if (c.action == kNext) manager->playNext();
        if (c.action == kPrevious) manager->playPrevious();
        EXPECT_EQ(manager->getCurrentIndex(), c.expected);
        if (c.expected < 0) {
            EXPECT_EQ(sources().size(), opened);
        } else {
            ASSERT_GT(sources().size(), opened);
            EXPECT_EQ(sources().back(), listenUrl(ids[c.expected], "h"));
        }
        // The row keyed by the list's name holds the current index as text, and "-1" stands for no
        // current song.
        EXPECT_EQ(storedValue("main"), std::to_string(c.expected));
        player->stop();
    }
}

// Follows one delegate through joining late, a change in either list, a switch, a move of the
// index and its removal. Flag 0 marks a change of songs and 1 a change of index; the recorder
// itself writes -1 for a switch.
TEST_F(PlaylistManagerTest, DelegatesHearChangesAndSwitches) {
    mainList().setMusicsAndPlay(catalogueSongs({"D1", "D2"}), 1, false, -1);
    ListRecorder late;
    manager->addDelegate(&late);
    // Adding a delegate calls it at once with the state of the moment, so one that joins late
    // needs no separate query.
    ASSERT_EQ(late.changes.size(), 1u);
    EXPECT_EQ(idsOf(late.changes[0].musics), (std::vector<std::string>{"D1", "D2"}));
    EXPECT_EQ(late.changes[0].index, 1);
    EXPECT_EQ(late.changes[0].flag, 0);
    EXPECT_EQ(late.changes[0].list, L"main");

    // Switching to the list that is current does nothing, not even a notification.
    manager->switchToList(L"main");
    EXPECT_EQ(late.changes.size(), 1u);
    EXPECT_EQ(storedValue("cur_list_name"), "<none>");

    // A change of the list that is not current names it, with the current list's songs.
    roamList().setMusicsAndPlay(catalogueSongs({"D3"}), 0, false, -1);
    // Setting songs may cause more than one notification, so the test asks only for growth and
    // then examines the last one.
    ASSERT_GT(late.changes.size(), 1u);
    EXPECT_EQ(late.changes.back().list, L"roam");
    EXPECT_EQ(idsOf(late.changes.back().musics), (std::vector<std::string>{"D1", "D2"}));

    late.changes.clear();
    manager->switchToList(L"roam");
    ASSERT_EQ(late.changes.size(), 1u);
    EXPECT_EQ(late.changes[0].flag, -1);
    EXPECT_EQ(idsOf(late.changes[0].musics), std::vector<std::string>{"D3"});
    EXPECT_EQ(storedValue("cur_list_name"), "roam");

    late.changes.clear();
    manager->playAtIndex(0);
    ASSERT_FALSE(late.changes.empty());
    EXPECT_EQ(late.changes.back().flag, 1);
    manager->exitRoam();
    EXPECT_EQ(manager->getCurrentListName(), L"main");
    EXPECT_EQ(storedValue("cur_list_name"), "main");

    // The recorder is a local and is destroyed before the fixture's manager, so it has to leave
    // the manager before the test ends.
    manager->removeDelegate(&late);
    late.changes.clear();
    manager->playNext();
    EXPECT_TRUE(late.changes.empty());
}

// A delegate removed by an earlier delegate of the same pass hears nothing more of that pass.
TEST_F(PlaylistManagerTest, ARemovedDelegateHearsNothingMoreInThePass) {
    mainList().setMusicsAndPlay(catalogueSongs({"R1", "R2"}), 0, false, -1);
    // Two of these point at each other. Whichever is called first removes both, so the test does
    // not depend on the order in which the manager walks its delegates.
    struct Remover : CVMusicPlaylistManagerDelegate {
        CVMusicPlaylistManager* manager = nullptr;
        CVMusicPlaylistManagerDelegate* other = nullptr;
        int calls = 0;
        void onPlaylistChanged(std::vector<CVMusic*>, int, int, const std::wstring&) override {
            if (!other) return;  // the call made when it was added
            ++calls;
            // Both leave: whoever is told first, nobody hears anything afterwards.
            manager->removeDelegate(other);
            manager->removeDelegate(this);
        }
    } first, second;
    manager->addDelegate(&first);
    manager->addDelegate(&second);
    // The pointers are set only after both have been added. The call made on adding therefore
    // finds a null `other` and returns without counting or removing anything.
    first.manager = second.manager = manager.get();
    first.other = &second;
    second.other = &first;
    manager->playAtIndex(1);
    manager->playNext();
    // The first pass yields one call, because the delegate not yet reached was removed during it.
    // The pass caused by playNext adds none, as both have left by then. A sum of 2 would mean that
    // the pass still called a removed delegate.
    EXPECT_EQ(first.calls + second.calls, 1);
}

TEST_F(PlaylistManagerTest, RemovingTheCurrentSongStartsItsSuccessorOnlyWhilePlaying) {
    for (const bool playing : {true, false}) {
        SCOPED_TRACE(playing ? "playing" : "paused");
        mainList().setMusicsAndPlay(catalogueSongs({"X1", "X2", "X3"}), 1, true, -1);
        // What a removal does depends on the player's state, so each variant waits until the
        // player reports that state before removing the song.
        ASSERT_TRUE(pumpFor([&] { return manager->getPlayerState() == AudioEvent::kPlaying; }));
        if (!playing) {
            manager->pause();
            ASSERT_TRUE(pumpFor([&] { return manager->getPlayerState() == AudioEvent::kPaused; }));
        }
        const size_t opened = sources().size();
        manager->removeAtIndex(1);
        EXPECT_EQ(mainIds(), (std::vector<std::string>{"X1", "X3"}));
        // The index stays 1 although the song changed: with X2 gone, X3 moves from index 2 into
        // its place.
        EXPECT_EQ(manager->getCurrentIndex(), 1);
        EXPECT_EQ(manager->getCurrentMusic()->songId, "X3");
        if (playing) {
            // No messages are pumped between the removal and this check, so the successor must be
            // opened within the call itself, and exactly once. The paused variant expects the same
            // new current song but no new source.
            ASSERT_EQ(sources().size(), opened + 1);
            EXPECT_EQ(sources().back(), listenUrl("X3", "h"));
        } else {
            EXPECT_EQ(sources().size(), opened);
        }
        // Removing another song leaves the current one alone.
        manager->removeAtIndex(0);
        EXPECT_EQ(manager->getCurrentMusic()->songId, "X3");
        EXPECT_EQ(storedIds("main"), std::vector<std::string>{"X3"});
        player->stop();
        settle();
    }
}

// setPlayMode acts on the current list, hence the switch between the two calls. The modes are
// stored under the list's name followed by "_mode", and a restart has to bring both back,
// including that of the list that is not current.
TEST_F(PlaylistManagerTest, EachListKeepsItsOwnMode) {
    manager->setPlayMode(3);
    manager->switchToList(L"roam");
    EXPECT_EQ(manager->getPlayMode(), 0);
    manager->setPlayMode(1);
    EXPECT_EQ(storedValue("roam_mode"), "1");
    EXPECT_EQ(storedValue("main_mode"), "3");
    manager->exitRoam();
    EXPECT_EQ(manager->getPlayMode(), 3);
    restart();
    EXPECT_EQ(mainList().getMode(), 3);
    EXPECT_EQ(roamList().getMode(), 1);
}

TEST_F(PlaylistManagerTest, LocalIdsTheLibraryLacksChangeNothing) {
    localSong(31);
    localSong(32);
    // Set while main is still current, because after the switch below the mode would go to roam.
    // The pick at index 1 further down relies on main being in random mode.
    manager->setPlayMode(3);
    mainList().setMusicsAndPlay(catalogueSongs({"U1", "U2"}), 0, false, -1);
    manager->switchToList(L"roam");

    // One id has no record and the other is not a number, so no song remains. The call then must
    // not even switch lists, although the same call with usable ids makes main current.
    manager->playLocalAudioIds({"999", "x"}, -1, true);
    EXPECT_EQ(manager->getCurrentListName(), L"roam");
    EXPECT_EQ(mainIds(), (std::vector<std::string>{"U1", "U2"}));
    EXPECT_EQ(storedIds("main"), (std::vector<std::string>{"U1", "U2"}));

    // With no start index given, random mode chooses the first song: 3 modulo the two songs found
    // is 1, which is L31. The unknown id is dropped before the pick, and the rest keep the order
    // in which they were asked for.
    mainList().setRandomSource([] { return 3u; });
    manager->playLocalAudioIds({"999", "32", "31"}, -1, true);
    EXPECT_EQ(manager->getCurrentListName(), L"main");
    EXPECT_EQ(mainIds(), (std::vector<std::string>{"L32", "L31"}));
    EXPECT_EQ(manager->getCurrentIndex(), 1);

    AnswerRecorder handler;
    manager->setLocalAudioIds({"999", "31"}, -1, false, &handler);
    // Operation 1 succeeded with a count of 1: of the two ids requested, only 31 was found.
    EXPECT_EQ(handler.answers, std::vector<std::string>{"result:1:1"});
}

TEST_F(PlaylistManagerTest, UnlikingSendsTheSongAndRemovesIt) {
    gateway.setAnswer(kUnlikeApi, "{}");
    mainList().setMusicsAndPlay(catalogueSongs({"N1", "N2"}), 0, false, -1);
    manager->unlikeCurrentSong();
    ASSERT_TRUE(gateway.waitForCalls(1));
    const auto calls = gateway.calls();
    ASSERT_EQ(calls.back().api, kUnlikeApi);
    EXPECT_EQ(calls.back().modelText("songIds"), "N1");
    EXPECT_EQ(mainIds(), std::vector<std::string>{"N2"});

    manager->clearList();
    manager->unlikeCurrentSong();  // no current song: nothing is sent
    // That nothing was sent cannot be waited for directly. Letting the queued network work run out
    // first gives a wrongly sent request time to show up in the count.
    CVNetWork::getInstance()->awaitQueuedCellsForTests(15s);
    EXPECT_EQ(callsOf(kUnlikeApi), 1u);
}

TEST_F(PlaylistManagerTest, ADeletedImportedFileLeavesItsOwnList) {
    // Song 41 gets a record but no file, while 42 gets both. That difference decides which of the
    // two leaves the list.
    localSong(41, false);
    localSong(42);
    // The file's song sits in the list that is not current, behind another song.
    roamList().setMusicsAndPlay(catalogueSongs({"G1"}), 0, false, -1);
    // The ids are given as 42, 41, so the roam list becomes G1, L42, L41 and index 2 below is the
    // song without a file.
    roamList().insertMusics(library->getLocalMusicsByIds({"42", "41"}), CVTaskQueen::kAppend);
    mainList().setMusicsAndPlay(catalogueSongs({"G2", "G3"}), 1, false, -1);

    roamList().runTaskAt(2, false);  // its task finds the file gone
    settle();
    EXPECT_EQ(listIds(L"roam"), (std::vector<std::string>{"G1", "L42"}));
    EXPECT_EQ(mainIds(), (std::vector<std::string>{"G2", "G3"}));
    EXPECT_EQ(manager->getCurrentIndex(), 1);
    EXPECT_EQ(storedIds("roam"), (std::vector<std::string>{"G1", "L42"}));
}

// The refill starts when three songs are left, counting the current one. In a list of six, index 2
// leaves four and asks for nothing, while index 3 leaves three and asks. A radio value of 0 or
// more goes to the callback; -1 fetches similar songs through the gateway.
TEST_F(PlaylistManagerTest, TheRoamListAsksForMoreWhenItRunsShort) {
    std::vector<int> radioAsked;
    manager->setRadioRequest([&](int radio) { radioAsked.push_back(radio); });
    struct Case {
        std::string name;
        int radio;
        bool similar;  // asks for similar songs rather than the radio
    };
    const std::vector<Case> cases = {
        {"station 0", 0, false}, {"station 1", 1, false}, {"station 7", 7, false}, {"no station", -1, true}};
    const std::vector<std::string> ids = {"V1", "V2", "V3", "V4", "V5", "V6"};
    for (const char* id : {"S1", "S2"}) serve(id);
    roamWith({"S1", "S2"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        radioAsked.clear();
        // Puts the records into the library beforehand, so playRoamSongs can fill the list within
        // the call and the checks right after it need no pumping.
        catalogueSongs(ids);
        manager->playRoamSongs(ids, 0, true, L"roam", c.radio);
        EXPECT_EQ(manager->getCurrentListName(), L"roam");
        EXPECT_EQ(roamList().getRadioValue(), c.radio);
        EXPECT_TRUE(radioAsked.empty()) << "six songs, the first playing";
        if (c.similar) {
            // The seed is the song playing when similar songs were asked for.
            manager->requestRoamSongs();
            // Asking for similar songs replaces the roam list with the answer, so the six songs
            // are played again afterwards to bring the list back to its full length.
            ASSERT_TRUE(pumpFor([&] { return listIds(L"roam") == std::vector<std::string>{"S1", "S2"}; }));
            manager->playRoamSongs(ids, 0, true, L"roam", c.radio);
        }
        // Counted after the request above, so that only a further call, made by the refill, can
        // satisfy the later comparison.
        const size_t similarCalls = callsOf(kRoamingApi);
        manager->playAtIndex(2);  // four left: nothing yet
        EXPECT_TRUE(radioAsked.empty());
        manager->playAtIndex(3);  // three left
        if (!c.similar) {
            EXPECT_EQ(radioAsked, std::vector<int>{c.radio});
            // The callback only records the station and supplies no songs, so the radio rows end
            // here with nothing to append.
            continue;
        }
        std::vector<std::string> grown = ids;
        grown.insert(grown.end(), {"S1", "S2"});
        ASSERT_TRUE(pumpFor([&] { return listIds(L"roam") == grown; }));
        EXPECT_GT(callsOf(kRoamingApi), similarCalls);
        EXPECT_EQ(manager->getCurrentIndex(), 3) << "appended, the current song goes on";
    }
    player->stop();
}

TEST_F(PlaylistManagerTest, ALateRadioAnswerKeepsItsRadioValue) {
    std::vector<int> radioAsked;
    manager->setRadioRequest([&](int radio) { radioAsked.push_back(radio); });
    const std::vector<std::string> ids = {"T1", "T2", "T3"};
    for (const std::string& id : ids) serve(id);
    manager->playRoamSongs(ids, 0, true, L"roam", 7);
    // These songs are served by the gateway but not cached, so the list has to wait for them. Once
    // they arrive, three songs are left at index 0, which would be few enough for a refill, yet
    // none is asked for until the list moves to index 1.
    EXPECT_TRUE(roamList().isRequestPending());
    EXPECT_TRUE(radioAsked.empty());
    ASSERT_TRUE(pumpFor([&] { return listIds(L"roam") == ids; }));
    EXPECT_EQ(roamList().getRadioValue(), 7);
    EXPECT_TRUE(radioAsked.empty()) << "refill stays off until the songs are in";
    manager->playAtIndex(1);
    EXPECT_EQ(radioAsked, std::vector<int>{7});
    player->stop();
}

TEST_F(PlaylistManagerTest, SimilarSongsOfWhichNoneMayPlayChangeNothing) {
    serve("Y1", {{"h", 2}, {"l", 2}});
    serve("Y2", {{"h", 3}, {"l", 3}});
    roamWith({"Y1", "Y2"});
    mainList().setMusicsAndPlay(catalogueSongs({"Z1"}), 0, false, -1);
    manager->requestRoamSongs();
    // The toast is the sign that the answer has been handled, since neither list changes. Two
    // refused songs give one toast and one log line naming both.
    ASSERT_TRUE(pumpFor([&] { return !home.shown().empty(); }));
    EXPECT_EQ(home.shown(), std::vector<std::wstring>{kNoCopyright});
    EXPECT_EQ(logged("can't playY1,Y2,"), 1u);
    EXPECT_EQ(manager->getCurrentListName(), L"main");
    EXPECT_TRUE(listIds(L"roam").empty());
}

TEST_F(PlaylistManagerTest, AListNamedInARequestBecomesCurrentWhenItsSongsArrive) {
    catalogueSongs({"J1", "J2"});
    AnswerRecorder handler;
    manager->playSongIds({"J1", "J2"}, 1, false, L"roam", &handler, nullptr);
    EXPECT_EQ(manager->getCurrentListName(), L"roam");
    EXPECT_EQ(listIds(L"roam"), (std::vector<std::string>{"J1", "J2"}));
    // The dash means the handler got no info map, unlike the answer for local ids, which carries a
    // count. The answer is there without pumping because both songs are cached.
    EXPECT_EQ(handler.answers, std::vector<std::string>{"result:0:-"});
    // A name no list has does nothing; a handler hears that the operation has ended.
    manager->playSongIds({"J1"}, 0, true, L"elsewhere", nullptr, nullptr);
    EXPECT_EQ(manager->getCurrentListName(), L"roam");
    EXPECT_EQ(listIds(L"roam"), (std::vector<std::string>{"J1", "J2"}));
    AnswerRecorder nowhere;
    manager->playSongIds({"J1"}, 0, true, L"elsewhere", &nowhere, nullptr);
    EXPECT_EQ(nowhere.answers, std::vector<std::string>{"abandoned:0"});
}

TEST_F(PlaylistManagerTest, TheRoamListComesBackCurrentAndLoadedNotPlaying) {
    roamList().setMusicsAndPlay(catalogueSongs({"O1", "O2"}), 1, false, -1);
    mainList().setMusicsAndPlay(catalogueSongs({"O3"}), 0, false, -1);
    manager->switchToList(L"roam");
    ListRecorder recorder;
    restart();
    manager->addDelegate(&recorder);
    EXPECT_EQ(manager->getCurrentListName(), L"roam");
    EXPECT_EQ(idsOf(recorder.changes.at(0).musics), (std::vector<std::string>{"O1", "O2"}));
    EXPECT_EQ(recorder.changes.at(0).index, 1);
    // restart() clears the engine's recorded calls before loading, so an empty list here shows
    // that loading opened nothing. Start() then opens O2, the song at the restored index, and not
    // the first one.
    EXPECT_TRUE(sources().empty());
    player->Start();
    EXPECT_EQ(sources(), std::vector<std::string>{listenUrl("O2", "h")});
    EXPECT_EQ(mainIds(), std::vector<std::string>{"O3"});

    // A stored name of neither list leaves "main" current.
    CVMusicManager::GetInstance()->dataBase->setValue(L"cur_list_name", L"other", true);
    restart();
    EXPECT_EQ(manager->getCurrentListName(), L"main");
}

TEST_F(PlaylistManagerTest, TheHubMakesAndLoadsTheManager) {
    EXPECT_EQ(CVMusicPlaylistManager::shared(), nullptr) << "nothing installed yet";
    mainList().setMusicsAndPlay(catalogueSongs({"B1", "B2"}), 1, false, -1);
    // The manager goes before the hub is reset and leaves its list in the database, from which the
    // hub's own manager is filled below.
    manager.reset();
    CVMusicManager::resetForTests();
    // The records are not stored: the new library fetches them.
    serve("B1");
    serve("B2");
    AudioPlayer* testPlayer = player.get();
    // The factory has to be in place before init(), which makes the manager and loads its list.
    // The lambda holds a plain pointer to the fixture's player, so that player must outlive the
    // manager made here.
    CVMusicManager::setPlaylistManagerFactory(
        [testPlayer] { return new CVMusicPlaylistManager(testPlayer); });
    CVMusicManager::GetInstance()->init(dbFile().wstring(), schemaFile().wstring());
    // The fixture's pointer came from the hub before the reset, so it is replaced by the new hub's
    // library.
    library = CVMusicManager::sharedMusicLibrary();
    CVMusicPlaylistManager* made = CVMusicPlaylistManager::shared();
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(pumpFor([&] { return made->getMusicList().size() == 2; }));
    EXPECT_EQ(idsOf(made->getMusicList()), (std::vector<std::string>{"B1", "B2"}));
    EXPECT_EQ(made->getCurrentIndex(), 1);
    // The hub's manager listens to the test's player: it goes first.
    CVNetWork::getInstance()->awaitQueuedCellsForTests(15s);
    settle();
    CVMusicManager::resetForTests();
}

TEST_F(PlaylistManagerTest, OperationsOnTheCurrentSongReachItsTask) {
    // No current song: nothing happens, nobody is answered.
    AnswerRecorder handler;
    manager->pause();
    manager->seekCurrent(1000);
    manager->changeCurrentQuality("s", &handler);
    EXPECT_TRUE(engine.calls("seekTo").empty());
    EXPECT_TRUE(handler.answers.empty());
    EXPECT_EQ(manager->getCurrentQuality(), "");
    EXPECT_EQ(manager->getCurrentMusic(), nullptr);

    const std::vector<ListenFile> files = {{"s", 3}, {"h"}, {"l"}};
    mainList().setMusicsAndPlay({catalogueSong("C1", files), catalogueSong("C2"), catalogueSong("C3")}, 0,
                                true, -1);
    // C1 also lists "s", with the number 3, but playback starts with "h". Asking for "s" later
    // therefore is a real change of quality, and it is refused with type 2.
    EXPECT_EQ(manager->getCurrentQuality(), "h");
    settle();  // the start has been answered, with its own seek
    const size_t seeks = engine.calls("seekTo").size();
    manager->seekCurrent(1500);
    ASSERT_EQ(engine.calls("seekTo").size(), seeks + 1);
    EXPECT_EQ(engine.calls("seekTo").back().args.at(0), "1500");

    // A quality the signed-in user lacks: the song is fetched again and the handler hears the role.
    serve("C1", files);
    account.setUserId("u-1");
    manager->changeCurrentQuality("s", &handler);
    ASSERT_TRUE(pumpFor([&] { return !handler.answers.empty(); }));
    EXPECT_EQ(handler.answers, std::vector<std::string>{"error:0:2"});

    manager->moveItem(0, -1);
    EXPECT_EQ(mainIds(), (std::vector<std::string>{"C2", "C3", "C1"}));
    // Moving the current song to the end changes its index but not which song is current. The new
    // order is stored at once, as the next check shows.
    EXPECT_EQ(manager->getCurrentMusic()->songId, "C1");
    EXPECT_EQ(storedIds("main"), (std::vector<std::string>{"C2", "C3", "C1"}));
    manager->clearList();
    EXPECT_TRUE(storedIds("main").empty());
    EXPECT_EQ(storedValue("main"), "-1");
    account.setUserId("");
}

TEST_F(PlaylistManagerTest, RefreshingFetchesEveryListsSongsAgain) {
    for (const char* id : {"F1", "F2", "F3"}) serve(id);
    mainList().setMusicsAndPlay({catalogueSong("F1"), localSong(61), catalogueSong("F2")}, 0, false, -1);
    roamList().setMusicsAndPlay({catalogueSong("F3")}, 0, false, -1);
    const size_t before = callsOf(kGetSongsApi);
    manager->refreshAllLists();
    // The records are marked expired within the call, before any answer arrives. The wait below
    // for the mark to clear therefore proves a fresh fetch and not a leftover state.
    EXPECT_TRUE(library->findRemoteMusic("F1")->expired);
    ASSERT_TRUE(gateway.waitForCalls(before + 2));
    ASSERT_TRUE(pumpFor([&] {
        return !library->findRemoteMusic("F1")->expired && !library->findRemoteMusic("F3")->expired;
    }));
    // One request per list, in the map's order of names; the gateway may see them in either order.
    std::vector<std::string> asked;
    for (const auto& call : gateway.calls())
        if (call.api == kGetSongsApi) asked.push_back(call.model);
    // Two requests cover three catalogue songs, and the local song 61 in the main list appears in
    // neither. Requests made before the refresh are cut off first, and sorting removes the
    // dependence on arrival order.
    ASSERT_EQ(asked.size(), before + 2);
    asked.erase(asked.begin(), asked.begin() + static_cast<long>(before));
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{R"({"songIds":["F1","F2"]})", R"({"songIds":["F3"]})"}));
}

// The real engine: two short local songs in repeat-all mode play through and start the first again.
TEST_F(PlaylistManagerTest, TwoLocalSongsPlayThroughOnTheRealEngine) {
    manager.reset();
    player.reset();
    // The folder is set before the player is made, because the player is given only the engine
    // library's name and must find it there. It is set back at the end for the tests that follow
    // in the same process.
    plat::library::setProgramFolderForTests(corvo::testpaths::binaryPath(CORVO_OUTPUT_REL));
    player = std::make_unique<AudioPlayer>(AudioPlayer::kEngineLibrary);
    ASSERT_NE(player->getEngine(), nullptr);
    EventRecorder events;
    player->addListener(&events);
    manager = std::make_unique<CVMusicPlaylistManager>(player.get());
    const std::string tone = ((corvo::testpaths::binaryDir() / PLAYER_MEDIA_REL) / "tone.mp3").string();
    // Both records point at the same file and differ only in their ids, so the id is what tells a
    // return to the first song from staying on the second.
    localSong(51, false, tone);
    localSong(52, false, tone);
    manager->playLocalAudioIds({"51", "52"}, 0, true);
    const auto completions = [&] {
        return std::count(events.codes.begin(), events.codes.end(), AudioEvent::kCompleted);
    };
    ASSERT_TRUE(pumpFor([&] { return completions() >= 2; }, 30s));
    // Two completions alone would also fit a list that stopped at its end. Index 0 together with
    // the playing state shows that it wrapped around.
    ASSERT_TRUE(pumpFor(
        [&] { return manager->getCurrentIndex() == 0 && manager->getPlayerState() == AudioEvent::kPlaying; },
        10s));
    EXPECT_EQ(manager->getCurrentMusic()->autoId, 51);
    player->stop();
    pumpFor([&] { return events.codes.back() == AudioEvent::kStopped; }, 10s);
    manager.reset();
    player.reset();
    plat::library::setProgramFolderForTests("");
}

// Songs that cannot play, on the real engine (a FLAC file with a picture and no sound): the user is told
// once, the list moves on as its mode says, and no song is tried again at once. In repeat-one the song
// is not repeated; in wrap the next song plays, unless every song of the list failed in a row.
TEST_F(PlaylistManagerTest, ASongThatCannotPlayIsSaidOnceAndNeverLooped) {
    manager.reset();
    player.reset();
    plat::library::setProgramFolderForTests(corvo::testpaths::binaryPath(CORVO_OUTPUT_REL));
    player = std::make_unique<AudioPlayer>(AudioPlayer::kEngineLibrary);
    ASSERT_NE(player->getEngine(), nullptr);
    const std::string silent =
        ((corvo::testpaths::binaryDir() / PLAYER_MEDIA_REL) / "picture-only.flac").string();
    const std::string tone = ((corvo::testpaths::binaryDir() / PLAYER_MEDIA_REL) / "tone.mp3").string();
    struct Case {
        const char* name;
        int mode;
        std::vector<std::string> songs;
        // Also gives the expected end index where nothing plays: the list stops at the last song
        // it tried, so one open ends at index 0 and three opens end at index 2.
        int opens;         // sources the engine was asked to open
        bool endsPlaying;  // the list moved on to a song that plays
    };
    const Case cases[] = {
        {"repeat one", CVTaskQueen::kRepeatOne, {silent, tone}, 1, false},
        {"wrap, to a song that plays", CVTaskQueen::kWrap, {silent, tone}, 2, true},
        {"wrap, every song fails", CVTaskQueen::kWrap, {silent, silent, silent}, 3, false},
    };
    // Runs on across the cases, from 61 to 67, so that no case reuses the id of a song that an
    // earlier one put into the library.
    int autoId = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager = std::make_unique<CVMusicPlaylistManager>(player.get());
        EventRecorder events;
        player->addListener(&events);
        std::vector<std::string> ids;
        for (const std::string& path : c.songs) {
            localSong(++autoId, false, path);
            ids.push_back(std::to_string(autoId));
        }
        manager->setPlayMode(c.mode);
        // The log and the toasts collect over all cases, so each case compares against its own
        // starting counts.
        const size_t opensBefore = logged("Start -> SetDataSourceAsync");
        const size_t shownBefore = home.shown().size();
        manager->playLocalAudioIds(ids, 0, true);
        const auto count = [&](int code) {
            return std::count(events.codes.begin(), events.codes.end(), code);
        };
        // The run ends with the song that plays, or with the stop after the last failure.
        ASSERT_TRUE(pumpFor(
            [&] {
                // With one failure this takes two playing events, so a single one that came from
                // the failing song would not end the wait too early. The other cases need both the
                // full number of failures and a final stop.
                return c.endsPlaying ? count(AudioEvent::kPlaying) > count(AudioEvent::kFailed)
                                     : count(AudioEvent::kFailed) >= c.opens &&
                                           events.codes.back() == AudioEvent::kStopped;
            },
            20s))
            << ::testing::PrintToString(events.codes);
        settle();
        EXPECT_EQ(logged("Start -> SetDataSourceAsync") - opensBefore, static_cast<size_t>(c.opens));
        EXPECT_EQ(count(AudioEvent::kCompleted), 0);
        EXPECT_EQ(count(AudioEvent::kFailed), c.endsPlaying ? 1 : c.opens);
        const std::vector<std::wstring> shown = home.shown();
        // Only the toasts of this case are compared, and there must be exactly one, even where
        // three songs fail in a row.
        EXPECT_EQ(std::vector<std::wstring>(shown.begin() + static_cast<long>(shownBefore), shown.end()),
                  std::vector<std::wstring>{L"该歌曲无法播放"});
        EXPECT_EQ(manager->getCurrentIndex(), c.endsPlaying ? 1 : static_cast<int>(c.opens) - 1);
        player->stop();
        ASSERT_TRUE(pumpFor([&] { return events.codes.back() == AudioEvent::kStopped; }, 10s));
        // The recorder lives for one case but the player for all of them, so it has to be taken
        // off before it is destroyed.
        player->removeListener(&events);
        manager.reset();
    }
    player.reset();
    plat::library::setProgramFolderForTests("");
}

}  // namespace
