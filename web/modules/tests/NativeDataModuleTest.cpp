// The "nativeData" module over the library's real local-audio cache: the flat list and the groupings by
// artist and album, as one table of libraries and the exact reply each gets.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "CVConstants.h"
#include "MediaModuleFixture.h"
#include "modules/CVMusicNativeJsHandler.h"

using namespace media_test;

namespace {

// One imported record: an audio id and the fields the case sets.
struct Record {
    // Becomes the record's autoId and comes back as "audioId"; it also makes the record's file
    // path unique.
    int audioId;
    // Keys are CVMusic member names and must be in the table inside add(), whose at() throws on
    // any other. A field left out here is also left out of the song object in the reply.
    std::map<std::string, std::string> fields;
};

struct ImportedCase {
    // Used as the test's name suffix, so it must be unique and made of letters and digits only.
    const char* name;
    std::vector<Record> records;
    const char* groupKey;  // null: no "groupKey"
    std::string reply;
};
// GoogleTest finds this by argument type and prints the case's name; without it a failure would
// show the struct's raw bytes.
void PrintTo(const ImportedCase& c, std::ostream* out) { *out << c.name; }

// Expected for a group in which no record supplies a logo. It is a std::string so that a raw
// literal can be joined to it with +.
const std::string kDefault = DEFAULT_COVER_URL;

// Flat replies list songs in the order added. An id is read as its leading number, so "12ab" gives
// 12 and "-3x" gives -3, while an empty id is left out. The singerVOs array holds one object even
// when the record has no artist, and that object is then empty. A null key, an empty one and
// "Artist" with a capital all give the flat list.
std::vector<ImportedCase> importedCases() {
    // Groups are sorted by the UTF-8 bytes of their names: "Ab" (41), "Cb" (43), "未知艺人" (E6), "阿"
    // (E9), so the unnamed group is not forced to either end. A group's id and logo each come from
    // the first record that has one, and are written in the order met. In
    // FirstSuppliersOfIdAndLogoInTheOrderMet record 2 gives the logo and record 3 the id, so the
    // logo stands first, and record 4's id 40 is ignored. A default cover is written after the id.
    return {
        {"EmptyLibraryFlat", {}, nullptr, "[]"},
        {"EmptyLibraryByArtist", {}, "artist", "[]"},
        {"EmptyLibraryByAlbum", {}, "album", "[]"},
        {"EveryMemberOfASong",
         {{1,
           {{"songName", "Song"},
            {"albumLogo", "http://img/a.png"},
            {"songId", "77"},
            {"artistLogo", "http://img/r.png"},
            {"singers", "Ann"},
            {"albumId", "8"},
            {"albumName", "Alb"},
            {"artistId", "9"},
            {"artistName", "Ann"}}}},
         "",
         R"([{"songName":"Song","albumLogo":"http://img/a.png","audioId":1,"songId":77,)"
         R"("artistLogo":"http://img/r.png","singers":"Ann","length":1000,"albumId":8,"albumName":"Alb",)"
         R"("singerVOs":[{"artistId":9,"artistName":"Ann"}]}])"},
        {"DigitsThenLettersAndEmptyIds",
         {{1, {{"songId", "12ab"}, {"albumId", "-3x"}}}, {2, {{"songId", ""}}}},
         nullptr,
         R"([{"audioId":1,"songId":12,"length":1000,"albumId":-3,"singerVOs":[{}]},)"
         R"({"audioId":2,"length":1000,"singerVOs":[{}]}])"},
        {"ArtistWithACapitalIsTheFlatList",
         {{1, {{"artistName", "B"}}}, {2, {{"artistName", "A"}}}},
         "Artist",
         R"([{"audioId":1,"length":1000,"singerVOs":[{"artistName":"B"}]},)"
         R"({"audioId":2,"length":1000,"singerVOs":[{"artistName":"A"}]}])"},
        {"ArtistsInByteOrderWithTheUnnamedGroupInItsPlace",
         {{1, {{"artistName", "阿"}}}, {2, {{"artistName", "Cb"}}}, {3, {}}, {4, {{"artistName", "Ab"}}}},
         "artist",
         R"([{"artistName":"Ab","artistLogo":")" + kDefault +
             R"(","songs":[{"audioId":4,"length":1000,"singerVOs":[{"artistName":"Ab"}]}]},)"
             R"({"artistName":"Cb","artistLogo":")" +
             kDefault +
             R"(","songs":[{"audioId":2,"length":1000,"singerVOs":[{"artistName":"Cb"}]}]},)"
             R"({"artistName":"未知艺人","artistLogo":")" +
             kDefault +
             R"(","songs":[{"audioId":3,"length":1000,"singerVOs":[{}]}]},)"
             R"({"artistName":"阿","artistLogo":")" +
             kDefault + R"(","songs":[{"audioId":1,"length":1000,"singerVOs":[{"artistName":"阿"}]}]}])"},
        {"TiedNamesKeepTheLibraryOrderInsideTheirGroup",
         {{1, {{"artistName", "B"}}},
          {2, {{"artistName", "A"}}},
          {3, {{"artistName", "B"}}},
          {4, {{"artistName", "A"}}}},
         "artist",
         R"([{"artistName":"A","artistLogo":")" + kDefault +
             R"(","songs":[{"audioId":2,"length":1000,"singerVOs":[{"artistName":"A"}]},)"
             R"({"audioId":4,"length":1000,"singerVOs":[{"artistName":"A"}]}]},)"
             R"({"artistName":"B","artistLogo":")" +
             kDefault +
             R"(","songs":[{"audioId":1,"length":1000,"singerVOs":[{"artistName":"B"}]},)"
             R"({"audioId":3,"length":1000,"singerVOs":[{"artistName":"B"}]}]}])"},
        // Full-width letters are other bytes: no folding of case or width.
        {"NamesDifferingOnlyInCaseOrWidthAreGroupsOfTheirOwn",
         {{1, {{"artistName", "ａ"}}},
          {2, {{"artistName", "a"}}},
          {3, {{"artistName", "Ａ"}}},
          {4, {{"artistName", "A"}}}},
         "artist",
         R"([{"artistName":"A","artistLogo":")" + kDefault +
             R"(","songs":[{"audioId":4,"length":1000,"singerVOs":[{"artistName":"A"}]}]},)"
             R"({"artistName":"a","artistLogo":")" +
             kDefault +
             R"(","songs":[{"audioId":2,"length":1000,"singerVOs":[{"artistName":"a"}]}]},)"
             R"({"artistName":"Ａ","artistLogo":")" +
             kDefault +
             R"(","songs":[{"audioId":3,"length":1000,"singerVOs":[{"artistName":"Ａ"}]}]},)"
             R"({"artistName":"ａ","artistLogo":")" +
             kDefault + R"(","songs":[{"audioId":1,"length":1000,"singerVOs":[{"artistName":"ａ"}]}]}])"},
        {"AnEmptyNameJoinsTheGroupNamedLikeTheUnnamedOne",
         {{1, {}}, {2, {{"artistName", "未知艺人"}}}},
         "artist",
         R"([{"artistName":"未知艺人","artistLogo":")" + kDefault +
             R"(","songs":[{"audioId":1,"length":1000,"singerVOs":[{}]},)"
             R"({"audioId":2,"length":1000,"singerVOs":[{"artistName":"未知艺人"}]}]}])"},
        {"IdAndLogoFromOneRecordPutTheIdFirst",
         {{1, {{"artistName", "A"}}},
          {2, {{"artistName", "A"}, {"artistId", "7"}, {"artistLogo", "http://img/7.png"}}}},
         "artist",
         R"([{"artistName":"A","artistId":"7","artistLogo":"http://img/7.png","songs":[)"
         R"({"audioId":1,"length":1000,"singerVOs":[{"artistName":"A"}]},)"
         R"({"audioId":2,"artistLogo":"http://img/7.png","length":1000,"singerVOs":[{"artistId":7,"artistName":"A"}]}]}])"},
        {"FirstSuppliersOfIdAndLogoInTheOrderMet",
         {{1, {{"artistName", "A"}}},
          {2, {{"artistName", "A"}, {"artistLogo", "http://img/2.png"}}},
          {3, {{"artistName", "A"}, {"artistId", "30"}, {"artistLogo", "http://img/3.png"}}},
          {4, {{"artistName", "A"}, {"artistId", "40"}}}},
         "artist",
         R"([{"artistName":"A","artistLogo":"http://img/2.png","artistId":"30","songs":[)"
         R"({"audioId":1,"length":1000,"singerVOs":[{"artistName":"A"}]},)"
         R"({"audioId":2,"artistLogo":"http://img/2.png","length":1000,"singerVOs":[{"artistName":"A"}]},)"
         R"({"audioId":3,"artistLogo":"http://img/3.png","length":1000,"singerVOs":[{"artistId":30,"artistName":"A"}]},)"
         R"({"audioId":4,"length":1000,"singerVOs":[{"artistId":40,"artistName":"A"}]}]}])"},
        {"AlbumsWithTheirIdAndTheDefaultCover",
         {{1, {{"albumName", "Zeta"}, {"albumId", "5"}}},
          {2, {{"albumName", "Alpha"}, {"albumLogo", "http://img/al.png"}}},
          {3, {}}},
         "album",
         R"([{"albumName":"Alpha","albumLogo":"http://img/al.png","songs":[)"
         R"({"albumLogo":"http://img/al.png","audioId":2,"length":1000,"albumName":"Alpha","singerVOs":[{}]}]},)"
         R"({"albumName":"Zeta","albumId":"5","albumLogo":")" +
             kDefault +
             R"(","songs":[{"audioId":1,"length":1000,"albumId":5,"albumName":"Zeta","singerVOs":[{}]}]},)"
             R"({"albumName":"未知专辑","albumLogo":")" +
             kDefault + R"(","songs":[{"audioId":3,"length":1000,"singerVOs":[{}]}]}])"},
    };
}

// Runs each table case through the page bridge, on the library that MediaModuleTest provides.
class ImportedTest : public MediaModuleTest, public ::testing::WithParamInterface<ImportedCase> {
protected:
    // Puts one record straight into the library's local cache, with no import and no real audio
    // file. Every record gets length 1000, which is the value the expected replies carry.
    void add(const Record& record) {
        auto* music = new CVMusic();
        music->autoId = record.audioId;
        music->length = 1000;
        music->localPath = (temp.path() / ("audio-" + std::to_string(record.audioId) + ".mp3")).string();
        // Maps a field's name to a pointer to the CVMusic member, so that one loop can set
        // whichever fields a case names.
        const std::map<std::string, std::string CVMusic::*> members{
            {"songName", &CVMusic::songName},     {"albumLogo", &CVMusic::albumLogo},
            {"songId", &CVMusic::songId},         {"artistLogo", &CVMusic::artistLogo},
            {"singers", &CVMusic::singers},       {"albumId", &CVMusic::albumId},
            {"albumName", &CVMusic::albumName},   {"artistId", &CVMusic::artistId},
            {"artistName", &CVMusic::artistName},
        };
        for (const auto& [field, value] : record.fields) music->*members.at(field) = value;
        library->addToLocalCache({music});
    }
};

TEST_P(ImportedTest, RepliesTheRecordsAsThePageDrawsThem) {
    const ImportedCase& c = GetParam();
    for (const Record& record : c.records) add(record);
    JsArguments arguments;
    // A null key sends no argument at all, while "" sends an empty one; the table has cases of
    // both.
    if (c.groupKey) arguments["groupKey"] = c.groupKey;
    call("nativeData", "imported", arguments);
    // Compares the whole list of scripts, so a second reply or an extra script fails as well as a
    // wrong text.
    EXPECT_EQ(scripts(), Texts{success(c.reply)});
    // The same text goes to the debugger output.
    EXPECT_GE(logged(c.reply), 1u);
}

INSTANTIATE_TEST_SUITE_P(Library, ImportedTest, ::testing::ValuesIn(importedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A library of many records over groups of one to many, in no order: every grouping holds each record
// once, as the flat list writes it, its groups in byte order and each group's records in library order.
TEST_F(MediaModuleTest, LargeLibrariesGroupEveryRecordOnceInLibraryOrder) {
    // The seed is fixed and the generator's sequence is set by the C++ standard, so each run
    // builds the same library. Taking remainders directly avoids the standard distributions, whose
    // results may differ between libraries.
    std::mt19937 random(11);
    for (int id = 1; id <= 600; ++id) {
        auto* music = new CVMusic();
        music->autoId = id;
        // A length of its own makes each song object differ, so a record swapped for another shows
        // up.
        music->length = id;
        music->songName = "Song " + std::to_string(id);
        // Some texts long enough to live outside the record.
        music->albumLogo = "http://img.test/album/cover-of-song-" + std::to_string(id) + ".png";
        // A draw of 0 leaves the artist unnamed. The number in the name is (artist % 17) * artist,
        // so 17 and 51 both give "Artist with a long name 0" and share a group, while the even 34
        // gives "艺人 0". Odd and even draws mix ASCII with UTF-8 names.
        if (const int artist = static_cast<int>(random() % 60); artist != 0)
            music->artistName =
                (artist % 2 ? "Artist with a long name " : "艺人 ") + std::to_string(artist % 17 * artist);
        // Albums of one or two songs mostly: more groups than a table sized for the records starts with.
        if (const int album = static_cast<int>(random() % 400); album != 0)
            music->albumName = "Album " + std::to_string(album);
        library->addToLocalCache({music});
    }
    // The order is taken from the library itself rather than assumed from the ids; the position
    // checks below rest on it.
    const std::vector<CVMusic*> locals = library->getLocalMusics();
    std::map<int64_t, size_t> place;  // audio id -> position in library order
    for (size_t i = 0; i < locals.size(); ++i) place[locals[i]->autoId] = i;

    // Writes both the flat and the grouped song objects through the same writer, so comparing the
    // texts also compares the order of their members.
    auto text = [](const rapidjson::Value& value) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        value.Accept(writer);
        return std::string(buffer.GetString(), buffer.GetSize());
    };
    rapidjson::Document flat;
    flat.Parse(CVMusicNativeJsHandler::importedJson("", locals).c_str());
    ASSERT_TRUE(flat.IsArray());
    std::map<int64_t, std::string> songs;  // audio id -> its song object in the flat list
    for (const auto& song : flat.GetArray()) songs[song["audioId"].GetInt64()] = text(song);
    // Equal sizes mean that no record is missing and no id appears twice. The test stops here
    // otherwise, as the flat list is the measure for both groupings.
    ASSERT_EQ(songs.size(), locals.size());

    // For each key, the member that names a group and the label given to records without a name.
    const struct {
        const char* key;
        const char* nameMember;
        const char* unnamed;
    } groupings[] = {{"artist", "artistName", "未知艺人"}, {"album", "albumName", "未知专辑"}};
    for (const auto& grouping : groupings) {
        SCOPED_TRACE(grouping.key);
        rapidjson::Document grouped;
        grouped.Parse(CVMusicNativeJsHandler::importedJson(grouping.key, locals).c_str());
        ASSERT_TRUE(grouped.IsArray());
        // Shared by all groups of one grouping, so a record placed in two groups fails at the
        // insert and one left out fails the final size check.
        std::set<int64_t> seen;
        std::string previousName;
        for (const auto& group : grouped.GetArray()) {
            const std::string name = group[grouping.nameMember].GetString();
            // An empty set stands for the first group, which has no predecessor. The strict
            // comparison rejects a repeated name as well as a wrong order, and std::string
            // compares bytes as unsigned.
            EXPECT_TRUE(seen.empty() || previousName < name) << previousName << " then " << name;
            previousName = name;
            size_t previousPlace = 0;
            bool first = true;
            for (const auto& song : group["songs"].GetArray()) {
                const int64_t id = song["audioId"].GetInt64();
                EXPECT_TRUE(seen.insert(id).second) << "twice: " << id;
                EXPECT_EQ(text(song), songs[id]);
                // Goes back to the source record to prove that it belongs in this group, as a song
                // object without a name cannot show that by itself.
                const CVMusic* music = locals[place[id]];
                const std::string& own =
                    std::string(grouping.key) == "artist" ? music->artistName : music->albumName;
                EXPECT_EQ(own.empty() ? std::string(grouping.unnamed) : own, name) << id;
                // The flag is needed because position 0 is a valid place for a first song and is
                // not greater than the starting value 0.
                EXPECT_TRUE(first || place[id] > previousPlace) << id;
                previousPlace = place[id];
                first = false;
            }
        }
        EXPECT_EQ(seen.size(), locals.size());
    }
}

// Groups follow the plain byte order of their names wherever two names first differ: within the first
// eight bytes, the next eight or beyond, one name the other's start (with or without a zero byte after
// it), bytes above 0x7f (UTF-8) and the unnamed group among the rest.
TEST(NativeDataGrouping, GroupsFollowTheByteOrderOfTheirNames) {
    using namespace std::string_literals;
    // "Eight by" is exactly 8 bytes and "Sixteen bytes ab" exactly 16, so their longer neighbours
    // first differ right after those borders. The s suffix keeps the zero bytes: without it "A\0"
    // would be cut to "A". The \x7f and \xc3 pair would change places if bytes were compared as
    // signed. "未知艺" is the start of the label that the empty name receives.
    const std::vector<std::string> names = {
        "Zz",
        "zz",
        "A",
        "A\0"s,
        "A\0\0"s,
        "AB",
        "Ab",
        "a",
        "\x7f",
        "Eight by",
        "Eight byt",
        "Eight by\x7f",
        "Eight by\xc3\xa9",
        "Sixteen bytes ab",
        "Sixteen bytes abc",
        "Sixteen bytes ab\0"s,
        "Sixteen bytes aa~",
        "Sixteen bytes ab and more",
        "Sixteen bytes ab and less",
        "艺人",
        "艺人甲",
        "未知艺",
        "",
    };
    // Holds the records for the whole test, while musics carries only plain pointers to them.
    std::vector<std::unique_ptr<CVMusic>> owned;
    std::vector<CVMusic*> musics;
    // Two records a name, the second after all the first ones.
    for (int round = 0; round < 2; ++round)
        for (const std::string& name : names) {
            auto music = std::make_unique<CVMusic>();
            // Ids run from 1 across both rounds. With 23 names, the two records of a name are 23
            // places apart, so grouping only neighbours would not be enough.
            music->autoId = static_cast<int32_t>(owned.size() + 1);
            music->artistName = name;
            musics.push_back(music.get());
            owned.push_back(std::move(music));
        }
    std::vector<std::string> expected;
    // The empty name is expected under its label and sorted by that label, not as an empty string
    // at the front.
    for (const std::string& name : names) expected.push_back(name.empty() ? "未知艺人" : name);
    std::sort(expected.begin(), expected.end());

    rapidjson::Document grouped;
    grouped.Parse(CVMusicNativeJsHandler::importedJson("artist", musics).c_str());
    ASSERT_TRUE(grouped.IsArray());
    std::vector<std::string> order;
    for (const auto& group : grouped.GetArray()) {
        const rapidjson::Value& name = group["artistName"];
        // The length is passed because reading up to the first zero byte would turn "A\0" into
        // "A".
        order.emplace_back(name.GetString(), name.GetStringLength());
        // Two songs also shows that close names were kept apart: if "A" and "A\0" were merged,
        // their group would hold four.
        EXPECT_EQ(group["songs"].Size(), 2u) << order.back();
    }
    EXPECT_EQ(order, expected);
}

// What a grouped reply works in is kept by its thread for the next reply: whatever came before on the
// thread (a larger collection, the other key, the same records), a reply is the one a thread that never
// grouped gives.
TEST(NativeDataGrouping, RepliesOweNothingToEarlierOnesOnTheThread) {
    // Owns the records of every collection below, so the pointers stay valid until the test ends.
    // Its size also supplies the next id, so no two collections share one.
    std::vector<std::unique_ptr<CVMusic>> owned;
    // Names repeat in cycles of the given counts, and remainder 0 stays unnamed: 3000 records over
    // 700 artists leave records 0, 700, 1400, 2100 and 2800 without an artist.
    auto collection = [&](int records, int artists, int albums) {
        std::vector<CVMusic*> musics;
        for (int i = 0; i < records; ++i) {
            auto music = std::make_unique<CVMusic>();
            music->autoId = static_cast<int32_t>(owned.size() + 1);
            music->length = i;
            music->songName = "Song " + std::to_string(i);
            if (i % artists != 0) music->artistName = "Artist " + std::to_string(i % artists);
            // Ids and logos follow different cycles, so groups get them from different records or
            // not at all. In the large collection artist 1 meets its logo at record 1 and its id
            // at record 1401, while artist 3 has an id but no logo and needs the default cover.
            if (i % 3 == 0) music->artistId = std::to_string(100 + i % artists);
            if (i % 5 == 1)
                music->artistLogo = "http://img.test/artist/" + std::to_string(i % artists) + ".png";
            if (i % albums != 0) music->albumName = "Album " + std::to_string(i % albums);
            if (i % 4 == 2) music->albumLogo = "http://img.test/album/" + std::to_string(i % albums) + ".png";
            musics.push_back(music.get());
            owned.push_back(std::move(music));
            // A missing record now and then, as a library being changed may hand over.
            if (i % 97 == 50) musics.push_back(nullptr);
        }
        return musics;
    };
    const std::vector<CVMusic*> large = collection(3000, 700, 900), small = collection(7, 3, 2);
    // In the large collection a null follows records 50, 147 and so on, 31 in all, so the vector
    // has 3031 entries for 3000 records.
    const size_t largeGaps = static_cast<size_t>(std::count(large.begin(), large.end(), nullptr));
    // Song objects of over a megabyte: the thread gives their text back after a far smaller reply.
    const std::vector<CVMusic*> huge = collection(9000, 2000, 2500);
    // On a thread of its own, as none grouped before.
    auto firstOnAThread = [](const std::string& key, const std::vector<CVMusic*>& musics) {
        std::string json;
        // Joined at once, so the captured references outlive the thread and json is complete
        // before it is returned.
        std::thread([&] { json = CVMusicNativeJsHandler::importedJson(key, musics); }).join();
        return json;
    };
    const struct {
        const char* name;
        // The key and records of each call, in order. A null pointer stands for the empty
        // collection.
        std::vector<std::pair<std::string, const std::vector<CVMusic*>*>> calls;
    } cases[] = {
        {"SmallAfterLargeBySameKey", {{"artist", &large}, {"artist", &small}}},
        {"SmallAfterLargeByOtherKey", {{"album", &large}, {"artist", &small}}},
        {"LargeAfterSmall", {{"album", &small}, {"album", &large}}},
        {"SameRecordsTwice", {{"artist", &large}, {"artist", &large}}},
        {"EmptyAfterLarge", {{"album", &large}, {"album", nullptr}}},
        {"SmallAfterHugeThenHugeAgain", {{"artist", &huge}, {"artist", &small}, {"artist", &huge}}},
    };
    const std::vector<CVMusic*> none;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> replies, expected;
        // All calls of a case share this one new thread, so each reply after the first meets what
        // the earlier ones left behind.
        std::thread([&] {
            for (const auto& [key, musics] : c.calls)
                replies.push_back(CVMusicNativeJsHandler::importedJson(key, musics ? *musics : none));
        }).join();
        // The expected replies come from a new thread for each call. Every reply is compared, not
        // only the last, so a failure shows which step of the sequence went wrong.
        for (const auto& [key, musics] : c.calls)
            expected.push_back(firstOnAThread(key, musics ? *musics : none));
        EXPECT_EQ(replies, expected);
    }
    // And the replies are the groups they should be: each record once, as the flat list writes it.
    rapidjson::Document grouped;
    // The comparisons above would also pass if every reply were wrong in the same way, so one is
    // checked by itself.
    grouped.Parse(firstOnAThread("artist", large).c_str());
    ASSERT_TRUE(grouped.IsArray());
    size_t songs = 0;
    for (const auto& group : grouped.GetArray()) songs += group["songs"].Size();
    // The null entries must add no song, so they are taken off the count.
    EXPECT_EQ(songs, large.size() - largeGaps);
}

// Method names are matched with their case, so "Imported" is as unknown as "exported". Neither
// gets a success or an error script.
TEST_F(MediaModuleTest, NativeDataAnswersNothingButImported) {
    call("nativeData", "exported");
    call("nativeData", "Imported");
    EXPECT_TRUE(scripts().empty());
}

}  // namespace
