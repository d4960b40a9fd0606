// The "nativeData" module over the library's real local-audio cache: the flat list and the groupings by
// artist and album, as one table of libraries and the exact reply each gets.
#include <map>

#include "CVConstants.h"
#include "MediaModuleFixture.h"

using namespace media_test;

namespace {

// One imported record: an audio id and the fields the case sets.
struct Record {
    int audioId;
    std::map<std::string, std::string> fields;
};

struct ImportedCase {
    const char* name;
    std::vector<Record> records;
    const char* groupKey;  // null: no "groupKey"
    std::string reply;
};
void PrintTo(const ImportedCase& c, std::ostream* out) { *out << c.name; }

const std::string kDefault = DEFAULT_COVER_URL;

std::vector<ImportedCase> importedCases() {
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

class ImportedTest : public MediaModuleTest, public ::testing::WithParamInterface<ImportedCase> {
protected:
    void add(const Record& record) {
        auto* music = new CVMusic();
        music->autoId = record.audioId;
        music->length = 1000;
        music->localPath = (temp.path() / ("audio-" + std::to_string(record.audioId) + ".mp3")).string();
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
    if (c.groupKey) arguments["groupKey"] = c.groupKey;
    call("nativeData", "imported", arguments);
    EXPECT_EQ(scripts(), Texts{success(c.reply)});
    // The same text goes to the debugger output.
    EXPECT_GE(logged(c.reply), 1u);
}

INSTANTIATE_TEST_SUITE_P(Library, ImportedTest, ::testing::ValuesIn(importedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaModuleTest, NativeDataAnswersNothingButImported) {
    call("nativeData", "exported");
    call("nativeData", "Imported");
    EXPECT_TRUE(scripts().empty());
}

}  // namespace
