// Library requests against the test gateway: answers from the cache, fetches of missing and expired
// songs, the caller's index, failures, cancelling, and the similar-songs request.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CVJson.h"
#include "CVMusicFecthCallback.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "CVNetWork.h"
#include "CVThreadPool.h"
#include "LibraryDoubles.h"
#include "LibraryTestEnv.h"
#include "TestGateway.h"
#include "TestGatewayConfig.h"
#include "TimeMillis.h"
#include "WinMessages.h"

using namespace std::chrono_literals;

namespace {

// These names key the responders, the injected faults and the recorded calls of the gateway, so
// they must equal the names the library sends.
const std::string kGetSongs = "gatu.ruvarira.music.songservice.getsongs";
const std::string kRoamingSongs = "gatu.ruvarira.recommend.songservice.getroamingsongs";

// Keeps each answer together with the form of callback it came through. The vectors have no lock:
// the tests read them on the thread that pumps the messages, and the callbacks are expected there
// too.
class RecordingFetchCallback : public CVMusicFecthCallback {
public:
    struct Answer {
        int requestId;
        std::vector<CVMusic*> musics;
        int index;
        bool ok;
        bool withIndex;
        std::thread::id thread;
    };
    void onMusicsFetchedAt(int requestId, std::vector<CVMusic*> musics, int index, bool ok) override {
        answers.push_back({requestId, std::move(musics), index, ok, true, std::this_thread::get_id()});
    }
    void onMusicsFetched(int requestId, std::vector<CVMusic*> musics, bool ok) override {
        // The -1 only fills the field, as this form carries no index; withIndex tells it from an
        // index that really is -1.
        answers.push_back({requestId, std::move(musics), -1, ok, false, std::this_thread::get_id()});
    }
    void onFetchFailed() override { ++failures; }

    std::vector<Answer> answers;
    int failures = 0;
};

// The service's songs: the gateway answers every requested id it knows, in request order.
std::string songJson(const std::string& id) {
    // The id is worked into the name and the URL, so X arrives as "Fresh X". The status 1 and the
    // one listen file are things remoteRecord does not set, which makes a refresh visible.
    return R"({"songId":")" + id + R"(","songName":"Fresh )" + id +
           R"(","songStatus":"1","listenFiles":[{"quality":"l",)" + R"("listenFile":"https://cdn.test/)" +
           id + R"(.mp3","expire":4102444800000}]})";
}

class LibraryFetchTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        CVThreadPool::GetInstance()->initMainThread(nullptr);  // the test thread is the main thread
        CVNetWork::getInstance();
        config = std::make_unique<testsupport::TestGatewayConfig>(gateway);
        // The responder looks at unknown on each call, so a test may fill that set after SetUp, as
        // long as it does so before its request.
        gateway.setResponder(kGetSongs,
                             [this](const testsupport::GatewayCall& call) { return songsFor(call); });
        library = initHub()->getMusicLibrary();
    }
    // The order counts: queued network work is awaited while the gateway can still answer it, then
    // the gateway stops and the network object is reset. The configuration goes only after that,
    // while the gateway it was built on still exists.
    void TearDown() override {
        // The streamed front() is evaluated only when the expectation fails, so it is never called
        // on an empty list.
        EXPECT_TRUE(gateway.problems().empty()) << gateway.problems().front();
        CVNetWork::getInstance()->awaitQueuedCellsForTests(15s);
        gateway.stop();
        CVNetWork::resetForTests();
        settle();
        config.reset();
        timemillis::resetForTests();
        LibraryTest::TearDown();
    }

    // Unknown ids are left out without an error, as a service would omit them: a request for A and
    // B with B unknown gets A alone. A model without a songIds array gets an empty song list.
    std::string songsFor(const testsupport::GatewayCall& call) {
        std::string songs;
        const rapidjson::Document model = call.modelJson();
        if (model.IsObject() && model.HasMember("songIds") && model["songIds"].IsArray())
            for (const auto& id : model["songIds"].GetArray())
                if (id.IsString() && !unknown.count(id.GetString()))
                    songs += (songs.empty() ? "" : ",") + songJson(id.GetString());
        return R"({"songs":[)" + songs + "]}";
    }
    // Failures count as well, so a failed request ends the wait instead of using up the 15
    // seconds. The wait has to pump messages, because the answers are delivered on this thread.
    bool waitForAnswers(const RecordingFetchCallback& callback, size_t count) {
        return plat::messages::pumpUntil([&] { return callback.answers.size() + callback.failures >= count; },
                                         15s);
    }
    // The cached record of the id (made when missing), with the expired flag given.
    CVMusic* cache(const std::string& id, bool expired = false) {
        // For an id cached before, the new record merges into the old one, so the flag is set on
        // the object kept, not on the one made here. Saving is off, so a row in song_info can only
        // come from what the test does next.
        library->addRemoteMusics({remoteRecord(id, "Cached " + id)}, false);
        CVMusic* music = library->findRemoteMusic(id);
        music->expired = expired;
        return music;
    }
    static std::vector<CVMusicRequireItem> songs(std::initializer_list<const char*> ids) {
        std::vector<CVMusicRequireItem> items;
        for (const char* id : ids) items.push_back({CVMusicRequireItem::kSong, id});
        return items;
    }
    std::vector<std::string> requestedIds(size_t call) {
        std::vector<std::string> ids;
        // Calls are numbered from 0 in recorded order, and at() throws when there was no such
        // call. Use it only for getsongs calls, whose model has a songIds array.
        const rapidjson::Document model = gateway.calls().at(call).modelJson();
        for (const auto& id : model["songIds"].GetArray()) ids.push_back(id.GetString());
        return ids;
    }

    testsupport::TestGateway gateway;
    std::unique_ptr<testsupport::TestGatewayConfig> config;
    std::set<std::string> unknown;  // ids the service does not return
    CVMusicLibrary* library = nullptr;
};

TEST_F(LibraryFetchTest, AnswersFromTheCacheAtOnceWithoutAsking) {
    CVMusic* a = cache("A");
    CVMusic* local = localRecord("/m/l.mp3");
    local->autoId = 4;
    library->addToLocalCache({local});
    // Kind 0 is looked up by song id and kind 1 by the autoId written as text, so "4" finds the
    // local record while "5" and "x" find nothing. Repeated items are answered repeatedly, in item
    // order.
    struct Case {
        const char* name;
        std::vector<CVMusicRequireItem> items;
        std::vector<CVMusic*> answer;
    } cases[] = {
        {"cached songs and local files", {{0, "A"}, {1, "4"}, {0, "A"}}, {a, local, a}},
        {"local ids not cached are left out", {{1, "5"}, {0, "A"}, {1, "x"}}, {a}},
        {"other kinds resolve to nothing", {{2, "A"}, {-1, "4"}}, {}},
        {"no items", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFetchCallback callback;
        // A return value of 0 means that no request was started and the answer has already been
        // given. The index 1 passed in is not reported back, as the answer uses the form without
        // one.
        EXPECT_EQ(library->requireMusics(c.items, &callback, 7, nullptr, 1), 0);
        ASSERT_EQ(callback.answers.size(), 1u);  // before requireMusics returned
        // The 7 is the caller's own number handed back. A request that has to fetch answers with
        // the id requireMusics returned instead.
        EXPECT_EQ(callback.answers[0].requestId, 7);
        EXPECT_EQ(callback.answers[0].musics, c.answer);
        EXPECT_TRUE(callback.answers[0].ok);
        EXPECT_FALSE(callback.answers[0].withIndex);
    }
    EXPECT_TRUE(gateway.calls().empty());
    EXPECT_EQ(library->requestCount(), 0u);
    // The songs answered are stored; a local file without a song id is not.
    drain();
    EXPECT_EQ(rawQuery(dbFile(), "SELECT song_id FROM song_info"), Table{{"A"}});
}

TEST_F(LibraryFetchTest, FetchesMissingSongsAndAnswersEveryItem) {
    CVMusic* a = cache("A");
    RecordingFetchCallback callback;
    // Only X and Y are missing, so only they are asked for, yet the answer has to list all three
    // in item order with the cached A first.
    const int requestId = library->requireMusics(songs({"A", "X", "Y"}), &callback, 7, nullptr, -1);
    EXPECT_GT(requestId, 0);
    EXPECT_TRUE(callback.answers.empty());
    ASSERT_TRUE(waitForAnswers(callback, 1));
    ASSERT_EQ(callback.answers.size(), 1u);
    const auto& answer = callback.answers[0];
    EXPECT_EQ(answer.requestId, requestId);
    EXPECT_TRUE(answer.withIndex);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.index, -1);
    // The reply must be carried over to the main thread before the receiver is called, since
    // receivers such as this one do no locking.
    EXPECT_EQ(answer.thread, std::this_thread::get_id());
    CVMusic* x = library->findRemoteMusic("X");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(answer.musics, (std::vector<CVMusic*>{a, x, library->findRemoteMusic("Y")}));
    EXPECT_EQ(x->songName, "Fresh X");
    EXPECT_EQ(requestedIds(0), (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(gateway.calls().at(0).api, kGetSongs);
    EXPECT_EQ(library->requestCount(), 0u);  // the fetcher left once it answered
    drain();
    // A has no row here: it was cached with saving off and was not among the fetched songs.
    EXPECT_EQ(rawQuery(dbFile(), "SELECT song_id FROM song_info ORDER BY song_id"), (Table{{"X"}, {"Y"}}));
}

TEST_F(LibraryFetchTest, TheCallersIndexFollowsUnresolvedItems) {
    CVMusic* a = cache("A");
    CVMusic* c = cache("C");
    unknown = {"B"};
    // B stays uncached after each pass, so every case has to fetch again. B counts against an
    // index at or behind it: 2 becomes 1 for C, 1 becomes 0, and 0 stays.
    struct Case {
        int index, lowered;
    } cases[] = {{2, 1}, {1, 0}, {0, 0}};
    for (const Case& test : cases) {
        RecordingFetchCallback callback;
        ASSERT_GT(library->requireMusics(songs({"A", "B", "C"}), &callback, 0, nullptr, test.index), 0);
        ASSERT_TRUE(waitForAnswers(callback, 1));
        EXPECT_EQ(callback.answers.at(0).musics, (std::vector<CVMusic*>{a, c}));
        EXPECT_EQ(callback.answers.at(0).index, test.lowered) << "from " << test.index;
        EXPECT_FALSE(callback.answers.at(0).ok);  // the reply held no song at all
    }
}

TEST_F(LibraryFetchTest, ExpiredSongsAreRefreshed) {
    const CVMusicLibrary::Options requireRemote{{L"requireRemote", L"1"}};
    struct Case {
        const char* name;
        const CVMusicLibrary::Options* options;
        bool answeredAtOnce;
    } cases[] = {{"in the background without requireRemote", nullptr, true},
                 {"before the answer with requireRemote", &requireRemote, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both passes work on the same cached object; this call marks it expired again after the
        // first pass has refreshed it.
        CVMusic* e = cache("E", true);
        const size_t callsBefore = gateway.calls().size();
        RecordingFetchCallback callback;
        const int requestId = library->requireMusics(songs({"E"}), &callback, 3, c.options, 0);
        if (c.answeredAtOnce) {
            EXPECT_EQ(requestId, 0);
            ASSERT_EQ(callback.answers.size(), 1u);
            EXPECT_EQ(callback.answers[0].musics, std::vector<CVMusic*>{e});
            // The answer given at once still holds the stale record. The listen file appears in
            // the same object later, when the background refresh arrives.
            EXPECT_TRUE(callback.answers[0].musics[0]->listenFiles.empty());
        } else {
            EXPECT_GT(requestId, 0);
            EXPECT_TRUE(callback.answers.empty());
        }
        // The flag is the only sign that a background refresh has ended, because the callback
        // hears nothing of it. Settling afterwards gives a surplus request or answer time to show
        // up before the counts are checked.
        ASSERT_TRUE(plat::messages::pumpUntil([&] { return !e->expired; }, 15s));
        settle();
        EXPECT_EQ(gateway.calls().size(), callsBefore + 1);
        ASSERT_EQ(callback.answers.size(), 1u);  // nothing more for a background refresh
        EXPECT_EQ(callback.answers[0].musics, std::vector<CVMusic*>{e});
        if (!c.answeredAtOnce) {
            EXPECT_TRUE(callback.answers[0].withIndex);
            // E counted as unresolved when the request was made, so index 0 was lowered to -1,
            // although E is in the answer.
            EXPECT_EQ(callback.answers[0].index, -1);
        }
        EXPECT_EQ(e->songName, "Cached E");  // names stay, the server-side part is fresh
        EXPECT_EQ(e->songStatus, 1);
        EXPECT_EQ(e->listenFiles.size(), 1u);
    }
    // With missing songs, requireRemote adds the expired ones to the same fetch.
    cache("F", true);
    RecordingFetchCallback callback;
    library->requireMusics(songs({"F", "G"}), &callback, 0, &requireRemote, 0);
    ASSERT_TRUE(waitForAnswers(callback, 1));
    // The missing G comes first and the expired F is appended, whatever their order among the
    // items.
    EXPECT_EQ(requestedIds(gateway.calls().size() - 1), (std::vector<std::string>{"G", "F"}));
}

TEST_F(LibraryFetchTest, AFailedFetchReachesTheReceiverAndChangesNothing) {
    gateway.inject(kGetSongs, testsupport::GatewayFault::businessFailure("FAIL_BIZ_SONG", "no such"));
    RecordingFetchCallback callback;
    ASSERT_GT(library->requireSongs({"X"}, &callback, 0, nullptr), 0);
    ASSERT_TRUE(waitForAnswers(callback, 1));
    // The receiver hears of a failure through onFetchFailed alone, with no empty answer beside it.
    EXPECT_EQ(callback.failures, 1);
    EXPECT_TRUE(callback.answers.empty());
    EXPECT_EQ(library->findRemoteMusic("X"), nullptr);
    // A fetcher must leave the list after a failure just as after an answer, or requests would
    // pile up.
    EXPECT_EQ(library->requestCount(), 0u);
}

TEST_F(LibraryFetchTest, ACancelledRequestStaysSilent) {
    // The stall holds the reply back, so the cancel is sure to fall while the request is under
    // way.
    gateway.inject(kGetSongs, testsupport::GatewayFault::stall());
    RecordingFetchCallback callback;
    const int requestId = library->requireSongs({"X"}, &callback, 0, nullptr);
    ASSERT_TRUE(gateway.waitForCalls(1));
    library->cancelRequire(requestId);
    // The request is gone as soon as it is cancelled, without waiting for the reply that is still
    // held back.
    EXPECT_EQ(library->requestCount(), 0u);
    gateway.releaseStalls();
    ASSERT_TRUE(gateway.server().waitForFinished(1));
    // Silence proves something only once the late reply has had its chance: the server finishes
    // the call first, then pending work is settled.
    settle();
    EXPECT_TRUE(callback.answers.empty());
    EXPECT_EQ(callback.failures, 0);
    EXPECT_EQ(library->findRemoteMusic("X"), nullptr);
    library->cancelRequire(requestId);  // again, and an id never given: nothing
    library->cancelRequire(9999);
}

// cancelAllRequires leaves running requests alone. It marks the cached records expired, and a
// reply to a request made before it is delivered and cached, but as expired too, so the next use
// refreshes it.
TEST_F(LibraryFetchTest, AfterCancelAllLateResultsAreStoredExpired) {
    CVMusic* a = cache("A");
    gateway.inject(kGetSongs, testsupport::GatewayFault::stall());
    RecordingFetchCallback callback;
    library->requireSongs({"X"}, &callback, 0, nullptr);
    ASSERT_TRUE(gateway.waitForCalls(1));
    library->cancelAllRequires();
    EXPECT_TRUE(a->expired);
    gateway.releaseStalls();
    ASSERT_TRUE(waitForAnswers(callback, 1));  // nothing was cancelled
    CVMusic* x = library->findRemoteMusic("X");
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(x->expired);
    EXPECT_EQ(callback.answers.at(0).musics, std::vector<CVMusic*>{x});
}

TEST_F(LibraryFetchTest, SimilarSongsAnswerTheCachedRecordsInReplyOrder) {
    // Starting from an expired S2 shows that the reply merges into the cached object: the answer
    // holds the same pointer and its flag is cleared.
    CVMusic* cached = cache("S2", true);
    gateway.setAnswer(kRoamingSongs, R"({"songs":[)" + songJson("S1") + "," + songJson("S2") + "]}");
    RecordingFetchCallback callback;
    const int requestId = library->requireSimilarSongs("42", &callback);
    EXPECT_GT(requestId, 0);
    ASSERT_TRUE(waitForAnswers(callback, 1));
    const testsupport::GatewayCall call = gateway.calls().at(0);
    EXPECT_EQ(call.api, kRoamingSongs);
    // The id is passed as text but goes out as a JSON number.
    EXPECT_EQ(call.model, R"({"songId":42,"limit":20})");
    ASSERT_EQ(callback.answers.size(), 1u);
    EXPECT_EQ(callback.answers[0].requestId, requestId);
    EXPECT_FALSE(callback.answers[0].withIndex);
    EXPECT_EQ(callback.answers[0].musics, (std::vector<CVMusic*>{library->findRemoteMusic("S1"), cached}));
    EXPECT_FALSE(cached->expired);
    EXPECT_EQ(library->requestCount(), 0u);
}

}  // namespace

namespace {

TEST_F(LibraryFetchTest, TheCatalogueAnswersReadAsSongRecords) {
    RecordingFetchCallback callback;
    // No answer is set for this request, so the two songs come from what the gateway holds by
    // itself.
    library->requireSimilarSongs("1001", &callback);
    ASSERT_TRUE(waitForAnswers(callback, 1));
    ASSERT_EQ(callback.answers.at(0).musics.size(), 2u);
    CVMusic* first = callback.answers[0].musics[0];
    EXPECT_EQ(first->songId, "2001");
    EXPECT_EQ(first->getListenFile("l")->listenFile, "https://cdn.test/2001_l.mp3");
    EXPECT_TRUE(first->checkPurview(CVMusic::kListen, "l", false));

    // The song objects of the getsongs catalogue carry every member a record reads.
    std::ifstream file(testsupport::TestGateway::fixtureFolder() +
                       "/gatu.ruvarira.music.songservice.getsongs.json");
    // SetUp replaces the getsongs answer with a responder, so the catalogue file is read from disk
    // here instead of being asked for through the gateway.
    const rapidjson::Document reply = parseJson(std::string(std::istreambuf_iterator<char>(file), {}));
    // This has to stop the test when the file is missing or unreadable, as indexing a value that
    // is no object trips an assertion in rapidjson.
    ASSERT_TRUE(reply.IsObject());
    CVMusic song(reply["songs"][0]);
    EXPECT_EQ(song.singers, "Ana Sol");
    EXPECT_EQ(song.artistId, "301");
    EXPECT_EQ(song.length, 215000);
    EXPECT_EQ(song.lyricInfo->lyricType, 2);
    EXPECT_EQ(song.getListenFile("h")->getUpgradeRole(CVMusic::kDownload), 1);
    EXPECT_EQ(CVMusic(reply["songs"][2]).songStatus, 7);
}

}  // namespace
