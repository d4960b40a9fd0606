// Import failures for want of a writable place, in the program's words.
#include "ImportFaults.h"

#include <filesystem>

namespace importfaults {

namespace {

std::wstring quoted(const std::wstring& text) { return L"“" + text + L"”"; }

}  // namespace

std::wstring folderText(PlaceFault fault, const std::wstring& folder, const std::wstring& fileName) {
    // Tested before the fault, so an unknown folder gives this text whatever the fault says, and
    // the sentences below always have a folder to name.
    if (folder.empty()) return L"导入失败：找不到音乐文件夹，歌曲无处存放";
    const std::wstring where = quoted(folder);
    switch (fault) {
        case PlaceFault::kNoRoom:
            return L"导入失败：导入文件夹" + where + L"空间不足";
        case PlaceFault::kNoFolder:
            return L"导入失败：无法创建导入文件夹" + where;
        case PlaceFault::kBadName:
            return L"导入失败：" + quoted(fileName) + L"不能用作导入文件夹" + where + L"中的文件名";
        // Even kNone gets a sentence: it falls out of the switch to the not-writable text.
        case PlaceFault::kNone:
        case PlaceFault::kNotWritable:
            break;
    }
    return L"导入失败：导入文件夹" + where + L"无法写入";
}

std::wstring recordText(bool databaseUsable, PlaceFault folderFault, const std::wstring& databasePath) {
    const std::wstring folder = std::filesystem::path(databasePath).parent_path().wstring();
    // An unusable database outranks a folder fault; with no folder fault to blame, the database is
    // named even when it is usable.
    if (!databaseUsable || folderFault == PlaceFault::kNone)
        return L"导入失败：歌曲记录无法保存，数据库" + quoted(databasePath) + L"无法使用";
    if (folderFault == PlaceFault::kNoRoom)
        return L"导入失败：歌曲记录无法保存，数据文件夹" + quoted(folder) + L"空间不足";
    // kNoFolder and kBadName end here too, worded like kNotWritable.
    return L"导入失败：歌曲记录无法保存，数据文件夹" + quoted(folder) + L"无法写入";
}

std::wstring tooManyFilesText() { return L"导入失败：一次选择的文件太多，请分几次导入"; }

}  // namespace importfaults
