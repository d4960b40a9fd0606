// Every page event's JSON text, built from its notification: member order, ids as numbers (one id as
// text), the constants the pages expect, and the notifications that send nothing.
#include <gtest/gtest.h>

#include "CVMusic.h"
#include "events/EventPayloads.h"

namespace {

// One table runs the payload functions on fixed input and compares whole strings, so member order,
// punctuation and the form of numbers all count. Two songs built here, in a list that ends with a
// null entry, feed the song payloads; the other rows pass literals. The texts are made while the
// table is initialised, and the loop after it only compares them. An empty expected text stands
// for a notification that sends nothing.
CVMusic song(const std::string& id, int autoId) {
    CVMusic music(id);
    music.songName = "Song " + id;
    music.albumLogo = "http://img/a.jpg";
    music.artistLogo = "http://img/ar.jpg";
    music.singers = "Singer";
    // Above 4294967295, the largest unsigned 32-bit value, so a length narrowed on the way would
    // not come out as 5000000000.
    music.length = 5000000000LL;
    // The album and artist ids are text here but are expected as bare numbers, 77 and 88.
    music.albumId = "77";
    music.albumName = "Album";
    music.artistId = "88";
    music.artistName = "Artist";
    music.autoId = autoId;
    return music;
}

TEST(EventPayloads, EachNotificationGivesItsText) {
    CVMusic first = song("12", 0);
    // 4294967297 is 2 to the power 32 plus 1, so an id cut to 32 bits would come out as 1. The
    // autoId of 3 is expected as audioId.
    CVMusic second = song("4294967297", 3);
    // Index 2 is a null entry inside the list and still gives an event, with an empty currentSong;
    // index 3 equals the size and gives no text.
    const std::vector<CVMusic*> list{&first, &second, nullptr};
    // In the imported-audio rows count is 3 with one song and with none, so it does not follow the
    // length of songs.
    const struct {
        const char* name;
        std::string actual, expected;
    } cases[] = {
        {"Playing", playerStatusPayload(1),
         R"({"playlist":"mainlist","event":"PlayerStatusChangedEvent","status":"play"})"},
        {"AnythingElsePauses", playerStatusPayload(5),
         R"({"playlist":"mainlist","event":"PlayerStatusChangedEvent","status":"pause"})"},
        {"CurrentSong", playItemChangedPayload(list, 1),
         R"({"currentSong":{"duration":5000000000,"audioId":3,"songId":4294967297,"songName":"Song 4294967297",)"
         R"("artistName":"Artist","albumLogo":"http://img/a.jpg"},"event":"PlayItemChangedEvent","playlist":"mainlist"})"},
        {"NullEntry", playItemChangedPayload(list, 2),
         R"({"currentSong":{},"event":"PlayItemChangedEvent","playlist":"mainlist"})"},
        {"IndexPastTheEnd", playItemChangedPayload(list, 3), ""},
        {"NegativeIndex", playItemChangedPayload(list, -1), ""},
        {"DownloadStatus", downloadStatusPayload(1005, "12"),
         R"({"event":"DownloadStatusChangedEvent","status":1005,"songId":12})"},
        {"Progress", downloadProgressPayload({{"12", 0.5f}, {"x", 0.0f}}),
         R"({"downloadingInfos":[{"songId":"12","progress":0.5},{"songId":"x","progress":0.0}],"event":"DownloadProgressEvent"})"},
        {"Imported", importedAudioPayload(0, {&first}),
         R"({"count":3,"event":"importedAudioChanged","operation":"add","songs":[{"songName":"Song 12",)"
         R"("albumLogo":"http://img/a.jpg","audioId":0,"songId":12,"artistLogo":"http://img/ar.jpg","singers":"Singer",)"
         R"("length":5000000000,"albumId":77,"albumName":"Album","singerVOs":[{"artistId":88,"artistName":"Artist"}]}]})"},
        {"Removed", importedAudioPayload(1, {}),
         R"({"count":3,"event":"importedAudioChanged","operation":"remove","songs":[]})"},
        {"OtherOperation", importedAudioPayload(7, {}),
         R"({"count":3,"event":"importedAudioChanged","songs":[]})"},
        {"SongFavourited", songFavoritePayload(1, "42"),
         R"({"event":"SongFavoriteChangedEvent","id":42,"favorite":true})"},
        {"SongUnfavourited", songFavoritePayload(2, "42"),
         R"({"event":"SongFavoriteChangedEvent","id":42,"favorite":false})"},
        {"WholeListReplaced", songFavoritePayload(0, ""), ""},
        {"CollectFavourited", collectFavoritePayload(1, "9"),
         R"({"event":"CollectFavoriteChangedEvent","id":9,"type":"collect","favorite":true})"},
        {"AlbumUnfavourited", albumFavoritePayload(2, "5"),
         R"({"id":5,"favorite":false,"event":"AlbumFavoriteChangedEvent"})"},
        {"AlbumUpdated", albumFavoritePayload(3, "5"), ""},
        {"NotANumber", collectSongsPayload("abc"), R"({"collectId":0,"event":"CollectSongsChangedEvent"})"},
        {"CollectSongs", collectSongsPayload("31"), R"({"collectId":31,"event":"CollectSongsChangedEvent"})"},
        {"User", userChangedPayload("8", R"({"userId":"8","nick":"N","event":"x"})"),
         R"({"userId":"8","nick":"N","event":"UserChangeEvent"})"},
        {"Logout", userChangedPayload("", R"({"userId":"8"})"), R"({"event":"UserChangeEvent"})"},
        {"RecordNotAnObject", userChangedPayload("8", "[1]"), R"({"event":"UserChangeEvent"})"},
        {"RecordNotJson", userChangedPayload("8", "{"), R"({"event":"UserChangeEvent"})"},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the name tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

}  // namespace
