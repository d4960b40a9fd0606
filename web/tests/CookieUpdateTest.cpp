// Cookies the program's HTTP client received, copied into the browsers' store: how a header is read
// (blanks, "=" in values, attribute case, Secure, HttpOnly, expiry), and the domains a URL may not set
// (another site's, or a public suffix such as "com" or "co.uk").
#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>

#include "CefCookieManager.h"
#include "browser/CookieUpdate.h"

namespace {

// Set-Cookie headers are passed to updateCookie, and the result is read back from the real global
// cookie store of CEF. That store is read asynchronously by a visitor, so storedCookies starts a
// visit and blocks until the visitor is destroyed, which marks the end of the visit. What was
// collected lives in a block shared by the visitor and the waiting caller. Each table row empties
// the store before and after its header, since all rows use the same store.
class Collector : public CefCookieVisitor {
public:
    // Owned jointly by visitor and caller, because the visitor may be released on another thread
    // and, if the caller has timed out, after the caller has returned.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<CefCookie> cookies;
        bool done = false;
    };
    explicit Collector(std::shared_ptr<Shared> shared, bool deleteAll)
        : shared_(std::move(shared)), deleteAll_(deleteAll) {}
    // CEF does not call Visit for an empty store, so a visit count could not show the end.
    // Releasing the visitor happens in both cases, which makes the destructor the one dependable
    // signal.
    ~Collector() override {
        std::lock_guard lock(shared_->mutex);
        shared_->done = true;
        shared_->changed.notify_all();
    }
    bool Visit(const CefCookie& cookie, int, int, bool& deleteCookie) override {
        std::lock_guard lock(shared_->mutex);
        shared_->cookies.push_back(cookie);
        // Set for each cookie in turn; CEF deletes the cookie after the visit if this is true.
        deleteCookie = deleteAll_;
        // False would stop the visit at this cookie and leave the rest unread and undeleted.
        return true;
    }

private:
    std::shared_ptr<Shared> shared_;
    bool deleteAll_;
    IMPLEMENT_REFCOUNTING(Collector);
};

// Every cookie of the store; with takeAll the store is emptied too.
std::vector<CefCookie> storedCookies(bool takeAll) {
    auto shared = std::make_shared<Collector::Shared>();
    // No reference to the visitor is kept here. Holding one would keep its destructor from
    // running, and the wait below would last until its timeout.
    EXPECT_TRUE(CefCookieManager::GetGlobalManager()->VisitAllCookies(new Collector(shared, takeAll)));
    std::unique_lock lock(shared->mutex);
    // The predicate also covers a visit that finished before the wait began. After ten seconds the
    // test is marked as failed and whatever was collected is returned.
    EXPECT_TRUE(shared->changed.wait_for(lock, std::chrono::seconds(10), [&] { return shared->done; }));
    // The lock is still held, so the copy cannot overlap a late Visit.
    return shared->cookies;
}

struct CookieCase {
    const char* name;
    std::string url, header;
    // The expected return of updateCookie; when false, the store must also stay empty and the
    // remaining fields are not looked at.
    bool stored;
    std::string cookieName{}, value{}, domain{}, path{};
    bool secure = false, httponly = false;
    // 0: a session cookie; else the expiry, or -1 for "about a hundred seconds from now".
    int64_t expires = 0;
};

void PrintTo(const CookieCase& c, std::ostream* os) { *os << c.name; }

class CookieRows : public ::testing::TestWithParam<CookieCase> {};

TEST_P(CookieRows, AreReadAsBrowsersReadThem) {
    const CookieCase& c = GetParam();
    // Only the deletion matters here, so the returned cookies are ignored.
    storedCookies(true);
    EXPECT_EQ(updateCookie(c.url, c.header), c.stored);
    const std::vector<CefCookie> cookies = storedCookies(true);
    if (!c.stored) {
        EXPECT_TRUE(cookies.empty());
        return;
    }
    ASSERT_EQ(cookies.size(), 1u);
    const CefCookie& cookie = cookies[0];
    EXPECT_EQ(cookie.name.ToString(), c.cookieName);
    EXPECT_EQ(cookie.value.ToString(), c.value);
    // Rows without a Domain attribute leave this field empty, and the stored domain is then not
    // compared.
    if (!c.domain.empty()) {
        EXPECT_EQ(cookie.domain.ToString(), c.domain);
    }
    EXPECT_EQ(cookie.path.ToString(), c.path);
    EXPECT_EQ(cookie.secure, c.secure);
    EXPECT_EQ(cookie.httponly, c.httponly);
    if (c.expires == 0) {
        EXPECT_FALSE(cookie.has_expires);
    }
    if (c.expires > 0) {
        EXPECT_EQ(cookie.expires, c.expires);
    }
    if (c.expires == -1) {
        EXPECT_TRUE(cookie.has_expires);
        // The expiry is worked out inside updateCookie, a little before the clock is read here, so
        // the comparison allows thirty seconds either way.
        EXPECT_NEAR(static_cast<double>(cookie.expires), static_cast<double>(std::time(nullptr) + 100), 30.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CookieRows,
    ::testing::Values(
        CookieCase{"Attributes", "http://www.corvo.test/a/b", "a=1; Path=/list; Domain=corvo.test", true, "a",
                   "1", ".corvo.test", "/list"},
        CookieCase{"NoBlanks", "http://www.corvo.test/a/b", "a=1;Path=/list;Domain=.corvo.test", true, "a",
                   "1", ".corvo.test", "/list"},
        CookieCase{"ValueWithEquals", "http://www.corvo.test/", "a=b=c", true, "a", "b=c", "", "/"},
        CookieCase{"TrimmedNameAndValue", "http://www.corvo.test/", "  a  =  1  ", true, "a", "1", "", "/"},
        CookieCase{"HttpOnly", "http://www.corvo.test/", "a=1; HttpOnly", true, "a", "1", "", "/", false,
                   true},
        CookieCase{"AttributesWithoutCase", "https://www.corvo.test/",
                   "a=1; SECURE; path=/p; dOmAiN=corvo.test", true, "a", "1", ".corvo.test", "/p", true},
        CookieCase{"Expires", "http://www.corvo.test/", "a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT", true,
                   "a", "1", "", "/", false, false, 2139722880},
        CookieCase{"MaxAgeWins", "http://www.corvo.test/",
                   "a=1; Max-Age=100; Expires=Wed, 21 Oct 2037 07:28:00 GMT", true, "a", "1", "", "/", false,
                   false, -1},
        CookieCase{"ForeignDomainRefused", "http://www.corvo.test/", "a=1; Domain=other.test", false},
        CookieCase{"SuffixLookalikeRefused", "http://www.evilcorvo.test/", "a=1; Domain=corvo.test", false},
        CookieCase{"PublicSuffixRefused", "http://www.example.com/", "a=1; Domain=com", false},
        CookieCase{"TwoLabelPublicSuffixRefused", "http://www.example.co.uk/", "a=1; Domain=.co.uk", false},
        CookieCase{"RegistrableDomainKept", "http://www.example.com/", "a=1; Domain=example.com", true, "a",
                   "1", ".example.com", "/"},
        CookieCase{"RegistrableUnderTwoLabelSuffixKept", "http://www.example.co.uk/",
                   "a=1; Domain=example.co.uk", true, "a", "1", ".example.co.uk", "/"},
        CookieCase{"SuffixHostKeepsItForItself", "http://co.uk/", "a=1; Domain=co.uk", true, "a", "1",
                   "co.uk", "/"},
        CookieCase{"NoEqualsSetsNothing", "http://www.corvo.test/", "justaname", false},
        CookieCase{"NoNameSetsNothing", "http://www.corvo.test/", "=1", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
