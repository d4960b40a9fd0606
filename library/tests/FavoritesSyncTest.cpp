// The favourite-song sync against the test gateway: the stored list and usn a sync starts from and
// leaves in corvo_info.ini, paging, the changes a page makes, one sync for many waiters, a change of
// user mid-sync, the empty user, and failed syncs that answer every waiter once with the stored list.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CVBatchFavoriteCallBack.h"
#include "CVFavoriteGetter.h"
#include "FavoriteSongsStore.h"
#include "FavoritesService.h"
#include "GatewayActionEnv.h"
#include "GatewayReplies.h"
#include "IniStore.h"
#include "LoginManager.h"

namespace library_test {
namespace {

// The service's own constant is used both to install the responder and to pick out the recorded
// calls, so the tests keep watching the request the service really sends.
const std::string kSync = CVFavoriteGetter::kSyncApi;
const std::string kUser = "880001";

// A caller of the service: every answer it hears, with the thread it arrived on.
class Waiter : public CVBatchFavoriteCallBack {
public:
    // The thread is kept with the ids because the tests also require that an answer arrives on the
    // thread that called the service and pumps messages.
    struct Answer {
        std::vector<std::string> ids;
        std::thread::id thread;
    };
    // Both raw gateway callbacks are only counted. The tests that check the counter expect 0: even
    // a failed sync must reach a waiter through onSyncFinished.
    void onGatuSuccess(int32_t, CVGatuCell*, const rapidjson::Value*) override { ++gatewayCalls; }
    void onGatuFailure(int32_t, CVGatuCell*, std::string, std::string) override { ++gatewayCalls; }
    void onSyncFinished(int32_t, CVNetWorkCell*, std::vector<std::string> songIds) override {
        std::lock_guard hold(mutex_);
        answers_.push_back({std::move(songIds), std::this_thread::get_id()});
    }
    // Returns a copy taken under the lock, so a test can look through the answers while another
    // one is being added.
    std::vector<Answer> answers() {
        std::lock_guard hold(mutex_);
        return answers_;
    }
    size_t count() { return answers().size(); }

    int gatewayCalls = 0;

private:
    std::mutex mutex_;
    std::vector<Answer> answers_;
};

using Ids = std::vector<std::string>;

// Each test stores a starting list in the ini file, scripts the pages, and calls the service. It
// then pumps messages until the waiters have heard, and compares the stored text with the usn of
// each request.
class FavoritesSyncTest : public GatewayActionTest {
protected:
    void SetUp() override {
        GatewayActionTest::SetUp();
        // Installed after the base set-up. A test may replace this responder, and replies queued
        // with inject are used before it.
        gateway.setResponder(kSync, [this](const testsupport::GatewayCall&) { return nextPage(); });
    }

    // The pages the service hands out, one per request; afterwards an empty last page.
    void serve(std::vector<std::string> payloads) {
        // Replaces whatever pages were left over instead of adding to them.
        std::lock_guard hold(pagesMutex_);
        pages_.assign(payloads.begin(), payloads.end());
    }
    std::string nextPage() {
        std::lock_guard hold(pagesMutex_);
        // The fallback says "eof" is true, so a sync that asks for one page too many ends instead
        // of looping. The extra request still shows up in usnsSent.
        if (pages_.empty()) return R"({"list":[],"maxUsn":1,"eof":true})";
        std::string page = pages_.front();
        pages_.pop_front();
        return page;
    }
    // The "usn" of every page request, in order.
    Ids usnsSent() const {
        Ids usns;
        for (const auto& call : callsOf(kSync)) usns.push_back(call.modelText("usn"));
        return usns;
    }
    static std::string stored(const std::string& user = kUser) {
        // The default tells a user with no entry apart from one whose stored text is empty.
        return IniStore::getInfoString(user, "<none>");
    }
    // The service gets the address of a waiter that lives on the test's stack, so a test has to
    // pump until the answer has come before it returns.
    static void sync(Waiter& waiter, const std::string& user = kUser) {
        FavoritesService::GetInstance()->syncFavorites(user, &waiter);
    }
    // Reads the usn that the service shares across the process, under the lock that belongs to
    // that state. It is checked separately from the number written to the ini file.
    static int64_t sharedUsn() {
        std::lock_guard hold(favorites::syncLock());
        return favorites::syncState().favoriteUsn;
    }

    // Guards pages_, which the test fills and the responder empties.
    std::mutex pagesMutex_;
    std::deque<std::string> pages_;
};

struct EdgeCase {
    // Becomes part of the test's name through the lambda at the end of the instantiation, so it
    // must be unique and made of letters, digits or underscores.
    const char* name;
    const char* storedBefore;  // "" for nothing stored
    std::vector<std::string> pages;
    // One entry for each page request, so its length also fixes how many requests the sync may
    // make.
    Ids usnsSent;
    // Order matters: an added song goes to the front, and a song already in the list moves there.
    Ids ids;
    const char* storedAfter;
    // In each case this equals the number before the ";" in storedAfter.
    int64_t usnAfter;
};

// Lets GoogleTest print a failing parameter by its name. It is found by argument lookup, so it has
// to stay in the namespace of EdgeCase.
void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

class FavoritesEdgeTest : public FavoritesSyncTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(FavoritesEdgeTest, StartsFromTheStoredListAndStoresTheSyncedOne) {
    const EdgeCase& c = GetParam();
    // With "" no entry is written at all, which is a different start from an entry holding an
    // empty text.
    if (*c.storedBefore) IniStore::setInfoString(kUser, c.storedBefore);
    serve(c.pages);
    Waiter waiter;
    sync(waiter);
    ASSERT_TRUE(pumpUntil([&] { return waiter.count() == 1; }));
    // The wait above ends at the first answer. Settling lets a wrongly repeated one arrive too,
    // which is why the count is checked again below.
    settle();

    ASSERT_EQ(waiter.count(), 1u);
    EXPECT_EQ(waiter.answers()[0].ids, c.ids);
    EXPECT_EQ(waiter.answers()[0].thread, std::this_thread::get_id());
    EXPECT_EQ(stored(), c.storedAfter);
    EXPECT_EQ(sharedUsn(), c.usnAfter);
    EXPECT_EQ(usnsSent(), c.usnsSent);
    // A page request carries exactly three fields: "usn", "limit" and "eof". The key count catches
    // a field that was added without a test for it.
    for (const auto& call : callsOf(kSync)) {
        EXPECT_EQ(call.modelText("limit"), "1000");
        EXPECT_EQ(call.modelText("eof"), "1");
        EXPECT_EQ(call.modelKeys.size(), 3u) << call.model;
    }
    EXPECT_EQ(waiter.gatewayCalls, 0);
}

// Applied to the stored ids 3,7: op 1 puts 9 in front, giving 9,3,7, then op 2 takes out 3,
// leaving 9,7. The list is stored with the new usn as "1210;9,7".
const char* kPage1210 = R"({"list":[{"op":1,"songId":9},{"op":2,"songId":3}],"maxUsn":1210,"eof":true})";

// Two traces. Without "eof", 3,7 becomes 9,3,7 and the next request sends 1207; that page removes
// 7 and adds 5, giving 5,9,3. In the malformed case 1,2,3 becomes 3,1,2 when 3 moves to the front,
// removing the absent 99 changes nothing, op 5 adds 7 as op 1 would, and removing 2 leaves 7,3,1.
// Entries whose op or id is text, whose op is missing or fractional, or that are no object are
// skipped. An unusable stored text is dropped whole, its usn included, so the request sends 0.
INSTANTIATE_TEST_SUITE_P(
    Sync, FavoritesEdgeTest,
    ::testing::Values(
        EdgeCase{
            "StoredListTakesThePageChanges", "1204;3,7", {kPage1210}, {"1204"}, {"9", "7"}, "1210;9,7", 1210},
        // "5;" is one part, not two: the user syncs from usn 0 again.
        EdgeCase{"UsnWithoutIdsStartsFromZero",
                 "5;",
                 {R"({"list":[{"op":1,"songId":4}],"maxUsn":6,"eof":true})"},
                 {"0"},
                 {"4"},
                 "6;4",
                 6},
        EdgeCase{"DuplicateStoredIdsStartAfresh",
                 "5;3,3",
                 {R"({"list":[{"op":1,"songId":8}],"maxUsn":9,"eof":true})"},
                 {"0"},
                 {"8"},
                 "9;8",
                 9},
        EdgeCase{"TooManyPartsStartAfresh",
                 "5;3;4",
                 {R"({"list":[{"op":1,"songId":8}],"maxUsn":9,"eof":true})"},
                 {"0"},
                 {"8"},
                 "9;8",
                 9},
        EdgeCase{"NothingStoredStartsFromZero",
                 "",
                 {R"({"list":[{"op":1,"songId":1}],"maxUsn":2,"eof":true})"},
                 {"0"},
                 {"1"},
                 "2;1",
                 2},
        EdgeCase{"PageWithoutEofAsksForTheNext",
                 "1204;3,7",
                 {R"({"list":[{"op":1,"songId":9}],"maxUsn":1207})",
                  R"({"list":[{"op":2,"songId":7},{"op":1,"songId":5}],"maxUsn":1210,"eof":true})"},
                 {"1204", "1207"},
                 {"5", "9", "3"},
                 "1210;5,9,3",
                 1210},
        EdgeCase{"FalseEofAsksForTheNext",
                 "",
                 {R"({"list":[{"op":1,"songId":1}],"maxUsn":10,"eof":false})",
                  R"({"list":[{"op":1,"songId":2}],"maxUsn":12,"eof":true})"},
                 {"0", "10"},
                 {"2", "1"},
                 "12;2,1",
                 12},
        // Without "maxUsn" the sync ends whatever "eof" says, stored at usn 0.
        EdgeCase{"PageWithoutMaxUsnFinishesAtZero",
                 "30;5",
                 {R"({"list":[{"op":1,"songId":6}],"eof":false})"},
                 {"30"},
                 {"6", "5"},
                 "0;6,5",
                 0},
        EdgeCase{"OpsMoveAddRemoveAndSkipMalformed",
                 "40;1,2,3",
                 {R"({"list":[{"op":1,"songId":3},{"op":2,"songId":99},{"op":5,"songId":7},)"
                  R"({"op":2,"songId":2},{"op":"1","songId":4},{"op":1,"songId":"5"},{"songId":6},)"
                  R"(17,{"op":1.5,"songId":8}],"maxUsn":41,"eof":true})"},
                 {"40"},
                 {"7", "3", "1"},
                 "41;7,3,1",
                 41},
        // A user left without favourites is stored as the usn and ";" alone.
        EdgeCase{"LastFavouriteRemoved",
                 "50;4",
                 {R"({"list":[{"op":2,"songId":4}],"maxUsn":51,"eof":true})"},
                 {"50"},
                 {},
                 "51;",
                 51}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

TEST_F(FavoritesSyncTest, WaitersOfOneUserShareOneSyncAndHearOnce) {
    IniStore::setInfoString(kUser, "1204;3,7");
    serve({kPage1210});
    Waiter first, second;
    // All three calls come before any message is pumped, so the later two join the sync the first
    // one started.
    sync(first);
    sync(second);
    sync(second);  // a waiter may wait twice: it hears twice
    ASSERT_TRUE(pumpUntil([&] { return first.count() == 1 && second.count() == 2; }));
    settle();

    EXPECT_EQ(usnsSent(), Ids{"1204"});
    ASSERT_EQ(first.count(), 1u);
    EXPECT_EQ(first.answers()[0].ids, (Ids{"9", "7"}));
    ASSERT_EQ(second.count(), 2u);
    EXPECT_EQ(second.answers()[1].ids, (Ids{"9", "7"}));

    // The next call after the answer starts a new sync, from where the last one ended.
    Waiter third;
    // No scripted page is left, so the fallback page answers. What counts here is the usn sent:
    // 1210, as stored by the shared sync, and not 1204.
    sync(third);
    ASSERT_TRUE(pumpUntil([&] { return third.count() == 1; }));
    EXPECT_EQ(usnsSent(), (Ids{"1204", "1210"}));
    EXPECT_EQ(first.count(), 1u);
}

TEST_F(FavoritesSyncTest, AnotherUserMidSyncCancelsItAndEveryWaiterHearsTheSecond) {
    IniStore::setInfoString("700", "10;1");
    IniStore::setInfoString("800", "20;2");
    // Each reply is derived from the usn it was asked with, so a stored value shows which user's
    // page was applied: 10 would become 11, and 20 becomes 21.
    gateway.setResponder(kSync, [](const testsupport::GatewayCall& call) {
        const int64_t usn = std::stoll(call.modelText("usn"));
        return R"({"list":[],"maxUsn":)" + std::to_string(usn + 1) + R"(,"eof":true})";
    });
    gateway.inject(kSync, testsupport::GatewayFault::stall());  // the first user's page is in flight
    Waiter first, second;
    sync(first, "700");
    // The first request must have reached the gateway before the user changes. Otherwise there
    // would be no page in flight to cancel, and "10" might be missing from the requests.
    ASSERT_TRUE(gateway.waitForCalls(1));
    sync(second, "800");
    ASSERT_TRUE(pumpUntil([&] { return second.count() == 1; }));
    // Released only after the second user's answer, so the late reply gets its chance to do harm.
    // The checks below show that it neither answers a waiter again nor turns "10;1" into "11;1".
    gateway.releaseStalls();  // the cancelled page's reply finds nobody
    settle();

    ASSERT_EQ(first.count(), 1u);
    ASSERT_EQ(second.count(), 1u);
    // The first waiter asked for user 700 but hears the list of user 800, since waiters are
    // answered by the sync that finishes and not by the user they named.
    EXPECT_EQ(first.answers()[0].ids, Ids{"2"});
    EXPECT_EQ(second.answers()[0].ids, Ids{"2"});
    EXPECT_EQ(stored("700"), "10;1");
    EXPECT_EQ(stored("800"), "21;2");
    EXPECT_EQ(usnsSent(), (Ids{"10", "20"}));
}

TEST_F(FavoritesSyncTest, AnEmptyUserHearsAnEmptyListOnTheMainThreadWithoutARequest) {
    Waiter first, second;
    sync(first, "");
    sync(second, "");
    ASSERT_TRUE(pumpUntil([&] { return first.count() == 1 && second.count() == 1; }));
    settle();

    for (Waiter* waiter : {&first, &second}) {
        ASSERT_EQ(waiter->count(), 1u);
        EXPECT_TRUE(waiter->answers()[0].ids.empty());
        EXPECT_EQ(waiter->answers()[0].thread, std::this_thread::get_id());
    }
    // Looks at every gateway call, not only those of the sync.
    EXPECT_TRUE(gateway.calls().empty());
}

struct FailureCase {
    const char* name;
    std::vector<testsupport::GatewayFault> replies;  // one per page request, in order
    Ids usnsSent;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FavoritesFailureTest : public FavoritesSyncTest, public ::testing::WithParamInterface<FailureCase> {};

// A failed sync stores nothing, answers every waiter once with the list stored before, and leaves the
// service idle: the next call syncs again from the stored list.
TEST_P(FavoritesFailureTest, AnswersEveryWaiterOnceWithTheStoredListAndSyncsAgainLater) {
    IniStore::setInfoString(kUser, "1204;3,7");
    // Queued before the first sync. Each page request uses up one reply, so the later sync finds
    // none left and gets its page from serve.
    for (const auto& reply : GetParam().replies) gateway.inject(kSync, reply);
    Waiter first, second;
    sync(first);
    sync(second);
    ASSERT_TRUE(pumpUntil([&] { return first.count() == 1 && second.count() == 1; }));
    settle();

    for (Waiter* waiter : {&first, &second}) {
        ASSERT_EQ(waiter->count(), 1u);
        // In the case whose second page fails, the first page had already added 9. That progress
        // is dropped: the waiters hear 3,7, and the later sync sends 1204 again, not 1205.
        EXPECT_EQ(waiter->answers()[0].ids, (Ids{"3", "7"}));
        EXPECT_EQ(waiter->answers()[0].thread, std::this_thread::get_id());
        EXPECT_EQ(waiter->gatewayCalls, 0);
    }
    EXPECT_EQ(stored(), "1204;3,7");
    EXPECT_EQ(usnsSent(), GetParam().usnsSent);

    serve({R"({"list":[{"op":1,"songId":11}],"maxUsn":1220,"eof":true})"});
    Waiter third;
    sync(third);
    ASSERT_TRUE(pumpUntil([&] { return third.count() == 1; }));
    settle();
    ASSERT_EQ(third.count(), 1u);
    EXPECT_EQ(third.answers()[0].ids, (Ids{"11", "3", "7"}));
    EXPECT_EQ(stored(), "1220;11,3,7");
    // Stops the test here if no request was recorded, because back() on an empty list is
    // undefined.
    ASSERT_FALSE(usnsSent().empty());
    EXPECT_EQ(usnsSent().back(), "1204");
    // The waiters of the failed sync were let go with their one answer, so the later success does
    // not reach them.
    EXPECT_EQ(first.count(), 1u);
    EXPECT_EQ(second.count(), 1u);
}

// Wraps the payload in a successful reply, so a case built with it fails only through what the
// payload holds.
testsupport::GatewayFault page(const std::string& payload) {
    return testsupport::GatewayFault::scripted(testsupport::gateway::success(payload));
}

// The malformed pages carry "maxUsn" 1300, so a sync that took the usn before checking the list
// would show it in the stored text. A missing "list" fails the sync, whereas a missing "maxUsn"
// ends it as a success in the cases further up.
INSTANTIATE_TEST_SUITE_P(
    Sync, FavoritesFailureTest,
    ::testing::Values(FailureCase{"FailedPage",
                                  {testsupport::GatewayFault::businessFailure("FAIL_BIZ_SYNC", "down")},
                                  {"1204"}},
                      FailureCase{"ServerError", {testsupport::GatewayFault::serverError(503)}, {"1204"}},
                      FailureCase{"PageWithoutList", {page(R"({"maxUsn":1300,"eof":true})")}, {"1204"}},
                      FailureCase{"ListNotAnArray",
                                  {page(R"({"list":{"op":1,"songId":9},"maxUsn":1300,"eof":true})")},
                                  {"1204"}},
                      FailureCase{"PayloadNotAnObject", {page(R"([1,2])")}, {"1204"}},
                      FailureCase{"FailedSecondPage",
                                  {page(R"({"list":[{"op":1,"songId":9}],"maxUsn":1205})"),
                                   testsupport::GatewayFault::businessFailure("FAIL_BIZ_SYNC", "down")},
                                  {"1204", "1205"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(FavoritesSyncTest, SignInHandsTheSyncedListToTheUserCentre) {
    IniStore::setInfoString(kUser, "1204;3,7");
    serve({kPage1210});
    // Nothing calls syncFavorites here: signing in has to start the sync itself, and the single
    // usn checked at the end shows that it does so once.
    LoginManager::getInstance()->LoginSuccessed(kUser);
    // Every follow-up handler has heard its reply (they free themselves then).
    ASSERT_TRUE(pumpUntil([&] {
        return account.favoriteSongs.size() == 1 && account.userInfos.size() == 1 &&
               account.collected.size() == 1 && account.created.size() == 1 &&
               signIn.signInAnswerCount() == 1;
    }));
    settle();
    EXPECT_EQ(account.favoriteSongs[0], (Ids{"9", "7"}));
    EXPECT_EQ(usnsSent(), Ids{"1204"});
}

}  // namespace
}  // namespace library_test
