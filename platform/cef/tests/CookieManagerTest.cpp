// The cookie store: setting and refusing cookies, visiting all or a URL's, deleting, and the cookies.txt
// file (round trip, session cookies, owner-only rights), plus the change listener.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "CefCookieManager.h"
#include "CefRuntimeHooks.h"
#include "CefTask.h"
#include "CookieStore.h"
#include "TempDir.h"
#include "WinDebug.h"

using namespace std::chrono_literals;

namespace {

// Collects a visit; done once the runtime lets the visitor go.
class Collector : public CefCookieVisitor {
public:
    // The test keeps its own shared_ptr to this state, because the visitor is reference counted
    // and may be destroyed on another thread while the test is still waiting. Everything here is
    // read and written under the mutex.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<CefCookie> cookies;
        bool done = false;
        bool onUiThread = true;
    };
    explicit Collector(std::shared_ptr<Shared> shared, bool deleteAll = false)
        : shared_(std::move(shared)), deleteAll_(deleteAll) {}
    // Signalling from the destructor also covers a visit that finds no cookies, where Visit is
    // never called and could not report an end. The lock guard is released before the shared_
    // member is, so the mutex is still alive when it is unlocked.
    ~Collector() override {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->done = true;
        shared_->changed.notify_all();
    }
    bool Visit(const CefCookie& cookie, int, int, bool& deleteCookie) override {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->cookies.push_back(cookie);
        // One call off the UI thread turns this false for good. With no cookies to visit it keeps
        // its initial true.
        shared_->onUiThread = shared_->onUiThread && CefCurrentlyOn(TID_UI);
        deleteCookie = deleteAll_;
        // Returning true asks for the next cookie; false would end the visit after the first.
        return true;
    }

private:
    std::shared_ptr<Shared> shared_;
    bool deleteAll_;
    IMPLEMENT_REFCOUNTING(Collector);
};

// "name=value" of every cookie a visit saw, in visit order.
std::vector<std::string> visitNames(const std::string& url = "", bool includeHttpOnly = true,
                                    bool deleteAll = false) {
    auto shared = std::make_shared<Collector::Shared>();
    auto manager = CefCookieManager::GetGlobalManager();
    // An empty URL selects the visit of all cookies, and includeHttpOnly then has no effect.
    if (url.empty())
        EXPECT_TRUE(manager->VisitAllCookies(new Collector(shared, deleteAll)));
    else
        EXPECT_TRUE(manager->VisitUrlCookies(url, includeHttpOnly, new Collector(shared, deleteAll)));
    std::unique_lock<std::mutex> lock(shared->mutex);
    // The predicate is checked under the lock before waiting, so a visitor released earlier is not
    // missed. A timeout fails the test but does not stop it: the names gathered so far are still
    // returned, and the lock is held while they are read.
    EXPECT_TRUE(shared->changed.wait_for(lock, 5s, [&] { return shared->done; }));
    EXPECT_TRUE(shared->onUiThread);
    std::vector<std::string> names;
    for (const CefCookie& c : shared->cookies) names.push_back(c.name.ToString() + "=" + c.value.ToString());
    return names;
}

// With the defaults this makes a session cookie without the secure or HttpOnly flag. An empty
// domain ties it to the URL's host, and an empty path lets the store derive one from the URL.
CefCookie cookie(const std::string& name, const std::string& value, const std::string& domain = "",
                 const std::string& path = "") {
    CefCookie c;
    c.name = name;
    c.value = value;
    c.domain = domain;
    c.path = path;
    return c;
}

// A file that cannot be opened gives an empty string rather than an error, so callers that care
// check for the file separately.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CookieManager : public ::testing::Test {
protected:
    // The cookie manager is global to the process, so the reset keeps cookies and the storage path
    // of one test out of the next. The data folder is the base for relative storage paths.
    void SetUp() override {
        plat::cef::resetForTests();
        plat::cef::setDataFolder(dir_.path().wstring());
    }
    // Runs before dir_ is destroyed, so the store is reset while its folder still exists.
    void TearDown() override { plat::cef::resetForTests(); }

    // No completion callback is passed; the tests judge success by the return value alone, which
    // is false for a refused cookie.
    bool set(const std::string& url, const CefCookie& c) {
        return CefCookieManager::GetGlobalManager()->SetCookie(url, c, nullptr);
    }

    testsupport::TempDir dir_;
};

TEST_F(CookieManager, AUrlSeesItsHostAndDomainCookiesOnMatchingPaths) {
    ASSERT_TRUE(set("http://music.example.com/list/a", cookie("host", "1")));          // path /list
    ASSERT_TRUE(set("http://music.example.com/", cookie("dom", "2", "example.com")));  // .example.com
    ASSERT_TRUE(set("http://other.example.com/", cookie("sibling", "3")));
    CefCookie secure = cookie("sec", "4");
    secure.secure = true;
    ASSERT_TRUE(set("https://music.example.com/", secure));
    CefCookie hidden = cookie("hidden", "5");
    hidden.httponly = true;
    ASSERT_TRUE(set("http://music.example.com/", hidden));

    // The rows differ by one condition at a time. "/listing" starts with "/list" but not at a path
    // segment boundary, so "host" is missing there. The https row gains "sec" and, with httpOnly
    // false, loses "hidden". "example.com" itself sees the domain cookie but none of its
    // subdomains' host cookies.
    const struct {
        std::string url;
        bool httpOnly;
        std::vector<std::string> expected;
    } cases[] = {
        {"http://music.example.com/list/b", true, {"dom=2", "hidden=5", "host=1"}},
        {"http://music.example.com/listing", true, {"dom=2", "hidden=5"}},
        {"https://music.example.com/list", false, {"dom=2", "host=1", "sec=4"}},
        {"http://example.com/", true, {"dom=2"}},
        {"http://other.example.com/", true, {"dom=2", "sibling=3"}},
        {"http://example.org/", true, {}},
    };
    for (const auto& c : cases) {
        auto names = visitNames(c.url, c.httpOnly);
        // Visit order is not what is tested, so the names are sorted, and the expected lists must
        // be written in sorted order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected) << c.url;
    }
    // The filtering above only hides cookies: all five that were set are still in the store.
    EXPECT_EQ(visitNames().size(), 5u);
}

TEST_F(CookieManager, RefusesCookiesTheUrlMayNotSet) {
    CefCookie secure = cookie("s", "1");
    secure.secure = true;
    // Each row should fail for a single reason. Tabs and line ends matter because the cookies file
    // is tab-separated with one cookie per line, so such a character would corrupt the record.
    const struct {
        std::string what;
        std::string url;
        CefCookie cookie;
    } cases[] = {
        {"another site's domain", "http://music.example.com/", cookie("a", "1", "evil.com")},
        {"a sibling's host as domain", "http://music.example.com/", cookie("a", "1", "other.example.com")},
        {"a domain on an address", "http://127.0.0.1/", cookie("a", "1", "0.0.1")},
        {"secure over http", "http://music.example.com/", secure},
        {"empty name", "http://music.example.com/", cookie("", "1")},
        {"semicolon in value", "http://music.example.com/", cookie("a", "1; Path=/")},
        {"tab in value", "http://music.example.com/", cookie("a", "1\tx")},
        {"line end in name", "http://music.example.com/", cookie("a\nb", "1")},
        {"file url", "file:///tmp/x", cookie("a", "1")},
    };
    for (const auto& c : cases) EXPECT_FALSE(set(c.url, c.cookie)) << c.what;
    EXPECT_TRUE(visitNames().empty());
}

TEST_F(CookieManager, SettingAgainReplacesAndAnExpiryInThePastDeletes) {
    ASSERT_TRUE(set("http://h.example/", cookie("a", "1")));
    ASSERT_TRUE(set("http://h.example/", cookie("a", "2")));
    // Same name, host and path means the same cookie, so the second value takes the place of the
    // first instead of adding an entry.
    EXPECT_EQ(visitNames(), std::vector<std::string>{"a=2"});
    CefCookie old = cookie("a", "3");
    old.has_expires = true;
    // Seconds since 1970, so 1000 is less than 17 minutes into that year. The set still reports
    // success although its effect is a removal.
    old.expires = 1000;
    EXPECT_TRUE(set("http://h.example/", old));
    EXPECT_TRUE(visitNames().empty());
}

TEST_F(CookieManager, DeletesByUrlAndNameByUrlOrAll) {
    // Empties the store, then sets four cookies, three of them named "x" but with different
    // domains, so they coexist. An ASSERT inside the lambda returns only from the lambda; the test
    // body would carry on.
    auto fill = [&] {
        plat::cef::CookieStore::instance().remove("", "");
        ASSERT_TRUE(set("http://a.example.com/", cookie("x", "host")));
        ASSERT_TRUE(set("http://a.example.com/", cookie("x", "dom", ".example.com")));
        ASSERT_TRUE(set("http://a.example.com/", cookie("y", "host")));
        ASSERT_TRUE(set("http://b.example.com/", cookie("x", "other")));
    };
    auto manager = CefCookieManager::GetGlobalManager();
    fill();
    // URL with a name removes every "x" that the URL matches, both the host cookie and the
    // .example.com one. The "x" of b.example.com stays.
    EXPECT_TRUE(manager->DeleteCookies("http://a.example.com/", "x", nullptr));
    auto left = visitNames();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"x=other", "y=host"}));
    fill();
    // A URL alone: the host cookies of its host, not the domain cookies.
    EXPECT_TRUE(manager->DeleteCookies("http://a.example.com/", "", nullptr));
    left = visitNames();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"x=dom", "x=other"}));
    fill();
    EXPECT_TRUE(manager->DeleteCookies("", "", nullptr));
    EXPECT_TRUE(visitNames().empty());
    // A scheme that cannot carry cookies is refused with false, unlike the successful delete of
    // everything above.
    EXPECT_FALSE(manager->DeleteCookies("ftp://a.example.com/", "", nullptr));
    // A visitor may delete what it sees.
    fill();
    // The visit still reports all four cookies while marking each for deletion; only the next
    // visit shows them gone.
    EXPECT_EQ(visitNames("", true, true).size(), 4u);
    EXPECT_TRUE(visitNames().empty());
}

TEST_F(CookieManager, KeepsOneCookiesFileUnderTheDataFolderOwnerOnly) {
    auto manager = CefCookieManager::GetGlobalManager();
    ASSERT_TRUE(set("http://early.example/", cookie("early", "1")));  // held in memory until the path is set
    // A relative path with a backslash must land in nested folders under the data folder, as the
    // checks below expect. The true asks for session cookies to be kept in the file too.
    ASSERT_TRUE(manager->SetStoragePath("generated\\CookieDir", true, nullptr));
    CefCookie lasting = cookie("lasting", "2", ".example.com", "/p");
    lasting.has_expires = true;
    lasting.expires = 4102444800;  // 2100-01-01
    lasting.httponly = true;
    ASSERT_TRUE(set("https://www.example.com/p/q", lasting));
    // The file is read directly below, so pending writes are forced out first.
    ASSERT_TRUE(manager->FlushStore(nullptr));

    const auto folder = dir_.path() / "generated" / "CookieDir";
    const auto file = folder / "cookies.txt";
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask strips the file type bits, leaving only the permissions to compare.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = readFile(file);
    // The fields are domain, whether subdomains match, path, secure, expiry, name and value.
    // HttpOnly is carried by the prefix on the domain. Secure is FALSE although the URL was https,
    // because the flag comes from the cookie.
    EXPECT_NE(text.find("#HttpOnly_.example.com\tTRUE\t/p\tFALSE\t4102444800\tlasting\t2\n"),
              std::string::npos)
        << text;
    // A host cookie has no leading dot and FALSE in the second field, and a session cookie is
    // written with expiry 0.
    EXPECT_NE(text.find("early.example\tFALSE\t/\tFALSE\t0\tearly\t1\n"), std::string::npos) << text;

    // Another run reads it back.
    plat::cef::resetForTests();
    plat::cef::setDataFolder(dir_.path().wstring());
    EXPECT_TRUE(visitNames().empty());
    // The forward slash spelling must reach the same folder as the backslash one did. Passing
    // false does not stop session cookies already in the file from being loaded: "early" is still
    // seen below.
    ASSERT_TRUE(manager->SetStoragePath("generated/CookieDir", false, nullptr));
    auto names = visitNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"early=1", "lasting=2"}));
    // Without persistent session cookies the file keeps only those with an expiry.
    ASSERT_TRUE(set("http://early.example/", cookie("early", "again")));
    // There is no FlushStore before this read, so the set above must itself have rewritten the
    // file.
    const std::string after = readFile(file);
    EXPECT_EQ(after.find("early"), std::string::npos) << after;
    EXPECT_NE(after.find("lasting"), std::string::npos);
}

TEST_F(CookieManager, ReadsFilesOtherWritersWrote) {
    const auto folder = dir_.path() / "jar";
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // store opens it. Its lines cover an extra eighth field, an empty value, a line that does not
    // parse and an expired cookie; only the first two yield cookies.
    std::ofstream(folder / "cookies.txt") << "# Netscape HTTP Cookie File\n"
                                          << "\n"
                                          << ".site.test\tTRUE\t/\tTRUE\t4102444800\twide\tw\tLax\n"
                                          << "host.test\tFALSE\t/\tFALSE\t4102444800\tempty\t\n"
                                          << "broken line\n"
                                          << "gone.test\tFALSE\t/\tFALSE\t1000\told\t1\n";
    ASSERT_TRUE(CefCookieManager::GetGlobalManager()->SetStoragePath(folder.string(), true, nullptr));
    auto names = visitNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty=", "wide=w"}));
}

// A cookie file another program or a crash damaged is not rewritten over silently: its damage is said
// (as a problem, which the program's log gets), the file is kept beside as it was, and the cookies that
// could be read are used and written to a new file. A whole file is neither told nor kept.
TEST_F(CookieManager, ADamagedCookieFileIsToldAndKeptBeside) {
    using namespace std::string_literals;
    namespace fs = std::filesystem;
    const std::string good =
        "# Netscape HTTP Cookie File\n"
        ".site.test\tTRUE\t/\tTRUE\t4102444800\tsession\ts1\n"
        "host.test\tFALSE\t/\tFALSE\t4102444800\ttheme\tdark\n";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* told;  // null: the file is whole
        std::vector<std::string> read;
    } cases[] = {
        {"a whole file",
         [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << good; },
         nullptr,
         {"session=s1", "theme=dark"}},
        {"a line that is no cookie",
         [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << good << "@@garbage@@\n"; },
         "line 4 is no cookie line",
         {"session=s1", "theme=dark"}},
        {"NUL bytes in a cookie's line",
         [&](const fs::path& p) {
             std::string bytes = good;
             // The s suffix makes a std::string that keeps the NUL bytes; a plain literal would
             // end at the first one. Only the "theme" line is hit, so "session" must survive.
             bytes.replace(bytes.find("dark"), 4, "d\0\0k"s);
             std::ofstream(p, std::ios::binary) << bytes;
         },
         "line 3 is no cookie line",
         {"session=s1"}},
        {"a picture in its place",
         [](const fs::path& p) {
             // The bytes contain four line ends, hence four bad lines, with the first one named in
             // the message.
             std::ofstream(p, std::ios::binary) << "\x89PNG\r\n\x1a\n\x01\x02\n\xff\xfe\n";
         },
         "line 1 is no cookie line (4 such lines)",
         {}},
        {"a last line cut off",
         [&](const fs::path& p) {
             // The text stops inside the expiry field with no line end. The partial cookie "late"
             // must not be read, while the three whole lines before it are.
             std::ofstream(p, std::ios::binary) << good << "late.test\tFALSE\t/\tFALSE\t41";
         },
         "no line end: the file is cut off in line 4",
         {"session=s1", "theme=dark"}},
        {"a folder in its place",
         [](const fs::path& p) {
             // The file inside shows later that the folder was kept with its contents.
             fs::create_directories(p);
             std::ofstream(p / "inside.txt") << "kept";
         },
         "it is a folder, not a file",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty store and gets a folder named after it, so neither
        // cookies nor kept files leak between cases.
        plat::cef::resetForTests();
        plat::cef::setDataFolder(dir_.path().wstring());
        const fs::path folder = dir_.path() / c.name;
        fs::create_directories(folder);
        const fs::path file = folder / "cookies.txt";
        c.make(file);
        const std::string before = fs::is_regular_file(file) ? readFile(file) : "";
        // Capture has to begin before the storage path is set, so that messages from loading the
        // file are recorded.
        plat::debug::startCapture();
        ASSERT_TRUE(CefCookieManager::GetGlobalManager()->SetStoragePath(folder.string(), true, nullptr));
        auto names = visitNames();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.read);
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind("cookies.txt.bad-", 0) == 0)
                kept.push_back(entry.path());
        const bool said =
            plat::debug::capturedContains("Cookies: " + file.string() + " could not be read whole");
        // The check for an empty list guards kept[0], which the expected message needs for its
        // path.
        const bool toldWhat =
            c.told != nullptr && !kept.empty() &&
            plat::debug::capturedContains(std::string("(") + c.told + "); kept as " + kept[0].string());
        // Copied before the capture stops, so a failure below can print the lines.
        const auto lines = plat::debug::captured();
        plat::debug::stopCapture();
        EXPECT_TRUE(fs::is_regular_file(file)) << "the store's file is written in its place";
        const std::string now = readFile(file);
        // "session=s1" is cut to its name and looked for between tabs, which matches a whole field
        // rather than part of another.
        for (const std::string& name : c.read)
            EXPECT_NE(now.find("\t" + name.substr(0, name.find('=')) + "\t"), std::string::npos) << name;
        if (c.told == nullptr) {
            EXPECT_FALSE(said);
            EXPECT_TRUE(kept.empty());
            continue;
        }
        EXPECT_TRUE(said);
        EXPECT_EQ(kept.size(), 1u);
        // A failed EXPECT does not leave the loop, so this skips the checks that index kept[0].
        if (kept.size() != 1) continue;
        EXPECT_TRUE(toldWhat) << ::testing::PrintToString(lines);
        if (fs::is_directory(kept[0]))
            EXPECT_EQ(readFile(kept[0] / "inside.txt"), "kept");
        else
            EXPECT_EQ(readFile(kept[0]), before);
    }
}

TEST_F(CookieManager, ListenersHearEveryChange) {
    int changes = 0;
    // The lambda refers to a local counter, so it is valid only while this test body runs.
    plat::cef::CookieStore::instance().addChangeListener([&] { ++changes; });
    ASSERT_TRUE(set("http://h.example/", cookie("a", "1")));
    // The count is read at once without waiting, so the listener must have been called before
    // SetCookie returned.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(set("http://h.example/", cookie("", "1")));
    // A refused cookie changes nothing and must not be announced.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(CefCookieManager::GetGlobalManager()->DeleteCookies("", "", nullptr));
    EXPECT_EQ(changes, 2);
}

}  // namespace
