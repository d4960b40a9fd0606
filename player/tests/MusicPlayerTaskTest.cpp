// The player task over the scripted engine, the music library and the test gateway: how a song record
// becomes a play item, re-fetching an expired record (once), late and stale answers, signing in, the
// play reports, deleted local files, the offline toast and one answer per handler.
#include <algorithm>
#include <functional>
#include <memory>

#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVNetWork.h"
#include "CVSettingsCache.h"
#include "CVTaskQueen.h"
#include "LoginManager.h"
#include "PlayerFixture.h"
#include "ScriptedEngine.h"
#include "ServiceFixture.h"
#include "TaskDoubles.h"
#include "TestGateway.h"
#include "TestGatewayConfig.h"
#include "WinInternet.h"
#include "task/CVMusicPlayer.h"

using namespace playertest;
using testsupport::ScriptedEngine;

namespace {

const std::string kGetSongs = kGetSongsApi;
const std::string kAddPlayLog = "gatu.ruvarira.playlog.facade.playlogservice.addplaylog";
// The four toast texts are compared as whole wide strings, so changing the wording in the player
// means changing it here too.
const std::wstring kImportedGone = L"检测到导入的音频文件已经被删除，自动为你清理";
const std::wstring kDownloadedGone = L"检测到下载的歌曲文件已经被删除，自动为你播放在线音频";
const std::wstring kOffline = L"网络错误，无法播放";
const std::wstring kNoCopyright = L"鸣小鹊正在努力争取这首歌的版权";

// Drives real player tasks against the fixture's engine, library and gateway. Tasks made through
// `task` are also kept in a list, so they live past the scope of a loop turn while late answers
// may still arrive.
class TaskTest : public ServiceTest {
protected:
    // Tasks are built on the raw pointer of the fixture's player, so the queue and the list both
    // have to let go of them in this hook.
    void releasePlayerUsers() override {
        queue.reset();
        tasks.clear();
    }
    // A local file of the library; the file itself exists only when asked for.
    CVMusic* localSong(int autoId, bool fileExists, const std::string& songId = "") {
        auto* music = new CVMusic(songId);
        music->autoId = autoId;
        music->songName = "Local " + std::to_string(autoId);
        music->localPath = (temp.path() / ("local-" + std::to_string(autoId) + ".mp3")).string();
        music->length = 2000;
        if (fileExists) writeFile(music->localPath, "ID3 audio");
        // Tests go on with the pointer the library hands back, not with the object built above.
        return library->addToLocalCache({music}).at(0);
    }
    std::shared_ptr<CVMusicPlayer> task(CVMusic* song) {
        auto made = std::make_shared<CVMusicPlayer>(song, player.get());
        tasks.push_back(made);
        return made;
    }
    // A play queue as the play lists make theirs: one song at a time, run where it is started.
    void makeQueue() {
        queue = std::make_unique<CVTaskQueen>();
        queue->setParallel(0);
    }

    std::vector<std::shared_ptr<CVMusicPlayer>> tasks;
    std::unique_ptr<CVTaskQueen> queue;
};

TEST_F(TaskTest, ARecordBecomesAPlayItem) {
    // One row of the table: the song, the quality asked for and what resolving must give. The rows
    // are filled by position, so a new field in the middle shifts the values of all of them.
    struct Case {
        std::string name;
        // A function rather than a ready song, so that files and library records come into being
        // when the row's turn comes and not while the table is built.
        std::function<CVMusic*()> song;
        std::string quality;  // asked; empty: the settings' ("h")
        bool orLower = true;
        // The item: key empty when there is none.
        std::string key, source;
        bool fromFile = false;
        // The quality the task settled on, which may differ from the one the item carries: asked
        // "h" but permitted at "l", the item says "h" and `getQuality` says "l". Empty skips the
        // check.
        std::string chosen;
        std::vector<std::string> answers;
        size_t toasts = 0;
    };
    // Refused at "h" exactly by the upgrade role: no item, the answer by role.
    auto refused = [&](int role, std::vector<std::string> answers) {
        // An id per role (R1 to R5) keeps the records apart in the shared library. Roles 1 to 4
        // answer with the role less one, so role 3 gives "error:2".
        const std::string id = "R" + std::to_string(role);
        // `orLower` is false here, so the refusal at "h" cannot be hidden by a fallback to another
        // quality.
        return Case{"role " + std::to_string(role),
                    [=, this] {
                        // Copies `id` and `role`: the function runs long after `refused` has
                        // returned, when references to them would dangle.
                        return catalogueSong(id, {{"h", role}});
                    },
                    "h",
                    false,
                    "",
                    "",
                    false,
                    "",
                    std::move(answers)};
    };
    const std::string perItemFile = cacheFile("song-S3-h").string();
    std::vector<Case> cases = {
        {"local file",
         [&] { return localSong(41, true); },
         "",
         true,
         "audio-41",
         (temp.path() / "local-41.mp3").string(),
         true,
         "",
         {"result"}},
        {"permitted at the settings' quality",
         [&] {
             return catalogueSong("S1", {{"h"}, {"l"}});
         },
         "",
         true,
         "song-S1-h",
         listenUrl("S1", "h"),
         false,
         "h",
         {"result"}},
        {"asked h, permitted only at l",
         [&] {
             // Role 2 bars "h", and with `orLower` set the task falls to "l". Both the key and the
             // address must then name "l", or the audio of one quality would be stored under the
             // other.
             return catalogueSong("S2", {{"h", 2}, {"l"}});
         },
         "h",
         true,
         "song-S2-l",
         listenUrl("S2", "l"),
         false,
         "l",
         {"result"}},
        {"a per-item file of an earlier play",
         [&] {
             // Written before the task resolves the song. The name matches the key song-S3-h, so
             // the item's source becomes this path instead of the listen address.
             writeFile(perItemFile, "cached");
             return catalogueSong("S3", {{"h"}});
         },
         "",
         true,
         "song-S3-h",
         perItemFile,
         true,
         "h",
         {"result"}},
        refused(1, {"error:0"}),
        refused(2, {"error:1"}),
        refused(3, {"error:2"}),
        refused(4, {"error:3"}),
        refused(5, {}),  // an unknown role answers nothing
        {"no listen file",
         [&] { return catalogueSong("N1", {}); },
         "",
         true,
         "",
         "",
         false,
         "",
         {"error:0"},
         1},
        {"a song id unfit for a file name",
         [&] {
             // Joined to the folder as it stands, the key song-../U1-h would lead to exactly this
             // file. The expected source is still the listen address, which shows that the file
             // was not picked up.
             writeFile(audioFolder() / "song-.." / "U1-h.mp3", "not ours");
             return catalogueSong("../U1", {{"h"}});
         },
         "",
         true,
         "song-../U1-h",
         listenUrl("../U1", "h"),
         false,
         "h",
         {"result"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Toasts pile up over the whole table, so a row is judged by the difference and not by the
        // total.
        const size_t toastsBefore = home.toasts().size();
        auto subject = task(c.song());
        RecordingHandler handler;
        // Calling the resolver directly gives the item without starting a play, and the handler's
        // answers come back before the next line reads them.
        const std::optional<CVPlayItem> item =
            subject->resolvePlayItem(c.quality, c.orLower, &handler, false);
        EXPECT_EQ(handler.answers, c.answers);
        EXPECT_EQ(home.toasts().size() - toastsBefore, c.toasts);
        // An empty key stands for a refusal: there must be no item, and the checks below would
        // have nothing to read.
        if (c.key.empty()) {
            EXPECT_FALSE(item.has_value());
            continue;
        }
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->key, c.key);
        EXPECT_EQ(item->source, c.source);
        EXPECT_EQ(item->fromFile, c.fromFile);
        EXPECT_EQ(item->quality, c.quality.empty() ? "h" : c.quality)
            << "the quality asked, for the statistics";
        EXPECT_EQ(item->songId, subject->getMusic()->songId);
        if (!c.chosen.empty()) {
            EXPECT_EQ(subject->getQuality(), c.chosen);
        }
    }
    // The row without a listen file is the one that raises a toast, and the rows after it add
    // none, so its text is still the last.
    EXPECT_EQ(home.toasts().back(), kNoCopyright);
    EXPECT_TRUE(gateway.calls().empty()) << "nothing here needs the service";
}

// An expired record is fetched again once per play; a record the service still hands out expired is not
// fetched for ever but reported as not fetched, as are a reply without the song and a failed fetch.
TEST_F(TaskTest, AnExpiredRecordIsFetchedAgainOnce) {
    enum class Reply { Song, NoSong, Failure };
    struct Case {
        const char* name;
        Reply reply;
        // Used by the `Song` reply alone: the expiry time in the record the service hands out.
        // With 0 the fetched record is as stale as the old one.
        int64_t servedExpiry;
        std::vector<std::string> sources;
        std::vector<std::string> answers;
    };
    int n = 0;
    for (const Case& c :
         {Case{"fresh from the service", Reply::Song, kFarFuture, {listenUrl("E1", "h")}, {"result"}},
          Case{"still expired", Reply::Song, 0, {}, {"error:4"}},
          Case{"a reply without the song", Reply::NoSong, 0, {}, {"error:4"}},
          Case{"a failed fetch", Reply::Failure, 0, {}, {"error:4"}}}) {
        SCOPED_TRACE(c.name);
        // The counter gives E1 to E4 in table order. The first row's expected address names E1, so
        // moving that row breaks it.
        const std::string id = "E" + std::to_string(++n);
        CVMusic* song = catalogueSong(id, {{"h", 0, 1}});  // expired since 1970
        // For `NoSong` neither this line nor the next applies: the gateway answers normally but
        // knows nothing of the id.
        if (c.reply == Reply::Song) serve(id, {{"h", 0, c.servedExpiry}});
        if (c.reply == Reply::Failure) gateway.inject(kGetSongs, testsupport::GatewayFault::serverError(503));
        engine.clearCalls();
        const size_t fetchesBefore = callsOf(kGetSongs);
        account.setUserId("u-1");  // changeQuality of a signed-in user re-fetches what it may not play
        RecordingHandler handler;
        auto subject = task(song);
        subject->changeQuality("h", &handler);
        ASSERT_TRUE(pumpFor([&] { return !handler.answers.empty(); }));
        // The answer alone does not prove that fetching has ended. Settling gives an unwanted
        // second request time to show up in the count below.
        settle();
        EXPECT_EQ(handler.answers, c.answers);
        EXPECT_EQ(callsOf(kGetSongs) - fetchesBefore, 1u);
        if (!c.sources.empty()) {
            ASSERT_TRUE(engine.waitForCall("setDataSourceAsync"));
        }
        EXPECT_EQ(sources(), c.sources);

        // run starts a new count: one more fetch.
        song->expired = true;
        // The record is marked expired again just before, since the fresh reply of the first row
        // would otherwise leave `run` nothing to fetch.
        subject->run();
        ASSERT_TRUE(pumpFor([&] { return callsOf(kGetSongs) - fetchesBefore == 2; }));
        settle();
        // Checked again after settling: the wait above ends as soon as the count reaches 2 and
        // would miss a third request.
        EXPECT_EQ(callsOf(kGetSongs) - fetchesBefore, 2u);
        account.setUserId("");
    }
}

TEST_F(TaskTest, OnlyTheTasksOwnRequestOrAnImmediateAnswerIsTaken) {
    CVMusic* song = catalogueSong("A1", {{"h"}});
    auto subject = task(song);
    subject->onMusicsFetched(4711, {song}, true);
    // The stop call serves as the sign that a song is being set up, so none may be recorded for a
    // foreign request number.
    EXPECT_TRUE(engine.calls("stop").empty()) << "a request the task never made";
    subject->onMusicsFetched(-1, {song}, true);  // the library's immediate answer: the song is set up
    EXPECT_EQ(engine.calls("stop").size(), 1u);
    EXPECT_EQ(engine.calls("setCacheFile").size(), 1u);
    EXPECT_TRUE(engine.calls("setDataSourceAsync").empty()) << "set up, not started";
}

// A fetch answer that arrives after the task was stopped, or after its queue moved on, plays nothing.
TEST_F(TaskTest, ALateAnswerNeverTakesThePlayerOver) {
    CVMusic* expired = catalogueSong("L1", {{"h", 0, 1}});
    serve("L1", {{"h"}});
    // Two stalls, one for the fetch of the stopped task and one for the fetch of the queued task.
    // Both answers are held until the player has moved on.
    gateway.inject(kGetSongs, testsupport::GatewayFault::stall(), 2);

    auto stopped = task(expired);
    stopped->run();
    // The request must have reached the gateway before the stop, otherwise there would be no late
    // answer to test.
    ASSERT_TRUE(gateway.waitForCalls(1));
    stopped->stop();

    // A local file needs no fetch, so it can start while both requests are still held.
    CVMusic* next = localSong(7, true);
    makeQueue();
    queue->addTasks({task(expired), task(next)}, CVTaskQueen::kAppend);
    queue->runTaskAt(0, false);
    // The count runs from the start of the test, so 2 means that the queued task's own request has
    // arrived as well.
    ASSERT_TRUE(gateway.waitForCalls(2));
    queue->runTaskAt(1, false);
    gateway.releaseStalls();
    // Both answers have to be delivered before the check, or the test would pass just because they
    // were still under way.
    CVNetWork::getInstance()->awaitQueuedCellsForTests(15s);
    settle();
    EXPECT_EQ(sources(), std::vector<std::string>{next->localPath});
}

TEST_F(TaskTest, AQualityThatNeedsASignInAsksForOne) {
    struct Case {
        const char* name;
        bool signsIn;
        std::vector<std::string> sources, answers;
    };
    int n = 0;
    for (const Case& c :
         {Case{"signed in", true, {listenUrl("G1", "h")}, {"result"}}, Case{"cancelled", false, {}, {}}}) {
        SCOPED_TRACE(c.name);
        const std::string id = "G" + std::to_string(++n);
        // As the main window does when the user changes: every record is to be fetched again.
        signInOnLogin(c.signsIn ? "u-7" : "", [this] { library->cancelAllRequires(); });
        account.setUserId("");
        // Cleared for each row, so that the wait below counts the sign-in windows of this row
        // alone.
        signIn.windows = fakes::WindowLog{};
        engine.clearCalls();
        CVMusic* song = catalogueSong(id, {{"h", 1}, {"l"}});  // as a guest sees it
        serve(id, {{"h"}, {"l"}});                             // as the signed-in user sees it
        const size_t fetchesBefore = callsOf(kGetSongs);
        RecordingHandler handler;
        auto subject = task(song);
        subject->changeQuality("h", &handler);
        ASSERT_TRUE(pumpFor([&] { return loginWindowsShown() == 1; }));
        if (c.signsIn) {
            ASSERT_TRUE(pumpFor([&] { return !engine.calls("setDataSourceAsync").empty(); }));
        }
        // For the cancelled row nothing is left to wait for, so settling is what gives a wrong
        // play, answer or fetch the time to appear.
        settle();
        EXPECT_EQ(sources(), c.sources);
        // Cancelling the sign-in is no error: the handler hears nothing at all.
        EXPECT_EQ(handler.answers, c.answers);
        EXPECT_EQ(callsOf(kGetSongs) - fetchesBefore, c.signsIn ? 1u : 0u);
    }
}

TEST_F(TaskTest, PlaysAreReportedForSignedInUsersOfCatalogueSongs) {
    struct Case {
        const char* name;
        std::string user;
        bool local;
        bool reported;
    };
    int n = 0;
    for (const Case& c : {Case{"signed in, catalogue", "u-9", false, true},
                          Case{"signed out", "", false, false}, Case{"local file", "u-9", true, false}}) {
        SCOPED_TRACE(c.name);
        account.setUserId(c.user);
        // The counter runs on over both kinds of song: P1, then P2, then the local file with auto
        // id 63.
        CVMusic* song =
            c.local ? localSong(60 + ++n, true) : catalogueSong("P" + std::to_string(++n), {{"h"}});
        auto subject = task(song);
        const size_t before = callsOf(kAddPlayLog);
        subject->run();
        // A full play needs both calls, as the two expected reports cover `run` and `finish`
        // together.
        subject->finish();
        CVNetWork::getInstance()->awaitQueuedCellsForTests(15s);
        if (c.reported) {
            ASSERT_TRUE(gateway.waitForCalls(before + 2));
        }
        std::vector<std::string> points;
        for (const auto& call : gateway.calls()) {
            // The gateway keeps the calls of earlier rows, so they are filtered by song as well as
            // by service name.
            if (call.api != kAddPlayLog || call.modelText("songId") != song->songId) continue;
            points.push_back(call.modelText("startPoint"));
            EXPECT_EQ(call.modelText("userId"), c.user);
            EXPECT_EQ(call.modelText("type"), "21");
            EXPECT_EQ(call.modelText("collectId"), "");
        }
        // The two requests travel on the gateway's pool: they may arrive in either order.
        std::sort(points.begin(), points.end());
        // The points are text and sort as text; "1" comes before "120" because it is its prefix.
        EXPECT_EQ(points, c.reported ? (std::vector<std::string>{"1", "120"}) : std::vector<std::string>{});
        EXPECT_EQ(subject->getState(), CVTask::kFinished);
    }
}

// An imported file that has gone leaves the library and its queue (later, on the main thread); nothing
// plays. The playlist manager may take the removal over.
TEST_F(TaskTest, ADeletedImportedFileLeavesTheLibraryAndItsQueue) {
    for (bool managerRemoves : {false, true}) {
        SCOPED_TRACE(managerRemoves ? "through the playlist manager" : "by its queue");
        std::vector<std::pair<CVTaskQueen*, int>> removals;
        CVMusicPlayer::setQueueRemoval([&](CVTaskQueen* q, int index) {
            removals.emplace_back(q, index);
            // True tells the task that the removal has been taken over, so it leaves the queue
            // alone.
            return managerRemoves;
        });
        CVMusic* gone = localSong(managerRemoves ? 91 : 90, false);
        makeQueue();
        auto subject = task(gone);
        // The song stands between two plain tasks, so the index handed to the hook must be 1,
        // which a default of 0 could not match by chance.
        queue->addTasks({std::make_shared<CVTask>(), subject, std::make_shared<CVTask>()},
                        CVTaskQueen::kAppend);
        queue->runTaskAt(1, false);
        EXPECT_EQ(queue->getTaskCount(), 3) << "not inside the task's own run";
        ASSERT_FALSE(home.toasts().empty());
        EXPECT_EQ(home.toasts().back(), kImportedGone);
        settle();
        EXPECT_EQ(removals, (std::vector<std::pair<CVTaskQueen*, int>>{{queue.get(), 1}}));
        // This hook records the request but removes nothing. When it claims the removal the queue
        // therefore stays at 3, otherwise the task's own removal leaves 2.
        EXPECT_EQ(queue->getTaskCount(), managerRemoves ? 3 : 2);
        EXPECT_TRUE(library->getLocalMusicsByIds({std::to_string(gone->autoId)}).empty());
        EXPECT_TRUE(sources().empty());
        // The queue goes before the next turn, which makes a new one and replaces the hook.
        queue.reset();
    }
}

TEST_F(TaskTest, ADeletedDownloadPlaysFromTheServiceAgain) {
    CVMusic* song = localSong(80, false, "D1");
    rapidjson::Document json;
    json.Parse(songJson("D1", {{"h"}}).c_str());
    // Gives the local song the service's listen data, so that there is something to stream once
    // the file turns out to be gone.
    song->copyRemoteInfo(CVMusic(json));
    auto subject = task(song);
    subject->run();
    EXPECT_EQ(home.toasts(), std::vector<std::wstring>{kDownloadedGone});
    EXPECT_FALSE(song->isLocal());
    ASSERT_TRUE(engine.waitForCall("setDataSourceAsync"));
    EXPECT_EQ(sources(), std::vector<std::string>{listenUrl("D1", "h")});
    // The library drops the local entry by its auto id, while the song object itself plays on as a
    // catalogue song.
    EXPECT_TRUE(library->getLocalMusicsByIds({"80"}).empty());
}

TEST_F(TaskTest, OfflineAStreamIsStillAskedForWithAToast) {
    plat::internet::setConnectedForTests(false);
    auto streamed = task(catalogueSong("O1", {{"h"}}));
    streamed->run();
    EXPECT_EQ(home.toasts(), std::vector<std::wstring>{kOffline});
    ASSERT_TRUE(engine.waitForCall("setDataSourceAsync"));

    writeFile(cacheFile("song-O2-h"), "cached");
    auto cached = task(catalogueSong("O2", {{"h"}}));
    cached->run();
    // Still the one toast of the streamed song above; the cached song has added none.
    EXPECT_EQ(home.toasts().size(), 1u) << "a per-item file needs no connection";
    // The count includes the streamed song's call, so the cached song's is the second.
    ASSERT_TRUE(engine.waitForCall("setDataSourceAsync", 2));
    EXPECT_EQ(sources().back(), cacheFile("song-O2-h").string());
}

// A one-shot handler may free itself after its answer: the task never answers it twice.
TEST_F(TaskTest, AHandlerIsAnsweredOnce) {
    CVMusic* song = catalogueSong("H1", {{"h"}, {"l"}});
    auto subject = task(song);
    RecordingHandler handler;
    subject->changeQuality("l", &handler);
    // Read without pumping: the record is fresh and permits "l", so the answer comes within
    // `changeQuality` itself.
    EXPECT_EQ(handler.answers, std::vector<std::string>{"result"});
    EXPECT_EQ(subject->getQuality(), "l");
    subject->onMusicsFetched(-1, {song}, true);  // prepares again
    // After a repeated success comes a failure, as either path could reach the handler again. The
    // list below must still hold the single first answer.
    subject->onFetchFailed();
    EXPECT_EQ(handler.answers, std::vector<std::string>{"result"});
    EXPECT_EQ(engine.calls("stop").size(), 1u) << "the same source and key only resume";
}

TEST_F(TaskTest, SetupLoadsTheSongWithoutStartingIt) {
    auto subject = task(catalogueSong("U2", {{"h"}}));
    subject->setup();
    EXPECT_EQ(engine.calls("setCacheFile").size(), 1u);
    // The engine is given the temporary cache path, not the per-item file that `cacheFile` names
    // and later plays read from.
    EXPECT_EQ(engine.calls("setCacheFile")[0].args[0], tempCacheFile("song-U2-h").string());
    EXPECT_TRUE(engine.calls("setDataSourceAsync").empty());
    subject->seek(1234);
    // The engine records its arguments as text, and the position reaches it unchanged although the
    // song was never started.
    EXPECT_EQ(engine.calls("seekTo").at(0).args.at(0), "1234");
}

}  // namespace
