// Lists of the user's that live in the library's database (the play queues, the download list) while
// the database cannot store them (a file it cannot use, a full or read-only folder): each is kept whole
// in a file of its own beside the database, "<name>.kept", written atomically, until a save of the list
// into the database succeeds; the next start reads it in place of the list the database holds.
#pragma once

#include <rapidjson/document.h>

#include <filesystem>
#include <optional>
#include <string>

namespace keptlists {

// The kept file of the named list beside the database file; empty when there is no database path.
std::filesystem::path fileOf(const std::wstring& databasePath, const std::string& name);

// Writes the list (a JSON object) atomically; false when it cannot be written.
bool keep(const std::filesystem::path& file, const rapidjson::Value& list);
// The kept list, when there is one. A file that cannot be read or holds no object is logged and read as
// none (it is replaced or removed with the list's next save).
std::optional<rapidjson::Document> read(const std::filesystem::path& file);
// Removes the kept file once the database holds the list; none is no error.
void forget(const std::filesystem::path& file);

}  // namespace keptlists
