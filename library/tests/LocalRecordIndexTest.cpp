// The local-audio cache's index: ids in the order of their texts, which texts name an id, which record
// keeps an id, and the lookup by path through adds, removals, path changes and table rebuilds.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CVMusic.h"
#include "LocalRecordIndex.h"

namespace {

// Ids around every digit count and sign change, and the ends of the range.
std::vector<int32_t> sampleIds() {
    std::vector<int32_t> ids{0,   1,   2,   9,   10,  11,   19,   20,    99,
                             100, 101, 109, 110, 999, 1000, 1001, 12345, 99999};
    for (int64_t power = 10; power <= INT32_MAX; power *= 10) {
        ids.push_back(static_cast<int32_t>(power - 1));
        ids.push_back(static_cast<int32_t>(power));
        ids.push_back(static_cast<int32_t>(power + 1));
    }
    ids.insert(ids.end(), {INT32_MAX, INT32_MAX - 1, 2147483640, 214748364, 21474836});
    const size_t positive = ids.size();
    for (size_t i = 1; i < positive; ++i) ids.push_back(-ids[i]);
    ids.push_back(INT32_MIN);
    // A spread of ordinary ids.
    for (int64_t id = 7; id <= INT32_MAX; id = id * 3 + 1) ids.push_back(static_cast<int32_t>(id));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

TEST(LocalRecordIndexTest, IdsOrderAsTheirTexts) {
    std::vector<int32_t> byKey = sampleIds();
    std::vector<int32_t> byText = byKey;
    std::sort(byKey.begin(), byKey.end(), LocalRecordIndex::textOrderLess);
    std::sort(byText.begin(), byText.end(),
              [](int32_t a, int32_t b) { return std::to_string(a) < std::to_string(b); });
    EXPECT_EQ(byKey, byText);
    for (const int32_t id : sampleIds()) EXPECT_FALSE(LocalRecordIndex::textOrderLess(id, id)) << id;
}

TEST(LocalRecordIndexTest, OnlyTheTextOfAnIdNamesIt) {
    for (const int32_t id : sampleIds()) EXPECT_EQ(LocalRecordIndex::idOf(std::to_string(id)), id) << id;
    for (const char* text : {"", "-", "07", "00", "-0", "-07", "+7", " 7", "7 ", "7a", "1e3", "0x10",
                             "2147483648", "-2147483649", "99999999999", "1.0", "\xef\xbc\x97"})
        EXPECT_EQ(LocalRecordIndex::idOf(text), std::nullopt) << '"' << text << '"';
}

class LocalRecordIndexRecords : public ::testing::Test {
protected:
    CVMusic* record(int32_t id, const std::string& path) {
        owned_.push_back(std::make_unique<CVMusic>(""));
        owned_.back()->autoId = id;
        owned_.back()->localPath = path;
        return owned_.back().get();
    }
    static std::vector<int32_t> idsOf(const std::vector<CVMusic*>& musics) {
        std::vector<int32_t> ids;
        for (const CVMusic* music : musics) ids.push_back(music->autoId);
        return ids;
    }

    LocalRecordIndex index;

private:
    std::vector<std::unique_ptr<CVMusic>> owned_;
};

TEST_F(LocalRecordIndexRecords, TheFirstRecordOfAnIdKeepsItAndTheListStaysInTextOrder) {
    CVMusic* nine = record(9, "/m/9");
    CVMusic* ten = record(10, "/m/10");
    CVMusic* rivalOfTen = record(10, "/m/other10");
    std::vector<CVMusic*> dropped;
    // A record handed twice is answered twice; the second record of an id is dropped.
    EXPECT_EQ(index.add({nine, nullptr, ten, rivalOfTen, nine}, &dropped),
              (std::vector<CVMusic*>{nine, ten, nine}));
    EXPECT_EQ(dropped, std::vector<CVMusic*>{rivalOfTen});

    // Later batches merge into place, one record or many, in any order.
    std::vector<CVMusic*> batch;
    for (const int32_t id : {100, 2, 1, 99, 1000, 20, -5, 0})
        batch.push_back(record(id, "/m/" + std::to_string(id)));
    EXPECT_EQ(index.add(batch, &dropped), batch);
    EXPECT_EQ(index.add({record(11, "/m/11")}, &dropped).size(), 1u);
    EXPECT_EQ(index.add({record(9, "/m/late9")}, &dropped).size(), 0u);  // 9 is taken
    EXPECT_EQ(dropped.size(), 2u);
    EXPECT_EQ(idsOf(index.records()), (std::vector<int32_t>{-5, 0, 1, 10, 100, 1000, 11, 2, 20, 9, 99}));
    EXPECT_EQ(index.find(10), ten);
    EXPECT_EQ(index.find("10"), ten);
    EXPECT_EQ(index.find("010"), nullptr);
    EXPECT_EQ(index.find(12), nullptr);
    EXPECT_EQ(index.size(), 11u);
}

TEST_F(LocalRecordIndexRecords, RemovalTakesTheIdsOutOnce) {
    std::vector<CVMusic*> batch;
    for (int32_t id = 1; id <= 12; ++id) batch.push_back(record(id, "/m/" + std::to_string(id)));
    index.add(batch, nullptr);
    const std::vector<CVMusic*> removed = index.remove({"3", "11", "3", "03", "not a number", "40"});
    EXPECT_EQ(idsOf(removed), (std::vector<int32_t>{3, 11}));
    EXPECT_EQ(idsOf(index.records()), (std::vector<int32_t>{1, 10, 12, 2, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(index.find(3), nullptr);
    EXPECT_EQ(index.findByPath("/m/11"), nullptr);
    EXPECT_EQ(index.findByPath("/m/12"), batch[11]);
    EXPECT_TRUE(index.remove({}).empty());
}

TEST_F(LocalRecordIndexRecords, ThePathLookupFollowsTheRecords) {
    CVMusic* twin9 = record(9, "/m/twin");
    CVMusic* twin10 = record(10, "/m/twin");
    CVMusic* moved = record(5, "/m/old");
    index.add({twin9, twin10, moved}, nullptr);
    EXPECT_EQ(index.findByPath("/m/twin"), twin10);  // "10" comes before "9"
    EXPECT_EQ(index.findByPath("/m/twin "), nullptr);

    // A changed path is found once the record is handed again, and never under the old one.
    moved->localPath = "/m/new";
    EXPECT_EQ(index.findByPath("/m/new"), nullptr);
    EXPECT_EQ(index.findByPath("/m/old"), nullptr);
    index.add({moved}, nullptr);
    EXPECT_EQ(index.findByPath("/m/new"), moved);
    EXPECT_EQ(index.findByPath("/m/old"), nullptr);

    index.remove({"10"});
    EXPECT_EQ(index.findByPath("/m/twin"), twin9);
    index.clear();
    EXPECT_EQ(index.findByPath("/m/twin"), nullptr);
    EXPECT_TRUE(index.records().empty());
}

// Many rounds of adds and removals, one at a time and in batches, so that the path table grows, fills
// with removed slots and is rebuilt: every live record is still found by its path, no removed one is.
TEST_F(LocalRecordIndexRecords, ThePathTableKeepsEveryLiveEntryThroughRebuilds) {
    std::vector<CVMusic*> live;
    int32_t next = 1;
    for (int round = 0; round < 6; ++round) {
        std::vector<CVMusic*> batch;
        for (int i = 0; i < 300; ++i, ++next)
            batch.push_back(record(next, "/music/" + std::to_string(next) + ".mp3"));
        ASSERT_EQ(index.add(batch, nullptr), batch);
        for (int i = 0; i < 40; ++i, ++next) {
            CVMusic* single = record(next, "/music/" + std::to_string(next) + ".mp3");
            ASSERT_EQ(index.add({single}, nullptr).size(), 1u);
            batch.push_back(single);
        }
        live.insert(live.end(), batch.begin(), batch.end());
        // Two of every three live records leave.
        std::vector<std::string> ids;
        std::vector<CVMusic*> kept;
        for (size_t i = 0; i < live.size(); ++i)
            if (i % 3 != 0)
                ids.push_back(std::to_string(live[i]->autoId));
            else
                kept.push_back(live[i]);
        ASSERT_EQ(index.remove(ids).size(), ids.size());
        live = kept;
        std::vector<bool> isLive(static_cast<size_t>(next), false);
        for (const CVMusic* music : live) isLive[static_cast<size_t>(music->autoId)] = true;
        for (int32_t id = 1; id < next; ++id) {
            const std::string path = "/music/" + std::to_string(id) + ".mp3";
            CVMusic* found = index.findByPath(path);
            ASSERT_EQ(found != nullptr, isLive[static_cast<size_t>(id)])
                << "round " << round << ", id " << id;
            if (found) {
                ASSERT_EQ(found->autoId, id);
            }
        }
    }
    EXPECT_EQ(index.size(), live.size());
}

TEST_F(LocalRecordIndexRecords, NewPathsAreThoseNeitherCachedNorEarlierInTheBatch) {
    index.add({record(1, "/m/cached")}, nullptr);
    const std::vector<CVMusic*> batch{record(0, "/m/a"), record(0, "/m/cached"), record(0, "/m/b"),
                                      record(0, "/m/a"), record(0, "/m/c"),      record(0, "/m/b")};
    std::vector<size_t> candidates{0, 1, 2, 3, 5};  // position 4 is not a candidate
    std::vector<size_t> hashes(batch.size(), 0);
    index.keepNewPaths(batch, &candidates, &hashes);
    EXPECT_EQ(candidates, (std::vector<size_t>{0, 2}));
    EXPECT_EQ(hashes[4], 0u);
    // The hashes taken here index the records once they are cached.
    batch[0]->autoId = 2;
    batch[2]->autoId = 3;
    const std::vector<size_t> keptHashes{hashes[0], hashes[2]};
    index.add({batch[0], batch[2]}, nullptr, &keptHashes);
    EXPECT_EQ(index.findByPath("/m/a"), batch[0]);
    EXPECT_EQ(index.findByPath("/m/b"), batch[2]);
    std::vector<size_t> none;
    index.keepNewPaths(batch, &none);
    EXPECT_TRUE(none.empty());
}

// Batches in every shape an add meets: ids as the database gives them (ascending, so a run of the text
// order per count of digits), an id twice in one batch within a run and across runs, more runs than
// are merged, and ids in no order. Each id stays with the first record that brought it, and the list
// is in the order of the ids' texts, as a plain model of the same adds has it.
TEST_F(LocalRecordIndexRecords, EveryBatchShapeKeepsTheFirstRecordOfEachIdInTextOrder) {
    std::vector<std::vector<int32_t>> batches;
    std::vector<int32_t> ascending;
    for (int32_t id = 1; id <= 2500; ++id) ascending.push_back(id);
    batches.push_back(ascending);
    batches.push_back({2600, 2600, 2601, 2700, 2700, 2700, 2701});
    std::vector<int32_t> twoRuns;
    for (int round = 0; round < 2; ++round)
        for (int32_t id = 3000; id <= 3120; ++id) twoRuns.push_back(id);
    batches.push_back(twoRuns);
    std::vector<int32_t> manyRuns;  // a run for each count of digits from five to ten
    for (int64_t power = 1; power <= 1000000000; power *= 10)
        for (int64_t id = power; id < power + 3; ++id) manyRuns.push_back(static_cast<int32_t>(id + 40000));
    batches.push_back(manyRuns);
    std::mt19937 random(5);
    std::vector<int32_t> scattered;
    for (int i = 0; i < 3000; ++i) scattered.push_back(static_cast<int32_t>(random() % 60000) - 500);
    batches.push_back(scattered);

    std::map<std::string, CVMusic*> keepers;  // by the id's text, which orders as the index does
    for (const std::vector<int32_t>& ids : batches) {
        std::vector<CVMusic*> batch, expectCached, expectDropped;
        for (const int32_t id : ids) {
            CVMusic* music = record(id, "/m/" + std::to_string(batch.size()) + "-" + std::to_string(id));
            batch.push_back(music);
            const auto [keeper, added] = keepers.try_emplace(std::to_string(id), music);
            (added ? expectCached : expectDropped).push_back(music);
        }
        std::vector<CVMusic*> dropped;
        EXPECT_EQ(index.add(batch, &dropped), expectCached);
        EXPECT_EQ(dropped, expectDropped);
    }
    std::vector<CVMusic*> inTextOrder;
    for (const auto& [text, music] : keepers) inTextOrder.push_back(music);
    EXPECT_EQ(index.records(), inTextOrder);
    for (const auto& [text, music] : keepers) EXPECT_EQ(index.find(text), music) << text;
}

}  // namespace
