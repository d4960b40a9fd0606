// The named page URLs of the web views, loaded once from config/url.json: each page is given as a
// remote URL under the selected environment's host, or as a local file under the resource folder.
#pragma once

#include <map>
#include <string>

class UrlManager {
public:
    static UrlManager* GetInstance();
    virtual ~UrlManager() = default;

    // Adds or replaces entries from the file; anything unreadable leaves the manager as it was. Every
    // fault (a missing or unreadable file, text that is not JSON, another shape, entries left out) is
    // logged with the file.
    void load(const std::wstring& path);
    // Logs when no host of that name is known (yet): pages under it cannot be loaded.
    void setCurrentHost(const std::string& hostName);
    // Adds or replaces one named host ("scheme://host[:port]").
    void setHost(const std::string& hostName, const std::string& hostUrl);
    // The selected environment's host URL ("scheme://host[:port]"); empty when it names no known host.
    std::string getCurrentHost() const;
    // Empty when the page has no entry of that kind.
    std::string getUrl(const std::string& pageName, bool remote) const;

    // Empties the manager. For tests.
    void clear();

private:
    UrlManager() = default;

    std::map<std::string, std::string> pagePaths;
    std::map<std::string, std::string> localPagePaths;
    std::map<std::string, std::string> hosts;
    std::string currentHostName;
};
