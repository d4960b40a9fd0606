// File and folder calls of the Windows API with the semantics the client relies on (a file delete never
// removes a folder, one-level enumeration with creation times), on POSIX calls and UTF-8 file names.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "WinBase.h"
#include "WinError.h"

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

constexpr int ERROR_SUCCESS = 0;
constexpr int ERROR_PATH_NOT_FOUND = 3;
constexpr int ERROR_ACCESS_DENIED = 5;
constexpr int ERROR_FILE_EXISTS = 80;
constexpr int ERROR_CANNOT_MAKE = 82;
constexpr int ERROR_BAD_PATHNAME = 161;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes = 0;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh = 0;
    DWORD nFileSizeLow = 0;
    wchar_t cFileName[MAX_PATH] = {};
};

// True when a file or a folder exists at the path (symbolic links followed).
BOOL PathFileExistsW(const wchar_t* path);
// Creates the folder and every missing parent. ERROR_SUCCESS, ERROR_ALREADY_EXISTS (a folder is there),
// ERROR_FILE_EXISTS (a file is there), ERROR_BAD_PATHNAME (not an absolute path), ERROR_PATH_NOT_FOUND
// (a parent is a file), ERROR_ACCESS_DENIED or ERROR_CANNOT_MAKE.
int SHCreateDirectoryExW(HWND owner, const wchar_t* path, const void* security);
// Creates one folder; fails when it exists or its parent is missing.
BOOL CreateDirectoryW(const wchar_t* path, const void* security);
// Deletes a file (or a symbolic link); never a folder, even an empty one.
BOOL DeleteFileW(const wchar_t* path);
// Copies a regular file's bytes; with failIfExists set an existing target makes it fail.
BOOL CopyFileW(const wchar_t* from, const wchar_t* to, BOOL failIfExists);

// Enumerates one folder: pattern is "folder/NAME" where NAME may hold "*" and "?"; "*.*" and "*" match
// every name, "." and ".." included. Creation time is the birth time where the file system keeps one,
// else the last write time. INVALID_HANDLE_VALUE when the folder cannot be read or nothing matches.
HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);
// -1, 0 or 1 as first is earlier than, equal to or later than second.
int32_t CompareFileTime(const FILETIME* first, const FILETIME* second);

// The C run-time's open on a wide path; modes as fopen's ("rb", "ab", "wb+").
FILE* _wfopen(const wchar_t* path, const wchar_t* mode);

namespace plat {

// Wide path to the bytes the file system takes (UTF-8), and back.
std::string nativePath(std::wstring_view path);
std::wstring widePath(std::string_view path);

namespace files {

// Birth time of the file (symbolic links followed), else its last write time; nullopt when missing.
std::optional<FILETIME> creationTime(const std::wstring& path);

}  // namespace files
}  // namespace plat
