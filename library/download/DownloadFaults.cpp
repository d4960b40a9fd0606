// Download failures for want of a writable place, or for a file too large, in the program's words.
#include "DownloadFaults.h"

#include "WinFiles.h"
#include "WinUtf.h"

namespace downloadfaults {

namespace {

std::wstring quoted(const std::wstring& text) { return L"“" + text + L"”"; }

}  // namespace

PlaceFault faultOfWrite(int error, const std::filesystem::path& folder) {
    if (error != 0) return placeFaultOf(error);
    const PlaceFault now = checkWritableFolder(plat::widePath(folder.string()));
    // The write failed all the same: the folder is at fault even when it takes a small file now.
    return now == PlaceFault::kNone ? PlaceFault::kNotWritable : now;
}

std::wstring folderText(PlaceFault fault, const std::filesystem::path& folder, const std::string& fileName) {
    // No folder is named (the music folder is unknown), or one that is no full path: nothing was written.
    if (folder.empty()) return L"下载失败：没有可用的下载文件夹，请在设置中选择下载文件夹";
    const std::wstring where = quoted(plat::widePath(folder.string()));
    if (!folder.is_absolute()) return L"下载失败：下载文件夹" + where + L"不是完整路径，请在设置中重新选择";
    switch (fault) {
        case PlaceFault::kNoRoom:
            return L"下载失败：下载文件夹" + where + L"空间不足";
        case PlaceFault::kNoFolder:
            return L"下载失败：无法创建下载文件夹" + where;
        case PlaceFault::kBadName:
            return L"下载失败：" + quoted(plat::utf8ToWide(fileName)) + L"不能用作下载文件夹" + where +
                   L"中的文件名";
        case PlaceFault::kNone:
        case PlaceFault::kNotWritable:
            break;
    }
    return L"下载失败：下载文件夹" + where + L"无法写入";
}

std::wstring recordText(bool databaseUsable, PlaceFault folderFault, const std::wstring& databasePath) {
    const std::wstring folder = std::filesystem::path(databasePath).parent_path().wstring();
    if (!databaseUsable || folderFault == PlaceFault::kNone)
        return L"下载失败：歌曲记录无法保存，数据库" + quoted(databasePath) + L"无法使用";
    if (folderFault == PlaceFault::kNoRoom)
        return L"下载失败：歌曲记录无法保存，数据文件夹" + quoted(folder) + L"空间不足";
    return L"下载失败：歌曲记录无法保存，数据文件夹" + quoted(folder) + L"无法写入";
}

std::wstring tagsText(const std::string& fileName, const std::filesystem::path& folder) {
    return L"下载失败：歌曲信息无法写入下载文件夹" + quoted(plat::widePath(folder.string())) + L"中的" +
           quoted(plat::utf8ToWide(fileName)) + L"，未下完的文件已删除";
}

std::wstring tooLargeText(const std::string& songName, bool moreThanAnnounced, int64_t bound) {
    const std::wstring song = quoted(plat::utf8ToWide(songName));
    if (moreThanAnnounced)
        return L"下载失败：" + song + L"收到的数据多于服务器告知的大小，未下完的文件已删除";
    const int64_t mebibytes = (bound + (int64_t{1} << 20) - 1) >> 20;
    return L"下载失败：" + song + L"的文件超过了" + std::to_wstring(mebibytes) + L" MB，未下完的文件已删除";
}

}  // namespace downloadfaults
