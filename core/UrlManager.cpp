// Loading the page table from config/url.json and answering a page's remote or local address.
#include "UrlManager.h"

#include <memory>

#include "CVJson.h"
#include "FileLogger.h"
#include "FileUtils.h"
#include "ProgramPaths.h"
#include "WinDebug.h"
#include "WinFiles.h"
#include "WinUtf.h"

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
    // A page without an address shows nothing but an error page: each fault of the file is in the log,
    // with the file.
    const auto fault = [&path](const std::string& what) {
        logWString(L"Service URL file " + path + L": " + plat::utf8ToWide(what));
    };
    DWORD size = 0;
    std::unique_ptr<char[]> bytes(readFileBytes(path, &size));
    if (!bytes) {
        fault(PathFileExistsW(path.c_str()) ? "cannot be read; no page has an address"
                                            : "missing; no page has an address");
    } else if (const rapidjson::Document document = parseJson(std::string(bytes.get(), size), path);
               document.IsNull()) {
        // The parser has said where the text stops being JSON.
        fault("not JSON; no page has an address");
    } else if (!document.IsObject() || !document.HasMember("hosts") || !document.HasMember("urls")) {
        fault("not an object with \"hosts\" and \"urls\"; no page has an address");
    } else {
        if (!document["hosts"].IsArray()) fault("\"hosts\" is not an array; no page has a host");
        if (!document["urls"].IsArray()) fault("\"urls\" is not an array; no page has an address");
        if (document["hosts"].IsArray()) {
            size_t index = 0;
            for (const auto& entry : document["hosts"].GetArray()) {
                const char* name = stringMember(entry, "name");
                const char* host = stringMember(entry, "host");
                if (name && host)
                    hosts[name] = host;
                else
                    fault("\"hosts\" entry " + std::to_string(index) +
                          " has no text \"name\" and \"host\"; left out");
                ++index;
            }
        }
        if (document["urls"].IsArray()) {
            size_t index = 0;
            for (const auto& entry : document["urls"].GetArray()) {
                const char* name = stringMember(entry, "name");
                const char* url = stringMember(entry, "url");
                if (!name || !url) {
                    fault("\"urls\" entry " + std::to_string(index) +
                          " has no text \"name\" and \"url\"; left out");
                } else {
                    pagePaths[name] = url;
                    if (const char* local = stringMember(entry, "local_url")) localPagePaths[name] = local;
                }
                ++index;
            }
        }
    }
    OutputDebugStringA("load finish");
}

void UrlManager::setHost(const std::string& hostName, const std::string& hostUrl) {
    hosts[hostName] = hostUrl;
}

void UrlManager::setCurrentHost(const std::string& hostName) {
    currentHostName = hostName;
    // Remote pages would then be their paths alone, which no browser can load.
    if (hosts.find(hostName) == hosts.end())
        logWString(
            plat::utf8ToWide("Service URL file: no host named \"" + hostName +
                             "\" (the web host chosen in the settings); pages under it cannot be loaded"));
}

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
