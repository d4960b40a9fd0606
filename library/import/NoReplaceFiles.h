// Placing a complete file under a name without ever replacing what is there: the bytes go to a temp
// file in the target folder first, which is then renamed under the first free name of a sequence.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

namespace noreplace {

// Renames without replacing an existing target (false with errno EEXIST when it exists); on file
// systems without that rename, a hard link and an unlink do the same.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// A new temp file in the folder holding the bytes, written in full; empty on failure (nothing is left),
// and for a folder that is empty or no full path. On failure error, when given, holds the errno value of
// the step the folder failed (ENOENT for a folder that is no full path), or 0 when the source could not
// be read.
std::filesystem::path writeTemp(const std::filesystem::path& folder, const void* data, size_t size,
                                int* error = nullptr);
// The same with the bytes of the source file.
std::filesystem::path copyToTemp(const std::filesystem::path& folder, const std::filesystem::path& source,
                                 int* error = nullptr);
// The same with the bytes from the descriptor's offset to the end (the caller keeps the descriptor).
std::filesystem::path copyToTemp(const std::filesystem::path& folder, int sourceFd, int* error = nullptr);
// Whether both files exist and hold the same bytes (b is looked at first).
bool sameBytes(const std::filesystem::path& a, const std::filesystem::path& b);

// Renames temp under candidate(0), candidate(1), ... the first that does not exist, or answers an
// existing candidate for which reuse is true (temp is then deleted). Empty (temp deleted) when no
// candidate could be had, with errno the rename's answer.
using Candidate = std::function<std::filesystem::path(int)>;
using Reuse = std::function<bool(const std::filesystem::path&)>;
std::filesystem::path placeUnderFreeName(const std::filesystem::path& temp, const Candidate& candidate,
                                         const Reuse& reuse = nullptr);

}  // namespace noreplace
