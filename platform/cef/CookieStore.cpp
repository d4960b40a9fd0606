// The cookie store on libcurl's cookie engine and its cookies.txt file.
#include "CookieStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <sstream>

#include "CurlGlobal.h"
#include "WinDebug.h"
#include "WinFiles.h"
#include "WinUtf.h"

namespace plat::cef {

namespace {

constexpr char kFileName[] = "cookies.txt";
// It starts with "#" like a remark, so code that skips remarks has to test for this prefix first.
constexpr char kHttpOnlyPrefix[] = "#HttpOnly_";

// As parseHttpUrl fills it on success: host has no port and no user part but keeps the brackets of
// an IPv6 address, and path begins with "/" and has no query.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string path;
};

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Scheme and host in lower case, and the path; false when the URL is not http(s) or has no host.
bool parseHttpUrl(const std::string& url, UrlParts& parts) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return false;
    parts.scheme = lower(url.substr(0, schemeEnd));
    if (parts.scheme != "http" && parts.scheme != "https") return false;
    const size_t authorityStart = schemeEnd + 3;
    const size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    std::string authority =
        url.substr(authorityStart,
                   authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);
    // Drops the user part up to the last "@", so that nothing before it can pass for the host.
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // An IPv6 address has colons of its own, so the brackets are looked at before the port is cut:
    // "[::1]:80" gives "[::1]". Without the closing bracket the host becomes empty and the URL is
    // refused.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        authority = close == std::string::npos ? std::string() : authority.substr(0, close + 1);
    } else if (const size_t colon = authority.find(':'); colon != std::string::npos) {
        authority.erase(colon);
    }
    parts.host = lower(authority);
    parts.path.clear();
    if (authorityEnd != std::string::npos && url[authorityEnd] == '/') {
        const size_t pathEnd = url.find_first_of("?#", authorityEnd);
        parts.path = url.substr(authorityEnd,
                                pathEnd == std::string::npos ? std::string::npos : pathEnd - authorityEnd);
    }
    if (parts.path.empty()) parts.path = "/";
    return !parts.host.empty();
}

// Brackets, or digits and dots alone, count as an address. Addresses have no parent domains, so
// suffix matching must not be applied to them.
bool isIpLiteral(const std::string& host) {
    if (!host.empty() && host.front() == '[') return true;
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
    });
}

// The default path of a cookie set by a request to this path: its folder.
std::string defaultPath(const std::string& path) {
    // "/a/b" gives "/a", and both "/a" and "/" give "/".
    if (path.empty() || path.front() != '/') return "/";
    const size_t last = path.rfind('/');
    return last == 0 ? "/" : path.substr(0, last);
}

bool domainCovers(const std::string& cookieDomain, const std::string& host) {
    if (!cookieDomain.empty() && cookieDomain.front() == '.') {
        const std::string bare = cookieDomain.substr(1);
        if (host == bare) return true;
        return !isIpLiteral(host) && host.size() > bare.size() &&
               host.compare(host.size() - bare.size(), bare.size(), bare) == 0 &&
               host[host.size() - bare.size() - 1] == '.';
    }
    return host == cookieDomain;
}

// "/docs" covers "/docs" and "/docs/x" but not "/docsx". After the first two tests the request
// path is longer than the cookie path, so the index in the last line stays in range. The cookie
// path must not be empty.
bool pathCovers(const std::string& cookiePath, const std::string& requestPath) {
    if (requestPath == cookiePath) return true;
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// Text a cookie field may hold: no control characters (tabs and line ends would break the file) and no ";".
bool isCookieText(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f || c == ';';
    });
}

// 0 marks a session cookie, which never expires by time. A cookie whose time equals now is already
// expired.
bool expired(const CookieStore::Row& row, int64_t now) { return row.expires != 0 && row.expires <= now; }

CefCookie toCookie(const CookieStore::Row& row) {
    CefCookie cookie;
    cookie.name = row.name;
    cookie.value = row.value;
    cookie.domain = row.domain;
    cookie.path = row.path;
    cookie.secure = row.secure;
    cookie.httponly = row.httpOnly;
    cookie.has_expires = row.expires != 0;
    cookie.expires = row.expires;
    return cookie;
}

// Name, domain and path identify a cookie. The leading dot counts, so "a.com" and ".a.com" are two
// different keys.
bool sameKey(const CookieStore::Row& a, const CookieStore::Row& b) {
    return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

// Within a domain longer paths come first, so the more specific cookie precedes the general one.
void sortForVisit(std::vector<CookieStore::Row>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const CookieStore::Row& a, const CookieStore::Row& b) {
        if (a.domain != b.domain) return a.domain < b.domain;
        if (a.path.size() != b.path.size()) return a.path.size() > b.path.size();
        return a.name < b.name;
    });
}

// locks points to one mutex per kind of shared data, handed over as CURLSHOPT_USERDATA. The access
// kind is ignored, so readers exclude each other too.
void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
    (*static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(locks))[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void* locks) {
    (*static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(locks))[data].unlock();
}

// Keeps a damaged file beside it, as "<name>.bad-<time>": a hard link to it (a link in its place is
// linked as it is), or a folder in its place moved aside. The kept path, or empty (errno says why).
std::string keepBeside(const std::string& path) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // Two files kept within the same second need different names: the first has no suffix, the
    // next ones get "-1", "-2" and so on up to "-99".
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string kept =
            path + ".bad-" + stamp + (attempt == 0 ? std::string() : "-" + std::to_string(attempt));
        struct stat st {};
        // lstat does not follow links, so even a dangling link counts as a name already taken.
        if (::lstat(kept.c_str(), &st) == 0) continue;
        // The link leaves the original name in place. When writeFileLocked later renames a new
        // file over that name, the old bytes live on under the kept one.
        if (::link(path.c_str(), kept.c_str()) == 0) {
            ::chmod(kept.c_str(), 0600);  // cookies are credentials
            return kept;
        }
        // The name was taken between the check and the link, so the next one is tried.
        if (errno == EEXIST) continue;
        // A folder cannot be hard-linked, so it is moved instead, which also frees the name for
        // the new file.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return ::rename(path.c_str(), kept.c_str()) == 0 ? kept : std::string();
        return {};
    }
    return {};
}

}  // namespace

// The cookies of a cookies.txt that have not expired. `damage` says what of the file could not be read
// (empty: it was read whole, or there is none): lines that are neither blank, a comment nor a cookie
// (bytes no cookie line holds, fields missing), a last line cut off without its line end, or a file
// that cannot be opened or is no file.
std::vector<CookieStore::Row> readCookieFile(const std::string& path, int64_t now, std::string& damage) {
    std::vector<CookieStore::Row> rows;
    // O_NONBLOCK keeps the open from waiting for a writer when a pipe lies at this path; the fstat
    // below then turns away whatever is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A file that does not exist is no damage, just an empty start.
        if (errno != ENOENT) damage = std::string("it cannot be opened: ") + std::strerror(errno);
        return rows;
    }
    struct stat st {};
    std::string data;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        damage = S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a file";
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) damage = std::string("it cannot be read: ") + std::strerror(errno);
            if (n <= 0) break;
            data.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    // After a failed read nothing is parsed, not even the part that did arrive.
    if (!damage.empty()) return rows;
    size_t number = 0, unread = 0, firstUnread = 0;
    for (size_t at = 0; at < data.size();) {
        const size_t end = data.find('\n', at);
        std::string line = data.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? data.size() : end + 1;
        ++number;
        // The cut line is left out and does not count as unread; the cookies of the lines before
        // it are still returned.
        if (end == std::string::npos) {
            // A line without its end was cut off: its value may be cut too.
            if (damage.empty()) damage = "no line end: the file is cut off in line " + std::to_string(number);
            break;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Tabs separate the fields and are allowed. A carriage return was removed at the line's
        // end, so one left inside the line makes it unreadable.
        const bool text = std::none_of(line.begin(), line.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return (u < 0x20 && c != '\t') || u == 0x7f;
        });
        CookieStore::Row row;
        if (text && parseCookieLine(line, row)) {
            // An expired cookie was read properly, so it is dropped without counting as damage.
            if (!expired(row, now)) rows.push_back(std::move(row));
            continue;
        }
        // A line with the HttpOnly prefix that did not parse is a broken cookie, not a remark, and
        // has to be reported.
        const bool remark = line.empty() || (line.front() == '#' && line.rfind(kHttpOnlyPrefix, 0) != 0);
        if (text && remark) continue;
        if (unread++ == 0) firstUnread = number;
    }
    if (unread > 0)
        damage = "line " + std::to_string(firstUnread) + " is no cookie line" +
                 (unread > 1 ? " (" + std::to_string(unread) + " such lines)" : "") +
                 (damage.empty() ? "" : "; " + damage);
    return rows;
}

// The reverse of parseCookieLine, used for libcurl and for the file alike. The second field is
// derived from the domain's leading dot: a session cookie n=v of the host a.com with path "/"
// becomes a.com, FALSE, /, FALSE, 0, n, v, with tabs between.
std::string cookieLine(const CookieStore::Row& row) {
    const bool domainCookie = !row.domain.empty() && row.domain.front() == '.';
    return (row.httpOnly ? kHttpOnlyPrefix : "") + row.domain + "\t" + (domainCookie ? "TRUE" : "FALSE") +
           "\t" + row.path + "\t" + (row.secure ? "TRUE" : "FALSE") + "\t" + std::to_string(row.expires) +
           "\t" + row.name + "\t" + row.value;
}

bool parseCookieLine(const std::string& text, CookieStore::Row& row) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Clears what the caller's row held. On a false return the row may be partly filled and must
    // not be used.
    row = CookieStore::Row{};
    if (line.compare(0, sizeof kHttpOnlyPrefix - 1, kHttpOnlyPrefix) == 0) {
        row.httpOnly = true;
        line.erase(0, sizeof kHttpOnlyPrefix - 1);
    } else if (line.empty() || line.front() == '#') {
        return false;
    }
    // Seven fields; writers that add more (a same-site column) keep the first seven's meaning.
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
    // getline gives no field after a trailing tab, so a cookie with an empty value arrives as six
    // fields; the seventh is its empty value.
    if (fields.size() == 6) fields.emplace_back();
    if (fields.size() < 7 || fields[0].empty() || fields[2].empty() || fields[5].empty()) return false;
    // The flag decides and the dot follows it: "a.com" with TRUE becomes ".a.com", ".a.com" with
    // FALSE becomes "a.com". After this the dot alone marks a domain cookie, as domainCovers and
    // cookieLine expect.
    const bool tailMatch = fields[1] == "TRUE";
    row.domain = lower(fields[0]);
    if (tailMatch && row.domain.front() != '.') row.domain.insert(0, ".");
    if (!tailMatch && row.domain.front() == '.') row.domain.erase(0, 1);
    row.path = fields[2];
    row.secure = fields[3] == "TRUE";
    if (std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), row.expires).ec != std::errc())
        return false;
    row.name = fields[5];
    row.value = fields[6];
    // Checked again because a domain of just "." can become empty above, or stay a bare dot.
    return !row.domain.empty() && row.domain != "." && isCookieText(row.name) && isCookieText(row.value);
}

CookieStore& CookieStore::instance() {
    // Never destroyed: any thread may reach the store until the process ends.
    static CookieStore* store = new CookieStore;
    return *store;
}

CookieStore::CookieStore() {
    plat::curl::ensureGlobalInit();
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &lockShare);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &unlockShare);
    // libcurl keeps this pointer, so the locks have to live as long as the share; the store is
    // never destroyed.
    curl_share_setopt(share_, CURLSHOPT_USERDATA, &shareLocks_);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    easy_ = curl_easy_init();
    // From here the engine's cookies live in the share, where other handles attached to it use the
    // same ones.
    curl_easy_setopt(easy_, CURLOPT_SHARE, share_);
    // An empty cookie file switches the engine on without reading anything.
    curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");
}

// The caller holds mutex_. Reads the engine's cookies back through their text lines; if libcurl
// cannot give the list, the result is empty.
std::vector<CookieStore::Row> CookieStore::rowsLocked() {
    std::vector<Row> rows;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_COOKIELIST, &list) != CURLE_OK) return rows;
    const int64_t now = std::time(nullptr);
    for (curl_slist* item = list; item; item = item->next) {
        Row row;
        // Expired cookies are filtered here, so callers never see them even while the engine still
        // holds them.
        if (item->data && parseCookieLine(item->data, row) && !expired(row, now))
            rows.push_back(std::move(row));
    }
    curl_slist_free_all(list);
    return rows;
}

// libcurl can drop a cookie and still report success, so set() reads the rows back to learn
// whether it was kept.
bool CookieStore::addLocked(const Row& row) {
    return curl_easy_setopt(easy_, CURLOPT_COOKIELIST, cookieLine(row).c_str()) == CURLE_OK;
}

// "ALL" is libcurl's command to erase every cookie. Removals go through here: the callers read the
// rows, take some out and load the rest again.
void CookieStore::replaceAllLocked(const std::vector<Row>& rows) {
    curl_easy_setopt(easy_, CURLOPT_COOKIELIST, "ALL");
    for (const Row& row : rows) addLocked(row);
}

bool CookieStore::setStorageFolder(const std::wstring& folder, bool persistSession) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With nothing changed the file is not read again and no listener is called.
        if (folder == folder_ && persistSession == persistSession_) return true;
        if (!folder.empty()) {
            // A folder that cannot be made or restricted ends the call here, before any cookie or
            // setting has changed.
            const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
            if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) return false;
            // Cookies are credentials: the folder is the user's alone.
            if (::chmod(plat::nativePath(folder).c_str(), 0700) != 0) return false;
        }
        // Taken before the engine is emptied below, because the cookies already in the store have
        // to survive the change of folder.
        std::vector<Row> held = rowsLocked();
        std::vector<Row> merged;
        // The hold concerned the previous folder's file; the new one is judged afresh.
        holdFile_ = false;
        if (!folder.empty()) {
            const std::string path = plat::nativePath(folder + L"/" + plat::widePath(kFileName));
            std::string damage;
            merged = readCookieFile(path, std::time(nullptr), damage);
            if (!damage.empty()) {
                // The file is rewritten from the store at once: what could not be read is kept first.
                const std::string kept = keepBeside(path);
                // Saved at once, since the calls that build the message may change errno.
                const int error = errno;
                // With no copy kept, writeFileLocked must not replace the only one there is.
                holdFile_ = kept.empty();
                plat::debug::problem(plat::utf8ToWide(
                    "Cookies: " + path + " could not be read whole (" + damage + "); " +
                    (kept.empty() ? "it could not be kept beside (" + std::string(std::strerror(error)) +
                                        "), so it is not written over: changes to cookies are not kept"
                                  : "kept as " + kept + ", the cookies that could be read are used")));
            }
        }
        for (Row& row : held) {
            // The store wins over the file: with n=1 held and n=2 in the file under the same
            // domain and path, n=1 remains.
            merged.erase(
                std::remove_if(merged.begin(), merged.end(), [&](const Row& r) { return sameKey(r, row); }),
                merged.end());
            merged.push_back(std::move(row));
        }
        replaceAllLocked(merged);
        // Both must be set before writeFileLocked, which takes the target and the treatment of
        // session cookies from them.
        folder_ = folder;
        persistSession_ = persistSession;
        writeFileLocked();
    }
    // Called after mutex_ is released, since a listener may call back into the store and the mutex
    // is not recursive.
    notifyChanged();
    return true;
}

bool CookieStore::set(const std::string& url, const CefCookie& cookie) {
    UrlParts parts;
    if (!parseHttpUrl(url, parts)) return false;
    Row row;
    row.name = cookie.name.ToString();
    row.value = cookie.value.ToString();
    row.path = cookie.path.empty() ? defaultPath(parts.path) : cookie.path.ToString();
    row.secure = cookie.secure;
    row.httpOnly = cookie.httponly;
    // 0 would turn the cookie into a session cookie, so an expiry of 0 or less becomes 1, which is
    // long past and makes the call a deletion.
    row.expires = cookie.has_expires ? std::max<int64_t>(cookie.expires, 1) : 0;
    // A "=" in the name would move the border between name and value when the cookie is sent as
    // name=value.
    if (row.name.empty() || row.name.find('=') != std::string::npos || !isCookieText(row.name) ||
        !isCookieText(row.value) || !isCookieText(row.path) || row.path.front() != '/')
        return false;
    // A secure cookie can be set only from an https URL.
    if (row.secure && parts.scheme != "https") return false;
    std::string domain = lower(cookie.domain.ToString());
    // Without a domain the cookie belongs to this host alone, which the missing dot records.
    if (domain.empty()) {
        row.domain = parts.host;
    } else {
        // ".a.com" and "a.com" ask for the same thing; the dot is added again below.
        if (domain.front() == '.') domain.erase(0, 1);
        if (domain.empty()) return false;
        // A site may set cookies for itself and the domains above it, never for another site; an address
        // has no domains above it.
        if (isIpLiteral(parts.host)) {
            if (domain != parts.host) return false;
            row.domain = parts.host;
        } else {
            if (!domainCovers("." + domain, parts.host)) return false;
            row.domain = "." + domain;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting an expired cookie is the way to delete one. The store and file are rewritten
        // only if a cookie with that key was there.
        if (expired(row, std::time(nullptr))) {
            std::vector<Row> rows = rowsLocked();
            const auto end =
                std::remove_if(rows.begin(), rows.end(), [&](const Row& r) { return sameKey(r, row); });
            if (end != rows.end()) {
                rows.erase(end, rows.end());
                replaceAllLocked(rows);
                writeFileLocked();
            }
        } else {
            addLocked(row);
            const std::vector<Row> rows = rowsLocked();
            // The engine can refuse a cookie by rules of its own; a key missing after the add
            // means failure, and nothing is written.
            if (std::none_of(rows.begin(), rows.end(), [&](const Row& r) { return sameKey(r, row); }))
                return false;
            writeFileLocked();
        }
    }
    notifyChanged();
    return true;
}

std::vector<CefCookie> CookieStore::all() {
    std::vector<Row> rows;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rows = rowsLocked();
    }
    // Works on a copy, so the lock need not be held while sorting and converting.
    sortForVisit(rows);
    std::vector<CefCookie> cookies;
    for (const Row& row : rows) cookies.push_back(toCookie(row));
    return cookies;
}

std::vector<CefCookie> CookieStore::forUrl(const std::string& url, bool includeHttpOnly) {
    UrlParts parts;
    if (!parseHttpUrl(url, parts)) return {};
    std::vector<Row> rows;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rows = rowsLocked();
    }
    sortForVisit(rows);
    std::vector<CefCookie> cookies;
    for (const Row& row : rows) {
        if (!domainCovers(row.domain, parts.host) || !pathCovers(row.path, parts.path)) continue;
        // Secure cookies are given for https URLs only, and HttpOnly ones only to callers that ask
        // for them.
        if ((row.secure && parts.scheme != "https") || (row.httpOnly && !includeHttpOnly)) continue;
        cookies.push_back(toCookie(row));
    }
    return cookies;
}

// Returns -1 for a URL that cannot be used, otherwise the number of cookies removed. An empty URL
// is valid and means all sites.
int CookieStore::remove(const std::string& url, const std::string& name) {
    UrlParts parts;
    if (!url.empty() && !parseHttpUrl(url, parts)) return -1;
    int removed = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Row> rows = rowsLocked();
        const auto doomed = [&](const Row& row) {
            if (url.empty()) return name.empty() || row.name == name;
            if (name.empty()) return row.domain == parts.host;
            return row.name == name && domainCovers(row.domain, parts.host);
        };
        const auto end = std::remove_if(rows.begin(), rows.end(), doomed);
        removed = static_cast<int>(rows.end() - end);
        // Nothing matched, so there is no file to write and no change to announce.
        if (removed == 0) return 0;
        rows.erase(end, rows.end());
        replaceAllLocked(rows);
        writeFileLocked();
    }
    notifyChanged();
    return removed;
}

// Compares the three fields as given, with no lower-casing and no dot added, so the cookie should
// carry its domain as all() or forUrl() returned it.
bool CookieStore::removeExact(const CefCookie& cookie) {
    Row key;
    key.name = cookie.name.ToString();
    key.domain = cookie.domain.ToString();
    key.path = cookie.path.ToString();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Row> rows = rowsLocked();
        const auto end =
            std::remove_if(rows.begin(), rows.end(), [&](const Row& r) { return sameKey(r, key); });
        if (end == rows.end()) return false;
        rows.erase(end, rows.end());
        replaceAllLocked(rows);
        writeFileLocked();
    }
    notifyChanged();
    return true;
}

std::wstring CookieStore::filePath() {
    std::lock_guard<std::mutex> lock(mutex_);
    return folder_.empty() ? std::wstring() : folder_ + L"/" + plat::widePath(kFileName);
}

namespace {

// True when the file exists, is the user's alone (as mkstemp makes it) and holds exactly these bytes.
bool fileHolds(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The mode counts as much as the content: the same bytes under 0644 give false, so the file is
    // written again with 0600. Comparing the size first saves reading a file that cannot match.
    bool same = ::fstat(fd, &st) == 0 && (st.st_mode & 0777) == 0600 &&
                static_cast<size_t>(st.st_size) == bytes.size();
    std::string held(same ? bytes.size() : 0, '\0');
    for (size_t at = 0; same && at < held.size();) {
        const ssize_t n = ::read(fd, held.data() + at, held.size() - at);
        if (n < 0 && errno == EINTR) continue;
        // A read may return less than asked for, and the loop goes on; 0 means the file became
        // shorter meanwhile and no longer matches.
        same = n > 0;
        if (same) at += static_cast<size_t>(n);
    }
    ::close(fd);
    return same && held == bytes;
}

}  // namespace

// The caller holds mutex_. True also when there is nothing to save: no folder is set or the file
// is already right.
bool CookieStore::writeFileLocked() {
    if (folder_.empty()) return true;
    // The damaged file could not be kept beside, so it stays untouched until another
    // setStorageFolder clears the hold.
    if (holdFile_) return false;
    std::string text = "# Netscape HTTP Cookie File\n";
    // Session cookies (expires 0) reach the disk only when persistSession_ asks for it; otherwise
    // they live in the engine alone.
    for (const Row& row : rowsLocked())
        if (row.expires != 0 || persistSession_) text += cookieLine(row) + "\n";
    // Whole or not at all: a temp file beside the target (0600 from mkstemp), then a rename.
    const std::string target = plat::nativePath(folder_) + "/" + kFileName;
    // Unchanged (as at every start): no save and no disk flush.
    if (fileHolds(target, text)) return true;
    // mkstemp fills in the X's in place, so temp is the real name afterwards. Being in the
    // target's folder keeps the rename within one file system, where it replaces the file in one
    // step.
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = true;
    for (size_t at = 0; ok && at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += static_cast<size_t>(n);
    }
    // The bytes must be on disk before the rename makes them the cookie file. Each call stands
    // before "&& ok" so that the descriptor is closed even after a failed write.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

int CookieStore::addChangeListener(ChangeListener listener) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    listeners_[nextListener_] = std::move(listener);
    // The id just used for the map. The counter only goes up, so the id of a removed listener is
    // not given out again.
    return nextListener_++;
}

void CookieStore::removeChangeListener(int id) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    listeners_.erase(id);
}

void CookieStore::notifyChanged() {
    std::vector<ChangeListener> listeners;
    {
        std::lock_guard<std::mutex> lock(listenerMutex_);
        // Calls are made on a copy without the lock, so a listener may add or remove listeners.
        // One removed by another thread meanwhile can still be called once more.
        for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
    }
    for (const auto& listener : listeners)
        if (listener) listener();
}

void CookieStore::resetForTests() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Empties only the engine; a cookie file on disk stays as it is.
        curl_easy_setopt(easy_, CURLOPT_COOKIELIST, "ALL");
        folder_.clear();
        persistSession_ = false;
        holdFile_ = false;
    }
    // Taken after mutex_ is released, so the two locks are never held together.
    std::lock_guard<std::mutex> lock(listenerMutex_);
    listeners_.clear();
}

}  // namespace plat::cef
