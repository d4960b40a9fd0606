// The records of finished downloads and imported songs that the library could not store (a full or
// read-only data folder, a database that cannot be used): each is kept in a hidden file beside its song,
// ".<file name>.record", until a later start stores it, so that a file the program placed for the user
// is never left without its record.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

class CVMusic;
class CVMusicLibrary;

namespace pendingrecords {

std::filesystem::path recordFileOf(const std::filesystem::path& songFile);

// Writes the record's texts beside its local file (the record's localPath), atomically. False when it
// cannot be written.
bool keep(const CVMusic& music);
// Deletes the record file of the song file, when there is one.
void forget(const std::filesystem::path& songFile);

// The records kept in the folder, each with its localPath set to its song file. Record files whose song
// file is gone, or that cannot be read, are deleted.
std::vector<std::unique_ptr<CVMusic>> collect(const std::filesystem::path& folder);

// At start-up, once the library is loaded: hands the library the records kept in the folders whose
// songs it does not list yet; each record file goes once the library has stored its record (one of a
// song listed meanwhile goes at once). Records the library still cannot store stay for the next start.
void listKept(CVMusicLibrary& library, const std::vector<std::filesystem::path>& folders);

}  // namespace pendingrecords
