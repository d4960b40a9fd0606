// The response cache: its rules (what is cacheable, what is kept, how fresh an entry is) and, with the
// cache switched on over a host's store, answers from the store in place of exchanges.
#include <gtest/gtest.h>

#include "FakeCacheStore.h"
#include "GatuServiceFixture.h"
#include "cache/CacheManagerImpl.h"

namespace gatu_test {
namespace {

namespace gw = testsupport::gateway;

// The cache switch is process-wide: each test sets it and puts it back.
class CacheSwitch {
public:
    explicit CacheSwitch(bool on) { CacheManagerImpl::setCacheEnabled(on); }
    // Switches the cache off rather than back to an earlier state, so of two nested switches the
    // inner one would end caching for the outer one too.
    ~CacheSwitch() { CacheManagerImpl::setCacheEnabled(false); }
};

// A last-modified of zero or below is an age with its sign reversed and is compared with max-age:
// "-30" is within 60 but not within 10. "-0x1e" is also -30 and still passes at max-age 30, so the
// limit is inclusive.
TEST(ResponseCache, EntryState) {
    struct Case {
        const char* name;
        std::string body, lastModified;
        int32_t maxAge;
        bool offline;
        std::string tag;
        // 1 means within max-age; 2 means outdated but offline, or undated with a tag or the
        // offline mark; 3 covers the rest. An empty body gives 3 whatever else is set, and so does
        // a positive last-modified, even with a tag.
        int32_t state;
    };
    std::vector<Case> cases = {
        {"empty body", "", "-30", 60, true, "t", 3},
        {"modified -30, max-age 60", "x", "-30", 60, false, "", 1},
        {"modified -30, max-age 10", "x", "-30", 10, false, "", 3},
        {"modified -30, max-age 10, offline", "x", "-30", 10, true, "", 2},
        {"modified 0", "x", "0", 0, false, "", 1},
        {"modified as a date counts as 0", "x", "Wed, 21 Oct 2015 07:28:00 GMT", 0, false, "", 1},
        {"modified hexadecimal", "x", "-0x1e", 30, false, "", 1},
        {"modified in the future", "x", "30", 60, false, "t", 3},
        {"tag only", "x", "", 0, false, "t", 2},
        {"offline only", "x", "", 0, true, "", 2},
        {"nothing", "x", "", 0, false, "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CacheEntry entry;
        entry.body = c.body;
        entry.lastModified = c.lastModified;
        entry.maxAge = c.maxAge;
        entry.offline = c.offline;
        entry.entityTag = c.tag;
        EXPECT_EQ(CacheManagerImpl::stateOf(entry), c.state);
    }
}

// Two separate decisions: isCacheable looks at the request alone, shouldStore at the request
// together with the reply's headers. Both depend on the switch.
TEST(ResponseCache, WhatIsCacheableAndWhatIsKept) {
    CacheSwitch on(true);
    FakeCacheStore store;
    CacheManagerImpl manager(&store);
    struct Request {
        const char* name;
        int method;
        const char* cacheControl;  // null: no such header
        bool cacheable;
    };
    // The request's cache-control is compared as a whole and with its case: only exactly
    // "no-cache" rules caching out, while "No-Cache" or a longer list containing it does not.
    for (const Request& c :
         {Request{"GET", 1, nullptr, true}, Request{"POST", 2, nullptr, false},
          Request{"no-cache", 1, "no-cache", false}, Request{"No-Cache", 1, "No-Cache", true},
          Request{"no-cache, max-age=0", 1, "no-cache, max-age=0", true}}) {
        SCOPED_TRACE(c.name);
        GatuRequestImpl request("a.b", "1.0");
        request.SetMethod(c.method);
        if (c.cacheControl) request.AddHeader("cache-control", c.cacheControl);
        EXPECT_EQ(manager.isCacheable(&request), c.cacheable);
    }

    GatuRequestImpl get("a.b", "1.0");
    get.SetMethod(1);
    // No method is set: a new request does not count as GET, so its tagged reply is refused below.
    GatuRequestImpl post("a.b", "1.0");
    using Headers = std::map<std::string, std::string>;
    struct Reply {
        const char* name;
        GatuRequest* request;
        Headers headers;
        bool stored;
    };
    // The gateway's own tag is what makes a reply worth keeping, and its header name matches in
    // either case; a plain etag is not enough. "private" in the reply forbids storing, whereas
    // "no-cache", which excludes a request, does not exclude a reply.
    for (const Reply& c :
         {Reply{"tagged", &get, {{"GATU-XETag", "t"}}, true},
          Reply{"tag spelt lower-case", &get, {{"gatu-xetag", "t"}}, true},
          Reply{"no-cache", &get, {{"GATU-XETag", "t"}, {"cache-control", "no-cache"}}, true},
          Reply{"private", &get, {{"GATU-XETag", "t"}, {"cache-control", "private"}}, false},
          Reply{"etag only", &get, {{"etag", "t"}}, false}, Reply{"no headers", &get, {}, false},
          Reply{"POST", &post, {{"GATU-XETag", "t"}}, false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(manager.shouldStore(c.request, c.headers), c.stored);
    }

    // Turned off while the manager exists: the switch is read at each call, not when the manager
    // is built.
    CacheManagerImpl::setCacheEnabled(false);
    EXPECT_FALSE(manager.isCacheable(&get));
    EXPECT_FALSE(manager.shouldStore(&get, {{"GATU-XETag", "t"}}));
}

// Calls storeResponse directly, without shouldStore and without turning the cache on, so this
// covers only how headers become the fields of an entry.
TEST(ResponseCache, AnEntryKeepsWhatTheReplysHeadersSay) {
    FakeCacheStore store;
    CacheManagerImpl manager(&store);
    using Headers = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Headers headers;
        std::string lastModified;
        int32_t maxAge;
        bool offline;
        std::string tag;
    };
    // Directives are separated at the comma and a blank is not stripped, so " of=on" leaves
    // offline false where "of=on" sets it. Last-modified is taken over in the cases with a
    // cache-control header and left empty without one.
    std::vector<Case> cases = {
        {"max-age and a blank before of=on",
         {{"cache-control", "max-age=60, of=on"}, {"last-modified", "-30"}},
         "-30",
         60,
         false,
         ""},
        {"of=on without blank",
         {{"cache-control", "max-age=10,of=on"}, {"last-modified", "-30"}},
         "-30",
         10,
         true,
         ""},
        {"last-modified alone is not kept",
         {{"last-modified", "-30"}, {"GATU-XETag", "g"}},
         "",
         0,
         false,
         "g"},
        {"etag when the gateway's tag is empty", {{"GATU-XETag", ""}, {"etag", "e"}}, "", 0, false, "e"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        GatuResponseImpl response;
        response.statusCode = 200;
        response.body = "{\"ret\":[\"SUCCESS::ok\"]}";
        response.headers = cases[i].headers;
        // A block of its own for each case, so that all entries sit side by side under the key "k"
        // and none replaces another.
        std::string block = "b" + std::to_string(i);
        ASSERT_TRUE(manager.storeResponse("k", block, &response));
        CacheEntry entry = store.entries().at({"k", block});
        EXPECT_EQ(entry.body, response.body);
        // The headers are kept complete, including a last-modified that was not taken over into
        // the entry's own field.
        EXPECT_EQ(entry.headers, cases[i].headers);
        EXPECT_EQ(entry.lastModified, cases[i].lastModified);
        EXPECT_EQ(entry.maxAge, cases[i].maxAge);
        EXPECT_EQ(entry.offline, cases[i].offline);
        EXPECT_EQ(entry.entityTag, cases[i].tag);
    }
}

// The gateway marks its replies cacheable; the host has supplied a store.
class CachedGateway : public GatewayFixture {
protected:
    void SetUp() override {
        GatewayFixture::SetUp();
        // The configuration gets a plain pointer to a fixture member, which is destroyed only
        // after TearDown has run.
        ConfigGuard::config().cacheStore = &store;
        testsupport::ScriptedReply cacheable = gw::success("{\"song\":1}");
        cacheable.headers.push_back("cache-control: no-cache");
        cacheable.headers.push_back("last-modified: 0");
        // This tag is what makes the reply storable; without it every request would be a miss.
        cacheable.headers.push_back("GATU-XETag: t1");
        reply(cacheable);
    }
    // The model is part of what identifies an entry, so a different one leads to a separate entry.
    // The method must be set because clientRequest alone gives a POST, which bypasses the cache.
    GatuRequest* get(const std::string& model = "{\"q\":1}") {
        GatuRequest* request = clientRequest(model);
        request->SetMethod(1);
        return request;
    }
    FakeCacheStore store;
};

TEST_F(CachedGateway, AStoredReplyAnswersTheSameRequestWithoutAnExchangeAndOnlyThatOne) {
    CacheSwitch on(true);
    ASSERT_EQ(service->SendAsync(get()), 0);  // miss: sent, and kept
    ASSERT_TRUE(recorder.waitFor(1));
    // The callback may come before the reply is stored, so the test waits for the service to
    // finish before it counts the puts.
    ASSERT_TRUE(service->waitForIdle(std::chrono::seconds(5)));
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(store.puts(), 1);

    ASSERT_EQ(service->SendAsync(get()), 0);  // hit: answered on the caller's thread
    // Checked without waiting: a hit has already been answered by the time SendAsync returns.
    ASSERT_EQ(recorder.count(), 2u);
    Answer cached = recorder.answers()[1];
    EXPECT_TRUE(cached.success);
    EXPECT_EQ(cached.thread, std::this_thread::get_id());
    EXPECT_EQ(cached.body, recorder.answers()[0].body);
    // A request answered from the store uses up an id like any other.
    EXPECT_EQ(cached.requestId, 2);
    EXPECT_EQ(server.requestCount(), 1u);

    std::unique_ptr<GatuResponse> response(service->Send(get()));  // a synchronous hit owns its request
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(response->IsSuccess());
    ASSERT_NE(response->GetRequest(), nullptr);
    EXPECT_EQ(server.requestCount(), 1u);

    ASSERT_EQ(service->SendAsync(get("{\"q\":2}")), 0);  // other data: its own entry
    // Third callback, not fourth: the synchronous hit above returned its response and reported
    // nothing to the recorder.
    ASSERT_TRUE(recorder.waitFor(3));
    EXPECT_EQ(server.requestCount(), 2u);
    GatuRequest* post = clientRequest();  // POST is never cached
    ASSERT_EQ(service->SendAsync(post), 0);
    ASSERT_TRUE(recorder.waitFor(4));
    ASSERT_TRUE(service->waitForIdle(std::chrono::seconds(5)));
    // The three exchanges are the first GET, the GET with other data and the POST; only the two
    // GETs were stored, hence two puts.
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(store.puts(), 2);
    expectNoMoreCallbacks(4);
}

// Creates no CacheSwitch and relies on the switch being off, which is also how each CacheSwitch
// leaves it.
TEST_F(CachedGateway, WithTheCacheSwitchedOffEveryRequestIsSentAndNothingIsKept) {
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<GatuResponse> response(service->Send(get()));
        EXPECT_TRUE(response->IsSuccess());
    }
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(store.puts(), 0);
    // The store is not even asked, so a host's store sees no traffic while the cache is off.
    EXPECT_EQ(store.gets(), 0);
}

}  // namespace
}  // namespace gatu_test
