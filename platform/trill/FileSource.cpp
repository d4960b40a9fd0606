// Local files are read with positioned reads, so the demuxer's seeks cost nothing.
#include "FileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace trill {

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileSource::open(const std::string& utf8Path) {
    if (utf8Path.empty()) return false;
    fd_ = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat info {};
    // A directory also opens read-only without error, so the type is checked here, on the
    // descriptor already held.
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd_);
        // Keeps the destructor from closing a number that another open may have reused.
        fd_ = -1;
        return false;
    }
    size_ = info.st_size;
    return true;
}

int FileSource::readAt(int64_t offset, uint8_t* buffer, int size) {
    if (fd_ < 0 || offset < 0) return -1;
    for (;;) {
        ssize_t got = ::pread(fd_, buffer, static_cast<size_t>(size), offset);
        // May be fewer bytes than asked for; 0 means the offset is at or past the end.
        if (got >= 0) return static_cast<int>(got);
        if (errno != EINTR) return -1;
    }
}

}  // namespace trill
