// The "song" module against the test gateway's favourite APIs and the user centre's favourites, and the
// "system" module's toast: which ids are favourites, favourite changes answered with what happened.
#include "CVConstants.h"
#include "MediaModuleFixture.h"
#include "TextUtils.h"

using namespace media_test;

namespace {

// Song tests send page calls through the fixture's call() and compare the recorder's scripts with
// the reply the page should hear. Favourite changes go out to the test gateway, so those tests
// pump until the handler has replied and then settle. Case tables run inside one fixture: the
// recorder is cleared for each case, while gateway answers, favourites, toasts and call counts
// carry over from one case to the next.
class SongModuleTest : public MediaModuleTest {
protected:
    void SetUp() override {
        MediaModuleTest::SetUp();
        account.setUserId("880001");
    }
};

TEST_F(SongModuleTest, FavoriteIdsAreTheRequestedFavouritesAsNumbersInRequestOrder) {
    // 900000000000000001 lies above 2^53, so it would not survive a trip through a double; 12ab is
    // expected back as 12.
    account.favorites = {"7", "12ab", "900000000000000001", " 5"};
    struct Case {
        const char* name;
        const char* ids;  // null: no "ids"
        std::string reply;
    };
    // "5, 5" splits into "5" and " 5"; only the second equals a stored favourite, and it comes
    // back as 5.
    const std::vector<Case> cases{
        {"no ids", nullptr, R"({"ids":[]})"},
        {"empty ids", "", R"({"ids":[]})"},
        {"second of three", "3,7,8", R"({"ids":[7]})"},
        {"request order, not favourite order", "12ab,900000000000000001,7",
         R"({"ids":[12,900000000000000001,7]})"},
        {"ids are not trimmed", "5, 5", R"({"ids":[5]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        JsArguments arguments;
        if (c.ids) arguments["ids"] = c.ids;
        call("song", "getFavoriteIds", arguments);
        EXPECT_EQ(scripts(), Texts{success(c.reply)});
    }
}

TEST_F(SongModuleTest, FavouriteChangesAnswerOnceEveryRequestHasEnded) {
    struct Case {
        const char* name;
        const char* method;
        const char* ids;
        const char* reply;  // the gateway's answer; null: it refuses every request
        int refusals;       // how many of the requests are refused (with a reply)
        bool succeed;
        WideTexts toasts;
    };
    const std::wstring kFavourited = L"歌曲收藏成功";
    const std::wstring kUnfavourited = L"取消收藏成功";
    // Favouriting toasts once per confirmed id, so 7,8 with one refusal gives one toast and still
    // an error; unfavouriting two ids toasts once. The string "false" does not count as
    // confirmation, and an empty list is answered with an error.
    const std::vector<Case> cases{
        {"favourite two, confirmed",
         "favorite",
         "7,8",
         R"({"result":true})",
         0,
         true,
         {kFavourited, kFavourited}},
        {"favourite, not confirmed", "favorite", "7", R"({"result":false})", 0, false, {}},
        {"favourite two, one refused", "favorite", "7,8", R"({"result":true})", 1, false, {kFavourited}},
        {"unfavourite two, confirmed", "unfavorite", "7,8", R"({"result":true})", 0, true, {kUnfavourited}},
        {"unfavourite, not confirmed", "unfavorite", "7", R"({"result":"false"})", 0, false, {}},
        {"unfavourite, refused", "unfavorite", "7", nullptr, 1, false, {}},
        {"no id in the list", "favorite", "", R"({"result":true})", 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        const size_t toastsBefore = home.toasts().size();
        const std::string api =
            std::string(c.method) == "favorite" ? GatuApi::favoriteSong : GatuApi::unfavoriteSong;
        // A null reply sets no answer; the refusal then comes from the fault injected below.
        if (c.reply) gateway.setAnswer(api, c.reply);
        if (c.refusals > 0)
            gateway.inject(api, testsupport::GatewayFault::businessFailure("FAIL_BIZ_DENIED", "denied"),
                           c.refusals);
        const size_t sentBefore = callsOf(api);
        const auto handler = call("song", c.method, {{"ids", c.ids}});
        // The wait ends at the first reply; settling afterwards gives a second one time to arrive,
        // which the exact comparison of scripts would catch.
        ASSERT_TRUE(pumpUntil([&] { return handler->hasReplied(); }));
        settle();
        const std::string answer = c.succeed ? R"({"succeed":true})" : R"({"succeed":false})";
        EXPECT_EQ(scripts(), Texts{c.succeed ? success(answer) : error(answer)});
        EXPECT_EQ(callsOf(api) - sentBefore, splitString(c.ids, ',').size());
        // One copy supplies both iterators below; skipping toastsBefore entries leaves this case's
        // toasts.
        const WideTexts toasts = home.toasts();
        EXPECT_EQ(WideTexts(toasts.begin() + static_cast<long>(toastsBefore), toasts.end()), c.toasts);
    }
    EXPECT_EQ(account.favorites.count("8"), 0u);  // unfavourited at the end
}

TEST_F(SongModuleTest, FavouritingSignedOutAsksForTheLoginFirst) {
    gateway.setAnswer(GatuApi::favoriteSong, R"({"result":true})");
    // Cancelling must run first: favourite requests are counted over the whole test, 0 after the
    // cancelled round and 1 after the signed-in one.
    for (const bool signsIn : {false, true}) {
        SCOPED_TRACE(signsIn ? "signs in" : "cancels");
        recorder.clear();
        account.setUserId("");
        account.signsIn = signsIn;
        const int windowsBefore = account.windowsShown;
        const auto handler = call("song", "favorite", {{"ids", "7"}});
        ASSERT_TRUE(pumpUntil([&] { return handler->hasReplied(); }));
        settle();
        EXPECT_EQ(account.windowsShown, windowsBefore + 1);
        EXPECT_EQ(scripts(), Texts{signsIn ? success(R"({"succeed":true})") : error(R"({"succeed":false})")});
        EXPECT_EQ(callsOf(GatuApi::favoriteSong), signsIn ? 1u : 0u);
    }
}

TEST_F(SongModuleTest, WithoutIdsOrWithAnotherMethodNothingIsSentOrAnswered) {
    // Method names are case-sensitive. A missing ids argument gets no reply at all, unlike the
    // empty list above, which gets an error.
    for (const char* method : {"favorite", "unfavorite", "Favorite", "toggle"}) call("song", method);
    settle();
    EXPECT_TRUE(scripts().empty());
    EXPECT_TRUE(gateway.calls().empty());
}

TEST_F(MediaModuleTest, SystemToastShowsThePagesTextAndAnswersNothing) {
    call("system", "toast", {{"message", "已保存 ✓"}});
    call("system", "toast");
    call("system", "toast", {{"message", ""}});
    call("system", "notify", {{"message", "other"}});
    // Four calls leave two toasts, and the comparison covers the whole list.
    EXPECT_EQ(home.toasts(), (WideTexts{L"已保存 ✓", L""}));
    EXPECT_TRUE(scripts().empty());
}

}  // namespace
