// The file work of an import, apart from threads and windows: the open-file dialog's answer, which
// files are music, the walk of a folder, the copy into the Imported folder and the record of a file.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CVMusic;

// Exactly ".mp3", ".wav", ".m4a", ".flac", ".ape" and ".wma", case included (".MP3" is not one).
bool isMusicFileExtension(const std::wstring& extension);

namespace importfiles {

// The paths of an open-file dialog's buffer: "folder\0name\0name\0\0" with the offset at the first
// name, or "path\0\0" with the offset at its file name. Nothing is read past the capacity.
std::vector<std::wstring> parseDialogBuffer(const wchar_t* buffer, size_t capacity, size_t fileOffset);

// The folder plan: every music file under the folder (sources in path order) with the Imported path
// it is meant for. Names beginning with "." are left out, folders reached through a symbolic link are
// not walked, and no folder is walked twice.
std::map<std::wstring, std::wstring> planFolder(const std::wstring& folder,
                                                const std::wstring& importedFolder);

// Copies the file into the Imported folder under its name, or reuses a file there that already holds
// the same bytes; a different file of that name is never replaced: the copy takes the first free
// "name(n).ext". The path used, or empty when no good copy could be made.
std::wstring placeInImported(const std::wstring& source, const std::wstring& importedFolder);

// The record of an imported file: its tags, its copy as local path, and defaults for missing texts
// (the file's base name as song name, "未知艺人", "未知专辑").
void fillImportedRecord(CVMusic& record, const std::wstring& source, const std::wstring& destination);

}  // namespace importfiles
