// The cookie store behind CefCookieManager: libcurl's cookie engine (a share handle and one easy handle to
// reach it) plus the cookies.txt file that mirrors it. Every operation takes the store's lock.
#pragma once

#include <curl/curl.h>

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CefCookie.h"

namespace plat::cef {

class CookieStore {
public:
    static CookieStore& instance();

    // folder: absolute, or empty for memory only.
    bool setStorageFolder(const std::wstring& folder, bool persistSession);
    bool set(const std::string& url, const CefCookie& cookie);
    std::vector<CefCookie> all();
    // Empty for a URL that is not http(s).
    std::vector<CefCookie> forUrl(const std::string& url, bool includeHttpOnly);
    // The number deleted, or -1 for a URL that is not http(s).
    int remove(const std::string& url, const std::string& name);
    // The cookie of that name, domain and path.
    bool removeExact(const CefCookie& cookie);
    // The file the store writes, or empty while in memory.
    std::wstring filePath();

    // Called after every change of the store's content (set, delete, a file read at a new path), on the
    // thread that made it, outside the lock. The browser view mirrors the store through this.
    using ChangeListener = std::function<void()>;
    int addChangeListener(ChangeListener listener);
    void removeChangeListener(int id);

    // Empties the store, puts it in memory and drops the listeners.
    void resetForTests();

    // Parsed form of one cookies.txt line (public for the file and engine helpers).
    struct Row {
        std::string domain;  // with a leading "." for a domain cookie
        std::string path;
        std::string name;
        std::string value;
        bool secure = false;
        bool httpOnly = false;
        int64_t expires = 0;  // 0: a session cookie
    };

private:
    CookieStore();
    ~CookieStore() = delete;

    std::vector<Row> rowsLocked();
    bool addLocked(const Row& row);
    void replaceAllLocked(const std::vector<Row>& rows);
    bool writeFileLocked();
    void notifyChanged();

    std::mutex mutex_;
    CURLSH* share_ = nullptr;
    CURL* easy_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;
    std::wstring folder_;
    bool persistSession_ = false;
    // The folder's file could not be read whole and could not be kept beside: it is not written over.
    bool holdFile_ = false;

    std::mutex listenerMutex_;
    std::map<int, ChangeListener> listeners_;
    int nextListener_ = 1;
};

// Netscape cookie-file lines (what libcurl lists and reads, and the file holds), both ways.
std::string cookieLine(const CookieStore::Row& row);
bool parseCookieLine(const std::string& line, CookieStore::Row& row);
// The cookies of a cookie file that have not expired at `now`; `damage` says what could not be read
// (empty: the file was read whole, or there is none).
std::vector<CookieStore::Row> readCookieFile(const std::string& path, int64_t now, std::string& damage);

}  // namespace plat::cef
