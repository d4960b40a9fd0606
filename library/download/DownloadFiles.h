// Where a download is written: its file name from the song and the name setting, its folder, and the
// "<name>.part" file the transfer writes to, reserved for one task of this run and put under its final
// name only when it is complete, never over another file.
#pragma once

#include <filesystem>
#include <string>

namespace downloadfiles {

// The bytes a file name may not hold (0 to 31, 127 and \ / : * ? " < > | ,) become "-"; other bytes,
// UTF-8 sequences included, stay.
std::string sanitize(std::string text);
// By the name type: 0 the song name, 1 name "-" singers, 2 singers "-" name, any other an empty name;
// sanitized, and cut at a character boundary to keep the file name within the file system's limit.
std::string baseName(int nameType, const std::string& songName, const std::string& singers);
// A format the service sends may become an extension only when it is 1 to 8 ASCII letters or digits.
bool isSafeFormat(const std::string& format);
// "base.format" for n 0, "base(n).format" after.
std::string fileName(const std::string& base, const std::string& format, int n);
// The download folder setting (UTF-8; a trailing separator or none), or the music folder when empty.
std::filesystem::path downloadFolder(const std::string& setting);
std::filesystem::path partialOf(const std::filesystem::path& finalPath);
// "<partial>.d": where the transfer keeps what lets a later run continue the partial.
std::filesystem::path propertiesOf(const std::filesystem::path& partial);

// Chooses the first name whose file and partial are both free (a partial that no task of this run
// holds is left over and taken again, as it is), creates the partial and holds it for the caller. Empty when
// the folder or the partial cannot be made (a folder that is empty or no full path is refused, ENOENT),
// with what the system answered in error when given.
std::filesystem::path reserve(const std::filesystem::path& folder, const std::string& base,
                              const std::string& format, int* error = nullptr);
// Puts the complete partial under its reserved name, or the next free "(n)" name when that was taken
// meanwhile, never replacing a file; ends the hold. Empty (the hold kept) when the rename failed, with
// what the system answered in error when given.
std::filesystem::path commit(const std::filesystem::path& finalPath, const std::string& base,
                             const std::string& format, int* error = nullptr);
// Ends the hold; with deletePartial the partial and its ".d" go too.
void release(const std::filesystem::path& finalPath, bool deletePartial);
// Deletes the partial and its ".d", held or not; with keepResumable not when a later run may continue
// the partial. For the transfer's own writer, behind its last write, which could otherwise make the
// partial again after the deletion.
void deletePartial(const std::filesystem::path& finalPath, bool keepResumable);
// Deletes the partial and its ".d" when the partial is empty: nothing of it can be continued. For the
// song writer, as deletePartial.
void deleteEmptyPartial(const std::filesystem::path& finalPath);
// Whether the partial has a ".d" beside it, so that a later run may continue it.
bool isResumable(const std::filesystem::path& finalPath);
bool isHeld(const std::filesystem::path& finalPath);

}  // namespace downloadfiles
