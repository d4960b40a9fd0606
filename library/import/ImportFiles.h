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

// Log lines gathered and written to the log together, a batch at a time (a folder import writes a few
// lines per file); whatever is left is written by flush or when the batch goes.
class LogBatch {
public:
    explicit LogBatch(size_t most = 64);
    ~LogBatch();
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;
    void add(std::wstring line);
    void flush();

private:
    std::vector<std::wstring> lines_;
    const size_t most_;
};

// The folder walk: every music file under the folder with the Imported path it is meant for, handed to
// `found` as soon as it is listed and in path order (the order of the plan below), while the walk goes
// on. Names beginning with "." are left out, folders reached through a symbolic link are not walked,
// and no folder is walked twice. Each folder and music file met is logged.
using FoundFile = std::function<void(std::wstring source, std::wstring destination)>;
void walkFolder(const std::wstring& folder, const std::wstring& importedFolder, const FoundFile& found);
// The folder plan: walkFolder's files, sources in path order.
std::map<std::wstring, std::wstring> planFolder(const std::wstring& folder,
                                                const std::wstring& importedFolder);

// Copies the file into the Imported folder under its name, or reuses a file there that already holds
// the same bytes; a different file of that name is never replaced: the copy takes the first free
// "name(n).ext". The path used, or empty when no good copy could be made; error, when given, then holds
// the folder's answer as CopyAhead::error does.
std::wstring placeInImported(const std::wstring& source, const std::wstring& importedFolder,
                             int* error = nullptr);

// placeInImported in two steps, so that the copying (the slow part) of many files can run on several
// threads while the names are still given one file at a time in a fixed order: copyAhead, on any
// thread, finds the file already in place or copies it in full to a temp file in the Imported folder;
// placeCopied, in the order the names are to be given, puts the temp copy under its name. The name
// depends only on what stands in the folder then, never on which copy ended first, and no file ever
// stands under a final name before it is whole.
struct CopyAhead {
    std::wstring found;  // the Imported file already holding the bytes: nothing to copy
    std::string temp;    // else the whole copy under a temp name; empty when none could be made
    // Why the Imported folder took no copy (an errno value: no room, read-only, no folder); 0 when the
    // source could not be read, or nothing failed.
    int error = 0;
    CopyAhead() = default;
    CopyAhead(CopyAhead&& other) noexcept;
    CopyAhead& operator=(CopyAhead&& other) noexcept;
    ~CopyAhead();  // removes a temp copy that was never placed
};
void copyAhead(const std::wstring& source, const std::wstring& importedFolder, CopyAhead& copy);
// The path used (the temp copy is gone then), or empty when the copy could not be placed (with the
// folder's answer in copy.error).
std::wstring placeCopied(CopyAhead& copy, const std::wstring& source, const std::wstring& importedFolder);

// The record of an imported file: its tags, its copy as local path, and defaults for missing texts
// (the file's base name as song name, "未知艺人", "未知专辑").
void fillImportedRecord(CVMusic& record, const std::wstring& source, const std::wstring& destination);

// The tags of a source file read ahead of its copy: the record's texts and length, and the cover's
// bytes, not yet saved.
struct ReadAhead {
    CVMusic* tags = nullptr;  // owned
    std::vector<char> cover;
    ReadAhead();
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
};
void readAhead(const std::wstring& source, ReadAhead& read);
// readAhead, then copyAhead, with the source opened once for both.
void readAndCopyAhead(const std::wstring& source, const std::wstring& importedFolder, ReadAhead& read,
                      CopyAhead& copy);
// As fillImportedRecord, from tags read ahead: the cover is saved now, when the copy was good.
void fillImportedRecord(CVMusic& record, ReadAhead& read, const std::wstring& source,
                        const std::wstring& destination);

}  // namespace importfiles
