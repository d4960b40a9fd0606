// Parsing a Set-Cookie value and storing it in the browsers' cookie store, refusing public suffixes.
#include "browser/CookieUpdate.h"

#include <curl/curl.h>
#include <libpsl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "CefCookieManager.h"
#include "FileLogger.h"
#include "UrlParser.h"

namespace {

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The host equals the domain, or ends with "." + domain.
bool domainMatches(const std::string& host, const std::string& domain) {
    if (domain.empty()) return false;
    if (host == domain) return true;
    return host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

// The public-suffix list as libcurl uses it: the system's copy when it is newer than the library's own.
const psl_ctx_t* publicSuffixes() {
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

// A cookie for "com" or "co.uk" would reach every site under it. Without a list nothing is a suffix,
// and a suffix the host itself is (an intranet name) may still set a cookie for that host alone.
bool isPublicSuffix(const std::string& domain) {
    const psl_ctx_t* list = publicSuffixes();
    return list && psl_is_public_suffix(list, domain.c_str()) != 0;
}

bool parseCookie(const std::string& host, const std::string& headerValue, CefCookie& cookie) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t semicolon = headerValue.find(';', start);
        parts.push_back(headerValue.substr(
            start, semicolon == std::string::npos ? std::string::npos : semicolon - start));
        if (semicolon == std::string::npos) break;
        start = semicolon + 1;
    }
    const size_t equals = parts[0].find('=');
    if (equals == std::string::npos) return false;
    const std::string name = trim(parts[0].substr(0, equals));
    if (name.empty()) return false;
    cookie.name = name;
    cookie.value = trim(parts[0].substr(equals + 1));

    bool maxAgeSeen = false;
    for (size_t i = 1; i < parts.size(); ++i) {
        const size_t eq = parts[i].find('=');
        const std::string key = lower(trim(parts[i].substr(0, eq)));
        const std::string value = eq == std::string::npos ? std::string() : trim(parts[i].substr(eq + 1));
        if (key == "path") {
            if (!value.empty() && value[0] == '/') cookie.path = value;
        } else if (key == "domain") {
            std::string domain = lower(value);
            if (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
            if (domain.empty()) continue;
            if (!domainMatches(host, domain)) return false;
            if (isPublicSuffix(domain)) {
                if (domain != host) {
                    logA("Cookie refused: its domain is a public suffix.");
                    return false;
                }
                // Set by the suffix's own host: for that host alone.
                cookie.domain = CefString();
                continue;
            }
            cookie.domain = "." + domain;
        } else if (key == "secure") {
            cookie.secure = true;
        } else if (key == "httponly") {
            cookie.httponly = true;
        } else if (key == "max-age") {
            char* end = nullptr;
            const long long seconds = std::strtoll(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0') continue;
            maxAgeSeen = true;
            cookie.has_expires = true;
            cookie.expires = seconds <= 0 ? 0 : static_cast<int64_t>(std::time(nullptr)) + seconds;
        } else if (key == "expires" && !maxAgeSeen) {
            const time_t when = curl_getdate(value.c_str(), nullptr);
            if (when == -1) continue;
            cookie.has_expires = true;
            cookie.expires = static_cast<int64_t>(when);
        }
    }
    return true;
}

}  // namespace

bool updateCookie(const std::string& url, const std::string& headerValue) {
    const std::unique_ptr<UrlParser> parsed(parseUrl(url));
    const std::string origin = parsed->scheme + "://" + parsed->host;
    CefCookie cookie;
    const bool parsedWell = !parsed->host.empty() && parseCookie(lower(parsed->host), headerValue, cookie);
    const bool stored =
        parsedWell && CefCookieManager::GetGlobalManager()->SetCookie(origin, cookie, nullptr);
    logA(stored ? "Update Cookie Success." : "Update Cookie Failed.");
    return stored;
}
