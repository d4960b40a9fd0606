// Per-API cache settings, looked up under their own lock.
#include "cache/ApiCacheSettings.h"

// Both calls work on one map behind one mutex. A look-up returns a copy, so the caller can use the
// record after the lock is released.
ApiCacheSettings* ApiCacheSettings::instance() {
    static auto* settings = new ApiCacheSettings();
    return settings;
}

std::optional<ApiCacheSettings::Record> ApiCacheSettings::lookup(const std::string& key) {
    if (key.empty()) return std::nullopt;
    std::lock_guard<std::mutex> hold(mutex_);
    return records_[key];
}

void ApiCacheSettings::set(const std::string& key, Record record) {
    std::lock_guard<std::mutex> hold(mutex_);
    records_[key] = std::move(record);
}
