// The "nativeData" module: the imported songs as JSON, flat or grouped by artist or album.
#include "modules/CVMusicNativeJsHandler.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>

#include "CVConstants.h"
#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "DecimalNumber.h"
#include "TextUtils.h"
#include "WinDebug.h"

namespace {

void writeText(CVMusicNativeJsHandler::JsonWriter& writer, const char* key, const std::string& value) {
    writer.Key(key);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void writeTextIfAny(CVMusicNativeJsHandler::JsonWriter& writer, const char* key, const std::string& value) {
    if (!value.empty()) writeText(writer, key, value);
}

// Ids are written as numbers read from their leading digits, as the pages expect.
void writeIdIfAny(CVMusicNativeJsHandler::JsonWriter& writer, const char* key, const std::string& id) {
    if (id.empty()) return;
    writer.Key(key);
    writer.Int64(readDecimalNumber(id));
}

// How one grouping reads a record: its key (with the name of the unnamed group), id and logo.
struct Grouping {
    const char* nameKey;
    const char* idKey;
    const char* logoKey;
    const char* unnamed;
    const std::string CVMusic::*name;
    const std::string CVMusic::*id;
    const std::string CVMusic::*logo;
};

const Grouping kByArtist{"artistName",         "artistId",         "artistLogo",        "未知艺人",
                         &CVMusic::artistName, &CVMusic::artistId, &CVMusic::artistLogo};
const Grouping kByAlbum{"albumName",         "albumId",         "albumLogo",        "未知专辑",
                        &CVMusic::albumName, &CVMusic::albumId, &CVMusic::albumLogo};

void writeGroups(CVMusicNativeJsHandler::JsonWriter& writer, const Grouping& grouping,
                 const std::vector<CVMusic*>& musics) {
    // Each record's group, numbered in the order first met: one hash lookup per record.
    std::vector<std::string_view> keys;
    std::vector<uint32_t> groupOf(musics.size(), 0);
    std::vector<uint32_t> sizes;
    std::unordered_map<std::string_view, uint32_t> numbers;
    numbers.reserve(musics.size() / 4 + 16);
    for (size_t i = 0; i < musics.size(); ++i) {
        const CVMusic* music = musics[i];
        if (!music) continue;
        const std::string& name = music->*grouping.name;
        const std::string_view key =
            name.empty() ? std::string_view(grouping.unnamed) : std::string_view(name);
        const auto [number, added] = numbers.try_emplace(key, static_cast<uint32_t>(keys.size()));
        if (added) {
            keys.push_back(key);
            sizes.push_back(0);
        }
        groupOf[i] = number->second;
        ++sizes[number->second];
    }
    // Groups in plain byte order of the UTF-8 texts (string_view compares as unsigned bytes); each
    // group's records in library order, laid out one group after another.
    std::vector<uint32_t> order(keys.size());
    for (uint32_t g = 0; g < order.size(); ++g) order[g] = g;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    std::vector<size_t> next(keys.size(), 0);  // where each group's next record goes
    size_t total = 0;
    for (const uint32_t g : order) {
        next[g] = total;
        total += sizes[g];
    }
    std::vector<const CVMusic*> laidOut(total);
    for (size_t i = 0; i < musics.size(); ++i)
        if (musics[i]) laidOut[next[groupOf[i]]++] = musics[i];

    size_t first = 0;
    for (const uint32_t g : order) {
        const std::string_view key = keys[g];
        const std::span<const CVMusic* const> records(laidOut.data() + first, sizes[g]);
        first += sizes[g];
        // The first record supplying an id and a logo; their members follow the order they were met in.
        const CVMusic* idFrom = nullptr;
        const CVMusic* logoFrom = nullptr;
        size_t idAt = 0, logoAt = 0;
        for (size_t i = 0; i < records.size() && !(idFrom && logoFrom); ++i) {
            if (!idFrom && !(records[i]->*grouping.id).empty()) {
                idFrom = records[i];
                idAt = i;
            }
            if (!logoFrom && !(records[i]->*grouping.logo).empty()) {
                logoFrom = records[i];
                logoAt = i;
            }
        }
        writer.StartObject();
        writer.Key(grouping.nameKey);
        writer.String(key.data(), static_cast<rapidjson::SizeType>(key.size()));
        const bool idFirst = idFrom && (!logoFrom || idAt <= logoAt);
        if (idFirst) writeText(writer, grouping.idKey, idFrom->*grouping.id);
        writeText(writer, grouping.logoKey, logoFrom ? logoFrom->*grouping.logo : DEFAULT_COVER_URL);
        if (idFrom && !idFirst) writeText(writer, grouping.idKey, idFrom->*grouping.id);
        writer.Key("songs");
        writer.StartArray();
        for (const CVMusic* music : records) CVMusicNativeJsHandler::songToJson(writer, music);
        writer.EndArray();
        writer.EndObject();
    }
}

}  // namespace

void CVMusicNativeJsHandler::songToJson(JsonWriter& writer, const CVMusic* music) {
    writer.StartObject();
    if (music) {
        writeTextIfAny(writer, "songName", music->songName);
        writeTextIfAny(writer, "albumLogo", music->albumLogo);
        writer.Key("audioId");
        writer.Int(music->autoId);
        writeIdIfAny(writer, "songId", music->songId);
        writeTextIfAny(writer, "artistLogo", music->artistLogo);
        writeTextIfAny(writer, "singers", music->singers);
        writer.Key("length");
        writer.Int64(music->length);
        writeIdIfAny(writer, "albumId", music->albumId);
        writeTextIfAny(writer, "albumName", music->albumName);
        writer.Key("singerVOs");
        writer.StartArray();
        writer.StartObject();
        writeIdIfAny(writer, "artistId", music->artistId);
        writeTextIfAny(writer, "artistName", music->artistName);
        writer.EndObject();
        writer.EndArray();
    }
    writer.EndObject();
}

std::string CVMusicNativeJsHandler::importedJson(const std::string& groupKey,
                                                 const std::vector<CVMusic*>& musics) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartArray();
    if (groupKey == "artist") {
        writeGroups(writer, kByArtist, musics);
    } else if (groupKey == "album") {
        writeGroups(writer, kByAlbum, musics);
    } else {
        for (const CVMusic* music : musics)
            if (music) songToJson(writer, music);
    }
    writer.EndArray();
    return std::string(buffer.GetString(), buffer.GetSize());
}

void CVMusicNativeJsHandler::dispatch(const std::string& method, JsArguments arguments) {
    if (method != "imported") return;
    const auto groupKey = arguments.find("groupKey");
    CVMusicLibrary* library = CVMusicManager::sharedMusicLibrary();
    const std::string json = importedJson(groupKey == arguments.end() ? std::string() : groupKey->second,
                                          library ? library->getLocalMusics() : std::vector<CVMusic*>());
    OutputDebugStringW(utf8ToWString(json).c_str());
    replySuccess(json);
}
