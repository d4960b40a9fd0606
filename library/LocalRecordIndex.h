// The library's local-audio cache: records by local id, kept in the text order of the ids' decimal
// forms ("10" before "9"), and the ids cached under each file path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CVMusic;

// Not locked: the library guards it with its cache lock. Records are not owned.
//
// No allocation per record and no text made for an id: the records sit in a vector sorted by a key
// that orders ids as their texts order (a batch is sorted once and merged in, an id found by binary
// search), and the paths in an open-addressing table of their hashes.
class LocalRecordIndex {
public:
    // The id a text names: only the text std::to_string makes of an int32_t ("7", "-7", "0"), so that
    // "07", "+7" or " 7" name no record, as with a cache keyed by the texts themselves.
    static std::optional<int32_t> idOf(std::string_view text);
    // True when id a's decimal text comes before b's in byte order.
    static bool textOrderLess(int32_t a, int32_t b);

    CVMusic* find(int32_t id) const;
    CVMusic* find(std::string_view idText) const;
    // Of the records cached under the path (as it was when each was cached or handed again) that still
    // have it byte for byte, the one whose id comes first in text order; null when none does.
    CVMusic* findByPath(std::string_view path) const;
    // Keeps, of the positions in *candidates (records of musics, in order), those whose path no cached
    // record has (as findByPath answers) and no earlier candidate has. With pathHashes (as long as
    // musics), each candidate's path hash is written at its position, for add to take.
    void keepNewPaths(const std::vector<CVMusic*>& musics, std::vector<size_t>* candidates,
                      std::vector<size_t>* pathHashes = nullptr) const;
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Every record in the text order of the ids.
    std::vector<CVMusic*> records() const;

    // Caches each record under its current autoId: an id already present keeps its record. Answers,
    // in the given order, the records now cached under their ids (a record given twice comes twice)
    // and appends the others to *dropped. Every answered record is indexed under its current path.
    // Null entries are skipped. pathHashes, when given, holds each record's path hash as keepNewPaths
    // wrote it (0: not known), so that a path is not hashed twice.
    std::vector<CVMusic*> add(const std::vector<CVMusic*>& musics, std::vector<CVMusic*>* dropped,
                              const std::vector<size_t>* pathHashes = nullptr);
    // Takes the records of the ids out of the cache and out of the path index (under their current
    // paths), answering them in the order of the ids; ids without a record are skipped.
    std::vector<CVMusic*> remove(const std::vector<std::string>& idTexts);
    void clear();

private:
    // The id's place in text order, in one integer: non-negative ids after negative ones, then the
    // digits (of the magnitude) padded on the right to ten, then the digit count, so that a prefix
    // ("1") comes before the longer text ("10").
    static uint64_t orderKey(int32_t id);
    struct Entry {
        uint64_t key;
        CVMusic* music;
    };
    // A slot of the path table: the hash of a path and the key of an id cached under it. Keys are never
    // 0, so 0 marks a slot never used; kRemovedKey one whose entry was taken out (a probe goes on past
    // it).
    struct PathSlot {
        size_t pathHash;
        uint64_t key;
    };
    static constexpr uint64_t kRemovedKey = ~uint64_t{0};
    static size_t hashPath(std::string_view path);
    CVMusic* findByPath(std::string_view path, size_t hash) const;
    const Entry* entryOf(uint64_t key) const;
    // Room for `more` new entries at a load of at most three quarters, removed slots dropped on a
    // rebuild.
    void reservePaths(size_t more);
    // Adds the pair unless present; reservePaths must have made room.
    void indexPath(size_t hash, uint64_t key);
    void unindexPath(size_t hash, uint64_t key);

    std::vector<Entry> entries_;  // sorted by key, one per id
    // (hash of the path, id) pairs, as the records' paths were when they were cached or handed again;
    // lookups compare the record's path itself, so an entry a record has left, or one whose hash
    // another path shares, is skipped. The size is a power of two (or 0); linear probing.
    std::vector<PathSlot> paths_;
    size_t pathSlotsUsed_ = 0;  // live and removed slots
};
