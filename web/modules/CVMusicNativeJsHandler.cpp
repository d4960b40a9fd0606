// The "nativeData" module: the imported songs as JSON, flat or grouped by artist or album.
#include "modules/CVMusicNativeJsHandler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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
// when first met, while the record is at hand, where a table of views into the records would read the
// first record of the group again, somewhere far off in memory, for every record of it. What every
// record reads and changes of its group (the name, for names up to a few words, its count and whether
// it has an id and a logo yet) is in its slot, one cache line at most: the records' texts stream through
// the cache between two records of one group, so each line a look-up touches is a likely miss, and the
// slot is fetched some records ahead.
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
    // A group's slot, never across two cache lines; valid until the next find.
    struct alignas(32) Slot {
        static constexpr size_t kInline = 14;
        uint32_t tag = 0;  // 0: free
        uint32_t group = 0;
        uint32_t size = 0;
        uint32_t nameSize = 0;
        bool hasId = false, hasLogo = false;
        char name[kInline] = {};  // names no longer than this, as they stand
    };
    static_assert(sizeof(Slot) == 32);

    // Empties the table for the records of one reply; the storage of earlier replies is kept.
    void reset(size_t records) {
        size_t slots = 64;
        while (slots < records / 4) slots *= 2;
        slots_.assign(slots, Slot{});
        groups_.clear();
        groups_.reserve(slots / 2);
        texts_.clear();
    }

    static size_t hash(std::string_view name) { return std::hash<std::string_view>{}(name); }
    // Starts reading the slot a name of this hash is looked up in first.
    void prefetch(size_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

    // The slot of the group named name (of that hash), added when new.
    Slot& find(std::string_view name, size_t hash) {
        const uint32_t tag = static_cast<uint32_t>(hash >> 32) | 1;
        for (size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[at];
            if (slot.tag == 0) {
                if ((groups_.size() + 1) * 2 > slots_.size()) {
                    grow();
                    return find(name, hash);
                }
                slot.tag = tag;
                slot.group = static_cast<uint32_t>(groups_.size());
                slot.nameSize = static_cast<uint32_t>(name.size());
                if (name.size() <= Slot::kInline) std::memcpy(slot.name, name.data(), name.size());
                Group group;
                group.name = keep(name);
                groups_.push_back(group);
                return slot;
            }
            if (slot.tag == tag && slot.nameSize == name.size() &&
                (name.size() <= Slot::kInline ? std::memcmp(slot.name, name.data(), name.size()) == 0
                                              : text(groups_[slot.group].name) == name))
                return slot;
        }
    }
    // After the last record: each group's count and flags from its slot.
    void finish() {
        for (const Slot& slot : slots_) {
            if (slot.tag == 0) continue;
            Group& group = groups_[slot.group];
            group.size = slot.size;
            group.hasId = slot.hasId;
            group.hasLogo = slot.hasLogo;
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
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.tag == 0) continue;
            size_t at = hash(text(groups_[slot.group].name)) & (slots_.size() - 1);
            while (slots_[at].tag != 0) at = (at + 1) & (slots_.size() - 1);
            slots_[at] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::vector<Group> groups_;
    std::string texts_;
};

// The group objects' opening texts, in group order, one after another: a group's name, id, logo and the
// opening of its "songs" array.
class GroupHeads {
public:
    // Empties the texts for a reply of this grouping. Every head has the same keys, and most the default
    // logo: those parts are escaped once, here, and copied into each head as they stand.
    void clear(const Grouping& grouping) {
        text_.Clear();
        at_.clear();
        nameKey_ = "{" + escaped(grouping.nameKey) + ":";
        idKey_ = "," + escaped(grouping.idKey) + ":";
        logoKey_ = "," + escaped(grouping.logoKey) + ":";
        songsKey_ = "," + escaped("songs") + ":[";
        defaultLogo_ = escaped(DEFAULT_COVER_URL);
    }
    void add(const GroupTable& table, const GroupTable::Group& group) {
        at_.push_back(text_.GetSize());
        put(nameKey_);
        value(table.text(group.name));
        const bool idFirst = group.hasId && (!group.hasLogo || group.idAt <= group.logoAt);
        if (idFirst) {
            put(idKey_);
            value(table.text(group.id));
        }
        put(logoKey_);
        if (group.hasLogo)
            value(table.text(group.logo));
        else
            put(defaultLogo_);
        if (group.hasId && !idFirst) {
            put(idKey_);
            value(table.text(group.id));
        }
        put(songsKey_);
    }
    size_t size() const { return text_.GetSize(); }
    // The opening text of the n-th group added; valid until the next add.
    std::string_view operator[](size_t n) {
        const size_t end = n + 1 < at_.size() ? at_[n + 1] : text_.GetSize();
        return std::string_view(text_.GetString() + at_[n], end - at_[n]);
    }

private:
    // A JSON string as the writer writes it: quoted and escaped.
    static std::string escaped(std::string_view text) {
        rapidjson::StringBuffer buffer;
        CVMusicNativeJsHandler::JsonWriter writer(buffer);
        writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
        return std::string(buffer.GetString(), buffer.GetSize());
    }
    void put(std::string_view text) { std::memcpy(text_.Push(text.size()), text.data(), text.size()); }
    void value(std::string_view text) {
        writer_.Reset(text_);
        writer_.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    }

    rapidjson::StringBuffer text_;
    CVMusicNativeJsHandler::JsonWriter writer_;
    std::vector<size_t> at_;
    std::string nameKey_, idKey_, logoKey_, songsKey_, defaultLogo_;
};

// What a grouped reply works in, kept by the thread from one reply to the next: the page asks again
// whenever its view changes, and a few fresh megabytes each time, given back to the system after the
// reply, are faulted in page by page on the next. The song objects' text is the largest part (as large
// as the flat list): it grows by halves as it is written, and each step would be a fresh block.
struct GroupScratch {
    GroupTable table;
    // A song object's place in the text of them all.
    struct Span {
        size_t at, size;
    };
    std::vector<uint32_t> groupOf, order;
    // A group's name's first sixteen bytes, read as big-endian numbers (zero past its end).
    struct SortKey {
        uint64_t high, low;
        uint32_t group;

        static SortKey of(std::string_view name, uint32_t group) {
            unsigned char bytes[16] = {};
            std::memcpy(bytes, name.data(), std::min<size_t>(name.size(), sizeof bytes));
            uint64_t high = 0, low = 0;
            for (size_t i = 0; i < 8; ++i) {
                high = high << 8 | bytes[i];
                low = low << 8 | bytes[8 + i];
            }
            return {high, low, group};
        }
    };
    std::vector<SortKey> keys;
    std::vector<size_t> next, startOf;
    std::vector<Span> laidOut;
    GroupHeads heads;
    rapidjson::StringBuffer songs;

    size_t songsHeld = 0;  // the longest song text written since the text was last given back

    // After a reply: the song text of a far larger collection than this one's is not kept, so a
    // collection that shrank does not hold megabytes it no longer needs.
    void trimSongs() {
        constexpr size_t kAlwaysKept = size_t(1) << 20;
        songsHeld = std::max(songsHeld, songs.GetSize());
        if (songsHeld > kAlwaysKept && songs.GetSize() < songsHeld / 4) {
            songs = rapidjson::StringBuffer();
            songsHeld = 0;
        }
    }
};

// Grouped, every record is read in the library's order, as the flat list reads them: its group is found
// and its song object written to one text, one after another. The groups are then put together from
// those texts. Writing the song objects in group order instead reads the records (several cache lines
// each, with texts elsewhere on the heap) in no order of memory, and that costs far more than copying a
// song object's text, which lies in a few neighbouring cache lines.
std::string groupedJson(const Grouping& grouping, const std::vector<CVMusic*>& musics) {
    thread_local GroupScratch scratch;
    GroupTable& table = scratch.table;
    table.reset(musics.size());
    rapidjson::StringBuffer& songs = scratch.songs;
    songs.Clear();
    CVMusicNativeJsHandler::JsonWriter songWriter(songs);
    songWriter.StartArray();
    // Per record kept: its group, numbered in the order first met, and where its song object starts
    // (the writer puts a comma before every object but the first; the last entry closes the last).
    // The first record of a group supplying an id and a logo is noted on the way, with its place in
    // the group: their members follow the order they were met in.
    std::vector<uint32_t>& groupOf = scratch.groupOf;
    std::vector<size_t>& startOf = scratch.startOf;
    groupOf.clear();
    startOf.clear();
    groupOf.reserve(musics.size());
    startOf.reserve(musics.size() + 1);
    auto nameOf = [&](const CVMusic* music) {
        const std::string& name = music->*grouping.name;
        return name.empty() ? std::string_view(grouping.unnamed) : std::string_view(name);
    };
    // A record's name is fetched well ahead of its look-up, then hashed and its slot fetched a few
    // records ahead: neither waits on memory then.
    constexpr size_t kHashAhead = 8, kNameAhead = 2 * kHashAhead;
    size_t hashes[kHashAhead] = {};
    auto fetchName = [&](size_t r) {
        if (r < musics.size() && musics[r]) __builtin_prefetch(&(musics[r]->*grouping.name));
    };
    auto hashAhead = [&](size_t r) {
        if (r >= musics.size() || !musics[r]) return;
        hashes[r % kHashAhead] = GroupTable::hash(nameOf(musics[r]));
        table.prefetch(hashes[r % kHashAhead]);
    };
    for (size_t r = 0; r < kNameAhead; ++r) fetchName(r);
    for (size_t r = 0; r < kHashAhead; ++r) hashAhead(r);
    for (size_t r = 0; r < musics.size(); ++r) {
        const CVMusic* const music = musics[r];
        const size_t hash = hashes[r % kHashAhead];
        fetchName(r + kNameAhead);
        hashAhead(r + kHashAhead);
        if (!music) continue;
        GroupTable::Slot& slot = table.find(nameOf(music), hash);
        const uint32_t number = slot.group;
        if (!slot.hasId && !(music->*grouping.id).empty()) {
            GroupTable::Group& group = table[number];
            group.id = table.keep(music->*grouping.id);
            group.idAt = slot.size;
            slot.hasId = true;
        }
        if (!slot.hasLogo && !(music->*grouping.logo).empty()) {
            GroupTable::Group& group = table[number];
            group.logo = table.keep(music->*grouping.logo);
            group.logoAt = slot.size;
            slot.hasLogo = true;
        }
        ++slot.size;
        groupOf.push_back(number);
        startOf.push_back(songs.GetSize() + (startOf.empty() ? 0 : 1));
        CVMusicNativeJsHandler::songToJson(songWriter, music);
    }
    startOf.push_back(songs.GetSize() + 1);
    const char* const songText = songs.GetString();
    table.finish();

    const std::vector<GroupTable::Group>& groups = table.groups();
    // Groups in plain byte order of the UTF-8 texts (string_view compares as unsigned bytes): by the
    // names' first sixteen bytes as two numbers, which order as the bytes do, and by whole names only
    // where those are equal (most names differ early: the sort then reads neither the name text nor a
    // comparison function's call). Each group's records in library order, laid out one group after
    // another.
    std::vector<GroupScratch::SortKey>& keys = scratch.keys;
    keys.resize(groups.size());
    for (uint32_t g = 0; g < keys.size(); ++g)
        keys[g] = GroupScratch::SortKey::of(table.text(groups[g].name), g);
    std::sort(keys.begin(), keys.end(), [&](const GroupScratch::SortKey& a, const GroupScratch::SortKey& b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        return table.text(groups[a.group].name) < table.text(groups[b.group].name);
    });
    std::vector<uint32_t>& order = scratch.order;
    order.resize(keys.size());
    for (size_t n = 0; n < keys.size(); ++n) order[n] = keys[n].group;
    std::vector<size_t>& next = scratch.next;  // where each group's next record goes
    next.assign(groups.size(), 0);
    size_t total = 0;
    for (const uint32_t g : order) {
        next[g] = total;
        total += groups[g].size;
    }
    std::vector<GroupScratch::Span>& laidOut = scratch.laidOut;
    laidOut.resize(total);
    for (size_t r = 0; r < total; ++r)
        laidOut[next[groupOf[r]]++] = {startOf[r], startOf[r + 1] - 1 - startOf[r]};

    GroupHeads& heads = scratch.heads;
    heads.clear(grouping);
    for (const uint32_t g : order) heads.add(table, groups[g]);
    // The reply's size, reserved once: as in the song text, the song objects and a byte per record (the
    // opening '[' and the commas, one fewer than the records in both), then the group openings, each
    // group's "]}" and the closing ']'.
    std::string json;
    json.reserve(songs.GetSize() + 1 + 2 * groups.size() + heads.size());
    json += '[';
    // Each song object is fetched a few ahead of its copy: group order reads the text in no order.
    constexpr size_t kAhead = 8;
    auto prefetchSong = [&](const GroupScratch::Span& span) {
        for (size_t at = 0; at < span.size; at += 64) __builtin_prefetch(songText + span.at + at);
    };
    for (size_t k = 0; k < std::min<size_t>(kAhead, total); ++k) prefetchSong(laidOut[k]);
    size_t at = 0;
    for (size_t n = 0; n < order.size(); ++n) {
        if (n > 0) json += ',';
        json += heads[n];
        for (const size_t end = at + groups[order[n]].size, first = at; at < end; ++at) {
            if (at + kAhead < total) prefetchSong(laidOut[at + kAhead]);
            if (at > first) json += ',';
            json.append(songText + laidOut[at].at, laidOut[at].size);
        }
        json += "]}";
    }
    json += ']';
    scratch.trimSongs();
    return json;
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
    if (groupKey == "artist") return groupedJson(kByArtist, musics);
    if (groupKey == "album") return groupedJson(kByAlbum, musics);
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartArray();
    for (const CVMusic* music : musics)
        if (music) songToJson(writer, music);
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
