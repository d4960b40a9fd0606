// File systems a test makes and takes away again, so that "no room" and "read-only" are real: a small
// tmpfs mounted over a folder (filled to its last byte when asked), and a folder turned read-only by a
// read-only bind mount of itself. Root cannot write there either, unlike a folder without write bits.
//
// Mounting needs the right to mount (root with CAP_SYS_ADMIN, as the developers' machines and CI run);
// a run by another user leaves out the cases that need it (reportNoScratchFileSystem).
// Every process that links this file starts in a mount namespace of its own when it may (before main,
// so that every thread it makes shares it): the mounts are seen by the test and the programs it starts,
// and vanish with the process however it ends. Where mounting is not permitted, make() answers null and
// unavailableReason() says why, for the test's skip message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

class ScratchMount {
public:
    // A tmpfs of `bytes` over the folder (made when missing; what it held is hidden meanwhile).
    static std::unique_ptr<ScratchMount> tmpfs(const std::filesystem::path& folder, uint64_t bytes);
    // The folder itself, seen read-only from now on (a bind mount of itself, remounted read-only).
    static std::unique_ptr<ScratchMount> readOnly(const std::filesystem::path& folder);
    // Why the last mount failed ("" when none did).
    static std::string unavailableReason();

    // Lazily unmounts: the folder shows what it held before.
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    // Fills the file system until not one byte is free (a hidden file in its root), or empties it again.
    void fill();
    void unfill();
    // Switches a tmpfs between read-only and writable.
    bool setReadOnly(bool readOnly);
    const std::filesystem::path& folder() const { return folder_; }

private:
    explicit ScratchMount(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
    bool tmpfs_ = false;
};

// Reports a case that needs a scratch file system this run cannot make, with the reason: a failure where
// root runs the tests, a note that the case is left out where another user does.
void reportNoScratchFileSystem();

}  // namespace testsupport
