// Deciding which pages may call the bridge: the service's pages and the local resource pages.
#include "bridge/TrustedPages.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include "CefRuntimeHooks.h"
#include "ProgramPaths.h"
#include "UrlManager.h"
#include "UrlParser.h"
#include "bridge/CVJsBridge.h"

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Fills in the scheme's default, so an https address without a port and one with :443 compare
// equal. Other schemes without a port give an empty text.
std::string portOf(const UrlParser& url) {
    if (!url.port.empty()) return url.port;
    const std::string scheme = lower(url.scheme);
    if (scheme == "http") return "80";
    if (scheme == "https") return "443";
    return std::string();
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes only: a "+" in a path is a plus.
std::string percentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // "%41" gives 4 * 16 + 1 = 65, which is "A". A "%" without two hex digits after it is kept
        // as it stands, and the output is not decoded again: "%2541" becomes "%41".
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Compares whole path components, so "/res2/a" is not inside "/res", though a plain prefix test
// would say so. A path equal to the folder has no component left over and fails too.
bool inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (d->empty() && std::next(d) == folder.end()) break;  // the trailing separator of the folder
        if (f == file.end() || *f != *d) return false;
    }
    return f != file.end();
}

}  // namespace

bool isServicePage(const std::string& url) {
    const std::string hostUrl = UrlManager::GetInstance()->getCurrentHost();
    if (hostUrl.empty()) return false;
    const std::unique_ptr<UrlParser> host(parseUrl(hostUrl));
    const std::unique_ptr<UrlParser> page(parseUrl(url));
    // Without this, two addresses lacking a host could match on empty texts.
    if (host->host.empty() || page->host.empty()) return false;
    return lower(page->scheme) == lower(host->scheme) && lower(page->host) == lower(host->host) &&
           portOf(*page) == portOf(*host);
}

bool isLocalPage(const std::string& url) {
    if (lower(url.substr(0, 5)) != "file:") return false;
    std::string rest = url.substr(5);
    // With no query or fragment the search gives npos, and erase would throw on that, hence the
    // cap at the length. The cut comes before decoding, so an escaped "%3F" stays part of the file
    // name.
    rest.erase(std::min(rest.find_first_of("?#"), rest.size()));
    // file:///path, or file://localhost/path; a file on another host is never ours.
    if (rest.rfind("//", 0) == 0) {
        // In "//localhost/a" the slash is at 11 and the authority is the 9 characters from 2; in
        // "///a" it is at 2 and the authority is empty.
        const size_t slash = rest.find('/', 2);
        const std::string authority =
            rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        if (!authority.empty() && lower(authority) != "localhost") return false;
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    const std::string path = percentDecode(rest);
    // A relative path would be resolved against the current directory, and a NUL decoded from
    // "%00" would end the name early in C file calls.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    const std::string resources = programPaths().getResourcePath();
    if (resources.empty()) return false;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(resources, error);
    if (error) return false;
    // Resolves ".." and symbolic links before the comparison, so "/res/../x" is not taken as
    // inside "/res". Decoding came first so that "%2e%2e" counts as ".." here. The file need not
    // exist.
    const std::filesystem::path file = std::filesystem::weakly_canonical(path, error);
    if (error) return false;
    return inside(file, folder);
}

bool isTrustedPage(const std::string& url) { return isServicePage(url) || isLocalPage(url); }

// Goes into log lines: a local page shows as "file:" without its path.
std::string pageOrigin(const std::string& url) {
    if (lower(url.substr(0, 5)) == "file:") return "file:";
    const std::unique_ptr<UrlParser> page(parseUrl(url));
    if (page->scheme.empty() && page->host.empty()) return "(no page)";
    return page->scheme + "://" + page->host + (page->port.empty() ? "" : ":" + page->port);
}

// Unlike pageOrigin, gives one spelling per origin: scheme and host in lower case, and port 80 for
// http or 443 for https left out.
std::string webOrigin(const std::string& url) {
    const std::unique_ptr<UrlParser> page(parseUrl(url));
    if (page->scheme.empty() || page->host.empty()) return std::string();
    const std::string scheme = lower(page->scheme);
    const bool defaultPort = page->port.empty() || (scheme == "http" && page->port == "80") ||
                             (scheme == "https" && page->port == "443");
    return scheme + "://" + lower(page->host) + (defaultPort ? "" : ":" + page->port);
}

// The host and folder are read once, at this call, whereas isServicePage asks for the current host
// each time. With no usable host the origin list stays empty.
void installBridgeGate() {
    plat::cef::BridgeGate gate;
    gate.schemes = {CVJsBridge::kNamespace, CVJsBridge::kCommandNamespace};
    const std::string origin = webOrigin(UrlManager::GetInstance()->getCurrentHost());
    if (!origin.empty()) gate.origins.push_back(origin);
    gate.localFolder = programPaths().getResourcePath();
    plat::cef::setBridgeGate(gate);
}
