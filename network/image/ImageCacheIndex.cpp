// Reading and writing the picture-to-file entries of the image-cache index.
#include "ImageCacheIndex.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "AppFolders.h"
#include "FileUtils.h"
#include "IniStore.h"
#include "ProgramPaths.h"
#include "TextUtils.h"
#include "UrlCodec.h"
#include "WinUtf.h"

namespace {

// The path with links and "." / ".." resolved as far as it exists; empty when it cannot be.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload reports failure through `error` instead of throwing; the empty path
    // returned then makes isLocalPictureFile answer false.
    std::filesystem::path out = std::filesystem::weakly_canonical(path, error);
    return error ? std::filesystem::path() : out;
}

// Walks both paths component by component, not as text: with folder C:\data, the file
// C:\data2\a.png fails at "data2" against "data", though the strings share a prefix. `file` must
// come in already resolved, because only the folder is resolved here.
bool inside(const std::filesystem::path& file, const std::wstring& folder) {
    if (folder.empty()) return false;
    const std::filesystem::path root = resolved(std::filesystem::path(folder));
    if (root.empty()) return false;
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (r->empty()) continue;  // the trailing separator of a folder name
        if (f == file.end() || *f != *r) return false;
    }
    return f != file.end();
}

}  // namespace

bool isWebAddress(const std::string& address) {
    const auto startsWith = [&](std::string_view scheme) {
        return address.size() >= scheme.size() &&
               std::equal(scheme.begin(), scheme.end(), address.begin(),
                          [](char s, char a) { return s == std::tolower(static_cast<unsigned char>(a)); });
    };
    return startsWith("http://") || startsWith("https://");
}

std::wstring getImageCachePath(const std::string& address) {
    const std::string key = urlEncode(address);
    const std::string value = IniStore::getAppString(key, "");
    const std::wstring path = utf8ToWString(value);
    if (!path.empty() && fileExists(path)) return path;
    // Tests the stored value, so a plain miss, with no entry under the key, deletes nothing.
    if (!value.empty()) IniStore::deleteAppKey(key);
    return std::wstring();
}

void setImageCachePath(const std::string& address, const std::wstring& localPath) {
    if (address.empty()) return;
    IniStore::setAppString(urlEncode(address), plat::wideToUtf8(localPath));
}

bool isLocalPictureFile(const std::string& address) {
    if (address.empty() || isWebAddress(address)) return false;
    const std::wstring path = utf8ToWString(address);
    if (!fileExists(path)) return false;
    // Resolved before the folder tests, so a path that starts in the data folder but leaves it
    // through ".." or a link is judged by where it really ends.
    const std::filesystem::path file = resolved(std::filesystem::path(path));
    if (file.empty()) return false;
    return inside(file, getAppDataFolder()) || inside(file, getMusicFolder()) ||
           inside(file, plat::utf8ToWide(programPaths().getResourcePath()));
}
