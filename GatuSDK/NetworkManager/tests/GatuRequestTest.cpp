// Gateway requests: defaults, setters, the data text that is sent and signed, cache key, retry copy.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "GatuTestFixtures.h"
#include "request/GatuRequestImpl.h"

namespace {

// Pins down what a gateway request holds from creation to destruction, with nothing sent. The
// fixture clears the shared configuration before each test, because a new request takes its
// default host family from there. The text tests fix the exact bytes that are sent and signed, and
// the header and cache-key tests fix what is refused or rewritten. The copy test and the
// create-after-destroy test fill requests with values unlike the defaults, so that a field left
// uncopied or not reset shows up.
class GatuRequestTest : public ::testing::Test {
protected:
    void SetUp() override { gatu_test::ConfigGuard::clear(); }
    gatu_test::ConfigGuard guard_;
};

TEST_F(GatuRequestTest, NewRequestDefaults) {
    for (int family : {1, 2, 7}) {
        // Must be set before the request is made, since the constructor reads it.
        GatuConfig::GetInstance()->defaultHostFamily = family;
        GatuRequestImpl request("a.b", "1.0");
        // Only 1 gives family 1; the other values tried, 2 and the unknown 7, both give 2.
        EXPECT_EQ(request.GetHostFamily(), family == 1 ? 1 : 2) << family;
        EXPECT_EQ(request.GetMethod(), 2);
        EXPECT_TRUE(request.useHttps);  // secrets never travel in clear unless the host asks
        EXPECT_EQ(request.GetRequestId(), -1);
        EXPECT_EQ(request.GetTime(), -1);
        EXPECT_EQ(request.timeout, -1);
        EXPECT_EQ(request.GetAccount(), "Default");
        EXPECT_FALSE(request.NeedSession());
        EXPECT_FALSE(request.IsCancelled());
        EXPECT_EQ(request.retryCount, 0);
        EXPECT_EQ(request.sendMode, 0);
        EXPECT_EQ(request.GetCallback(), nullptr);
        EXPECT_EQ(request.GetApiName(), "a.b");
        EXPECT_EQ(request.GetVersion(), "1.0");
    }
    GatuRequestImpl request("a.b", "1.0");
    request.SetUseHttps(false);
    EXPECT_FALSE(request.useHttps);
}

// The expected texts are compared byte for byte, blanks included: three blanks stand before each
// member and one on each side of its colon, all on one line. Another layout would change the text
// that gets signed.
TEST_F(GatuRequestTest, DataText) {
    struct Case {
        const char* name;
        void (*fill)(GatuRequest&);
        std::string expected;
    } cases[] = {
        {"fresh", [](GatuRequest&) {}, "{}"},
        {"members in key order",
         [](GatuRequest& r) {
             r.SetDataString("s", "x");
             r.SetDataInt("n", 5);
         },
         "{   \"n\" : 5,   \"s\" : \"x\"}"},
        {"json text wins",
         [](GatuRequest& r) {
             // The member is dropped and not merged into the JSON text, even though it was set
             // first.
             r.SetDataInt("n", 5);
             r.SetJsonData("{\"raw\":1}");
         },
         "{\"raw\":1}"},
        {"empty json text falls back",
         [](GatuRequest& r) {
             // An empty text counts as none, so the members are used again.
             r.SetJsonData("");
             r.SetDataInt("a", 1);
         },
         "{   \"a\" : 1}"},
        {"removed to empty",
         [](GatuRequest& r) {
             r.SetDataInt("a", 1);
             r.RemoveData("a");
             // Removing a name that is not there does nothing, and an emptied request gives the
             // same text as a fresh one.
             r.RemoveData("zz");
         },
         "{}"},
        {"real and escaped text",
         [](GatuRequest& r) {
             r.SetDataReal("r", 1.5);
             // The quote and the line break must come out as escapes, or the text would be broken
             // JSON.
             r.SetDataString("t", "a\"b\nc");
         },
         "{   \"r\" : 1.5,   \"t\" : \"a\\\"b\\nc\"}"},
    };
    for (const Case& c : cases) {
        GatuRequestImpl request("a.b", "1.0");
        c.fill(request);
        EXPECT_EQ(request.GetData(), c.expected) << c.name;
    }
}

TEST_F(GatuRequestTest, ParamsAndHeadersReplaceAndRemove) {
    GatuRequestImpl request("a.b", "1.0");
    request.AddParam("type", "json");
    request.AddParam("type", "rawjson");
    request.SetParams({{"a", "1"}, {"type", "x"}});
    request.RemoveParam("absent");
    request.RemoveParam("a");
    // "type" is written three times and keeps the last value, while "a" is added and removed
    // again; removing "absent" leaves the rest alone.
    EXPECT_EQ(request.GetParams(), (std::map<std::string, std::string>{{"type", "x"}}));

    request.AddHeader("h1", "v1");
    request.SetHeaders({{"h1", "v2"}, {"h2", "w"}});
    EXPECT_EQ(request.GetHeaders(), (std::map<std::string, std::string>{{"h1", "v2"}, {"h2", "w"}}));
}

TEST_F(GatuRequestTest, HeadersThatWouldForgeLinesAreRefused) {
    GatuRequestImpl request("a.b", "1.0");
    request.AddHeader("ok", "v");
    // A CR LF inside a value would end the header's line, and the rest would be sent as a header
    // of its own, here a second x-sid. The whole header is refused, not cut short.
    request.AddHeader("x-evil", "v\r\nx-sid: stolen");
    request.AddHeader("x-lf", "v\nx");
    request.AddHeader("bad\rname", "v");
    // The length is given because a string made from the bare literal would end at the NUL and
    // hold just "v".
    request.AddHeader("nul", std::string("v\0x", 3));
    // Each pair is judged alone, so "fine" goes in while "split" is refused. "ok" from before
    // remains, which shows that SetHeaders() adds to the headers and does not clear them.
    request.SetHeaders({{"fine", "1"}, {"split", "a\r\nb"}});
    EXPECT_EQ(request.GetHeaders(), (std::map<std::string, std::string>{{"fine", "1"}, {"ok", "v"}}));
}

// The key is the name, a "$" and the version, all in lower case. GetCacheKey() writes the
// lower-case forms back into the request, which GetApiNameLower() does not, so the order of these
// checks matters.
TEST_F(GatuRequestTest, CacheKeyLowerCasesInPlace) {
    GatuRequestImpl request("Music.Song.Get", "1.0A");
    EXPECT_EQ(request.GetApiNameLower(), "music.song.get");
    EXPECT_EQ(request.GetApiName(), "Music.Song.Get");
    EXPECT_EQ(request.GetCacheKey(), "music.song.get$1.0a");
    EXPECT_EQ(request.GetApiName(), "music.song.get");
    EXPECT_EQ(request.GetVersion(), "1.0a");

    // With either part missing there is no key, and the request's name is left as it was.
    GatuRequestImpl noVersion("Music.Song.Get", "");
    EXPECT_EQ(noVersion.GetCacheKey(), "");
    EXPECT_EQ(noVersion.GetApiName(), "Music.Song.Get");
    GatuRequestImpl noName("", "1.0");
    EXPECT_EQ(noName.GetApiNameLower(), "");
    EXPECT_EQ(noName.GetCacheKey(), "");
}

// Does nothing; the tests only compare its address.
void noteResponse(GatuResponse*, void*) {}

TEST_F(GatuRequestTest, RetryCopyCarriesEveryField) {
    int userData = 0;
    GatuRequestImpl request("a.b", "2.0");
    // The values differ from those of a new request, such as 41 for an id of -1 and method 1 for
    // 2, so a field the copy constructor forgot would show its default.
    request.SetRequestId(41);
    request.SetDataString("k", "v");
    request.AddParam("type", "rawjson");
    request.AddHeader("h", "1");
    request.SetAccount("acc");
    request.SetCallback(&noteResponse);
    request.SetUserData(&userData);
    request.SetNeedSession(true);
    request.SetMethod(1);
    request.SetBizExt("biz");
    request.SetNetworkType("wifi");
    request.SetHostFamily(2);
    request.SetTime(99);
    request.SetSign("sig");
    request.SetTimeout(10);
    request.retryCount = 2;
    request.sendMode = 1;
    // The mark is copied as well, so the copy of a cancelled request is cancelled from the start.
    request.cancelled = true;

    GatuRequestImpl copy(request);
    EXPECT_EQ(copy.GetRequestId(), 41);
    EXPECT_EQ(copy.GetData(), request.GetData());
    EXPECT_EQ(copy.GetParams(), request.GetParams());
    EXPECT_EQ(copy.GetHeaders(), request.GetHeaders());
    EXPECT_EQ(copy.GetAccount(), "acc");
    EXPECT_EQ(copy.GetCallback(), &noteResponse);
    EXPECT_EQ(copy.GetUserData(), &userData);
    EXPECT_TRUE(copy.NeedSession());
    EXPECT_EQ(copy.GetMethod(), 1);
    EXPECT_EQ(copy.GetBizExt(), "biz");
    EXPECT_EQ(copy.GetNetworkType(), "wifi");
    EXPECT_EQ(copy.GetHostFamily(), 2);
    EXPECT_EQ(copy.GetTime(), 99);
    EXPECT_EQ(copy.GetSign(), "sig");
    EXPECT_EQ(copy.timeout, 10);
    EXPECT_EQ(copy.retryCount, 2);
    EXPECT_EQ(copy.sendMode, 1);
    EXPECT_TRUE(copy.IsCancelled());
    // The copy is independent: changing it leaves the original alone.
    copy.SetDataInt("n", 1);
    EXPECT_NE(copy.GetData(), request.GetData());
}

TEST_F(GatuRequestTest, CreateMakesTheLibraryRequest) {
    GatuRequest* request = GatuRequest::Create("a.b", "1.0");
    ASSERT_NE(request, nullptr);
    EXPECT_NE(dynamic_cast<GatuRequestImpl*>(request), nullptr);
    GatuRequestImpl::Destroy(request);
    // Destroying null is allowed and does nothing.
    GatuRequestImpl::Destroy(nullptr);
}

// A destroyed request's storage may serve a later Create: what comes out is a new request in every field,
// whichever thread destroyed the old one and whatever it carried.
TEST_F(GatuRequestTest, ACreateAfterADestroyGivesANewRequestInEveryField) {
    // Differs from the family 2 given to the old requests below, so a family left over from one of
    // them would be noticed.
    GatuConfig::GetInstance()->defaultHostFamily = 1;
    int userData = 0;
    std::vector<GatuRequest*> used;
    // All eight are kept alive together, so they occupy eight separate places in memory that later
    // requests may be given.
    for (int i = 0; i < 8; ++i) {
        auto* request = static_cast<GatuRequestImpl*>(GatuRequest::Create("Old.Api", "9.9"));
        request->SetRequestId(41);
        request->SetDataString("k", "v");
        // Set besides the member "k", as either one left behind would keep the new request's data
        // from being "{}".
        request->SetJsonData("{\"old\":true}");
        request->AddParam("type", "rawjson");
        request->AddHeader("h", "1");
        request->SetAccount("acc");
        request->SetCallback(&noteResponse);
        request->SetUserData(&userData);
        request->SetNeedSession(true);
        request->SetMethod(1);
        request->SetBizExt("biz");
        request->SetNetworkType("wifi");
        request->SetHostFamily(2);
        request->SetTime(99);
        request->SetSign("sig");
        request->SetTimeout(10);
        request->SetUseHttps(false);
        request->retryCount = 2;
        request->sendMode = 1;
        request->cancelled = true;
        used.push_back(request);
    }
    // Destroyed on another thread, as a pool worker destroys a request with its response.
    std::thread([&] {
        for (GatuRequest* request : used) GatuRequestImpl::Destroy(request);
    }).join();

    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // The pointer deletes the request at the end of each round, so a round may also get the
        // storage of the one before it.
        std::unique_ptr<GatuRequestImpl> request(
            static_cast<GatuRequestImpl*>(GatuRequest::Create("New.Api", "1.0")));
        EXPECT_EQ(request->GetApiName(), "New.Api");
        EXPECT_EQ(request->GetVersion(), "1.0");
        EXPECT_EQ(request->GetRequestId(), -1);
        EXPECT_EQ(request->GetData(), "{}");
        EXPECT_TRUE(request->GetParams().empty());
        EXPECT_TRUE(request->GetHeaders().empty());
        EXPECT_EQ(request->GetAccount(), "Default");
        EXPECT_EQ(request->GetCallback(), nullptr);
        EXPECT_EQ(request->GetUserData(), nullptr);
        EXPECT_FALSE(request->NeedSession());
        EXPECT_EQ(request->GetMethod(), 2);
        EXPECT_EQ(request->GetBizExt(), "");
        EXPECT_EQ(request->GetNetworkType(), "");
        EXPECT_EQ(request->GetHostFamily(), 1);
        EXPECT_EQ(request->GetTime(), -1);
        EXPECT_EQ(request->GetSign(), "");
        EXPECT_EQ(request->timeout, -1);
        EXPECT_TRUE(request->useHttps);
        EXPECT_EQ(request->retryCount, 0);
        EXPECT_EQ(request->sendMode, 0);
        EXPECT_FALSE(request->IsCancelled());
        // Checked last because it puts the name in lower case, which would fail the check on
        // "New.Api" above. It also shows that no key of "Old.Api" is kept.
        EXPECT_EQ(request->GetCacheKey(), "new.api$1.0");
    }
}

}  // namespace
