// The user centre: the user record read from the user-information reply, its accessors, the lists and
// the observers' passes with the messages posted to a registered window, changes from several threads,
// and the centre filled by an automatic sign-in against the test gateway.
#include <atomic>
#include <thread>

#include "CVJson.h"
#include "LoginManager.h"
#include "NetworkFixture.h"
#include "UserCenter.h"
#include "WinInternet.h"

namespace network_test {
namespace {

// Every observer call as "operation:change:id".
class RecordingObserver : public UserCenterDelegate {
public:
    void onUserChanged(int c, std::string id) override { add("user", c, id); }
    void onSongFavoriteChanged(int c, std::string id) override { add("song", c, id); }
    void onCollectFavoriteChanged(int c, std::string id) override { add("collect", c, id); }
    void onCreatedCollectsChanged(int c, std::string id) override { add("created", c, id); }
    void onAlbumFavoriteChanged(int c, std::string id) override { add("album", c, id); }
    void onUserIdChanged(int c, std::string id) override { add("id", c, id); }

    // Hands over the calls and leaves the list empty, so each check sees only what happened since
    // the last one.
    std::vector<std::string> take() {
        std::lock_guard hold(lock);
        return std::exchange(calls, {});
    }

private:
    // Locked because the threaded test changes songs from several threads while this observer is
    // registered. Adding song 5 gives "song:1:5".
    void add(const char* what, int change, const std::string& id) {
        std::lock_guard hold(lock);
        calls.push_back(std::string(what) + ":" + std::to_string(change) + ":" + id);
    }
    std::mutex lock;
    std::vector<std::string> calls;
};

// A message-only window recording the messages it is sent by post.
std::vector<UINT>& receivedMessages() {
    // Shared by all windows of the class, as the window procedure is a plain function with no link
    // to the fixture. SetUp therefore clears it.
    static std::vector<UINT> messages;
    return messages;
}

// Keeps just the numbers 1139 to 1144, the range in which the centre's messages fall, and passes
// everything on. Creation messages need the default handling, or CreateWindowExW would fail.
LRESULT recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= 1139 && message <= 1144) receivedMessages().push_back(message);
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeRecordingWindow() {
    WNDCLASSEXW wc{};
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = L"UserCenterTestWindow";
    // From the second test on the name is already registered and this call fails. That does no
    // harm, since the first registration stays in force with the same procedure.
    RegisterClassExW(&wc);
    return CreateWindowExW(0, L"UserCenterTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           nullptr);
}

rapidjson::Document json(const std::string& text) { return parseJson(text); }

class UserCenterTest : public NetworkTest {
protected:
    // The centre and the notifier are singletons, so they are emptied before this test's window,
    // observer and account are attached. Clearing the messages first means a test starts with
    // none.
    void SetUp() override {
        NetworkTest::SetUp();
        centre().resetForTests();
        WindowNotifier::sharedInstance().resetForTests();
        receivedMessages().clear();
        window = makeRecordingWindow();
        WindowNotifier::sharedInstance().addWindow(window);
        centre().addDelegate(&observer);
        setUserSession(&account);
    }
    // The centre and the session hold on to fixture members, so these are detached before the
    // fixture is destroyed. The clock is dropped as well: the expiry test installs one that refers
    // to a local variable of its own. The window goes last, once the notifier no longer knows it.
    void TearDown() override {
        setUserSession(nullptr);
        centre().removeDelegate(&observer);
        UserCenter::setClock({});
        centre().resetForTests();
        WindowNotifier::sharedInstance().resetForTests();
        DestroyWindow(window);
        NetworkTest::TearDown();
    }

    static UserCenter& centre() { return UserCenter::sharedInstance(); }

    // The messages the window received once everything posted was delivered.
    std::vector<UINT> messages() {
        // Posted messages wait in the queue of the thread that made the window, so this has to run
        // on the test's own thread.
        plat::messages::pumpPending();
        return std::exchange(receivedMessages(), {});
    }

    // Puts a record straight into the centre, with no gateway involved. Observers hear of it as
    // they would after a real sign-in.
    void signIn(const std::string& userJson) { centre().setUserInfo(json(userJson)); }

    HWND window = nullptr;
    RecordingObserver observer;
    UserCenterSession account;
};

TEST_F(UserCenterTest, TheUserRecordIsReadFromTextsAndNumbers) {
    const struct {
        const char* name;
        // Whole JSON members as text; an empty one leaves the member out of the record.
        std::string visits, level, expire;
        int32_t wantVisits, wantLevel;
        int64_t wantExpire;
    } cases[] = {
        {"texts", R"("visits":"513")", R"("userLevel":"12")", R"("vipExpire":"1893456000000")", 513, 12,
         1893456000000},
        {"numbers", R"("visits":513)", R"("userLevel":12)", R"("vipExpire":1893456000000)", 513, 12,
         1893456000000},
        {"missing", "", "", "", 0, 0, 0},
        {"not numbers", R"("visits":"many")", R"("userLevel":true)", R"("vipExpire":1.5)", 0, 0, 0},
        {"leading digits", R"("visits":"256abc")", R"("userLevel":"-3x")", R"("vipExpire":"+77 ms")", 256, -3,
         77},
        {"out of range", R"("visits":"4294967296")", R"("userLevel":-2147483649)",
         R"("vipExpire":"99999999999999999999")", 0, 0, 0},
        {"edges of the range", R"("visits":"2147483647")", R"("userLevel":"-2147483648")",
         R"("vipExpire":"-9223372036854775808")", INT32_MAX, INT32_MIN, INT64_MIN},
    };
    // Text and number forms must give the same result. A text is read up to its first non-digit,
    // sign included: "256abc" gives 256 and "+77 ms" gives 77. A fraction such as 1.5 gives 0
    // instead of being cut to 1. Values beyond the range give 0 and do not wrap: -2147483649 is
    // one below the smallest 32-bit value and would otherwise turn into 2147483647.
    for (const auto& c : cases) {
        std::string text = R"({"userId":"7","nickName":"n")";
        for (const std::string* member : {&c.visits, &c.level, &c.expire})
            if (!member->empty()) text += "," + *member;
        text += "}";
        const CVUserInfo info(json(text));
        EXPECT_EQ(info.visits, c.wantVisits) << c.name;
        EXPECT_EQ(info.userLevel, c.wantLevel) << c.name;
        EXPECT_EQ(info.vipExpire, c.wantExpire) << c.name;
        // The record also keeps its source as JSON text, with texts and numbers in the form they
        // came.
        EXPECT_EQ(info.json, jsonToString(json(text))) << c.name;
    }
}

TEST_F(UserCenterTest, TheBitsOfVisitsGiveTiersAndBadges) {
    using Flag = bool (UserCenter::*)();
    const struct {
        const char* name;
        int bit;
        Flag flag;
    } bits[] = {
        {"svip", 0x1, &UserCenter::isSvip},          {"musician", 0x2, &UserCenter::isMusician},
        {"official", 0x20, &UserCenter::isOfficial}, {"talent", 0x40, &UserCenter::isTalent},
        {"star", 0x80, &UserCenter::isStar},         {"vip", 0x100, &UserCenter::isVip},
        {"bundle", 0x200, &UserCenter::isBundleVip}, {"listen", 0x400, &UserCenter::isListenVip},
    };
    // Chosen to cover no bits, two together, bits that have no accessor in the table (0x81C, so
    // all must be false) and all eight of the table: 0x3 + 0xE0 + 0x700 = 0x7E3.
    for (int visits : {0, 0x201, 0x4 | 0x8 | 0x10 | 0x800, 0x7E3}) {
        signIn(R"({"userId":"7","visits":)" + std::to_string(visits) + "}");
        for (const auto& b : bits)
            EXPECT_EQ((centre().*b.flag)(), (visits & b.bit) != 0) << b.name << " of visits " << visits;
    }
    // The same check from a text: 513 is 512 + 1, that is 0x200 and 0x1.
    signIn(R"({"userId":"7","visits":"513"})");
    EXPECT_TRUE(centre().isBundleVip() && centre().isSvip()) << "0x201 is both";
    centre().clear();
    for (const auto& b : bits) EXPECT_FALSE((centre().*b.flag)()) << b.name << " without a record";
}

TEST_F(UserCenterTest, AccessorsWithAndWithoutARecord) {
    EXPECT_EQ(centre().getNickName(), "");
    // Without a record the level is 1, not 0.
    EXPECT_EQ(centre().getUserLevel(), 1);
    EXPECT_EQ(centre().getUserInfoJson(), "");
    EXPECT_EQ(centre().getCircleAvatarUrl(48, 48), "");
    EXPECT_EQ(centre().getVipExpireText(), L"") << "no record: no text, and no failure";

    signIn(R"({"userId":"7","nickName":"first"})");
    // Signs in again without clear() in between; nothing of the first record may remain.
    signIn(R"({"userId":"8","nickName":"second","userLevel":"10"})");
    EXPECT_EQ(centre().getNickName(), "second") << "the new record replaced the old";
    EXPECT_EQ(centre().getUserLevel(), 10);
    EXPECT_EQ(centre().getUserIdOrEmpty(), "8");
    EXPECT_EQ(centre().getUserInfoJson(), R"({"userId":"8","nickName":"second","userLevel":"10"})");
}

TEST_F(UserCenterTest, CircleAvatarAddresses) {
    const std::string suffix = "?x-pix-process=image/resize,w_48/circle,r_48/format,png";
    const struct {
        // The part from '@' on is cut and the processing suffix added. If '@' comes first there
        // would be nothing left, so the address is returned untouched and without suffix. An empty
        // avatar yields the suffix alone.
        std::string avatar, want;
    } cases[] = {
        {"pic/a.jpg@1e_1c", "pic/a.jpg" + suffix},
        {"pic/a.jpg", "pic/a.jpg" + suffix},
        {"@1e_1c", "@1e_1c"},
        {"", suffix},
    };
    for (const auto& c : cases) {
        signIn(R"({"userId":"7","avatar":")" + c.avatar + R"("})");
        EXPECT_EQ(centre().getCircleAvatarUrl(48, 48), c.want) << c.avatar;
    }
    // A second size shows that width and radius follow the arguments.
    signIn(R"({"userId":"7","avatar":"p.png"})");
    EXPECT_EQ(centre().getCircleAvatarUrl(65, 65),
              "p.png?x-pix-process=image/resize,w_65/circle,r_65/format,png");
}

TEST_F(UserCenterTest, MembershipExpiryOnTheInjectedClock) {
    // The clock counts in seconds while vipExpire is in milliseconds, hence the factor 1000 in the
    // cases.
    const int64_t now = 1'800'000'000;
    UserCenter::setClock([&] { return now; });
    // Part days round up: 36 hours are 1.5 days and read as 2, one second reads as 1, and exactly
    // 86400 seconds stay at 1. Now or earlier gives the text for today.
    const struct {
        const char* name;
        int64_t expireMs;
        std::wstring want;
    } cases[] = {
        {"36 hours ahead", (now + 36 * 3600) * 1000, L"还有2天到期"},
        {"one second ahead", (now + 1) * 1000, L"还有1天到期"},
        {"exactly one day", (now + 86400) * 1000, L"还有1天到期"},
        {"now", now * 1000, L"今天到期"},
        {"past", (now - 3600) * 1000, L"今天到期"},
    };
    for (const auto& c : cases) {
        signIn(R"({"userId":"7","vipExpire":)" + std::to_string(c.expireMs) + "}");
        EXPECT_EQ(centre().getVipExpireText(), c.want) << c.name;
    }
}

TEST_F(UserCenterTest, FavouriteSongsKeepDuplicates) {
    // Trace: the list {1, 2} becomes {5, 1, 2} and then {5, 5, 1, 2}, since an added song goes to
    // the front without a check for duplicates.
    centre().setFavoriteSongs({"1", "2"});
    centre().addFavoriteSong("5");
    centre().addFavoriteSong("5");
    EXPECT_EQ(centre().getFavoriteSongIds(), (std::vector<std::string>{"5", "5", "1", "2"}))
        << "newest first";
    // Takes out one entry per call, so a song added twice needs two removals.
    centre().removeFavoriteSong("5");
    EXPECT_TRUE(centre().isFavoriteSong("5")) << "one of the two stays";
    centre().removeFavoriteSong("5");
    EXPECT_FALSE(centre().isFavoriteSong("5"));
    // Removing a song that is not in the list is announced all the same, as "song:2:404".
    centre().removeFavoriteSong("404");
    EXPECT_EQ(observer.take(), (std::vector<std::string>{"song:0:", "song:1:5", "song:1:5", "song:2:5",
                                                         "song:2:5", "song:2:404"}));
    // One message per operation: one set, two additions and three removals.
    EXPECT_EQ(messages(), std::vector<UINT>(6, 1140));
}

// Each operation: the observer calls and the messages the registered window gets.
TEST_F(UserCenterTest, EveryOperationTellsTheObserversAndTheWindows) {
    // Two entries share id 1 and the second has only a listId, so the same data shows first-match
    // behaviour and the fallback id.
    const auto collects = R"([{"collectId":"1","collectName":"a","collectLogo":"la"},
                              {"listId":"2","collectName":"b"},{"collectId":"1","collectName":"dup"}])";
    // The cases run in this order on one centre and build on each other: the removals and updates
    // need the lists set just before them. In the expected calls 0 stands for a whole value set or
    // cleared, 1 for added, 2 for removed and 3 for updated.
    const struct {
        const char* name;
        std::function<void()> run;
        // Setting the user info reports the id before the user. Removing an absent collected list
        // is silent, whereas removing or updating an absent created one is still announced.
        std::vector<std::string> calls;
        // Changes to the user id and to albums reach observers but post nothing to windows.
        std::vector<UINT> posted;
    } cases[] = {
        {"set user id", [] { centre().setUserId("42"); }, {"id:0:42"}, {}},
        {"set user info", [this] { signIn(R"({"userId":"42"})"); }, {"id:0:42", "user:0:42"}, {1139}},
        {"clear", [] { centre().clear(); }, {"user:0:"}, {1144}},
        {"set collected", [&] { centre().setCollectedCollects(json(collects)); }, {"collect:0:"}, {1143}},
        {"remove collected", [] { centre().removeFavoriteCollect("1"); }, {"collect:2:1"}, {1143}},
        {"remove collected absent", [] { centre().removeFavoriteCollect("404"); }, {}, {}},
        {"set created", [&] { centre().setCreatedCollects(json(collects)); }, {"created:0:"}, {1141}},
        {"add created", [] { centre().addCreatedCollect("9", "new", "logo"); }, {"created:1:9"}, {1141}},
        {"update created",
         [] { centre().updateCreatedCollect("1", "renamed", "l2"); },
         {"created:3:1"},
         {1141}},
        {"update created absent",
         [] { centre().updateCreatedCollect("404", "x", "y"); },
         {"created:3:404"},
         {1141}},
        {"remove created", [] { centre().removeCreatedCollect("2"); }, {"created:2:2"}, {1141}},
        {"remove created absent", [] { centre().removeCreatedCollect("404"); }, {"created:2:404"}, {1141}},
        {"favourite album", [] { centre().addFavoriteAlbum("3"); }, {"album:1:3"}, {}},
        {"unfavourite album", [] { centre().removeFavoriteAlbum("3"); }, {"album:2:3"}, {}},
    };
    for (const auto& c : cases) {
        c.run();
        // Both reads also empty their lists, so a case is compared with its own effects alone.
        EXPECT_EQ(observer.take(), c.calls) << c.name;
        EXPECT_EQ(messages(), c.posted) << c.name;
    }
    // Trace of the created ids: 1, 2, 1 after the set; 9, 1, 2, 1 after the addition at the front;
    // the update renames the first 1; removing 2 leaves 9, 1, 1.
    const auto created = centre().getCreatedCollects();
    ASSERT_EQ(created.size(), 3u);
    EXPECT_EQ(created[0].id, "9");
    EXPECT_EQ(created[1].name, "renamed") << "only the first of the two with id 1";
    EXPECT_EQ(created[1].logoUrl, "l2");
    EXPECT_EQ(created[2].name, "dup");
    // Here the removal took the first entry with id 1, leaving 2 and the later duplicate.
    const auto collected = centre().getCollectedCollects();
    ASSERT_EQ(collected.size(), 2u);
    EXPECT_EQ(collected[0].id, "2") << "the listId stands in for a missing collectId";
    EXPECT_EQ(collected[1].name, "dup");
}

// clear() does not check for a signed-in user first: it announces itself once even on an empty
// centre. The second half fills the record and three lists to show that all of them are emptied.
TEST_F(UserCenterTest, ClearSignsOutEvenWhenNobodyIsSignedIn) {
    centre().clear();
    EXPECT_EQ(observer.take(), std::vector<std::string>{"user:0:"});
    EXPECT_EQ(messages(), std::vector<UINT>{1144});

    signIn(R"({"userId":"42"})");
    centre().setFavoriteSongs({"1"});
    centre().setCreatedCollects(json(R"([{"collectId":"1"}])"));
    centre().setCollectedCollects(json(R"([{"collectId":"2"}])"));
    centre().clear();
    EXPECT_EQ(centre().getUserIdOrEmpty(), "");
    EXPECT_EQ(centre().getUserInfoJson(), "");
    EXPECT_TRUE(centre().getFavoriteSongIds().empty());
    EXPECT_TRUE(centre().getCreatedCollects().empty());
    EXPECT_TRUE(centre().getCollectedCollects().empty());
}

TEST_F(UserCenterTest, AFavouritedCollectAppearsOnlyWithTheRefetch) {
    gateway.setAnswer(GatuApi::getFavorites,
                      R"({"collects":[{"collectId":"1"},{"collectId":"77","collectName":"new one"}]})");
    // The refetch names this user in its request, as the check on the last call shows.
    centre().setUserId("880001");
    centre().setCollectedCollects(json(R"([{"collectId":"1"}])"));
    // Drops what the preparation caused, so the next check sees the addition alone.
    observer.take();
    messages();

    // Observers are told at once, but the local list is left alone, because the centre knows only
    // the id here. Name and logo come with the refetched list.
    centre().addFavoriteCollect("77");
    EXPECT_EQ(observer.take(), std::vector<std::string>{"collect:1:77"});
    EXPECT_EQ(centre().getCollectedCollects().size(), 1u) << "unchanged until the reply";
    // The reply is handled while the loop is pumped, so the new list cannot be read straight after
    // the call.
    ASSERT_TRUE(pumpUntil([&] { return centre().getCollectedCollects().size() == 2; }))
        << "the refetch reply replaces the list";
    EXPECT_EQ(centre().getCollectedCollects()[1].name, "new one");
    EXPECT_EQ(lastCall().modelText("userId"), "880001");
    EXPECT_EQ(lastCall().modelText("type"), "5");
}

// Observers that leave during a pass: by themselves, or removed by an earlier one.
TEST_F(UserCenterTest, AnObserverMayLeaveDuringAPass) {
    struct Leaving : UserCenterDelegate {
        std::function<void()> onCall;
        int calls = 0;
        void onSongFavoriteChanged(int, std::string) override {
            ++calls;
            if (onCall) onCall();
        }
    };
    // All three exist before the callbacks are set, as the callbacks refer to one another.
    Leaving first, second, third;
    first.onCall = [&] { centre().removeDelegate(&first); };
    // Runs again in the second pass, when the third observer is already gone, so removing an
    // unknown observer must do nothing.
    second.onCall = [&] { centre().removeDelegate(&third); };
    for (Leaving* d : {&first, &second, &third}) centre().addDelegate(d);
    centre().addDelegate(&second);  // once only

    // First pass: the first observer is called and leaves, the second is called and removes the
    // third, whose turn is skipped. In the second pass only the second of the three is left.
    centre().addFavoriteSong("1");
    centre().addFavoriteSong("2");
    EXPECT_EQ(first.calls, 1) << "removed itself in the first pass";
    EXPECT_EQ(second.calls, 2) << "registered twice, called once per pass";
    EXPECT_EQ(third.calls, 0) << "removed by an earlier observer before its turn";
    // The other two have already left; this one must go before it is destroyed at the end of the
    // test.
    centre().removeDelegate(&second);
}

TEST_F(UserCenterTest, ChangesFromSeveralThreads) {
    std::atomic<int> heard{0};
    // Reads the song list from inside the callback, on the thread that made the change. The call
    // would hang if the centre held a plain, non-recursive lock while telling its observers.
    struct Counting : UserCenterDelegate {
        std::atomic<int>* heard;
        void onSongFavoriteChanged(int, std::string) override {
            ++*heard;
            (void)UserCenter::sharedInstance().getFavoriteSongIds();  // the re-entrant data lock
        }
    } counting;
    counting.heard = &heard;
    centre().addDelegate(&counting);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                // Ids run from 0 to 49, 100 to 149 and so on, so no two threads touch the same
                // song and the final count is exact.
                const std::string id = std::to_string(t * 100 + i);
                UserCenter::sharedInstance().addFavoriteSong(id);
                (void)UserCenter::sharedInstance().isFavoriteSong(id);
                // Removes the odd ones, so 25 of a thread's 50 songs stay.
                if (i % 2) UserCenter::sharedInstance().removeFavoriteSong(id);
            }
        });
    // Adds and removes observers while passes are under way. Each one lives for a single round, so
    // the centre must not call it once removeDelegate() has returned.
    std::thread joiner([&] {
        for (int i = 0; i < 20; ++i) {
            UserCenterDelegate passing;
            UserCenter::sharedInstance().addDelegate(&passing);
            UserCenter::sharedInstance().removeDelegate(&passing);
        }
    });
    // The counts below are final only after all threads have ended.
    for (auto& thread : threads) thread.join();
    joiner.join();
    centre().removeDelegate(&counting);
    // 50 additions and 25 removals make 75 calls per thread, 300 in all; none may be lost or
    // doubled.
    EXPECT_EQ(heard.load(), 4 * 75);
    EXPECT_EQ(centre().getFavoriteSongIds().size(), 4u * 25);
    observer.take();
    // Delivers what the threads posted while the window still exists.
    messages();
}

// The user session answered by the centre: an automatic sign-in against the test
// gateway fills the record and both collect lists.
TEST_F(UserCenterTest, AnAutomaticSignInFillsTheCentre) {
    // Makes the machine count as online, whatever the real connection of the test computer.
    plat::internet::setConnectedForTests(true);
    // The stored token and user id are what the automatic sign-in starts from, so they have to be
    // written before autoLogin().
    IniStore::setInfoString(USER_AUTH_TOKEN, "tok-1");
    IniStore::setInfoString(USER_ID, "880001");
    // True means only that the sign-in has begun; the record and the lists arrive later with the
    // replies.
    ASSERT_TRUE(LoginManager::getInstance()->autoLogin());
    // Waits for all three results together, because the test should not depend on the order in
    // which the replies come.
    EXPECT_TRUE(pumpUntil([&] {
        return !centre().getUserInfoJson().empty() && centre().getCollectedCollects().size() == 1 &&
               centre().getCreatedCollects().size() == 2;
    }));
    EXPECT_EQ(centre().getUserIdOrEmpty(), "880001");
    EXPECT_TRUE(LoginManager::getInstance()->isLogin());
    EXPECT_EQ(centre().getNickName(), "tester");
    EXPECT_EQ(centre().getUserLevel(), 3);
    EXPECT_TRUE(centre().isSvip());
    EXPECT_EQ(centre().getCreatedCollects()[1].name, "Late drive");
    // Asked through the session object that SetUp installed, which shows that it answers from the
    // lists now in the centre.
    EXPECT_EQ(account.getCollectLogo("7001"), "https://img.invalid/c/7001.jpg");

    // The sign-out reaches the centre within the call: the checks below run without pumping.
    LoginManager::getInstance()->logout();
    EXPECT_EQ(centre().getUserIdOrEmpty(), "");
    EXPECT_TRUE(centre().getCreatedCollects().empty());
    plat::internet::setConnectedForTests(std::nullopt);
    // The account record is a singleton that outlives this test, so the user id must not be left
    // in it.
    CVAccountRecord::GetInstance().setUserId("");
    observer.take();
    messages();
}

}  // namespace
}  // namespace network_test
