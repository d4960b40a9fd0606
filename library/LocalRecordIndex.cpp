// LocalRecordIndex: the local-audio cache's sorted records, its path table and the text order of ids.
#include "LocalRecordIndex.h"

#include <algorithm>
#include <cstring>

#include "CVMusic.h"

namespace {

constexpr uint64_t kLocalRecordIndexPowers[] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000ULL};
constexpr int kLocalRecordIndexMaxDigits = 10;  // of an int32_t's magnitude

}  // namespace

std::optional<int32_t> LocalRecordIndex::idOf(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.size() > static_cast<size_t>(kLocalRecordIndexMaxDigits))
        return std::nullopt;
    // No leading zero, and no "-0": std::to_string never makes either.
    if (digits.front() == '0' && (digits.size() > 1 || negative)) return std::nullopt;
    int64_t magnitude = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

uint64_t LocalRecordIndex::orderKey(int32_t id) {
    const int64_t value = id;
    const uint64_t magnitude = static_cast<uint64_t>(value < 0 ? -value : value);
    int digits = 1;
    while (digits < kLocalRecordIndexMaxDigits && magnitude >= kLocalRecordIndexPowers[digits]) ++digits;
    const uint64_t padded = magnitude * kLocalRecordIndexPowers[kLocalRecordIndexMaxDigits - digits];
    // '-' sorts before every digit, so every negative id comes before every other.
    const uint64_t sign = value < 0 ? 0 : uint64_t{1} << 62;
    return sign + padded * (kLocalRecordIndexMaxDigits + 1) + static_cast<uint64_t>(digits);
}

bool LocalRecordIndex::textOrderLess(int32_t a, int32_t b) { return orderKey(a) < orderKey(b); }

// The table only needs well spread low bits and is never stored, so a word-at-a-time multiply mix
// serves, at about two thirds of the general string hash's instructions: a folder of ten thousand
// files hashes every path while its batch holds the database thread. Every byte counts, the last word
// read overlapping the one before.
size_t LocalRecordIndex::hashPath(std::string_view path) {
    constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
    const char* data = path.data();
    const size_t size = path.size();
    auto word = [](const char* at) {
        uint64_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    };
    auto mix = [](uint64_t hash, uint64_t value) {
        hash = (hash ^ value) * kMultiplier;
        return hash ^ (hash >> 32);
    };
    uint64_t hash = mix(0x243f6a8885a308d3ULL, size);
    if (size >= 8) {
        size_t at = 0;
        for (; at + 8 < size; at += 8) hash = mix(hash, word(data + at));
        hash = mix(hash, word(data + size - 8));
    } else {
        uint64_t tail = 0;
        std::memcpy(&tail, data, size);
        hash = mix(hash, tail);
    }
    // The final avalanche, so that the low bits the table masks depend on every byte.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    return static_cast<size_t>(hash);
}

const LocalRecordIndex::Entry* LocalRecordIndex::entryOf(uint64_t key) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const Entry& entry, uint64_t wanted) { return entry.key < wanted; });
    return it != entries_.end() && it->key == key && it->music ? &*it : nullptr;
}

CVMusic* LocalRecordIndex::find(int32_t id) const {
    const Entry* entry = entryOf(orderKey(id));
    return entry ? entry->music : nullptr;
}

CVMusic* LocalRecordIndex::find(std::string_view idText) const {
    const std::optional<int32_t> id = idOf(idText);
    return id ? find(*id) : nullptr;
}

CVMusic* LocalRecordIndex::findByPath(std::string_view path) const {
    return findByPath(path, hashPath(path));
}

CVMusic* LocalRecordIndex::findByPath(std::string_view path, size_t hash) const {
    if (paths_.empty()) return nullptr;
    const size_t mask = paths_.size() - 1;
    const Entry* best = nullptr;
    for (size_t i = hash & mask; paths_[i].key != 0; i = (i + 1) & mask) {
        const PathSlot& slot = paths_[i];
        if (slot.key == kRemovedKey || slot.pathHash != hash || (best && best->key < slot.key)) continue;
        const Entry* entry = entryOf(slot.key);
        if (entry && entry->music->localPath == path) best = entry;
    }
    return best ? best->music : nullptr;
}

void LocalRecordIndex::keepNewPaths(const std::vector<CVMusic*>& musics, std::vector<size_t>* candidates,
                                    std::vector<size_t>* pathHashes) const {
    const size_t count = candidates->size();
    std::vector<size_t> hashes(count);
    // The candidates met so far, by the hash of their paths: order + 1 in an open-addressing table.
    size_t size = 16;
    while (size * 3 < count * 4) size *= 2;
    std::vector<uint32_t> met(size, 0);
    const size_t mask = size - 1;
    size_t kept = 0;
    for (size_t order = 0; order < count; ++order) {
        const std::string& path = musics[(*candidates)[order]]->localPath;
        const size_t hash = hashes[order] = hashPath(path);
        if (pathHashes) (*pathHashes)[(*candidates)[order]] = hash;
        size_t i = hash & mask;
        bool earlier = false;
        for (; met[i] != 0 && !earlier; i = (i + 1) & mask) {
            const size_t other = met[i] - 1;
            earlier = hashes[other] == hash && musics[(*candidates)[other]]->localPath == path;
        }
        if (earlier) continue;
        met[i] = static_cast<uint32_t>(order + 1);
        if (entries_.empty() || !findByPath(path, hash)) (*candidates)[kept++] = (*candidates)[order];
    }
    candidates->resize(kept);
}

std::vector<CVMusic*> LocalRecordIndex::records() const {
    std::vector<CVMusic*> musics;
    musics.reserve(entries_.size());
    for (const Entry& entry : entries_) musics.push_back(entry.music);
    return musics;
}

std::vector<CVMusic*> LocalRecordIndex::add(const std::vector<CVMusic*>& musics,
                                            std::vector<CVMusic*>* dropped,
                                            const std::vector<size_t>* pathHashes) {
    enum Verdict : char { kSkipped, kCached, kDropped };
    std::vector<Verdict> verdicts(musics.size(), kSkipped);
    // Ids not cached yet, with the position of their record in the call.
    struct Fresh {
        uint64_t key;
        size_t position;
    };
    std::vector<Fresh> fresh;
    fresh.reserve(musics.size());
    // Each record's key, taken once for both the ids and the paths.
    std::vector<uint64_t> keys(musics.size(), 0);
    for (size_t i = 0; i < musics.size(); ++i) {
        const CVMusic* music = musics[i];
        if (!music) continue;
        const uint64_t key = keys[i] = orderKey(music->autoId);
        if (const Entry* entry = entryOf(key))
            verdicts[i] = entry->music == music ? kCached : kDropped;
        else
            fresh.push_back({key, i});
    }
    // Of the records given under one new id, the first in the call takes it. Ids the database has just
    // given come in a few ascending runs of this order (one per count of digits, as "10" sorts before
    // "9"): those runs are merged, a pass each, where sorting would cost some log n passes.
    const auto ordered = [](const Fresh& a, const Fresh& b) {
        return a.key != b.key ? a.key < b.key : a.position < b.position;
    };
    constexpr size_t kMostRuns = 8;
    std::vector<size_t> runStarts;
    for (size_t i = 1; i < fresh.size() && runStarts.size() < kMostRuns; ++i)
        if (ordered(fresh[i], fresh[i - 1])) runStarts.push_back(i);
    if (runStarts.size() >= kMostRuns) {
        std::sort(fresh.begin(), fresh.end(), ordered);
    } else {
        runStarts.push_back(fresh.size());
        for (size_t r = 0; r + 1 < runStarts.size(); ++r)
            std::inplace_merge(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(runStarts[r]),
                               fresh.begin() + static_cast<std::ptrdiff_t>(runStarts[r + 1]), ordered);
    }
    const size_t before = entries_.size();
    entries_.reserve(before + fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
        CVMusic* music = musics[fresh[i].position];
        if (i > 0 && fresh[i].key == fresh[i - 1].key) {
            verdicts[fresh[i].position] = music == entries_.back().music ? kCached : kDropped;
            continue;
        }
        entries_.push_back({fresh[i].key, music});
        verdicts[fresh[i].position] = kCached;
    }
    if (before > 0 && entries_.size() > before && entries_[before].key < entries_[before - 1].key)
        std::inplace_merge(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(before),
                           entries_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

    std::vector<CVMusic*> cached;
    cached.reserve(musics.size());
    reservePaths(musics.size() - static_cast<size_t>(std::count(verdicts.begin(), verdicts.end(), kSkipped)));
    for (size_t i = 0; i < musics.size(); ++i) {
        CVMusic* music = musics[i];
        if (verdicts[i] == kCached) {
            cached.push_back(music);
            const size_t known = pathHashes ? (*pathHashes)[i] : 0;
            indexPath(known ? known : hashPath(music->localPath), keys[i]);
        } else if (verdicts[i] == kDropped && dropped) {
            dropped->push_back(music);
        }
    }
    return cached;
}

void LocalRecordIndex::reservePaths(size_t more) {
    if (!paths_.empty() && 4 * (pathSlotsUsed_ + more) <= 3 * paths_.size()) return;
    std::vector<PathSlot> live;
    live.reserve(pathSlotsUsed_);
    for (const PathSlot& slot : paths_)
        if (slot.key != 0 && slot.key != kRemovedKey) live.push_back(slot);
    size_t size = 16;
    while (size * 3 < 4 * (live.size() + more)) size *= 2;
    paths_.assign(size, PathSlot{0, 0});
    pathSlotsUsed_ = 0;
    for (const PathSlot& slot : live) indexPath(slot.pathHash, slot.key);
}

void LocalRecordIndex::indexPath(size_t hash, uint64_t key) {
    const size_t mask = paths_.size() - 1;
    PathSlot* free = nullptr;
    size_t i = hash & mask;
    for (; paths_[i].key != 0; i = (i + 1) & mask) {
        if (paths_[i].key == kRemovedKey) {
            if (!free) free = &paths_[i];
        } else if (paths_[i].pathHash == hash && paths_[i].key == key) {
            return;  // a record handed again under a path it is indexed under
        }
    }
    if (!free) {
        free = &paths_[i];
        ++pathSlotsUsed_;
    }
    *free = {hash, key};
}

void LocalRecordIndex::unindexPath(size_t hash, uint64_t key) {
    if (paths_.empty()) return;
    const size_t mask = paths_.size() - 1;
    for (size_t i = hash & mask; paths_[i].key != 0; i = (i + 1) & mask)
        if (paths_[i].pathHash == hash && paths_[i].key == key) {
            paths_[i].key = kRemovedKey;
            return;
        }
}

std::vector<CVMusic*> LocalRecordIndex::remove(const std::vector<std::string>& idTexts) {
    std::vector<CVMusic*> removed;
    for (const std::string& text : idTexts) {
        const std::optional<int32_t> id = idOf(text);
        if (!id) continue;
        const uint64_t key = orderKey(*id);
        auto* entry = const_cast<Entry*>(entryOf(key));
        if (!entry) continue;
        removed.push_back(entry->music);
        unindexPath(hashPath(entry->music->localPath), key);
        entry->music = nullptr;  // absent from here on; the table is compacted once below
    }
    if (!removed.empty()) std::erase_if(entries_, [](const Entry& entry) { return !entry.music; });
    return removed;
}

void LocalRecordIndex::clear() {
    entries_.clear();
    paths_.clear();
    pathSlotsUsed_ = 0;
}
