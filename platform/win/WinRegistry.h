// The registry values the client reads and writes, as a typed store: in memory (tests), or kept in a
// file under the data folder when the program runs. Key names compare without regard to ASCII case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace plat::reg {

// Key and value names compare without regard to ASCII case, and a key path's leading and trailing
// separators do not count: both stores and the API name keys this way.
std::wstring lowerAscii(std::wstring s);
std::wstring trimSeparators(const std::wstring& key);

enum class Root { CurrentUser, LocalMachine };

// nullopt when the key or the value is missing, holds another type, or the key cannot be opened.
std::optional<std::wstring> readString(Root root, const std::wstring& key, const std::wstring& value);
std::optional<uint32_t> readDword(Root root, const std::wstring& key, const std::wstring& value);
// Creates the key when missing. false when the key cannot be opened or the backing file not written.
bool writeString(Root root, const std::wstring& key, const std::wstring& value, const std::wstring& data);
bool writeDword(Root root, const std::wstring& key, const std::wstring& value, uint32_t data);
// false when the value is missing or the key cannot be opened.
bool deleteValue(Root root, const std::wstring& key, const std::wstring& value);
// Whether a key can be opened: false when it is denied; else true when a value lies at or below it.
bool isDenied(Root root, const std::wstring& key);
bool keyExists(Root root, const std::wstring& key);

// Loads the store from the file (a missing file is an empty store) and saves every later change there.
// A file that cannot be read or is malformed (or a folder, a pipe or a loop of links in its place) is
// left untouched: the store then stays in memory only, empty, and false is returned.
bool useFile(const std::wstring& path);

struct Entry {
    Root root;
    std::wstring key;
    std::wstring value;
    std::variant<std::wstring, uint32_t> data;
};

// Test hooks.
// Empties the store, forgets the backing file and every denial.
void reset();
// From now on the key (and the keys below it) cannot be opened, for reading or writing.
void denyOpen(Root root, const std::wstring& key);
std::vector<Entry> contents();

}  // namespace plat::reg
