// What the user reads when a download fails for want of a writable place (the download folder that
// cannot take the file, the library that cannot keep the finished song's record) or because the song's
// file is larger than announced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "WritablePlace.h"

namespace downloadfaults {

// The fault of a failed write into the folder: from the errno value the system answered, or, when that
// is unknown (0), from checking the folder now.
PlaceFault faultOfWrite(int error, const std::filesystem::path& folder);

// A download the folder cannot take, naming the folder (and the file name when the name is at fault);
// without a folder, or with one that is no full path, it asks for a folder to be chosen.
std::wstring folderText(PlaceFault fault, const std::filesystem::path& folder, const std::string& fileName);

// A finished download whose record the library could not store: the database file cannot be used, or
// the folder it lies in is full or cannot be written (folderFault, kNone when the folder is fine).
std::wstring recordText(bool databaseUsable, PlaceFault folderFault, const std::wstring& databasePath);

// A finished song whose file would not take its tags (the folder is fine), and was deleted.
std::wstring tagsText(const std::string& fileName, const std::filesystem::path& folder);

// A song whose file was refused, and its partial deleted: its reply brought more than it announced
// (moreThanAnnounced), or more than the bound of a song file (ReplyLimits, from the song's length).
std::wstring tooLargeText(const std::string& songName, bool moreThanAnnounced, int64_t bound);

}  // namespace downloadfaults
