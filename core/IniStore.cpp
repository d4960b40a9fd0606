#include "IniStore.h"

#include <SimpleIni.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "AppFolders.h"
#include "WinUtf.h"

namespace {

constexpr const char* kCorvoSection = "corvo";

std::mutex& fileLock(const std::string& path) {
    static std::mutex registryLock;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard guard(registryLock);
    auto& slot = locks[path];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// A narrow, case-insensitive, single-key document without multi-line values, as the files are written.
struct Document {
    CSimpleIniA ini{false, false, false};
};

void load(Document& doc, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    std::string data;
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    std::fclose(f);
    doc.ini.LoadData(data);
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// Saves next to the file and renames over it, so readers see the old or the new file, never a half one.
// The files hold tokens, so they are readable by the user alone.
void save(Document& doc, const std::string& path) {
    std::string data;
    if (doc.ini.Save(data, false) < 0) return;
    const std::filesystem::path target(path);
    std::error_code ec;
    if (target.has_parent_path() && !std::filesystem::exists(target.parent_path(), ec)) {
        std::filesystem::create_directories(target.parent_path(), ec);
        ::chmod(target.parent_path().c_str(), 0700);
    }
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return;
    const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

std::string readString(const std::wstring& file, const char* section, const std::string& key,
                       const std::string& defaultValue) {
    const std::string path = plat::wideToUtf8(file);
    std::lock_guard guard(fileLock(path));
    Document doc;
    load(doc, path);
    const char* value = doc.ini.GetValue(section, key.c_str(), nullptr);
    return value ? std::string(value) : defaultValue;
}

void writeString(const std::wstring& file, const char* section, const std::string& key,
                 const std::string& value) {
    const std::string path = plat::wideToUtf8(file);
    std::lock_guard guard(fileLock(path));
    Document doc;
    load(doc, path);
    doc.ini.SetValue(section, key.c_str(), value.c_str());
    save(doc, path);
}

int32_t readInt(const std::wstring& file, const char* section, const std::string& key, int32_t defaultValue) {
    int32_t value;
    return IniStore::parseInt32(readString(file, section, key, ""), value) ? value : defaultValue;
}

}  // namespace

namespace IniStore {

bool parseInt32(const std::string& text, int32_t& out) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{INT32_MAX} + 1) return false;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    out = static_cast<int32_t>(value);
    return true;
}

std::string getAppString(const std::string& key, const std::string& defaultValue) {
    return readString(getAppIniPath(), kCorvoSection, key, defaultValue);
}

void setAppString(const std::string& key, const std::string& value) {
    writeString(getAppIniPath(), kCorvoSection, key, value);
}

void deleteAppKey(const std::string& key) {
    const std::string path = plat::wideToUtf8(getAppIniPath());
    std::lock_guard guard(fileLock(path));
    Document doc;
    load(doc, path);
    // Deleting what is not there must leave the file exactly as it was.
    if (!doc.ini.GetValue(kCorvoSection, key.c_str(), nullptr)) return;
    doc.ini.Delete(kCorvoSection, key.c_str(), false);
    save(doc, path);
}

std::string getInfoString(const std::string& key, const std::string& defaultValue) {
    return readString(getInfoIniPath(), kCorvoSection, key, defaultValue);
}

void setInfoString(const std::string& key, const std::string& value) {
    writeString(getInfoIniPath(), kCorvoSection, key, value);
}

int32_t getInfoInt(const char* section, const std::string& key, int32_t defaultValue) {
    return readInt(getInfoIniPath(), section, key, defaultValue);
}

void setInfoInt(const char* section, const std::string& key, int32_t value) {
    writeString(getInfoIniPath(), section, key, std::to_string(value));
}

std::string getSettingString(const char* section, const std::string& key, const std::string& defaultValue) {
    return readString(getSettingIniPath(), section, key, defaultValue);
}

void setSettingString(const char* section, const std::string& key, const std::string& value) {
    writeString(getSettingIniPath(), section, key, value);
}

int32_t getSettingInt(const char* section, const std::string& key, int32_t defaultValue) {
    return readInt(getSettingIniPath(), section, key, defaultValue);
}

void setSettingInt(const char* section, const std::string& key, int32_t value) {
    writeString(getSettingIniPath(), section, key, std::to_string(value));
}

}  // namespace IniStore

std::string getProgramSetting(const char* section, const std::string& key, const std::string& defaultValue) {
    return IniStore::getSettingString(section, key, defaultValue);
}

void setProgramSetting(const char* section, const std::string& key, const std::string& value) {
    IniStore::setSettingString(section, key, value);
}
