// The song record: reading service song objects, the quality choice and the permission check.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "CVJson.h"
#include "CVMusic.h"

namespace {

// Checks how a CVMusic record is filled from service JSON and what it answers afterwards. The JSON
// tests go through one helper that parses a text and builds the record from the result. The parsed
// document is gone once the helper returns, so the checks also rely on the record keeping its own
// values. The other tests set fields directly to pin down the choice of quality, what a refresh
// from the server may overwrite and how the length is narrowed.
CVMusic fromJson(const std::string& text) {
    const rapidjson::Document doc = parseJson(text);
    return CVMusic(doc);
}

struct JsonCase {
    const char* name;
    const char* json;
    std::function<void(CVMusic&)> check;
};

TEST(CVMusicJson, ReadsServiceSongObjects) {
    const JsonCase cases[] = {
        {"plain fields, numbers as text",
         R"({"songId":1770409076,"songName":"S","albumId":"7","albumName":"Al","artistId":"3","artistName":"Ar",
             "artistLogo":"http://a/l.jpg","albumLogo":"http://a/c.jpg","albumLogoS":"http://a/s.jpg",
             "singers":"Solo","length":"240000","songStatus":"0","ignored":[1,2]})",
         [](CVMusic& m) {
             // The id is a JSON number here and still arrives as text, while length and songStatus
             // go the other way, from text to number.
             EXPECT_EQ(m.songId, "1770409076");
             EXPECT_EQ(m.songName, "S");
             EXPECT_EQ(m.albumId, "7");
             EXPECT_EQ(m.albumName, "Al");
             EXPECT_EQ(m.artistId, "3");
             EXPECT_EQ(m.artistName, "Ar");
             EXPECT_EQ(m.artistLogo, "http://a/l.jpg");
             EXPECT_EQ(m.albumLogo, "http://a/c.jpg");
             EXPECT_EQ(m.albumLogoS, "http://a/s.jpg");
             EXPECT_EQ(m.singers, "Solo");
             EXPECT_EQ(m.length, 240000);
             EXPECT_TRUE(m.isValid());
             EXPECT_FALSE(m.expired);
         }},
        {"two singers: the entry of the first name gives the artist",
         R"({"singers":"A;B","artistId":"5","singerVOs":[{"artistName":"B","artistId":"2"},
             {"artistName":"A","artistId":1}]})",
         [](CVMusic& m) {
             // "A;B" is cut to its first name. The search for "A" passes over B's entry, although
             // it comes first, and id 1 from the second entry replaces the object's "5".
             EXPECT_EQ(m.singers, "A");
             EXPECT_EQ(m.artistId, "1");
         }},
        {"one singer: the first entry gives the artist whatever its name",
         R"({"singers":"A","artistId":"5","singerVOs":[{"artistName":"X","artistId":"9"}]})",
         [](CVMusic& m) {
             // With a single name no match is needed: the entry called "X" still replaces artistId
             // "5" with "9".
             EXPECT_EQ(m.singers, "A");
             EXPECT_EQ(m.artistId, "9");
         }},
        {"two singers without a matching entry keep the object's artist",
         R"({"singers":"A;B","artistId":"5","singerVOs":[{"artistName":"X","artistId":"9"}]})",
         [](CVMusic& m) {
             // The singers are cut to the first name even when no entry carries that name; only
             // the artist id stays as it was.
             EXPECT_EQ(m.singers, "A");
             EXPECT_EQ(m.artistId, "5");
         }},
        {"singerVOs that is not an array is ignored",
         R"({"singers":"A","artistId":"5","singerVOs":{"artistId":"9"}})",
         [](CVMusic& m) { EXPECT_EQ(m.artistId, "5"); }},
        {"songStatus 7 as a number", R"({"songId":"1","songStatus":7})",
         [](CVMusic& m) { EXPECT_EQ(m.songStatus, 7); }},
        {"songStatus that is not a number", R"({"songStatus":"seven"})",
         [](CVMusic& m) { EXPECT_EQ(m.songStatus, 0); }},
        {"lyric type that is not a number",
         R"({"lyricInfo":{"lyricFile":"http://l/1.lrc","lyricId":"11","lyricType":"lrc"}})",
         [](CVMusic& m) {
             // A failed ASSERT leaves only this lambda, so the remaining cases of the table still
             // run.
             ASSERT_TRUE(m.lyricInfo);
             // An unreadable type costs only the type: the id beside it is kept, and the file
             // address is also found on the song itself.
             EXPECT_EQ(m.lyricInfo->lyricType, 0);
             EXPECT_EQ(m.lyricInfo->lyricId, "11");
             EXPECT_EQ(m.lyricFile, "http://l/1.lrc");
         }},
        {"length as a float or a word", R"({"length":1.5,"songName":"x"})",
         [](CVMusic& m) { EXPECT_EQ(m.length, 0); }},
        {"isExist as a boolean reads false, as text true",
         R"({"purviewRoleVOs":[{"quality":"h","isExist":true},{"quality":"l","isExist":"true"}]})",
         [](CVMusic& m) {
             // This is the reverse of needVip and needPay, where the JSON value true counts and
             // the text "true" does not.
             EXPECT_FALSE(m.purviewRoles.at("h").isExist);
             EXPECT_TRUE(m.purviewRoles.at("l").isExist);
         }},
        {"duplicate listen files: the first is found and takes the role",
         R"({"listenFiles":[{"listenFile":"u1","quality":"h","expire":5},{"listenFile":"u2","quality":"h"}],
             "purviewRoleVOs":[{"quality":"h","operationVOs":[{"purpose":"1","upgradeRole":"2",
             "needVip":true,"needPay":"true"}]}]})",
         [](CVMusic& m) {
             // Both files stay in the list, so the size is asserted before the entries are
             // indexed.
             ASSERT_EQ(m.listenFiles.size(), 2u);
             EXPECT_EQ(m.getListenFile("h")->listenFile, "u1");
             EXPECT_EQ(m.listenFiles[0].expire, 5);
             ASSERT_EQ(m.listenFiles[0].purviewRole.operations.size(), 1u);
             const CVPurviewOperation& op = m.listenFiles[0].purviewRole.operations[0];
             EXPECT_EQ(op.purpose, 1);
             EXPECT_EQ(op.upgradeRole, 2);
             EXPECT_TRUE(op.needVip);
             EXPECT_FALSE(op.needPay);  // a text is not the value true
             // The role goes to the first file of its quality only; the second "h" file keeps an
             // empty one.
             EXPECT_TRUE(m.listenFiles[1].purviewRole.operations.empty());
         }},
        {"duplicate roles: the map keeps the first, the listen file a copy of the last",
         R"({"listenFiles":[{"quality":"l"}],"purviewRoleVOs":[
             {"quality":"l","operationVOs":[{"purpose":"1","upgradeRole":"1"}]},
             {"quality":"l","operationVOs":[{"purpose":"1","upgradeRole":"4"}]}]})",
         [](CVMusic& m) {
             // The two copies differ on purpose: the map holds upgradeRole 1 from the first role,
             // while the listen file was given the second role and answers 4 for purpose 1.
             EXPECT_EQ(m.purviewRoles.at("l").operations.at(0).upgradeRole, 1);
             EXPECT_EQ(m.getListenFile("l")->getUpgradeRole(1), 4);
         }},
        {"listen files give the qualities; entries that are not objects are skipped",
         R"({"listenFiles":[{"quality":"s"},7,{"quality":"l"}]})",
         [](CVMusic& m) {
             EXPECT_EQ(m.listenFiles.size(), 2u);
             EXPECT_EQ(m.getQualities(), (std::vector<std::string>{"l", "s"}));
         }},
        {"a root that is not an object gives the defaults", R"(["songId","1"])",
         [](CVMusic& m) {
             EXPECT_EQ(m.songId, "");
             EXPECT_FALSE(m.isValid());
             EXPECT_TRUE(m.listenFiles.empty());
         }},
        {"not JSON at all gives the defaults", R"({"songId":)", [](CVMusic& m) { EXPECT_EQ(m.songId, ""); }},
    };
    for (const JsonCase& c : cases) {
        // Names the case in a failure message, since the checks run inside lambdas shared by one
        // loop.
        SCOPED_TRACE(c.name);
        CVMusic music = fromJson(c.json);
        c.check(music);
    }
}

// The cases rank s above h, and h above both l and e. A better quality than the one asked for is
// never chosen: with h and e present, asking for f gives e. An unknown code such as x gives an
// empty text even though l is there.
TEST(CVMusicQuality, ChoosesAtOrBelowTheAskedQuality) {
    struct Case {
        std::vector<std::string> has;
        std::string asked;
        std::string chosen;
    } cases[] = {
        {{"l"}, "h", "l"}, {{"s"}, "h", ""},       {{"s", "h", "l"}, "s", "s"},
        {{"l"}, "x", ""},  {{"h", "e"}, "f", "e"}, {{}, "s", ""},
    };
    for (const Case& c : cases) {
        CVMusic music;
        music.setQualities(c.has);
        EXPECT_EQ(music.getAvailableQuality(c.asked), c.chosen) << c.asked;
    }
    CVMusic music;
    music.setQualities({"s", "h", "l"});
    music.qualities["f"] = false;  // an entry counts only when true
    // The codes come back in alphabetical order, not by rank: h stands before s.
    EXPECT_EQ(music.getQualities(), (std::vector<std::string>{"h", "l", "s"}));
}

TEST(CVMusicQuality, ListenFilesFromACodeDownwards) {
    CVMusic music = fromJson(R"({"listenFiles":[{"quality":"l"},{"quality":"s"},{"quality":"e"}]})");
    // Joins the one-letter codes, so a single text comparison checks both which files came back
    // and their order.
    auto qualitiesOf = [](const std::vector<CVListenFile*>& files) {
        std::string codes;
        for (const CVListenFile* f : files) codes += f->quality;
        return codes;
    };
    // The record lists l, s, e, but the answer runs from the best quality down.
    EXPECT_EQ(qualitiesOf(music.getListenFilesFrom("s")), "sle");
    // No file has quality h, yet the code still marks where to start, so l and e follow.
    EXPECT_EQ(qualitiesOf(music.getListenFilesFrom("h")), "le");
    EXPECT_EQ(qualitiesOf(music.getListenFilesFrom("unknown")), "");
}

TEST(CVMusicCopy, RemoteInfoRefreshesTheServerSideOnly) {
    CVMusic cached("1");
    cached.songName = "Old";
    cached.localPath = "/music/a.mp3";
    cached.autoId = 4;
    cached.expired = true;
    CVMusic fresh =
        fromJson(R"({"songId":"1","songName":"New","songStatus":"3","listenFiles":[{"quality":"h"}],
        "lyricInfo":{"lyricFile":"u"},"purviewRoleVOs":[{"quality":"h"}]})");
    cached.copyRemoteInfo(fresh);
    // Taking over the server's data also clears the expired mark.
    EXPECT_FALSE(cached.expired);
    // The name stays "Old" although the fresh record says "New"; the local path and autoId are
    // kept as well.
    EXPECT_EQ(cached.songName, "Old");
    EXPECT_EQ(cached.localPath, "/music/a.mp3");
    EXPECT_EQ(cached.autoId, 4);
    EXPECT_EQ(cached.songStatus, 3);
    EXPECT_EQ(cached.listenFiles.size(), 1u);
    EXPECT_EQ(cached.purviewRoles.count("h"), 1u);
    // Both records point to one lyric object, so a change made through one shows in the other.
    EXPECT_EQ(cached.lyricInfo.get(), fresh.lyricInfo.get());  // shared, not copied
    EXPECT_EQ(cached.getQualities(), std::vector<std::string>{"h"});

    CVMusic copy(cached);
    // The copy constructor shares the lyric object too, so three records now hold it.
    EXPECT_EQ(copy.lyricInfo.get(), fresh.lyricInfo.get());
    copy.clearLocalFile();
    EXPECT_FALSE(copy.isLocal());
    EXPECT_EQ(copy.localPath, "");
}

TEST(CVMusicLength, TheLow32BitsAsASignedNumber) {
    CVMusic music;
    // 4294967301 needs 33 bits; dropping the top one leaves 5.
    music.length = (int64_t{1} << 32) + 5;
    EXPECT_EQ(music.getLength(), 5);
    // 4294967295 has all 32 low bits set, which reads as -1 when signed, so a positive length can
    // come back negative.
    music.length = 0xFFFFFFFFLL;
    EXPECT_EQ(music.getLength(), -1);
}

}  // namespace
