// An in-memory cache store, as a host would supply one: entries by key and block, safe on several
// threads, with counts of the calls it got.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "CacheStore.h"

namespace gatu_test {

class FakeCacheStore : public CacheStore {
public:
    CacheEntry* get(std::string key, std::string block) override {
        std::lock_guard<std::mutex> hold(mutex_);
        ++gets_;
        auto it = entries_.find({key, block});
        return it == entries_.end() ? nullptr : new CacheEntry(it->second);
    }
    bool put(std::string key, std::string block, CacheEntry* entry) override {
        std::lock_guard<std::mutex> hold(mutex_);
        ++puts_;
        if (!entry) return false;
        entries_[{key, block}] = *entry;
        return true;
    }

    void set(const std::string& key, const std::string& block, CacheEntry entry) {
        std::lock_guard<std::mutex> hold(mutex_);
        entries_[{key, block}] = std::move(entry);
    }
    std::map<std::pair<std::string, std::string>, CacheEntry> entries() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return entries_;
    }
    int gets() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return gets_;
    }
    int puts() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return puts_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, CacheEntry> entries_;
    int gets_ = 0;
    int puts_ = 0;
};

}  // namespace gatu_test
