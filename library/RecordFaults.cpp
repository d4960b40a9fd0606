// The database's faults in the program's words.
#include "RecordFaults.h"

#include <sqlite3.h>

#include <filesystem>

#include "WinUtf.h"
#include "WritablePlace.h"

namespace recordfaults {

namespace {

std::wstring quoted(const std::wstring& text) { return L"“" + text + L"”"; }

// What is wrong with the file itself; empty when nothing is known of it.
std::wstring fileWords(DataBaseFault fault, const std::wstring& path, const std::string& reason) {
    const std::wstring named = L"数据库" + quoted(path);
    switch (fault) {
        case DataBaseFault::kNone:
        case DataBaseFault::kNotMade:
            return {};
        case DataBaseFault::kNotADatabase:
            return named + L"不是数据库文件";
        case DataBaseFault::kDamaged:
            return named + L"已损坏";
        case DataBaseFault::kNotAFile: {
            std::error_code error;
            return named + (std::filesystem::is_directory(std::filesystem::path(path), error)
                                ? L"的位置上是一个文件夹"
                                : L"不是普通文件");
        }
        case DataBaseFault::kCannotOpen:
            return named + L"无法打开" +
                   (reason.empty() ? std::wstring() : L"（" + plat::utf8ToWide(reason) + L"）");
    }
    return {};
}

}  // namespace

std::wstring databaseNotice(DataBaseFault fault, const std::wstring& path, const std::string& reason) {
    if (fault == DataBaseFault::kNone) return {};
    if (fault == DataBaseFault::kNotMade) return L"本地音乐库无法打开：无法创建数据库" + quoted(path);
    return L"本地音乐库无法打开：" + fileWords(fault, path, reason) + L"，已原样保留";
}

std::wstring whyNotStored(const CVDataBase& database) {
    const std::wstring& path = database.path();
    if (std::wstring words = fileWords(database.fault(), path, database.faultReason()); !words.empty())
        return words;
    const std::wstring folder = std::filesystem::path(path).parent_path().wstring();
    if ((CVDataBase::lastFailureOnThisThread() & 0xFF) == SQLITE_FULL)
        return placeFaultSentence(PlaceFault::kNoRoom, L"数据文件夹", folder);
    // Other failures to write (a read-only file system, no rights, a device error) are the folder's when
    // it cannot take a file now.
    const PlaceFault now = checkWritableFolder(folder);
    if (now != PlaceFault::kNone) return placeFaultSentence(now, L"数据文件夹", folder);
    return L"数据库" + quoted(path) + L"无法写入";
}

}  // namespace recordfaults
