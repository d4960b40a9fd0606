// "gatu"/"send" against the test gateway (TLS, every request signed and verified): the usage event, the
// app version in the header, the data sent as the page wrote it, the result as it arrived, the
// post-processing table into the library's song cache, the collect listeners and the user centre (whose
// changes reach subscribed pages), failures and their one toast, refused "param" texts, and an answer
// after the page went.
#include <optional>

#include "CVMusicCollectManager.h"
#include "CVMusicCollectManagerDelegate.h"
#include "ModuleHarness.h"
#include "network/tests/NetworkFixture.h"

namespace modules_test {
namespace {

// Sends gateway requests as a page would and compares three sides of each: the script the page
// gets, the request the gateway saw, and the changes passed on to the user centre, the collect
// listeners and the song cache. Answers come from the catalogue's fixture files unless a row sets
// its own, and faults are injected per API. Most tests are tables whose rows share one gateway and
// one set of recorders, so each row clears the recorders or remembers a count before it sends.
// Waiting for the recorder's count comes before the checks, since answers arrive asynchronously.
const std::string kApis = "gatu.ruvarira.";
const std::string kGetSongs = kApis + "music.songservice.getsongs";
const std::string kCollectSongs = kApis + "music.list.collectservice.getcollectsongs";
const std::string kSearchSongs = kApis + "search.searchservice.searchsongs";
const std::string kAddSongs = kApis + "music.list.collectservice.addsongs";
const std::string kFavoriteCollect = kApis + "fav.collectfavoriteservice.favoritecollect";
const std::string kUnfavoriteCollect = kApis + "fav.collectfavoriteservice.unfavoritecollect";
const std::string kUpdateCollect = kApis + "music.list.collectservice.updatecollect";
const std::string kCreateCollect = kApis + "music.list.collectservice.createcollect";
const std::string kFavoriteAlbum = kApis + "fav.albumfavoriteservice.favoritealbum";
const std::string kUnfavoriteAlbum = kApis + "fav.albumfavoriteservice.unfavoritealbum";

// Records collect changes as text in the same "name:id" form as the user side, so that a row can
// list both kinds in one expected vector.
class CollectListener : public CVMusicCollectManagerDelegate {
public:
    void onCollectChanged(std::string listId) override { changes.push_back("collectChanged:" + listId); }
    std::vector<std::string> changes;
};

class GatuModule : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // Registered after the base set-up, so that the listener hears the changes made by the
        // calls of the test.
        CVMusicManager::sharedCollectManager()->addDelegate(&collects);
        standIns.reset();
    }
    // The catalogue's answer of the API as the page gets it back.
    static std::string catalogued(const std::string& api) {
        std::ifstream in(testsupport::TestGateway::fixtureFolder() + "/" + api + ".json");
        // Parsing and printing again drops the file's layout, so the text can be compared with a
        // script's compact JSON.
        return jsonToString(parseJson(std::string(std::istreambuf_iterator<char>(in), {})));
    }
    std::vector<testsupport::GatewayCall> callsOf(const std::string& api) const {
        std::vector<testsupport::GatewayCall> out;
        for (const auto& c : gateway.calls())
            if (c.api == api) out.push_back(c);
        return out;
    }
    // A "send" whose one answer the test waits for.
    void send(const std::string& api, const std::optional<std::string>& param,
              const std::string& ticket = "7") {
        std::vector<std::pair<std::string, std::string>> arguments{{"api", api}};
        // An absent param leaves the argument out altogether, which the module treats differently
        // from a param it can't read.
        if (param) arguments.push_back({"param", *param});
        call("gatu", "send", arguments, ticket);
    }
    size_t usageEvents() {
        size_t n = 0;
        // The size is tested first, so an event with fewer than three parts is skipped instead of
        // being read past its end. Each match adds 1 through the bool's conversion.
        for (const auto& c : standIns.trackingCalls())
            n += c.size() >= 3 && c[0] == "customEvent" && c[1] == "music" &&
                 c[2] == "cvmusicgatujshandler.getsongs";
        return n;
    }

    CollectListener collects;
    network_test::StandIns standIns;
};

TEST_F(GatuModule, PostProcessingFollowsTheApiAndTheResult) {
    struct Row {
        const char* name;
        std::string api;
        std::string param;
        std::string answer;  // empty: the catalogue's
        std::vector<std::string> changes;
    };
    // The rows pin down where the rules differ. A collect favourite is mirrored even when the
    // status is false, while an album needs a status that is the boolean true: false, missing or
    // the text "true" change nothing. Ids may be text or numbers, as with "42" and 42. For a new
    // collect the id comes from the answer and the title and logo from the request; 9876543210 is
    // above 4294967295, so it would be damaged by a 32-bit id. API names are matched with case.
    const Row rows[] = {
        {"favoritecollect", kFavoriteCollect, R"({"collectId":"42"})", "", {"addFavoriteCollect:42"}},
        {"favoritecollect, status false",
         kFavoriteCollect,
         R"({"collectId":"43"})",
         R"({"status":false})",
         {"addFavoriteCollect:43"}},
        {"unfavoritecollect", kUnfavoriteCollect, R"({"collectId":42})", "", {"removeFavoriteCollect:42"}},
        {"updatecollect",
         kUpdateCollect,
         R"({"listId":"5","title":"T","logo":"L"})",
         "",
         {"updateCreatedCollect:5|T|L"}},
        {"updatecollect without logo",
         kUpdateCollect,
         R"({"listId":"5","title":"T"})",
         "",
         {"updateCreatedCollect:5|T|"}},
        {"createcollect",
         kCreateCollect,
         R"({"title":"New","logo":"http://l"})",
         "",
         {"addCreatedCollect:7001|New|http://l"}},
        {"createcollect, ten-digit id",
         kCreateCollect,
         R"({"title":"Big"})",
         R"({"listId":9876543210})",
         {"addCreatedCollect:9876543210|Big|"}},
        {"createcollect, id as text",
         kCreateCollect,
         R"({"title":"S"})",
         R"({"listId":"77"})",
         {"addCreatedCollect:77|S|"}},
        {"createcollect without listId", kCreateCollect, R"({"title":"None"})", R"({"status":true})", {}},
        {"createcollect, listId null", kCreateCollect, R"({"title":"None"})", R"({"listId":null})", {}},
        {"favoritealbum", kFavoriteAlbum, R"({"albumId":"9"})", "", {"addFavoriteAlbum:9"}},
        {"favoritealbum, status false", kFavoriteAlbum, R"({"albumId":"9"})", R"({"status":false})", {}},
        {"favoritealbum, status missing", kFavoriteAlbum, R"({"albumId":"9"})", R"({})", {}},
        {"favoritealbum, status as text", kFavoriteAlbum, R"({"albumId":"9"})", R"({"status":"true"})", {}},
        {"unfavoritealbum", kUnfavoriteAlbum, R"({"albumId":"9"})", "", {"removeFavoriteAlbum:9"}},
        {"unfavoritealbum, status false", kUnfavoriteAlbum, R"({"albumId":"9"})", R"({"status":false})", {}},
        {"addsongs", kAddSongs, R"({"listId":"31","songIds":"1,2"})", "", {"collectChanged:31"}},
        {"an unlisted api",
         kApis + "music.list.collectservice.other",
         R"({"listId":"31"})",
         R"({"x":[1]})",
         {}},
        {"an api differing in case",
         kApis + "fav.collectfavoriteservice.FavoriteCollect",
         R"({"collectId":"1"})",
         R"({"status":true})",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder.clear();
        users.changes.clear();
        collects.changes.clear();
        // Nothing here restores the catalogue's answer afterwards, so for each API the rows that
        // use the catalogue stand before those that set an answer.
        if (!row.answer.empty()) gateway.setAnswer(row.api, row.answer);
        // The gateway's list grows over the whole table, so one request per row is checked as a
        // difference.
        const size_t before = gateway.calls().size();
        send(row.api, row.param);
        // Right after the call the reply is still open; it is counted as done at the end of the
        // row.
        EXPECT_EQ(pending(), 1u);
        ASSERT_TRUE(pumpUntil([&] { return recorder.count() == 1; }));
        const std::string result =
            row.answer.empty() ? catalogued(row.api) : jsonToString(parseJson(row.answer));
        EXPECT_EQ(scripts(), std::vector<std::string>{success(result)});
        std::vector<std::string> changes = users.changes;
        // User changes go first, then collect changes; no row expects both, so the order between
        // the two never decides a result.
        changes.insert(changes.end(), collects.changes.begin(), collects.changes.end());
        EXPECT_EQ(changes, row.changes);
        // One request, its data as the page wrote it.
        const auto calls = gateway.calls();
        ASSERT_EQ(calls.size(), before + 1);
        // The param is brought to compact form before the comparison, so spacing doesn't count but
        // the members and their order do.
        EXPECT_EQ(calls.back().model, jsonToString(parseJson(row.param)));
        EXPECT_EQ(pending(), 0u);
    }
    EXPECT_TRUE(home.toasts().empty());
    // No row uses the getsongs API, the one whose calls are counted as usage events.
    EXPECT_EQ(usageEvents(), 0u);
}

TEST_F(GatuModule, SongResultsEnterTheSongCacheOnly) {
    // The last rows cover answers of the wrong shape: no songs member and a songs object cache
    // nothing, while in [5,{...}] the number is skipped and the song after it is still cached. The
    // page gets the answer unchanged in each case.
    const struct {
        const char* name;
        std::string api;
        std::string answer;
        std::vector<std::string> cached;
    } rows[] = {
        {"getsongs (the service's table)", kGetSongs, "", {"1001", "1002", "1003"}},
        {"getcollectsongs", kCollectSongs, "", {"2001", "2002"}},
        {"searchsongs", kSearchSongs, "", {"3001"}},
        {"getcollectsongs without songs", kCollectSongs, R"({"total":0})", {}},
        {"songs not an array", kSearchSongs, R"({"songs":{"songId":"4001"}})", {}},
        {"a song that is not an object", kSearchSongs, R"({"songs":[5,{"songId":"4002"}]})", {"4002"}},
    };
    std::string served;
    for (const char* id : {"1001", "1002", "1003"}) {
        serviceKnows(id, songJson(id));
        // Joins the songs with commas, with none before the first, so that the text fits between
        // the brackets of the array built below.
        served += (served.empty() ? "" : ",") + songJson(id);
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts each row with an empty cache; the library pointer has to be fetched again,
        // because the old one belongs to the manager that was reset.
        CVMusicManager::resetForTests();
        library = initHub()->getMusicLibrary();
        recorder.clear();
        if (!row.answer.empty()) gateway.setAnswer(row.api, row.answer);
        send(row.api, R"({"songIds":["1001","1002","1003"]})");
        ASSERT_TRUE(pumpUntil([&] { return recorder.count() == 1; }));
        std::string result = row.answer.empty() ? catalogued(row.api) : jsonToString(parseJson(row.answer));
        // For getsongs the gateway answers from the songs registered above, not from the fixture
        // file, so the expected result is built from the same texts.
        if (row.api == kGetSongs) result = jsonToString(parseJson(R"({"songs":[)" + served + "]}"));
        EXPECT_EQ(scripts(), std::vector<std::string>{success(result)});
        for (const std::string& id : row.cached) EXPECT_NE(library->findRemoteMusic(id), nullptr) << id;
        // The lookups show that the expected songs are there, and the count shows that no others
        // came in.
        EXPECT_EQ(library->getRemoteMusicCount(), row.cached.size());
        EXPECT_EQ(library->getLocalMusics().size(), 0u);
    }
    // Drained before the file is read, so that a write still under way would show up in the query.
    drain();
    EXPECT_TRUE(rawQuery(dbFile(), "select song_id from song_info").empty());  // nothing stored
}

TEST_F(GatuModule, TheUsageEventAndTheAppVersionInTheHeader) {
    // Without a param nothing is sent, yet the event is counted, so it is raised before the
    // arguments have been found complete.
    send(kGetSongs, std::nullopt);
    settle();
    EXPECT_EQ(usageEvents(), 1u);
    EXPECT_TRUE(callsOf(kGetSongs).empty());
    EXPECT_TRUE(scripts().empty());
    EXPECT_EQ(pending(), 0u);

    // Absent, empty and boolean values fall back to the app's own version, which is sent as a
    // number. A text is passed on as it is, and a number becomes a text: 70300 arrives as "70300".
    // The value 80000000000 is too wide for 32 bits and must still keep all its digits.
    const struct {
        const char* name;
        std::string param;
        std::string appVersion;  // the header's, as JSON
    } rows[] = {
        {"absent", R"({"songIds":["1001"]})", "70206"},
        {"empty text", R"({"songIds":["1001"],"_appVersion":""})", "70206"},
        {"text", R"({"songIds":["1001"],"_appVersion":"7.3.0"})", R"("7.3.0")"},
        {"number", R"({"songIds":["1001"],"_appVersion":70300})", R"("70300")"},
        {"wide number", R"({"songIds":["1001"],"_appVersion":80000000000})", R"("80000000000")"},
        {"other type", R"({"songIds":["1001"],"_appVersion":true})", "70206"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = callsOf(kGetSongs).size();
        recorder.clear();
        send(kGetSongs, row.param);
        ASSERT_TRUE(pumpUntil([&] { return recorder.count() == 1; }));
        const auto calls = callsOf(kGetSongs);
        ASSERT_GT(calls.size(), before);
        const rapidjson::Document header = calls.back().headerJson();
        ASSERT_TRUE(header.IsObject() && header.HasMember("appVersion"));
        EXPECT_EQ(jsonToString(header["appVersion"]), row.appVersion);
    }
    // One event from the call without a param and one for each of the six rows make seven.
    EXPECT_EQ(usageEvents(), 1u + std::size(rows));
}

TEST_F(GatuModule, FailuresAnswerAnEmptyErrorAndOnlyCreateCollectToasts) {
    const struct {
        const char* name;
        std::string api;
        std::string message;
        std::vector<std::wstring> toasts;
    } rows[] = {
        {"createcollect with a message", kCreateCollect, "歌单名称重复", {L"歌单名称重复"}},
        {"createcollect without one", kCreateCollect, "", {}},
        {"another api", kFavoriteCollect, "nope", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        recorder.clear();
        // The toast list keeps growing, so a row compares just the part added after this point.
        const size_t toastsBefore = home.toasts().size();
        // The fault is injected before each send, and the param holds both a collect id and a
        // title, so the same text serves either API.
        gateway.inject(row.api, testsupport::GatewayFault::businessFailure("FAIL_BIZ_X", row.message));
        send(row.api, R"({"collectId":"1","title":"t"})");
        ASSERT_TRUE(pumpUntil([&] { return recorder.count() == 1; }));
        // The script can arrive before other effects, so the test settles before it looks for
        // toasts and changes.
        settle();
        EXPECT_EQ(scripts(), std::vector<std::string>{error("")});
        const auto toasts = home.toasts();
        EXPECT_EQ(std::vector<std::wstring>(toasts.begin() + toastsBefore, toasts.end()), row.toasts);
        // A failed request must not be mirrored, although the param alone would name the collect.
        EXPECT_TRUE(users.changes.empty());
        EXPECT_EQ(pending(), 0u);
    }
}

TEST_F(GatuModule, RefusedOrIncompleteCallsSendNothing) {
    // Two kinds of refusal are told apart: a param that is present but isn't a JSON object gets an
    // error reply, while a missing argument or an unknown method gets no script at all. In both
    // kinds no call is left open.
    const struct {
        const char* name;
        std::string method;
        std::vector<std::pair<std::string, std::string>> arguments;
        std::vector<std::string> scripts;
    } rows[] = {
        {"param an array", "send", {{"api", kFavoriteCollect}, {"param", "[1]"}}, {error("")}},
        {"param cut short", "send", {{"api", kFavoriteCollect}, {"param", "{"}}, {error("")}},
        {"param a text", "send", {{"api", kFavoriteCollect}, {"param", R"("x")"}}, {error("")}},
        {"no param", "send", {{"api", kFavoriteCollect}}, {}},
        {"no api", "send", {{"param", R"({"collectId":"1"})"}}, {}},
        {"another method", "call", {{"api", kFavoriteCollect}, {"param", R"({"collectId":"1"})"}}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        recorder.clear();
        call("gatu", row.method, row.arguments);
        settle();
        EXPECT_EQ(scripts(), row.scripts);
        EXPECT_EQ(pending(), 0u);
    }
    // Checked once after the table, as nothing in this test may reach the gateway.
    EXPECT_TRUE(gateway.calls().empty());
    EXPECT_TRUE(users.changes.empty());
}

TEST_F(GatuModule, ASubscribedPageHearsTheCollectItFavourited) {
    // The subscription comes before the change, and its own ticket "1" tells it apart from the
    // request with ticket "2".
    call("event", "subscribe", {{"eventName", "CollectFavoriteChangedEvent"}}, "1");
    send(kFavoriteCollect, R"({"collectId":"42"})", "2");
    ASSERT_TRUE(pumpUntil([&] { return recorder.count() == 2; }));
    // The vector also fixes the order: the event reaches the page before the reply to the request
    // that caused it. The id was sent as the text "42" and comes back in the event as the number
    // 42.
    EXPECT_EQ(scripts(),
              (std::vector<std::string>{
                  "RaRaduri.fireEvent('CollectFavoriteChangedEvent' , "
                  R"({"event":"CollectFavoriteChangedEvent","id":42,"type":"collect","favorite":true});)",
                  success(R"({"status":true})", "2"),
              }));
    const auto calls = callsOf(kFavoriteCollect);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].overTls);
    // The gateway notes what it finds wrong with a request, so an empty list means that its checks
    // passed.
    EXPECT_TRUE(calls[0].problems.empty());
}

TEST_F(GatuModule, AnAnswerAfterThePageWentStillMirrorsTheChange) {
    gateway.inject(kFavoriteAlbum, testsupport::GatewayFault::stall());
    send(kFavoriteAlbum, R"({"albumId":"12"})");
    // The request must have reached the gateway before the page goes, or the test would cover a
    // call that was never sent.
    ASSERT_TRUE(gateway.waitForCalls(1));
    control.reset();
    gateway.releaseStalls();
    // The recorder stays empty here, so the wait is for the change on the user side, which doesn't
    // depend on the page.
    ASSERT_TRUE(pumpUntil([&] { return !users.changes.empty(); }));
    settle();
    EXPECT_EQ(users.changes, std::vector<std::string>{"addFavoriteAlbum:12"});
    EXPECT_EQ(recorder.count(), 0u);
}

}  // namespace
}  // namespace modules_test
