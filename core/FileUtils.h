// File operations the client needs, on wide paths. None throws: failure is a null buffer or false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "WinBase.h"

// The whole file followed by one zero byte, in a buffer the caller releases with delete[]; bytesRead
// receives the file's length. Null when the file is missing or cannot be read (or is 4 GiB or more).
char* readFileBytes(const std::wstring& path, DWORD* bytesRead);
// True when the path exists (a file counts) or the folder and its missing parents were created; false
// for an empty or relative path, which is never made under the working directory.
bool ensureDirectory(const std::wstring& path);
// Whether a file can be made in the folder, found by making one and removing it again (permissions
// alone do not tell: a read-only file system, a folder of another user, or one that does not exist).
// On false, what the system answered goes to reason when given.
bool canWriteInFolder(const std::wstring& folder, std::string* reason = nullptr);
// True when a file or a folder exists at the path.
bool fileExists(const std::wstring& path);
void deleteFileIfExists(const std::wstring& path);
// Deletes every file directly inside the folder; sub-folders and names beginning with "." stay.
void deleteFolderContents(const std::wstring& folder);
// When the folder holds more than maxCount files (names beginning with "." aside), deletes the one
// created first. At most one file per call.
void deleteOldestFile(const std::wstring& folder, int32_t maxCount);
// ensureDirectory on the folder, then saveFile into folder + separator + fileName.
bool saveFileInFolder(const void* data, size_t length, const std::wstring& folder,
                      const std::wstring& fileName);
// Creates or truncates the file and writes the bytes. On any failure logs "Save File Fail: " + path,
// removes what was written and returns false; on success logs "Save File Suceess: " + path.
bool saveFile(const void* data, size_t length, const std::wstring& path);
// As saveFile, with the same log lines, but through a temp file in the target's folder renamed over the
// target: the target holds either its old bytes or all the new ones, never a part.
bool saveFileAtomically(const void* data, size_t length, const std::wstring& path);
// saveFileAtomically in steps, for bytes that arrive in parts. openTempBeside makes the temp file beside
// the target and answers its descriptor (-1, nothing made, when the path names something other than a
// regular file or the temp cannot be created); placeTempFile closes it and, when everything was written,
// renames it over the target, with saveFileAtomically's log lines and answer. A temp that is not put in
// place is removed.
int openTempBeside(const std::wstring& path, std::string* tempPath);
bool placeTempFile(int fd, const std::string& tempPath, const std::wstring& path, bool written);
