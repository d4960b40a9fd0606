// The "nativeData" module: the imported songs as JSON, flat or grouped by artist or album.
#include "modules/CVMusicNativeJsHandler.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>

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

// The groups of one reply, found by name. A group's name, id and logo are copied into one block of text
// when first met, while the record is at hand: looking a name up then reads only that block and the
// table (both small beside the records), where a table of views into the records would read the first
// record of the group again, somewhere far off in memory, for every record of it.
class GroupTable {
public:
    struct Text {
        uint32_t at = 0, size = 0;
    };
    struct Group {
        Text name, id, logo;
        uint32_t size = 0;
        // The member that supplied the id and the logo, by place in the group (the id and the logo
        // keep that order in the group's object).
        uint32_t idAt = 0, logoAt = 0;
        bool hasId = false, hasLogo = false;
    };

    explicit GroupTable(size_t records) {
        size_t slots = 64;
        while (slots < records / 4) slots *= 2;
        slots_.assign(slots, Slot{});
        groups_.reserve(slots / 2);
    }

    // The group named name, added when new.
    uint32_t find(std::string_view name) {
        const size_t hash = std::hash<std::string_view>{}(name);
        const uint32_t tag = static_cast<uint32_t>(hash >> 32) | 1;  // 0 marks a free slot
        for (size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[at];
            if (slot.tag == 0) {
                const uint32_t number = static_cast<uint32_t>(groups_.size());
                slot = {tag, number};
                Group group;
                group.name = keep(name);
                groups_.push_back(group);
                if (groups_.size() * 2 > slots_.size()) grow();
                return number;
            }
            if (slot.tag == tag && text(groups_[slot.group].name) == name) return slot.group;
        }
    }

    Text keep(std::string_view value) {
        const Text kept{static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(value.size())};
        texts_.append(value);
        return kept;
    }
    std::string_view text(Text kept) const { return std::string_view(texts_).substr(kept.at, kept.size); }
    Group& operator[](uint32_t number) { return groups_[number]; }
    const std::vector<Group>& groups() const { return groups_; }

private:
    struct Slot {
        uint32_t tag = 0, group = 0;
    };

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.tag == 0) continue;
            const size_t hash = std::hash<std::string_view>{}(text(groups_[slot.group].name));
            size_t at = hash & (slots_.size() - 1);
            while (slots_[at].tag != 0) at = (at + 1) & (slots_.size() - 1);
            slots_[at] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::vector<Group> groups_;
    std::string texts_;
};

// Asks the processor for the parts of a record that its song object reads, ahead of their use.
void prefetchRecord(const CVMusic* music) {
    const char* bytes = reinterpret_cast<const char*>(music);
    for (size_t at = 0; at < sizeof(CVMusic); at += 64) __builtin_prefetch(bytes + at);
}

// The same for the texts a record (already fetched) points to; a short text lies in the record itself.
void prefetchTexts(const CVMusic* music) {
    for (const std::string* text : {&music->songName, &music->albumLogo, &music->artistLogo, &music->singers,
                                    &music->albumName, &music->artistName})
        __builtin_prefetch(text->data());
}

void writeGroups(CVMusicNativeJsHandler::JsonWriter& writer, const Grouping& grouping,
                 const std::vector<CVMusic*>& musics) {
    // Each record's group, numbered in the order first met: one hash lookup per record. The first
    // record of a group supplying an id and a logo is noted on the way, with its place in the group:
    // their members follow the order they were met in.
    GroupTable table(musics.size());
    std::vector<uint32_t> groupOf(musics.size(), 0);
    for (size_t i = 0; i < musics.size(); ++i) {
        const CVMusic* music = musics[i];
        if (!music) continue;
        const std::string& name = music->*grouping.name;
        const uint32_t number =
            table.find(name.empty() ? std::string_view(grouping.unnamed) : std::string_view(name));
        GroupTable::Group& group = table[number];
        if (!group.hasId && !(music->*grouping.id).empty()) {
            group.id = table.keep(music->*grouping.id);
            group.idAt = group.size;
            group.hasId = true;
        }
        if (!group.hasLogo && !(music->*grouping.logo).empty()) {
            group.logo = table.keep(music->*grouping.logo);
            group.logoAt = group.size;
            group.hasLogo = true;
        }
        ++group.size;
        groupOf[i] = number;
    }
    const std::vector<GroupTable::Group>& groups = table.groups();
    // Groups in plain byte order of the UTF-8 texts (string_view compares as unsigned bytes); each
    // group's records in library order, laid out one group after another.
    std::vector<uint32_t> order(groups.size());
    for (uint32_t g = 0; g < order.size(); ++g) order[g] = g;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return table.text(groups[a].name) < table.text(groups[b].name);
    });
    std::vector<size_t> next(groups.size(), 0);  // where each group's next record goes
    size_t total = 0;
    for (const uint32_t g : order) {
        next[g] = total;
        total += groups[g].size;
    }
    std::vector<const CVMusic*> laidOut(total);
    for (size_t i = 0; i < musics.size(); ++i)
        if (musics[i]) laidOut[next[groupOf[i]]++] = musics[i];

    // In group order the records are read in no order of memory, so each is fetched a few records
    // ahead of its use, and then the texts it points to.
    constexpr size_t kRecordsAhead = 16, kTextsAhead = 8;
    for (size_t k = 0; k < std::min(kRecordsAhead, total); ++k) prefetchRecord(laidOut[k]);
    size_t at = 0;
    for (const uint32_t g : order) {
        const GroupTable::Group& group = groups[g];
        writer.StartObject();
        const std::string_view name = table.text(group.name);
        writer.Key(grouping.nameKey);
        writer.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
        const bool idFirst = group.hasId && (!group.hasLogo || group.idAt <= group.logoAt);
        auto writeId = [&] {
            const std::string_view id = table.text(group.id);
            writer.Key(grouping.idKey);
            writer.String(id.data(), static_cast<rapidjson::SizeType>(id.size()));
        };
        if (idFirst) writeId();
        const std::string_view logo =
            group.hasLogo ? table.text(group.logo) : std::string_view(DEFAULT_COVER_URL);
        writer.Key(grouping.logoKey);
        writer.String(logo.data(), static_cast<rapidjson::SizeType>(logo.size()));
        if (group.hasId && !idFirst) writeId();
        writer.Key("songs");
        writer.StartArray();
        for (const size_t end = at + group.size; at < end; ++at) {
            if (at + kRecordsAhead < total) prefetchRecord(laidOut[at + kRecordsAhead]);
            if (at + kTextsAhead < total) prefetchTexts(laidOut[at + kTextsAhead]);
            CVMusicNativeJsHandler::songToJson(writer, laidOut[at]);
        }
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
    // The whole reply, a few megabytes of wide text for a large collection, is converted only when
    // someone reads it.
    if (IsDebuggerPresent()) OutputDebugStringW(utf8ToWString(json).c_str());
    replySuccess(json);
}
