// Writing the JSON payload of each page event in its fixed member order.
#include "events/EventPayloads.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "CVJson.h"
#include "CVMusic.h"
#include "DecimalNumber.h"

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void key(Writer& w, const char* name) { w.Key(name); }
// Writes one member, name and value, so an object must be open in the writer. The length is passed
// along, so a zero byte inside the value does not cut it short; the writer does the escaping.
void text(Writer& w, const char* name, const std::string& value) {
    w.Key(name);
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}
// Song, album, artist and collect ids are held as text but go out as JSON numbers: what
// readDecimalNumber makes of the text is written without quotes.
void id(Writer& w, const char* name, const std::string& value) {
    w.Key(name);
    w.Int64(readDecimalNumber(value));
}

// Copies the text out, because the buffer is a local of the calling function and ends with it.
std::string done(const rapidjson::StringBuffer& buffer) {
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Shared by the three favorite events, which differ only in the type member and in where the event
// name stands. For a collect with change 1 the order is event, id, type, favorite, and favorite is
// true.
std::string favoritePayload(const char* event, int change, const std::string& favoriteId, bool withType,
                            bool eventFirst) {
    // 1 means added to the favorites and 2 removed; any other change gives an empty string, which
    // the handler takes as no event.
    if (change != 1 && change != 2) return std::string();
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    if (eventFirst) text(w, "event", event);
    id(w, "id", favoriteId);
    if (withType) text(w, "type", "collect");
    key(w, "favorite");
    w.Bool(change == 1);
    // The counterpart of the test above: exactly one of the two runs, so the name is written once.
    if (!eventFirst) text(w, "event", event);
    w.EndObject();
    return done(buffer);
}

}  // namespace

std::string playerStatusPayload(int audioEventCode) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    text(w, "playlist", "mainlist");
    text(w, "event", "PlayerStatusChangedEvent");
    // Only code 1 reads as playing; every other code is reported as a pause.
    text(w, "status", audioEventCode == 1 ? "play" : "pause");
    w.EndObject();
    return done(buffer);
}

std::string playItemChangedPayload(const std::vector<CVMusic*>& songs, int currentIndex) {
    // The sign is tested before the cast, which would turn -1 into a huge index. With three songs
    // 0 to 2 pass and 3 gives an empty string.
    if (currentIndex < 0 || static_cast<size_t>(currentIndex) >= songs.size()) return std::string();
    const CVMusic* song = songs[static_cast<size_t>(currentIndex)];
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    key(w, "currentSong");
    w.StartObject();
    // A null song at a valid index leaves currentSong as an empty object; the event is still
    // written.
    if (song) {
        key(w, "duration");
        w.Int64(song->length);
        key(w, "audioId");
        w.Int(song->autoId);
        id(w, "songId", song->songId);
        text(w, "songName", song->songName);
        text(w, "artistName", song->artistName);
        text(w, "albumLogo", song->albumLogo);
    }
    w.EndObject();
    text(w, "event", "PlayItemChangedEvent");
    // The pages know one play list; its name is fixed.
    text(w, "playlist", "mainlist");
    w.EndObject();
    return done(buffer);
}

std::string downloadStatusPayload(int status, const std::string& songId) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    text(w, "event", "DownloadStatusChangedEvent");
    key(w, "status");
    // The status goes out as the number it came in, with no translation into words.
    w.Int(status);
    id(w, "songId", songId);
    w.EndObject();
    return done(buffer);
}

std::string downloadProgressPayload(const std::vector<std::pair<std::string, float>>& downloads) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    key(w, "downloadingInfos");
    // An empty list would give an empty array here; the handler returns before calling in that
    // case.
    w.StartArray();
    for (const auto& [songId, progress] : downloads) {
        w.StartObject();
        // The pages read this one id as text, unlike every other id of the events.
        text(w, "songId", songId);
        key(w, "progress");
        // Widening keeps the float's exact value: 0.5f is written as 0.5, but 0.1f shows its
        // rounding as 0.10000000149 and further digits.
        w.Double(static_cast<double>(progress));
        w.EndObject();
    }
    w.EndArray();
    text(w, "event", "DownloadProgressEvent");
    w.EndObject();
    return done(buffer);
}

std::string importedAudioPayload(int operation, const std::vector<CVMusic*>& songs) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    // The pages expect this constant, whatever the number of songs.
    key(w, "count");
    w.Int(3);
    text(w, "event", "importedAudioChanged");
    // For an operation other than 0 or 1 neither line runs, and the member is left out.
    if (operation == 0) text(w, "operation", "add");
    if (operation == 1) text(w, "operation", "remove");
    key(w, "songs");
    w.StartArray();
    for (const CVMusic* song : songs) {
        // Null songs are skipped, so the array can be shorter than the list passed in.
        if (!song) continue;
        w.StartObject();
        text(w, "songName", song->songName);
        text(w, "albumLogo", song->albumLogo);
        key(w, "audioId");
        w.Int(song->autoId);
        id(w, "songId", song->songId);
        text(w, "artistLogo", song->artistLogo);
        text(w, "singers", song->singers);
        key(w, "length");
        w.Int64(song->length);
        id(w, "albumId", song->albumId);
        text(w, "albumName", song->albumName);
        key(w, "singerVOs");
        // Always an array of exactly one object, built from the song's single artist id and name.
        w.StartArray();
        w.StartObject();
        id(w, "artistId", song->artistId);
        text(w, "artistName", song->artistName);
        w.EndObject();
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return done(buffer);
}

// Without a type and with the name first: change 1 gives event, id, and favorite as true.
std::string songFavoritePayload(int change, const std::string& songId) {
    return favoritePayload("SongFavoriteChangedEvent", change, songId, false, true);
}

std::string collectFavoritePayload(int change, const std::string& collectId) {
    return favoritePayload("CollectFavoriteChangedEvent", change, collectId, true, true);
}

// The only one of the three with the name last: change 2 gives id, favorite as false, then event.
std::string albumFavoritePayload(int change, const std::string& albumId) {
    return favoritePayload("AlbumFavoriteChangedEvent", change, albumId, false, false);
}

std::string collectSongsPayload(const std::string& collectId) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    id(w, "collectId", collectId);
    text(w, "event", "CollectSongsChangedEvent");
    w.EndObject();
    return done(buffer);
}

std::string userChangedPayload(const std::string& userId, const std::string& userInfoJson) {
    rapidjson::Document record;
    // Parsed only for a signed-in user. With an empty id the document stays null and becomes an
    // empty object below, so the result holds the event member alone.
    if (!userId.empty()) record = parseJson(userInfoJson);
    // Anything other than an object, such as an array, is replaced: the member calls below require
    // an object.
    if (!record.IsObject()) record.SetObject();
    // AddMember does not look for an existing name, so a record with an "event" of its own would
    // otherwise carry it twice.
    record.RemoveMember("event");
    // The pages subscribe and recognise this event by this name, though it is fired as UserChangedEvent.
    record.AddMember("event", "UserChangeEvent", record.GetAllocator());
    return jsonToString(record);
}
