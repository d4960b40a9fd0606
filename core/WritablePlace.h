// Why a file cannot be made where the program keeps it (a download, a song's record, a cache file), from
// what the system answered, and the few words the user reads about it.
#pragma once

#include <string>

enum class PlaceFault {
    kNone,
    kNoFolder,     // the folder does not exist and cannot be made (a file in its place, a missing parent)
    kNotWritable,  // no permission, a read-only file system, or an error of the device
    kNoRoom,       // the file system is full (or a quota or size limit is reached)
    kBadName,      // the file system takes no file of that name
};

// From an errno value; any error not named above counts as kNotWritable.
PlaceFault placeFaultOf(int error);

// Whether a file can be made and written in the folder now: a folder that is empty or no full path is
// kNoFolder (nothing is made under the working directory); the folder is made when missing, then a
// hidden file with one byte is written and removed, and the file system must have room left. On a
// fault, the errno value the system answered goes to error when given (ENOSPC for a file system with
// no room left).
PlaceFault checkWritableFolder(const std::wstring& folder, int* error = nullptr);

// What the user reads about the fault: "空间不足", "无法写入", "无法创建", "不能用作文件名"; empty for
// kNone.
std::wstring placeFaultWords(PlaceFault fault);

// The place and its fault as the user reads them, the place named by what it is and its path in quotes:
// "数据文件夹“/x”无法写入", "数据文件夹“/x”空间不足", "无法创建数据文件夹“/x”".
std::wstring placeFaultSentence(PlaceFault fault, const std::wstring& what, const std::wstring& path);
