// The cache files named by an item key: the temporary one the engine writes while it streams a song
// (in the temporary audio folder) and the per-item one a complete stream is copied to (in the audio
// folder), both "<key>.mp3" whatever the format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct CVPlayItem;

namespace playitem {

// A key names files only when it is made of ASCII letters, digits, '-' and '_': song ids come from the
// service and from pages, and anything else ("/", "..", "\") could reach outside the folders.
bool isCacheableKey(const std::string& key);
// An item that is streamed, has a song id and a cacheable key gets a temporary cache file.
bool getsCacheFile(const CVPlayItem& item, const std::string& key);

// UTF-8 paths; empty for a key that is not cacheable or when the folder cannot be named.
std::string cacheFilePath(const std::string& key);
std::string tempCacheFilePath(const std::string& key);

// What a complete temporary file looked like when the engine announced it.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written;
};
std::optional<FileStamp> stampOf(const std::string& path);

// Copies the key's temporary file over its per-item file: into a hidden name in the audio folder first,
// renamed over the per-item name only when the copy is whole and the temporary file still is what the
// stamp saw (an engine that begins to rewrite it meanwhile makes the copy void). Creates missing
// folders. False, with nothing under the per-item name changed, when anything fails.
bool promoteTempCacheFile(const std::string& key, const std::optional<FileStamp>& stamp);

}  // namespace playitem
