// The "radio" module against the test gateway's radio API and the real play lists: each station's type,
// the private station's login, and a second start cancelling the first.
#include "CVRadio.h"
#include "MediaModuleFixture.h"

using namespace media_test;

namespace {

class RadioModuleTest : public MediaModuleTest {
protected:
    void SetUp() override {
        // The base set-up runs first, so the responder below is the last one set for the radio API
        // and stays in force for the test.
        MediaModuleTest::SetUp();
        gateway.setResponder(CVRadio::kRadioApi, [this](const testsupport::GatewayCall& call) {
            // Each station answers songs of its own: type t gives "<t>01" and "<t>02".
            const rapidjson::Document model = call.modelJson();
            const int type = model.IsObject() && model.HasMember("radioType") && model["radioType"].IsInt()
                                 ? model["radioType"].GetInt()
                                 : -1;
            // The ids start with the type plus one: type 1 answers "201" and "202", type 7 answers
            // "801" and "802". A request without a usable type becomes -1 and gets ids starting
            // with "0", which no test expects.
            const std::string base = std::to_string(type + 1);
            return R"({"list":[)" + songJson({base + "01"}) + "," + songJson({base + "02"}) + "]}";
        });
    }
    std::vector<int> radioTypes() const {
        std::vector<int> types;
        // Reads each request's type without checking for it, so it needs every radio request to
        // carry one as an integer.
        for (const auto& c : gateway.calls())
            if (c.api == CVRadio::kRadioApi) types.push_back(c.modelJson()["radioType"].GetInt());
        return types;
    }
    bool roamListBecomes(const Texts& ids) {
        return pumpUntil([&] {
            // Both conditions are needed: the radio list must hold the songs and also be the list
            // in use.
            return manager->getCurrentListName() == CVMusicPlaylistManager::kRoamList &&
                   listIds(CVMusicPlaylistManager::kRoamList) == ids;
        });
    }
};

TEST_F(RadioModuleTest, EachStationStartsItsRadioWithItsAnnouncement) {
    struct Case {
        const char* method;
        bool signedIn;
        int type;
        std::wstring toast;
    };
    // Each station's ids differ from the previous one's, so the wait below can't be met by songs
    // left over from the last round.
    for (const Case& c : {Case{"guess", false, 1, L"正在播放猜你喜欢电台"},
                          Case{"different", false, 0, L"正在播放随心而听电台"},
                          Case{"private", true, 7, L"正在播放私人电台"}}) {
        SCOPED_TRACE(c.method);
        account.setUserId(c.signedIn ? "880001" : "");
        const size_t before = radioTypes().size();
        call("radio", c.method);
        const std::string base = std::to_string(c.type + 1);
        ASSERT_TRUE(roamListBecomes({base + "01", base + "02"}));
        settle();
        const std::vector<int> types = radioTypes();
        ASSERT_EQ(types.size(), before + 1);
        EXPECT_EQ(types.back(), c.type);
        EXPECT_EQ(home.toasts().back(), c.toast);
    }
    EXPECT_EQ(account.windowsShown, 0);
    EXPECT_TRUE(scripts().empty());
}

TEST_F(RadioModuleTest, ThePrivateStationSignedOutAsksForTheLoginAfterTheCall) {
    // Cancelling comes first and must send no request. The recorded types build up over both
    // rounds, so the second can expect exactly one entry, 7.
    for (const bool signsIn : {false, true}) {
        SCOPED_TRACE(signsIn ? "signs in" : "cancels");
        account.setUserId("");
        account.signsIn = signsIn;
        const int windows = account.windowsShown;
        call("radio", "private");
        // The login window waits for the main thread's next turn: not inside the page call.
        EXPECT_EQ(account.windowsShown, windows);
        ASSERT_TRUE(pumpUntil([&] { return account.windowsShown == windows + 1; }));
        if (signsIn) {
            ASSERT_TRUE(roamListBecomes({"801", "802"}));
        }
        settle();
        EXPECT_EQ(radioTypes(), signsIn ? std::vector<int>{7} : std::vector<int>{});
    }
    EXPECT_TRUE(scripts().empty());
}

TEST_F(RadioModuleTest, ASecondStartCancelsTheFirst) {
    // Holds back the first station's answer, so the second start finds the first still unfinished.
    gateway.inject(CVRadio::kRadioApi, testsupport::GatewayFault::stall());
    call("radio", "different");
    // The first request must have reached the gateway before the second start; cancelled any
    // earlier, it might never be sent, and the types below would lack the 0.
    ASSERT_TRUE(gateway.waitForCalls(1));
    call("radio", "guess");
    ASSERT_TRUE(roamListBecomes({"201", "202"}));
    gateway.releaseStalls();
    settle();
    EXPECT_EQ(radioTypes(), (std::vector<int>{0, 1}));
    // The first answer, let go after the second, changes nothing.
    EXPECT_EQ(listIds(CVMusicPlaylistManager::kRoamList), (Texts{"201", "202"}));
    // The cancelled station's announcement never appears, just the second one's.
    EXPECT_EQ(home.toasts(), WideTexts{L"正在播放猜你喜欢电台"});
}

TEST_F(RadioModuleTest, OtherMethodsStartNothing) {
    // "Guess" differs from a real station's method only in its capital letter, so this also shows
    // that names are matched exactly.
    for (const char* method : {"Guess", "stop", "roam"}) call("radio", method);
    settle();
    EXPECT_TRUE(radioTypes().empty());
    EXPECT_TRUE(scripts().empty());
}

}  // namespace
