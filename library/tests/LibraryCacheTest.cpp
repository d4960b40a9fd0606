// The library's caches: how fetched records merge into cached ones, and who keeps which record.
#include <gtest/gtest.h>

#include "CVJson.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "LibraryDoubles.h"
#include "LibraryTestEnv.h"

namespace {

// Each test starts with a hub freshly opened by initHub, and takes the shared library only after
// that. The library pointer is borrowed from the manager, so no test deletes it.
class LibraryCacheTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        initHub();
        library = CVMusicManager::sharedMusicLibrary();
    }
    // Builds the record from JSON so that its status and its single listen file come in through
    // the parsing constructor, as in a service reply. The arguments are pasted in unescaped, so
    // they must hold no quotes or backslashes.
    static CVMusic* fetched(const std::string& id, const std::string& name, const std::string& quality) {
        const rapidjson::Document doc = parseJson(R"({"songId":")" + id + R"(","songName":")" + name +
                                                  R"(","songStatus":"2","listenFiles":[{"quality":")" +
                                                  quality + R"(","listenFile":"u"}]})");
        return new CVMusic(doc);
    }
    CVMusicLibrary* library = nullptr;
};

TEST_F(LibraryCacheTest, FetchedRecordsMergeIntoCachedOnes) {
    // remoteRecord gives the qualities h and l and leaves songStatus at 0, so any server-side data
    // taken from a later copy shows at once.
    CVMusic* cached = remoteRecord("1", "Cached name");
    cached->expired = true;
    cached->localPath = "/m/1.mp3";
    library->addRemoteMusics({cached}, false);

    struct Case {
        const char* name;
        bool expired;
        bool refreshed;
    } cases[] = {
        {"an expired copy changes nothing", true, false},
        {"a fresh copy brings the server-side data, not the names", false, true},
    };
    // The order of the cases matters: the expired copy must meet a record that is still expired,
    // and the fresh copy then clears that flag for good.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVMusic* copy = fetched("1", "Fresh name", c.refreshed ? "s" : "e");
        copy->expired = c.expired;
        library->addRemoteMusics({copy}, false);
        CVMusic* now = library->findRemoteMusic("1");
        ASSERT_EQ(now, cached);  // the copy itself is not kept (and freed: no leak under ASan)
        EXPECT_EQ(now->songName, "Cached name");
        EXPECT_EQ(now->localPath, "/m/1.mp3");
        EXPECT_EQ(now->expired, !c.refreshed);
        EXPECT_EQ(now->songStatus, c.refreshed ? 2 : 0);
        const std::vector<std::string> qualities =
            c.refreshed ? std::vector<std::string>{"s"} : std::vector<std::string>{"h", "l"};
        EXPECT_EQ(now->getQualities(), qualities);
    }

    // The cached object handed back, alone or twice, stays; a record without an id is never cached.
    library->addRemoteMusics({cached, cached}, false);
    EXPECT_EQ(library->findRemoteMusic("1"), cached);
    // The null entry goes in with saving on, so caching and saving both have to pass over it.
    library->addRemoteMusics({new CVMusic(""), nullptr}, true);
    EXPECT_EQ(library->findRemoteMusic(""), nullptr);
}

TEST_F(LibraryCacheTest, SavingWritesTheGivenRecordsButNoneWithoutAnId) {
    library->addRemoteMusics({remoteRecord("1", "First")}, true);
    library->addRemoteMusics({remoteRecord("1", "Renamed"), remoteRecord("2"), new CVMusic("")}, true);
    drain();
    EXPECT_EQ(rawQuery(dbFile(), "SELECT song_id, song_name FROM song_info ORDER BY song_id"),
              (Table{{"1", "Renamed"}, {"2", "Song"}}));
    // Saving and caching part ways here: the row takes the name of the record handed in last,
    // while the cached object keeps the name it was first cached with.
    EXPECT_EQ(library->findRemoteMusic("1")->songName, "First");
}

TEST_F(LibraryCacheTest, LocalCacheKeepsTheFirstRecordOfAnId) {
    CVMusic* first = localRecord("/m/a.mp3");
    first->autoId = 5;
    CVMusic* second = localRecord("/m/b.mp3");
    second->autoId = 5;
    // Three records go in and two entries come out, both of them the first record. The second
    // shares autoId 5 and is never returned.
    EXPECT_EQ(library->addToLocalCache({first, second, first}), (std::vector<CVMusic*>{first, first}));
    EXPECT_EQ(library->getLocalMusicsByIds({"5"}), std::vector<CVMusic*>{first});
}

TEST_F(LibraryCacheTest, LookupLowersTheIndexOverUnresolvedItems) {
    library->addRemoteMusics({remoteRecord("A"), remoteRecord("C")}, false);
    CVMusic* local = localRecord("/m/l.mp3");
    local->autoId = 3;
    library->addToLocalCache({local});
    const std::vector<CVMusicRequireItem> items{{0, "A"}, {0, "B"}, {0, "C"}, {1, "3"}, {1, "4"}, {7, "A"}};
    // The index drops by one for each unresolved item at or before it. B, local 4 and the item of
    // kind 7 do not resolve, so 5 becomes 5 - 3 = 2, 3 becomes 2, and 1, which is B itself, falls
    // back to 0 for A. A negative index stays as it is.
    struct Case {
        int index, lowered;
    } cases[] = {{5, 2}, {3, 2}, {2, 1}, {1, 0}, {0, 0}, {-1, -1}};
    for (const Case& c : cases) {
        int index = c.index;
        const std::vector<CVMusic*> found = library->lookupMusics(items, &index);
        EXPECT_EQ(index, c.lowered) << "from " << c.index;
        ASSERT_EQ(found.size(), 3u);
        EXPECT_EQ(found[2], local);
    }
    EXPECT_EQ(library->lookupMusics(items, nullptr).size(), 3u);
}

}  // namespace
