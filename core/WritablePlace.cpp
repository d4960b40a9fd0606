// Faults of places the program writes to: the errno classes, the folder check and their words.
#include "WritablePlace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "WinFiles.h"

PlaceFault placeFaultOf(int error) {
    switch (error) {
        case 0:
            return PlaceFault::kNone;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return PlaceFault::kNoRoom;
        case ENOENT:
        case ENOTDIR:
        case EEXIST:
        case ELOOP:
            return PlaceFault::kNoFolder;
        case ENAMETOOLONG:
        case EILSEQ:
        case EINVAL:
            return PlaceFault::kBadName;
        default:
            return PlaceFault::kNotWritable;
    }
}

PlaceFault checkWritableFolder(const std::wstring& folder, int* error) {
    const auto fault = [error](int code) {
        if (error) *error = code;
        return placeFaultOf(code);
    };
    if (error) *error = 0;
    // A folder that is no full path would be made and written under the working directory.
    if (folder.empty() || folder.front() != L'/') return fault(ENOENT);
    const std::string path = plat::nativePath(folder);
    // Made when missing; what stands in the way (a file, a missing parent, a read-only or full file
    // system) is what the system answers.
    std::error_code made;
    std::filesystem::create_directories(path, made);
    if (made) return fault(made.value());
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fault(errno);
    if (!S_ISDIR(info.st_mode)) return fault(ENOTDIR);
    std::string probe = path + "/.write-check-XXXXXX";
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return fault(errno);
    // A file system out of blocks still makes an empty file: one byte must go in too.
    const char byte = 0;
    errno = 0;
    const int written = ::write(fd, &byte, 1) == 1 ? 0 : (errno ? errno : ENOSPC);
    ::close(fd);
    ::unlink(probe.c_str());
    if (written != 0) return fault(written);
    struct statvfs room {};
    if (::statvfs(path.c_str(), &room) == 0 && room.f_bavail == 0) return fault(ENOSPC);
    return PlaceFault::kNone;
}

std::wstring placeFaultWords(PlaceFault fault) {
    switch (fault) {
        case PlaceFault::kNone:
            return {};
        case PlaceFault::kNoFolder:
            return L"无法创建";
        case PlaceFault::kNoRoom:
            return L"空间不足";
        case PlaceFault::kBadName:
            return L"不能用作文件名";
        case PlaceFault::kNotWritable:
            break;
    }
    return L"无法写入";
}

std::wstring placeFaultSentence(PlaceFault fault, const std::wstring& what, const std::wstring& path) {
    const std::wstring named = what + L"“" + path + L"”";
    switch (fault) {
        case PlaceFault::kNone:
            return {};
        case PlaceFault::kNoFolder:
            return L"无法创建" + named;
        case PlaceFault::kNoRoom:
            return named + L"空间不足";
        case PlaceFault::kBadName:
        case PlaceFault::kNotWritable:
            break;
    }
    return named + L"无法写入";
}
