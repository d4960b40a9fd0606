// Scratch tmpfs and read-only mounts for the tests of full and read-only places, in a mount namespace
// of the test process's own.
#include "ScratchFileSystems.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

std::mutex reasonMutex;
std::string& lastReason() {
    static auto* reason = new std::string;  // guarded by reasonMutex; never freed
    return *reason;
}

void setReason(const std::string& reason) {
    std::lock_guard hold(reasonMutex);
    lastReason() = reason;
}

// Before main: a mount namespace of this process's own, whose mounts nobody else sees and that end with
// it. Done while the process has one thread, since a namespace belongs to the thread that makes it and
// the threads it starts afterwards.
struct OwnMountNamespace {
    OwnMountNamespace() {
        if (::geteuid() != 0) {
            setReason("not root: no file system can be mounted");
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            setReason(std::string("no mount namespace of its own: ") + std::strerror(errno));
            return;
        }
        // Mounts made here must not reach the namespace this one was copied from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            setReason(std::string("mounts cannot be made private: ") + std::strerror(errno));
        else
            usable = true;
    }
    bool usable = false;
};

const OwnMountNamespace ownNamespace;

}  // namespace

std::string ScratchMount::unavailableReason() {
    std::lock_guard hold(reasonMutex);
    return lastReason();
}

std::unique_ptr<ScratchMount> ScratchMount::tmpfs(const fs::path& folder, uint64_t bytes) {
    if (!ownNamespace.usable) return nullptr;
    std::error_code made;
    fs::create_directories(folder, made);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        setReason("tmpfs over " + folder.string() + ": " + std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<ScratchMount> mount(new ScratchMount(folder));
    mount->tmpfs_ = true;
    return mount;
}

std::unique_ptr<ScratchMount> ScratchMount::readOnly(const fs::path& folder) {
    if (!ownNamespace.usable) return nullptr;
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        setReason("bind mount of " + folder.string() + ": " + std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<ScratchMount> mount(new ScratchMount(folder));
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        setReason("read-only remount of " + folder.string() + ": " + std::strerror(errno));
        return nullptr;  // the bind mount goes with the object
    }
    return mount;
}

ScratchMount::~ScratchMount() { ::umount2(folder_.c_str(), MNT_DETACH); }

void ScratchMount::fill() {
    const std::string path = (folder_ / ".fill").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::vector<char> block(64 * 1024, 'x');
    // Whole blocks while they fit, then single bytes to the last one.
    for (size_t size = block.size(); size > 0;) {
        if (::write(fd, block.data(), size) < 0) {
            if (errno != ENOSPC) break;
            size = size == 1 ? 0 : size / 2;
        }
    }
    ::close(fd);
}

void ScratchMount::unfill() { ::unlink((folder_ / ".fill").c_str()); }

bool ScratchMount::setReadOnly(bool readOnly) {
    if (!tmpfs_) return false;
    return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
}

void reportNoScratchFileSystem() {
    const std::string why = "no scratch file system here (" + ScratchMount::unavailableReason() + ")";
    if (::geteuid() == 0)
        ADD_FAILURE() << why << ": this case needs root with the right to mount";
    else
        std::cout << "[  LEFT OUT ] " << why << ": this case runs only as root" << std::endl;
}

}  // namespace testsupport
