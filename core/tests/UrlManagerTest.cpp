// Tests of the page table: remote and local pages, bad files, and the shipped file's page names.
#include <fstream>

#include "CVJson.h"
#include "FileLogger.h"
#include "SettingsFixture.h"
#include "TestPaths.h"
#include "UrlManager.h"
#include "WinUtf.h"

namespace {

// Loads page tables from small JSON files and checks the addresses they give and the faults they
// log. The table is a process-wide singleton, so it is cleared before and after each test to keep
// pages and the chosen host from leaking into the next one. A test usually writes its JSON into
// the fixture's temporary folder, loads it, picks a host by name and then asks for a page as
// remote or local. A lookup that finds nothing gives an empty string, so faults are told apart by
// the captured debug output or the log file.
class UrlManagerTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        UrlManager::GetInstance()->clear();
    }
    void TearDown() override {
        UrlManager::GetInstance()->clear();
        SettingsTest::TearDown();
    }
    std::wstring write(const std::string& text) {
        // The same file name is used each time, so a later call in one test replaces the earlier
        // text.
        const auto path = dir.path() / "url.json";
        // The stream is a temporary that is closed at the end of this statement, so the text is on
        // disk before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path.wstring();
    }
    UrlManager& manager() { return *UrlManager::GetInstance(); }
};

TEST_F(UrlManagerTest, RemoteAndLocalPages) {
    manager().load(write(R"({"hosts":[{"name":"product","host":"https://w.example"}],
        "urls":[{"name":"RANK","url":"/rank.html","local_url":"web/rank.html"},{"name":"ALBUM","url":"/album.html"},
                {"name":"RANK","url":"/rank2.html","local_url":"web/rank2.html"}]})"));
    // "RANK" is in the file twice and the later entry wins, for the remote and for the local
    // address.
    EXPECT_EQ(manager().getUrl("RANK", true), "/rank2.html") << "no current host yet: the path alone";
    manager().setCurrentHost("product");
    EXPECT_EQ(manager().getUrl("RANK", true), "https://w.example/rank2.html");
    // A local address does not use the host: the entry's local_url is put behind the resource
    // folder as a file URL.
    EXPECT_EQ(manager().getUrl("RANK", false), "file:///opt/corvo/bin/res/web/rank2.html");
    // "ALBUM" has no local_url, so it has no local address, though its remote one exists.
    EXPECT_EQ(manager().getUrl("ALBUM", false), "");
    EXPECT_EQ(manager().getUrl("NOPE", true), "");
    EXPECT_TRUE(plat::debug::capturedContains("load finish"));
}

TEST_F(UrlManagerTest, BadFilesLeaveItEmpty) {
    // The last text has a good entry for "A" but no "hosts" member, and that alone makes the whole
    // file unusable.
    const std::string files[] = {"not json", "[1,2]", R"({"hosts":[]})",
                                 R"({"urls":[{"name":"A","url":"/a"}]})"};
    for (const auto& text : files) {
        manager().load(write(text));
        EXPECT_EQ(manager().getUrl("A", true), "") << text;
    }
    manager().load((dir.path() / "missing.json").wstring());
    EXPECT_TRUE(plat::debug::capturedContains("JsonParse Error: "));
}

// A file that does not parse is named in the log with the byte offset where the parser stopped.
TEST_F(UrlManagerTest, AFileThatDoesNotParseIsNamedInTheLogWithItsOffset) {
    const std::filesystem::path log = dir.path() / "log.txt";
    FileLogger::instance().open(log.wstring());
    const std::wstring path = write(R"({"hosts":[{"name":"product" "host":"x"}]})");
    manager().load(path);
    // Closed before reading, so that all lines are in the file.
    FileLogger::instance().close();
    std::ifstream in(log, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The log is UTF-16LE, so its bytes are converted before the search.
    const std::wstring text = plat::utf16leToWide(bytes);
    // Counted from 0, the space after "product" is byte 27 and the quote that opens "host" is byte
    // 28, where the parser wanted a comma.
    EXPECT_NE(text.find(L"JsonParse Error: 28 (byte offset) in " + path + L": Missing a comma"),
              std::wstring::npos)
        << plat::wideToUtf8(text);
}

// Every fault of the service URL file is in the log with the file and what is wrong, since without it a
// page shows only an error page: a missing file, text that is not JSON, JSON of another shape, members
// that are not arrays, entries left out; and a web host the file does not name.
TEST_F(UrlManagerTest, EveryFaultOfTheFileIsLoggedWithTheFile) {
    const struct {
        const char* name;
        const char* text;  // null: no file
        // Text that must appear in the debug output; what comes before it is added in the loop
        // below.
        std::vector<std::string> told;
    } cases[] = {
        {"missing", nullptr, {": missing; no page has an address"}},
        {"not JSON", "{\"hosts\":", {": not JSON; no page has an address", "JsonParse Error: "}},
        {"an array", "[1,2,3]", {": not an object with \"hosts\" and \"urls\"; no page has an address"}},
        {"no \"urls\"",
         R"({"hosts":[]})",
         {": not an object with \"hosts\" and \"urls\"; no page has an address"}},
        {"members of other types",
         R"({"hosts":7,"urls":"x"})",
         {": \"hosts\" is not an array; no page has a host",
          ": \"urls\" is not an array; no page has an address"}},
        {"entries left out",
         R"({"hosts":[{"name":"product"}],"urls":[{"name":"A","url":"/a"},{"name":5,"url":"/b"}]})",
         {": \"hosts\" entry 0 has no text \"name\" and \"host\"; left out",
          ": \"urls\" entry 1 has no text \"name\" and \"url\"; left out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row, so a line logged for an earlier row cannot satisfy this one.
        plat::debug::startCapture();
        manager().clear();
        const std::wstring path = c.text ? write(c.text) : (dir.path() / "missing.json").wstring();
        manager().load(path);
        for (const std::string& told : c.told) {
            // The parser's own line is looked for as it stands. The others begin with the file's
            // path, which is known only at run time, so it is put in front here.
            const std::string line =
                told.rfind("JsonParse", 0) == 0 ? told : "Service URL file " + plat::wideToUtf8(path) + told;
            EXPECT_TRUE(plat::debug::capturedContains(line))
                << line << "\n"
                << ::testing::PrintToString(plat::debug::captured());
        }
    }
    // Started again because the rows above logged faults with this folder's path, which would
    // break the last check.
    plat::debug::startCapture();
    manager().load(write(R"({"hosts":[{"name":"product","host":"https://w.example"}],"urls":[]})"));
    manager().setCurrentHost("test");
    EXPECT_TRUE(
        plat::debug::capturedContains("Service URL file: no host named \"test\" (the web host chosen in the "
                                      "settings); pages under it cannot be loaded"));
    // Faults of the file have its path right after "Service URL file ", while the line about the
    // unknown host has a colon there, so this check does not trip over it.
    EXPECT_FALSE(plat::debug::capturedContains("Service URL file " + plat::wideToUtf8(dir.path().wstring())))
        << "a sound file says nothing";
}

// A "hosts" member of the wrong type costs only the hosts, unlike a missing one, which rejects the
// file. The number as a name and the bare string are passed over, and "A" is given as its path
// alone since there is no host.
TEST_F(UrlManagerTest, ReadsTheMemberThatIsAnArrayAndSkipsOddEntries) {
    manager().load(
        write(R"({"hosts":{"name":"product"},"urls":[{"name":"A","url":"/a"},{"name":5,"url":"/b"},"x"]})"));
    EXPECT_EQ(manager().getUrl("A", true), "/a");
}

TEST_F(UrlManagerTest, TheShippedFileNamesEveryPageTheWindowsAskFor) {
    manager().load((corvo::testpaths::sourceDir() / "config" / "url.json").wstring());
    manager().setCurrentHost("product");
    for (const char* page :
         {"DISCOVER_MUSIC", "SONG_LIST", "RANK", "LOCAL_SONG", "RECENT_SONG", "MY_COLLECT", "BUY_MUSIC",
          "LISTDETAIL", "COMMENT", "ARTIST", "SEARCH", "ALBUM", "LISTEDIT", "LISTCREATE"})
        EXPECT_EQ(manager().getUrl(page, true).rfind("https://", 0), 0u) << page;
}

TEST(CVJson, CompactTextRoundTrip) {
    const rapidjson::Document doc = parseJson(R"({ "a" : [1, 2, {"b": "c"}] })");
    ASSERT_TRUE(doc.IsObject());
    // The spaces are gone, while the order of members and elements is kept.
    EXPECT_EQ(jsonToString(doc), R"({"a":[1,2,{"b":"c"}]})");
    // Text that does not parse gives a null value, which callers can test for.
    EXPECT_TRUE(parseJson("{").IsNull());
}

}  // namespace
