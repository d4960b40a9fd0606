// Loading the page table from config/url.json and answering a page's remote or local address.
#include "UrlManager.h"

#include <memory>

#include "CVJson.h"
#include "FileUtils.h"
#include "ProgramPaths.h"
#include "WinDebug.h"

namespace {

// Elements are expected to carry their members as strings; an element that does not is skipped.
const char* stringMember(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    const auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsString() ? it->value.GetString() : nullptr;
}

}  // namespace

UrlManager* UrlManager::GetInstance() {
    static UrlManager* manager = new UrlManager;  // lives until the process ends
    return manager;
}

void UrlManager::load(const std::wstring& path) {
    DWORD size = 0;
    std::unique_ptr<char[]> bytes(readFileBytes(path, &size));
    if (bytes) {
        const rapidjson::Document document = parseJson(std::string(bytes.get(), size), path);
        if (document.IsObject() && document.HasMember("hosts") && document.HasMember("urls")) {
            if (document["hosts"].IsArray()) {
                for (const auto& entry : document["hosts"].GetArray()) {
                    const char* name = stringMember(entry, "name");
                    const char* host = stringMember(entry, "host");
                    if (name && host) hosts[name] = host;
                }
            }
            if (document["urls"].IsArray()) {
                for (const auto& entry : document["urls"].GetArray()) {
                    const char* name = stringMember(entry, "name");
                    const char* url = stringMember(entry, "url");
                    if (!name || !url) continue;
                    pagePaths[name] = url;
                    if (const char* local = stringMember(entry, "local_url")) localPagePaths[name] = local;
                }
            }
        }
    }
    OutputDebugStringA("load finish");
}

void UrlManager::setHost(const std::string& hostName, const std::string& hostUrl) {
    hosts[hostName] = hostUrl;
}

void UrlManager::setCurrentHost(const std::string& hostName) { currentHostName = hostName; }

std::string UrlManager::getCurrentHost() const {
    const auto host = hosts.find(currentHostName);
    return host == hosts.end() ? std::string() : host->second;
}

std::string UrlManager::getUrl(const std::string& pageName, bool remote) const {
    if (remote) {
        const auto page = pagePaths.find(pageName);
        if (page == pagePaths.end()) return {};
        const auto host = hosts.find(currentHostName);
        return (host == hosts.end() ? std::string() : host->second) + page->second;
    }
    const auto local = localPagePaths.find(pageName);
    if (local == localPagePaths.end() || local->second.empty()) return {};
    // An absolute POSIX folder already brings the slash that begins the URL's path.
    const std::string folder = programPaths().getResourcePath();
    return (folder.rfind('/', 0) == 0 ? "file://" : "file:///") + folder + local->second;
}

void UrlManager::clear() {
    pagePaths.clear();
    localPagePaths.clear();
    hosts.clear();
    currentHostName.clear();
}
