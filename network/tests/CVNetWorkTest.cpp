// The network hub: cell ids, which cell a request gets, cancelling, and the models it builds from the
// callers' parameters.
#include <atomic>
#include <map>
#include <set>

#include "CVNetworkRequestTask.h"
#include "Gate.h"
#include "NetworkFixture.h"

namespace network_test {
namespace {

// A cell of another kind (as a download cell is): registered directly, never queued.
class PlainCell : public CVNetWorkCell {
public:
    int32_t start() override { return 0; }
    void stop() override { ++stops; }
    void removeDelegate() override { ++delegatesRemoved; }
    std::atomic<int> stops{0};
    std::atomic<int> delegatesRemoved{0};
};

// The music library's songs getter as the hub sees it: made by the factory hook. Its start can be held
// on a gate, which keeps the hub's request queue busy.
class FakeSongsGetter : public CVGatuCell {
public:
    explicit FakeSongsGetter(std::shared_ptr<testsupport::Gate> hold = nullptr) : hold_(std::move(hold)) {}
    int32_t start() override {
        started = true;
        if (hold_) hold_->wait(10s);
        return 0;
    }
    std::atomic<bool> started{false};

private:
    std::shared_ptr<testsupport::Gate> hold_;
};

class RecordingFavoriteDelegate : public CVBatchFavoriteCallBack {
public:
    void onGatuSuccess(int32_t, CVGatuCell*, const rapidjson::Value*) override { ++successes; }
    void onGatuFailure(int32_t id, CVGatuCell*, std::string c, std::string) override {
        cellId = id;
        code = c;
        ++failures;
    }
    void onSyncFinished(int32_t, CVNetWorkCell*, std::vector<std::string>) override {}
    int successes = 0, failures = 0;
    int32_t cellId = 0;
    std::string code;
};

// A JSON text with the members of every object sorted by name, so that maps of unordered parameters
// compare.
std::string canonical(const std::string& json) {
    rapidjson::Document document = parseJson(json);
    std::function<void(rapidjson::Value&)> sort = [&](rapidjson::Value& value) {
        if (value.IsArray()) {
            for (auto& item : value.GetArray()) sort(item);
        } else if (value.IsObject()) {
            std::map<std::string, rapidjson::Value> members;
            for (auto& member : value.GetObject()) {
                sort(member.value);
                members.emplace(member.name.GetString(), std::move(member.value));
            }
            value.SetObject();
            for (auto& [name, member] : members)
                value.AddMember(rapidjson::Value(name.c_str(), document.GetAllocator()), member,
                                document.GetAllocator());
        }
    };
    sort(document);
    return jsonToString(document);
}

class HubTest : public NetworkTest {};

TEST_F(HubTest, IdsCountFromOneAcrossCellKindsAndAreFoundUntilRemoved) {
    CVNetWork* hub = CVNetWork::getInstance();
    auto plain = std::make_shared<PlainCell>();
    EXPECT_EQ(hub->addCell(plain), 1);
    EXPECT_EQ(plain->getCellId(), 1);
    EXPECT_EQ(hub->requestGatu(GatuApi::corvoSignIn, {}, nullptr), 2);
    RecordingFavoriteDelegate favorites;
    EXPECT_EQ(hub->syncFavorites("880001", &favorites), 3);
    EXPECT_EQ(hub->addCell(std::make_shared<PlainCell>()), 4);

    EXPECT_EQ(hub->findCell(1), plain);
    hub->removeCell(1);
    EXPECT_EQ(hub->findCell(1), nullptr);
    hub->removeCell(1);
    EXPECT_EQ(hub->addCell(std::make_shared<PlainCell>()), 5) << "an id is never given twice";
    EXPECT_EQ(hub->findCell(0), nullptr);
    EXPECT_EQ(hub->findCell(99), nullptr);
}

TEST_F(HubTest, OnlyTheExactSongsApiGetsTheLibrarysGetter) {
    CVNetWork* hub = CVNetWork::getInstance();
    hub->setCellFactory({[] { return std::make_shared<FakeSongsGetter>(); }, nullptr});
    const struct {
        std::string api;
        bool getter;
    } cases[] = {
        {"gatu.ruvarira.music.songservice.getsongs", true},
        {"Gatu.Ruvarira.Music.SongService.GetSongs", false},
        {"gatu.ruvarira.music.songservice.getsongs ", false},
        {"gatu.ruvarira.recommend.songservice.getroamingsongs", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.api);
        const int32_t id = hub->startGatuCell(c.api, "{}", "{}", nullptr);
        std::shared_ptr<CVNetWorkCell> cell = hub->findCell(id);
        EXPECT_EQ(dynamic_cast<FakeSongsGetter*>(cell.get()) != nullptr, c.getter);
        ASSERT_NE(dynamic_cast<CVGatuCell*>(cell.get()), nullptr);
        EXPECT_EQ(static_cast<CVGatuCell*>(cell.get())->apiName, c.api);
        hub->cancelRequest(id);
    }
}

// Without the library's factory a favourite sync is a plain gateway cell without an API name: the
// gateway library refuses it, and the refusal reaches the delegate at once instead of never.
TEST_F(HubTest, AFavouriteSyncWithoutTheLibraryFailsAtOnce) {
    RecordingFavoriteDelegate favorites;
    const int32_t id = CVNetWork::getInstance()->syncFavorites("880001", &favorites);
    ASSERT_TRUE(pumpUntil([&] { return favorites.failures == 1; }));
    EXPECT_EQ(favorites.cellId, id);
    EXPECT_EQ(favorites.code, "-6");
    EXPECT_EQ(CVNetWork::getInstance()->findCell(id), nullptr);
    EXPECT_TRUE(gateway.calls().empty());
}

// Cancelled while an earlier cell holds the queue: the cell still starts when its turn comes (its
// request goes out), but nobody hears of the reply and nothing leaks.
TEST_F(HubTest, CancelBeforeTheCellStartsDropsTheReply) {
    CVNetWork* hub = CVNetWork::getInstance();
    auto hold = std::make_shared<testsupport::Gate>();
    auto blocker = std::make_shared<FakeSongsGetter>(hold);
    hub->setCellFactory({[&] { return blocker; }, nullptr});
    const int32_t blockerId = hub->startGatuCell(CVNetWork::kSongsApi, "{}", "{}", nullptr);
    ASSERT_TRUE(pumpUntil([&] { return blocker->started.load(); }));

    const int32_t id = hub->requestGatu(GatuApi::corvoSignIn, {}, &delegate);
    std::weak_ptr<CVNetWorkCell> cell = hub->findCell(id);
    hub->cancelRequest(id);
    EXPECT_EQ(hub->findCell(id), nullptr);
    hub->cancelRequest(id);  // a second cancel finds nothing and does nothing
    EXPECT_NE(hub->findCell(blockerId), nullptr);

    hold->open();
    ASSERT_TRUE(gateway.waitForCalls(1)) << "a cancelled cell still starts when the queue reaches it";
    const std::string dropped = "reply for cell " + std::to_string(id) + " dropped";
    ASSERT_TRUE(pumpUntil([&] { return plat::debug::capturedContains(dropped); }));
    EXPECT_EQ(delegate.count(), 0u);
    EXPECT_TRUE(pumpUntil([&] { return cell.expired(); })) << "the cancelled cell is freed";
    hub->cancelRequest(blockerId);
    expectNoGatewayProblems();
}

TEST_F(HubTest, CancelOfAnotherKindOfCellStopsItAndForgetsItsDelegate) {
    CVNetWork* hub = CVNetWork::getInstance();
    auto cell = std::make_shared<PlainCell>();
    const int32_t id = hub->addCell(cell);
    hub->cancelRequest(id);
    hub->cancelRequest(id);
    hub->cancelRequest(0);
    EXPECT_EQ(cell->stops.load(), 1);
    EXPECT_EQ(cell->delegatesRemoved.load(), 1);
    EXPECT_EQ(hub->findCell(id), nullptr);
}

// The model each entry point builds, as the gateway decodes it, and the model text the cell keeps.
TEST_F(HubTest, EntryPointsBuildTheModelFromTheirParameters) {
    CVNetWork* hub = CVNetWork::getInstance();
    struct Case {
        std::string name;
        std::function<int32_t()> request;
        std::string model;
    };
    rapidjson::Document other;  // a model built in a document of its own, as the pages' calls are
    other.Parse(R"({"a":{"b":[1,"2",{"c":null}]},"s":"x y"})");
    const std::vector<Case> cases = {
        {"empty map", [&] { return hub->requestGatu(GatuApi::corvoSignIn, {}, &delegate); }, "{}"},
        {"map of texts",
         [&] {
             return hub->requestGatu(GatuApi::corvoSignIn,
                                     {{"k", "v"}, {"n", "12"}, {"u", "\xE6\xAD\x8C \"q\""}}, &delegate);
         },
         R"({"k":"v","n":"12","u":"歌 \"q\""})"},
        {"typed map",
         [&] {
             return hub->requestGatuParams(
                 GatuApi::corvoSignIn,
                 {{"listId", CVRequestParam(std::string("9001"))},
                  {"songIds", CVRequestParam(std::vector<std::string>{"1", "2", "3"})},
                  {"none", CVRequestParam(std::vector<std::string>{})}},
                 &delegate);
         },
         R"({"listId":"9001","none":[],"songIds":["1","2","3"]})"},
        {"JSON model of another document",
         [&] {
             rapidjson::Document work;
             return hub->requestGatuJson(GatuApi::corvoSignIn, work, other, &delegate, "");
         },
         R"({"a":{"b":[1,"2",{"c":null}]},"s":"x y"})"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const int32_t id = cases[i].request();
        auto cell = std::dynamic_pointer_cast<CVGatuCell>(hub->findCell(id));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(canonical(cell->modelText), canonical(cases[i].model));
        ASSERT_TRUE(gateway.waitForCalls(i + 1));
        const testsupport::GatewayCall call = gateway.calls()[i];
        EXPECT_EQ(canonical(call.model), canonical(cases[i].model));
        EXPECT_EQ(call.headerKeys.size(), 7u) << "no device information, nobody signed in";
    }
    EXPECT_TRUE(other.HasMember("a")) << "the caller's own document is left as it was";
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, cases.size()));
    expectNoGatewayProblems();
}

// Requests are handed to the gateway library one after another in the order they were made, whatever
// thread made them, and each is answered once on the main thread.
TEST_F(HubTest, RequestsFromManyThreadsAreEachAnsweredOnceOnTheMainThread) {
    constexpr int kThreads = 4, kEach = 5;
    std::vector<std::thread> threads;
    std::mutex idsLock;
    std::vector<int32_t> ids;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const int32_t id = CVNetWork::getInstance()->requestGatu(
                    GatuApi::searchAutoTips, {{"key", std::to_string(t * 100 + i)}}, &delegate);
                std::lock_guard<std::mutex> hold(idsLock);
                ids.push_back(id);
            }
        });
    for (std::thread& thread : threads) thread.join();
    ASSERT_NO_FATAL_FAILURE(awaitAnswers(delegate, kThreads * kEach));
    std::set<int32_t> answered;
    for (const Outcome& outcome : delegate.outcomes()) {
        EXPECT_TRUE(outcome.success);
        EXPECT_TRUE(outcome.onMainThread);
        answered.insert(outcome.cellId);
    }
    EXPECT_EQ(answered, std::set<int32_t>(ids.begin(), ids.end()));
    EXPECT_EQ(gateway.calls().size(), static_cast<size_t>(kThreads * kEach));
    expectNoGatewayProblems();
}

}  // namespace
}  // namespace network_test
