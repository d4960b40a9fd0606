// The song-records getter against the test gateway: large requests split into batches of 100 and
// answered once, ids sent as texts, plain requests left unchanged, a failed batch ending the request,
// and a cancel reaching every batch. Then the radio: which songs of its reply become the roam list, its
// request, its announcement, and a second request replacing the first.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "CVJson.h"
#include "CVMusicLibrary.h"
#include "CVRadio.h"
#include "CVSongsGetter.h"
#include "GatewayActionEnv.h"
#include "GatewayReplies.h"
#include "WinDebug.h"

namespace library_test {
namespace {

// The tests send requests through the real network layer to a scripted gateway, then pump the main
// thread until a receiver or a recorded roam list shows the result. Song requests pass from the
// fixture's request helper to the gateway, whose responder echoes the text ids it was sent, so one
// id list can be compared with both the traffic and the answer. Most waits are followed by a
// settle, so that a surplus answer would still arrive and be counted. The radio tests observe no
// receiver; they read the roam lists, toasts and captured debugger output that the shared fixture
// records.
const std::string kGetSongs = "gatu.ruvarira.music.songservice.getsongs";
const std::string kRadio = CVRadio::kRadioApi;

using Ids = std::vector<std::string>;

std::string songJson(const std::string& id) {
    return R"({"songId":")" + id + R"(","songName":"Song )" + id + R"(","songStatus":"0"})";
}

std::string songsJson(const Ids& ids) {
    std::string songs;
    for (const std::string& id : ids) songs += (songs.empty() ? "" : ",") + songJson(id);
    return R"({"songs":[)" + songs + "]}";
}

// The sender of a song request: what it heard, and how many requests the gateway had by then.
class SongsReceiver : public CVGatuCallBack {
public:
    // Only a reference is kept, so the gateway has to outlive the receiver.
    explicit SongsReceiver(const testsupport::TestGateway& gateway) : gateway_(gateway) {}
    struct Success {
        int32_t cellId;
        Ids songIds;
        size_t callsSoFar;
    };
    struct Failure {
        int32_t cellId;
        std::string code, message;
    };
    // A reply without a songs array is still recorded as a success with no ids, so a test that
    // waits for an answer ends and then fails on its contents. The gateway's call count is taken
    // inside the callback: an answer given before the last batch had gone out would show a count
    // that is too low.
    void onGatuSuccess(int32_t cellId, CVGatuCell*, const rapidjson::Value* data) override {
        Ids ids;
        if (data && data->IsObject() && data->HasMember("songs") && (*data)["songs"].IsArray())
            for (const auto& song : (*data)["songs"].GetArray()) ids.push_back(getJsonString(song, "songId"));
        successes.push_back({cellId, ids, gateway_.calls().size()});
    }
    void onGatuFailure(int32_t cellId, CVGatuCell*, std::string code, std::string message) override {
        failures.push_back({cellId, code, message});
    }
    // Successes and failures count together, so a wait for one answer also ends on the wrong kind
    // of answer, and the assertions after it tell which came.
    size_t heard() const { return successes.size() + failures.size(); }

    std::vector<Success> successes;
    std::vector<Failure> failures;

private:
    const testsupport::TestGateway& gateway_;
};

class SongsGetterTest : public GatewayActionTest {
protected:
    void SetUp() override {
        GatewayActionTest::SetUp();
        // The service answers every text id it is asked for.
        gateway.setResponder(kGetSongs, [](const testsupport::GatewayCall& call) {
            Ids ids;
            const rapidjson::Document model = call.modelJson();
            // Ids that are not texts are skipped, not converted. A numeric id forwarded as a
            // number would therefore be absent from the answer, which is how the tests notice it.
            if (model.IsObject() && model.HasMember("songIds") && model["songIds"].IsArray())
                for (const auto& id : model["songIds"].GetArray())
                    if (id.IsString()) ids.push_back(id.GetString());
            return songsJson(ids);
        });
    }

    // Sends the model {"songIds": ids} (each id a JSON value as written) the way the library does.
    int32_t request(const std::vector<std::string>& jsonIds) {
        // The ids are spliced in as written: 7 becomes a JSON number and "7" with its quotes a
        // JSON text, so one request can mix both. An id that is not valid JSON would spoil the
        // whole model.
        std::string text;
        for (const std::string& id : jsonIds) text += (text.empty() ? "" : ",") + id;
        rapidjson::Document document;
        const rapidjson::Document model = parseJson(R"({"songIds":[)" + text + "]}");
        // The receiver is passed by address and has to stay alive until the request is answered or
        // cancelled. The returned id is the one the callbacks report and the one that cancels the
        // request.
        return CVNetWork::getInstance()->requestGatuJson(kGetSongs, document, model, &receiver, "");
    }
    // Nothing is escaped, which is enough for ids made of digits.
    static std::vector<std::string> quoted(const Ids& ids) {
        std::vector<std::string> out;
        for (const std::string& id : ids) out.push_back("\"" + id + "\"");
        return out;
    }
    // Counts upwards from the second argument: numbered(3, 1001) gives "1001", "1002", "1003".
    static Ids numbered(size_t count, size_t from = 1) {
        Ids ids;
        for (size_t i = 0; i < count; ++i) ids.push_back(std::to_string(from + i));
        return ids;
    }
    // The ids of every getsongs request the gateway received, one list per request; each must be text.
    std::vector<Ids> batches() {
        std::vector<Ids> out;
        for (const auto& call : callsOf(kGetSongs)) {
            Ids ids;
            const rapidjson::Document model = call.modelJson();
            // The array is read without a check, so this helper suits only tests in which each
            // getsongs request carries a songIds array.
            for (const auto& id : model["songIds"].GetArray()) {
                EXPECT_TRUE(id.IsString()) << call.model;
                // An id of the wrong type is reported above but still listed by its JSON text, so
                // the batch sizes stay right for later checks.
                ids.push_back(id.IsString() ? id.GetString() : jsonToString(id));
            }
            out.push_back(ids);
        }
        return out;
    }
    // Batches may arrive and be answered in any order, so both sides of a comparison are sorted.
    // The order is that of texts, and duplicates are kept, so an id sent twice still shows.
    static Ids sorted(Ids ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // True while the network layer still holds a cell under this id, which shows whether a
    // finished or cancelled request was let go.
    bool registered(int32_t id) { return CVNetWork::getInstance()->findCell(id) != nullptr; }

    // The gateway is a member of the base class, so it exists before the receiver that refers to
    // it and is destroyed after it.
    SongsReceiver receiver{gateway};
};

struct BatchCase {
    const char* name;
    size_t ids;
    std::vector<size_t> batchSizes;  // largest first
};
// GoogleTest finds this overload by argument type and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.name; }

class SongsBatchTest : public SongsGetterTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(SongsBatchTest, SendsBatchesOfAHundredAndAnswersOnceAfterTheLast) {
    const BatchCase& c = GetParam();
    const Ids ids = numbered(c.ids, 1001);
    const int32_t id = request(quoted(ids));
    ASSERT_TRUE(pumpUntil([&] { return receiver.heard() == 1; }));
    // Gives a second answer the time to arrive; without it the check for exactly one success could
    // pass too early.
    settle();

    ASSERT_EQ(receiver.successes.size(), 1u);
    EXPECT_TRUE(receiver.failures.empty());
    EXPECT_EQ(receiver.successes[0].cellId, id);
    EXPECT_EQ(sorted(receiver.successes[0].songIds), sorted(ids));
    // With 250 ids the answer must come when the gateway has seen all three requests, not after
    // the first or second.
    EXPECT_EQ(receiver.successes[0].callsSoFar, c.batchSizes.size());

    std::vector<size_t> sizes;
    Ids sent;
    for (const Ids& batch : batches()) {
        sizes.push_back(batch.size());
        sent.insert(sent.end(), batch.begin(), batch.end());
    }
    // Sorting through reverse iterators puts the largest first, so arrivals of 100, 50 and 100
    // compare equal to the listed 100, 100, 50.
    std::sort(sizes.rbegin(), sizes.rend());
    EXPECT_EQ(sizes, c.batchSizes);
    EXPECT_EQ(sorted(sent), sorted(ids));
    EXPECT_FALSE(registered(id));
}

// The sizes sit on both sides of the limit: 100 ids still fit one request, 101 leave a batch of
// one, and 300 must not bring an empty fourth batch.
INSTANTIATE_TEST_SUITE_P(Getter, SongsBatchTest,
                         ::testing::Values(BatchCase{"One", 1, {1}}, BatchCase{"Hundred", 100, {100}},
                                           BatchCase{"HundredAndOne", 101, {100, 1}},
                                           BatchCase{"TwoHundredFifty", 250, {100, 100, 50}},
                                           BatchCase{"ThreeHundred", 300, {100, 100, 100}}),
                         [](const ::testing::TestParamInfo<BatchCase>& info) {
                             // The text becomes part of the test's name, so it has to be unique in
                             // the suite and made of letters and digits.
                             return std::string(info.param.name);
                         });

TEST_F(SongsGetterTest, NumericIdsGoOutInBatchesAsDecimalTexts) {
    std::vector<std::string> json;
    Ids expected;
    // 149 ids and the one added after the loop make 150, more than one batch holds, so the request
    // is split and its ids are rewritten.
    for (int i = 0; i < 149; ++i) {
        const std::string id = std::to_string(5000 + i);
        // Even positions are bare numbers and odd ones quoted texts; both must arrive as the same
        // kind of text.
        json.push_back(i % 2 ? "\"" + id + "\"" : id);
        expected.push_back(id);
    }
    // This is 2^53 + 1. Passed through a double it would become 9007199254740992, and the
    // comparison would fail in the last digit.
    json.push_back("9007199254740993");  // beyond a double's exact range
    expected.push_back("9007199254740993");
    request(json);
    ASSERT_TRUE(pumpUntil([&] { return receiver.heard() == 1; }));
    settle();

    Ids sent;
    for (const Ids& batch : batches()) sent.insert(sent.end(), batch.begin(), batch.end());
    EXPECT_EQ(sorted(sent), sorted(expected));
    ASSERT_EQ(receiver.successes.size(), 1u);
    EXPECT_EQ(sorted(receiver.successes[0].songIds), sorted(expected));
}

TEST_F(SongsGetterTest, SmallRequestsAndRequestsWithoutIdsGoOutUnchanged) {
    struct Case {
        const char* model;
    };
    for (const Case& c : {Case{R"({"songIds":[1,2,3]})"}, Case{R"({"albumId":"5","page":1})"},
                          Case{R"({"songIds":"101,102"})"}}) {
        SCOPED_TRACE(c.model);
        // The gateway keeps its calls across the loop, so each case is measured against the count
        // before it.
        const size_t before = callsOf(kGetSongs).size();
        rapidjson::Document document;
        const rapidjson::Document model = parseJson(c.model);
        // Earlier successes are dropped so that the wait below ends on this case's own answer.
        receiver.successes.clear();
        const int32_t id =
            CVNetWork::getInstance()->requestGatuJson(kGetSongs, document, model, &receiver, "");
        ASSERT_TRUE(pumpUntil([&] { return receiver.successes.size() == 1; }));
        settle();
        const auto calls = callsOf(kGetSongs);
        ASSERT_EQ(calls.size(), before + 1);
        // The comparison is on the exact text: the numbers 1, 2, 3 stay numbers here, unlike in a
        // request that is split.
        EXPECT_EQ(calls.back().model, c.model);
        EXPECT_EQ(receiver.successes[0].cellId, id);
    }
}

TEST_F(SongsGetterTest, AFailedBatchEndsTheRequestWithOneFailureAndCancelsTheRest) {
    // In order of arrival: one batch answers, the next is held, the last fails. The failing batch comes
    // last so that every batch has been sent when the failure cancels the rest.
    gateway.inject(kGetSongs,
                   testsupport::GatewayFault::scripted(testsupport::gateway::success(songsJson({"1"}))));
    gateway.inject(kGetSongs, testsupport::GatewayFault::stall());
    gateway.inject(kGetSongs,
                   testsupport::GatewayFault::businessFailure("FAIL_BIZ_LAST", "last batch failed"));
    // 250 ids make three batches, one for each of the three injected outcomes.
    const int32_t id = request(quoted(numbered(250)));
    ASSERT_TRUE(pumpUntil([&] { return receiver.heard() == 1; }));
    settle();

    ASSERT_EQ(receiver.failures.size(), 1u);
    EXPECT_EQ(receiver.failures[0].cellId, id);
    EXPECT_EQ(receiver.failures[0].code, "FAIL_BIZ_LAST");
    EXPECT_EQ(receiver.failures[0].message, "last batch failed");
    // The getter and its three batches (registered right after it) are gone, the held one included.
    for (int32_t cell = id; cell <= id + 3; ++cell) EXPECT_FALSE(registered(cell)) << cell;

    // The held reply is let go only now, after its batch was cancelled; it must cause neither a
    // success nor a second failure.
    gateway.releaseStalls();
    settle();
    EXPECT_TRUE(receiver.successes.empty());
    EXPECT_EQ(receiver.failures.size(), 1u);
    EXPECT_EQ(callsOf(kGetSongs).size(), 3u);
}

TEST_F(SongsGetterTest, CancellingTheRequestCancelsEveryBatch) {
    gateway.inject(kGetSongs, testsupport::GatewayFault::stall(), 3);
    const int32_t id = request(quoted(numbered(250)));
    // All three batches must have reached the gateway before the cancel, so that it has each of
    // them to end.
    ASSERT_TRUE(gateway.waitForCalls(3));
    CVNetWork::getInstance()->cancelRequest(id);
    // There is no pumping before this check: the cells must be gone by the time cancelRequest
    // returns.
    for (int32_t cell = id; cell <= id + 3; ++cell) EXPECT_FALSE(registered(cell)) << cell;

    gateway.releaseStalls();
    settle();
    // A cancelled request is silent: its sender hears neither a success nor a failure.
    EXPECT_EQ(receiver.heard(), 0u);
}

struct ReadCase {
    const char* name;
    const char* data;
    // When this is false the expected ids are not looked at.
    bool readable;
    Ids ids;
};
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class SongIdsReadTest : public ::testing::TestWithParam<ReadCase> {};

// A request the getter cannot read goes out as a plain request; the ids it can read become texts.
TEST_P(SongIdsReadTest, ReadsTheModelsIdsOrRefuses) {
    // The list starts with an entry of its own, so a reader that appended instead of replacing
    // would be caught.
    Ids ids{"left over"};
    EXPECT_EQ(CVSongsGetter::readSongIds(GetParam().data, ids), GetParam().readable);
    if (GetParam().readable) {
        EXPECT_EQ(ids, GetParam().ids);
    }
}

// requestStr holds JSON as a text inside JSON, hence the doubled escaping, and a model given
// directly as an object is refused. In the mixed case six ids go in and six come out: true, null
// and 4.5 become empty texts, so the positions are kept.
INSTANTIATE_TEST_SUITE_P(
    Getter, SongIdsReadTest,
    ::testing::Values(
        ReadCase{"NotJson", "songIds=1,2", false, {}},
        ReadCase{"RequestStrNotJson", R"({"requestStr":"songIds"})", false, {}},
        ReadCase{"RequestStrNotText", R"({"requestStr":{"model":{"songIds":[1]}}})", false, {}},
        ReadCase{"NoModel", R"({"requestStr":"{\"header\":{}}"})", false, {}},
        ReadCase{"IdsNotAnArray", R"({"requestStr":"{\"model\":{\"songIds\":\"1,2\"}}"})", false, {}},
        ReadCase{"MixedIds",
                 R"({"requestStr":"{\"header\":{},\"model\":{\"songIds\":[1,\"2\",-3,true,null,4.5]}}"})",
                 true,
                 {"1", "2", "-3", "", "", ""}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// ---- Radio ----

class RadioTest : public GatewayActionTest {
protected:
    // Waits for at least the count, so surplus lists do not hang the wait but fail the exact size
    // checks of the callers.
    bool waitForRoam(size_t count = 1) {
        return pumpUntil([&] { return playlists.roams.size() >= count; });
    }
};

struct RadioReplyCase {
    const char* name;
    const char* payload;
    Ids roam;
};
void PrintTo(const RadioReplyCase& c, std::ostream* out) { *out << c.name; }

class RadioReplyTest : public RadioTest, public ::testing::WithParamInterface<RadioReplyCase> {};

TEST_P(RadioReplyTest, TheRepliesSongsBecomeTheRoamListAndTheLibrarysRecords) {
    gateway.setAnswer(kRadio, GetParam().payload);
    CVRadio::GetInstance()->getRadioSongs(CVRadio::kPrivate, false);
    ASSERT_TRUE(waitForRoam());
    // A second roam list or a late toast would arrive during this wait.
    settle();

    ASSERT_EQ(playlists.roams.size(), 1u);
    const auto& roam = playlists.roams[0];
    EXPECT_EQ(roam.songIds, GetParam().roam);
    EXPECT_EQ(roam.startIndex, 0);
    EXPECT_EQ(roam.listName, L"roam");
    EXPECT_EQ(roam.radioValue, CVRadio::kPrivate);
    // Being in the roam list is not enough: each song must also be findable in the shared library
    // by its id.
    for (const std::string& id : GetParam().roam)
        EXPECT_NE(CVMusicManager::sharedMusicLibrary()->findRemoteMusic(id), nullptr) << id;
    EXPECT_TRUE(home.toasts().empty());
}

// A list member decides even when it is unusable: if it is not an array, songs is not used in its
// place. An unusable reply still produces a roam list, an empty one, rather than none.
INSTANTIATE_TEST_SUITE_P(
    Radio, RadioReplyTest,
    ::testing::Values(
        RadioReplyCase{"ListWinsOverSongs",
                       R"({"list":[{"songId":"31"},{"songId":"32"}],"songs":[{"songId":"33"}]})",
                       {"31", "32"}},
        RadioReplyCase{"SongsWithoutList", R"({"songs":[{"songId":"33"}]})", {"33"}},
        RadioReplyCase{"NeitherPlaysAnEmptyList", R"({"radio":"private"})", {}},
        RadioReplyCase{
            "ListNotAnArrayPlaysAnEmptyList", R"({"list":{"songId":"31"},"songs":[{"songId":"33"}]})", {}},
        RadioReplyCase{"ElementsWithoutASongAreLeftOut",
                       R"({"list":[{"songId":"31"},7,"32",{"songName":"x"}]})",
                       {"31"}},
        RadioReplyCase{"PayloadNotAnObject", R"([{"songId":"31"}])", {}}),
    [](const ::testing::TestParamInfo<RadioReplyCase>& info) { return std::string(info.param.name); });

TEST_F(RadioTest, AsksForTwentySongsOfTheRadioTypeAsNumbers) {
    CVRadio::GetInstance()->getRadioSongs(CVRadio::kGuess, false);
    ASSERT_TRUE(waitForRoam());
    const auto calls = callsOf(kRadio);
    ASSERT_EQ(calls.size(), 1u);
    // The exact text shows that the type, limit and extra id go out as numbers, without quotes.
    EXPECT_EQ(calls[0].model, R"({"radioType":1,"limit":20,"extraId":0})");
    EXPECT_EQ(playlists.roams[0].songIds, (Ids{"3001", "3002"}));  // the catalogue's answer
}

TEST_F(RadioTest, AnnouncesTheStationOnlyWhenAskedAndKnown) {
    struct Case {
        int type;
        bool showToast;
        const wchar_t* toast;  // null: none
    };
    // Type 3 has no station name, so it is not announced even when a toast is asked for, yet its
    // songs still become a roam list.
    for (const Case& c : {Case{CVRadio::kDifferent, true, L"正在播放随心而听电台"},
                          Case{CVRadio::kGuess, true, L"正在播放猜你喜欢电台"},
                          Case{CVRadio::kPrivate, true, L"正在播放私人电台"},
                          Case{CVRadio::kPrivate, false, nullptr}, Case{3, true, nullptr}}) {
        SCOPED_TRACE(std::to_string(c.type) + (c.showToast ? " with toast" : " without"));
        const size_t before = home.toasts().size();
        const size_t roams = playlists.roams.size();
        CVRadio::GetInstance()->getRadioSongs(c.type, c.showToast);
        // Roam lists pile up over the loop, so each case waits for one more than were there before
        // it.
        ASSERT_TRUE(waitForRoam(roams + 1));
        EXPECT_EQ(playlists.roams.back().radioValue, c.type);
        // Read straight after the roam list appears, so the announcement must have been made by
        // then.
        const auto toasts = home.toasts();
        if (c.toast) {
            ASSERT_EQ(toasts.size(), before + 1);
            EXPECT_EQ(toasts.back(), c.toast);
        } else {
            EXPECT_EQ(toasts.size(), before);
        }
    }
}

TEST_F(RadioTest, ASecondRequestBeforeTheReplyReplacesTheFirst) {
    // The reply names the radio type that was asked for, so a song id of r7 proves that the list
    // came from the kPrivate request.
    gateway.setResponder(kRadio, [](const testsupport::GatewayCall& call) {
        return R"({"list":[{"songId":"r)" + std::to_string(call.modelJson()["radioType"].GetInt()) +
               R"("}]})";
    });
    gateway.inject(kRadio, testsupport::GatewayFault::stall());
    CVRadio::GetInstance()->getRadioSongs(CVRadio::kDifferent, true);
    // The single stall goes to the first request to arrive, so the second is sent only once the
    // first has taken it.
    ASSERT_TRUE(gateway.waitForCalls(1));
    CVRadio::GetInstance()->getRadioSongs(CVRadio::kPrivate, false);
    ASSERT_TRUE(waitForRoam());
    // The first request's reply comes free after the second was answered. It must add no roam
    // list, and no toast although that request asked for one.
    gateway.releaseStalls();
    settle();

    ASSERT_EQ(playlists.roams.size(), 1u);
    EXPECT_EQ(playlists.roams[0].songIds, Ids{"r7"});
    EXPECT_EQ(playlists.roams[0].radioValue, CVRadio::kPrivate);
    EXPECT_TRUE(home.toasts().empty());
}

TEST_F(RadioTest, AFailureLeavesTheRoamListAlone) {
    gateway.inject(kRadio, testsupport::GatewayFault::businessFailure("FAIL_BIZ_RADIO", "no radio"));
    CVRadio::GetInstance()->getRadioSongs(CVRadio::kPrivate, true);
    ASSERT_TRUE(pumpUntil([] {
        const auto written = plat::debug::captured();
        return std::find(written.begin(), written.end(), "456") != written.end();
    }));
    settle();
    EXPECT_TRUE(playlists.roams.empty());
    EXPECT_TRUE(home.toasts().empty());
}

}  // namespace
}  // namespace library_test
