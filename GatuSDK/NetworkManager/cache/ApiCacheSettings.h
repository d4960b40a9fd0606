// Per-API cache settings ("api$version" to a block name and a carry flag); process-wide. The client
// records none, so every lookup finds nothing.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

class ApiCacheSettings {
public:
    struct Record {
        std::string block;
        bool carry = false;
    };

    static ApiCacheSettings* instance();

    // The record of the key; an empty key finds nothing. A key seen for the first time is noted without
    // a record.
    std::optional<Record> lookup(const std::string& key);
    void set(const std::string& key, Record record);

private:
    std::mutex mutex_;
    std::map<std::string, std::optional<Record>> records_;
};
