// Collects: the record built from the service's collect objects, the listeners of collect changes, and
// the play bar's add-to-collect receiver against the test gateway.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CVCollectInfo.h"
#include "CVConstants.h"
#include "CVJson.h"
#include "CVMusicCollectManager.h"
#include "CVMusicCollectManagerDelegate.h"
#include "CollectServiceGatuHandler.h"
#include "GatewayActionEnv.h"
#include "GatuCalls.h"
#include "WinDebug.h"

namespace library_test {
namespace {

// The expected record is a whole CVCollectInfo, but the parameterized test compares only the id,
// the name, the two counts and the favourite flag. A value set in another field of it would go
// unchecked.
struct InfoCase {
    const char* name;
    const char* json;
    CVCollectInfo expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const InfoCase& c, std::ostream* out) { *out << c.name; }

// Arguments left out stay empty, so a case spells out just the texts it expects and thereby also
// demands that the others came out empty.
CVCollectInfo collect(std::string id, std::string name = "", std::string songCount = "",
                      std::string playCount = "", std::string favFlag = "") {
    CVCollectInfo i(std::move(id), std::move(name), "");
    i.songCount = std::move(songCount);
    i.playCount = std::move(playCount);
    i.favFlag = std::move(favFlag);
    return i;
}

class CollectInfoTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(CollectInfoTest, ReadsEveryFieldAsTextAndTheIdFromCollectIdOrListId) {
    const rapidjson::Document json = parseJson(GetParam().json);
    const CVCollectInfo got(json);
    const CVCollectInfo& want = GetParam().expected;
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.collectName, want.collectName);
    EXPECT_EQ(got.songCount, want.songCount);
    EXPECT_EQ(got.playCount, want.playCount);
    EXPECT_EQ(got.favFlag, want.favFlag);
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold: an id read through one would end in
// 992. The 1.5 shows that a fraction gives an empty text while the integer 40 gives "40". The case
// names become test names unchanged, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Collects, CollectInfoTest,
    ::testing::Values(
        InfoCase{"EmptyCollectIdFallsBackToListId", R"({"collectId":"","listId":42})", collect("42")},
        InfoCase{"CollectIdWinsOverListId", R"({"collectId":"7","listId":"8"})", collect("7")},
        InfoCase{"ListIdAlone", R"({"listId":"9"})", collect("9")},
        InfoCase{"NumericCollectId", R"({"collectId":9007199254740993})", collect("9007199254740993")},
        InfoCase{"CollectIdOfAnotherTypeFallsBack", R"({"collectId":true,"listId":"5"})", collect("5")},
        InfoCase{"NumbersAsDecimalTextOthersEmpty",
                 R"({"collectId":"3","collectName":"Morning","songCount":40,"playCount":1.5,)"
                 R"("favFlag":"1"})",
                 collect("3", "Morning", "40", "", "1")},
        InfoCase{"NotAnObject", R"(["collectId","3"])", collect("")}),
    [](const ::testing::TestParamInfo<InfoCase>& param) { return std::string(param.param.name); });

TEST(CollectInfo, TheUsersNewCollectKeepsItsThreeTexts) {
    const CVCollectInfo made("11", "Road trip", "https://img.invalid/c/11.jpg");
    EXPECT_EQ(made.id, "11");
    EXPECT_EQ(made.collectName, "Road trip");
    EXPECT_EQ(made.collectLogo, "https://img.invalid/c/11.jpg");
    EXPECT_TRUE(made.songCount.empty() && made.userName.empty() && made.description.empty());
}

class Listener : public CVMusicCollectManagerDelegate {
public:
    void onCollectChanged(std::string listId) override {
        // Recorded before the callback runs, so the id counts even if the callback changes the
        // manager's listeners.
        heard.push_back(listId);
        // Calling an empty std::function throws, and most listeners here set no callback.
        if (onChange) onChange();
    }
    std::vector<std::string> heard;
    std::function<void()> onChange;
};

TEST(CollectManager, TellsEachListenerOnceWhateverHowOftenItWasAdded) {
    CVMusicCollectManager manager;
    manager.notifyCollectChanged("1");  // nobody listens: nothing happens
    Listener twice, once;
    manager.addDelegate(&twice);
    manager.addDelegate(&twice);
    manager.addDelegate(&once);
    // The null goes in among real listeners, so the next notification must reach both of them
    // without calling through it.
    manager.addDelegate(nullptr);
    manager.notifyCollectChanged("42");
    EXPECT_EQ(twice.heard, std::vector<std::string>{"42"});
    EXPECT_EQ(once.heard, std::vector<std::string>{"42"});
}

TEST(CollectManager, AListenerMayAddAnotherFromInsideItsCall) {
    CVMusicCollectManager manager;
    Listener first, later;
    // The add happens while the manager is in the middle of a pass, so it must neither block nor
    // join that pass: "1" reaches only the first listener, "2" reaches both. The second pass adds
    // the same listener again, which must change nothing.
    first.onChange = [&] { manager.addDelegate(&later); };
    manager.addDelegate(&first);
    manager.notifyCollectChanged("1");
    manager.notifyCollectChanged("2");
    EXPECT_EQ(first.heard, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(later.heard, std::vector<std::string>{"2"});
}

// A listener removed by an earlier listener of the same pass hears nothing more of that pass.
TEST(CollectManager, ARemovedListenerHearsNothingMore) {
    CVMusicCollectManager manager;
    Listener first, second;
    // Each listener removes the other, so whichever is called first silences its peer and the sums
    // below hold in either order: 1 call after "1", 2 after "2". The removal comes from inside a
    // pass on the same thread, so it must return without waiting for that pass to end.
    first.onChange = [&] { manager.removeDelegate(&second); };
    second.onChange = [&] { manager.removeDelegate(&first); };
    manager.addDelegate(&first);
    manager.addDelegate(&second);
    manager.notifyCollectChanged("1");
    EXPECT_EQ(first.heard.size() + second.heard.size(), 1u);
    manager.notifyCollectChanged("2");
    EXPECT_EQ(first.heard.size() + second.heard.size(), 2u);
    // One of the two was already removed during the first pass, so this also removes a listener
    // that is no longer there.
    manager.removeDelegate(&first);
    manager.removeDelegate(&second);
    manager.notifyCollectChanged("3");
    EXPECT_EQ(first.heard.size() + second.heard.size(), 2u);
}

// The removal waits for a pass running on another thread; no call starts once it has returned.
TEST(CollectManager, NoCallRunsAfterTheRemovalReturned) {
    CVMusicCollectManager manager;
    // The fields are atomic because the worker thread writes the counts while the test thread
    // reads them and sets the flag.
    struct Counting : CVMusicCollectManagerDelegate {
        std::atomic<bool> removed{false};
        std::atomic<int> calls{0};
        std::atomic<int> late{0};
        void onCollectChanged(std::string) override {
            ++calls;
            // Giving up the processor here stretches the call, so a removal that did not wait
            // would have time to return before the flag is read.
            std::this_thread::yield();
            if (removed) ++late;
        }
    } listener;
    manager.addDelegate(&listener);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop) manager.notifyCollectChanged("7");
    });
    // The time limit turns a manager that makes no calls into a failure instead of a hang.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (listener.calls < 50 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    // Not an ASSERT: leaving the test here would destroy a thread that is still joinable, which
    // terminates the program.
    EXPECT_GE(listener.calls, 50);
    manager.removeDelegate(&listener);
    // Set only once the removal has returned, so a call that reads true here has outlived it.
    listener.removed = true;
    // The worker keeps notifying after this count is taken. Any call that starts from here on
    // makes the final count differ.
    const int seen = listener.calls;
    for (int i = 0; i < 50; ++i) std::this_thread::yield();
    stop = true;
    worker.join();
    EXPECT_EQ(listener.late, 0);
    EXPECT_EQ(listener.calls, seen);
}

// ---- The play bar's receiver of an add-to-collect request ----

class CountedHandler : public CollectServiceGatuHandler {
public:
    // The counter is held by reference, so it must outlive the handler, which may be destroyed
    // long after the request was sent.
    explicit CountedHandler(int& freed) : freed_(freed) {}
    ~CountedHandler() override { ++freed_; }

private:
    int& freed_;
};

class CollectHandlerTest : public GatewayActionTest {
protected:
    // Counts captured entries equal to the whole text; an entry that merely contains it does not
    // count.
    static size_t successNotes() {
        const auto written = plat::debug::captured();
        return static_cast<size_t>(std::count(written.begin(), written.end(), "success!"));
    }
};

TEST_F(CollectHandlerTest, NotesAnAddedSongAndFreesItselfAfterAnyReply) {
    struct Case {
        const char* name;
        std::function<void(CVGatuCallBack*)> send;
        bool fails;
        size_t notes;
    };
    const std::vector<Case> cases{
        {"added", [](CVGatuCallBack* h) { addSongsToCollect("42", "7", h); }, false, 1},
        {"add failed", [](CVGatuCallBack* h) { addSongsToCollect("42", "7", h); }, true, 0},
        {"another request", [](CVGatuCallBack* h) { gatuDeleteCollect("42", h); }, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault must be in place before the request goes out, and it applies to the add
        // request alone.
        if (c.fails)
            gateway.inject(GatuApi::addSongs,
                           testsupport::GatewayFault::businessFailure("FAIL_BIZ_FULL", "full"));
        // The later cases expect 0 notes after the first one left 1, so each must count from a
        // capture of its own.
        plat::debug::startCapture();
        int freed = 0;
        // Nothing here deletes the handler. Its destructor raising the counter is the proof that
        // it freed itself.
        c.send(new CountedHandler(freed));
        ASSERT_TRUE(pumpUntil([&] { return freed > 0; }));
        settle();
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(successNotes(), c.notes);
    }
}

}  // namespace
}  // namespace library_test
