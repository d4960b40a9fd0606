// The run's key comes from the kernel's random source; the web-process half derives each page's token
// from it, as admit() does here, so a token seen by one page opens no other page's calls.
#include "BridgeGate.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "BridgeMark.h"
#include "CefRuntimeHooks.h"
#include "RuntimeState.h"

namespace plat::cef::bridge {

namespace {

// Rewritten whole by setUp for each web context and read by admit; nothing locks it, so both stay
// on the main thread.
struct Gate {
    bool active = false;
    std::vector<std::string> schemes;
    // Empty when no key could be made: every bridge call is refused then.
    std::string runKey;
};

// Allocated once and never freed, so no destructor takes it away while the process exits.
Gate& gate() {
    static Gate* g = new Gate;
    return *g;
}

std::string lower(std::string text) {
    // ASCII letters only and whatever the locale, so a scheme folds the same way on every system.
    for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

std::string makeRunKey() {
    unsigned char bytes[bridgemark::kTextLength / 2];
    size_t got = 0;
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from what it has. Any other failure returns an empty key, never a partly filled one.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::string();
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        // High half first: byte 0x3f gives "3" (0x3f >> 4 is 3), then "f" (0x3f & 15 is 15).
        key += kHex[b >> 4];
        key += kHex[b & 15];
    }
    return key;
}

// The helper program's folder, or the program's own when the settings name no helper.
std::string helperFolder() {
    std::string helper = runtime::subprocessPath().ToString();
    if (helper.empty()) {
        gchar* self = g_file_read_link("/proc/self/exe", nullptr);
        helper = self ? self : "";
        g_free(self);
    }
    gchar* folder = g_path_get_dirname(helper.c_str());
    std::string text = folder;
    g_free(folder);
    return text;
}

// The local folder with links resolved and a closing slash, as the web-process half compares paths.
std::string resolvedFolder(const std::string& folder) {
    if (folder.empty()) return std::string();
    char* resolved = realpath(folder.c_str(), nullptr);
    // A folder that does not exist gives an empty text, and setUp then opens no sandbox path for
    // it.
    if (!resolved) return std::string();
    std::string text = resolved;
    free(resolved);
    if (text.back() != '/') text += '/';
    return text;
}

}  // namespace

void setUp(WebKitWebContext* context) {
    const BridgeGate settings = bridgeGate();
    Gate& g = gate();
    // A later context starts afresh: no scheme or key of the earlier one stays valid.
    g = Gate{};
    if (settings.schemes.empty()) return;
    // Set before the key is made: should that fail, admit still recognises bridge addresses and
    // does not pass them on as NotBridge.
    g.active = true;
    for (const std::string& scheme : settings.schemes) g.schemes.push_back(lower(scheme));
    g.runKey = makeRunKey();
    if (g.runKey.empty()) {
        runtime::log(LOGSEVERITY_ERROR, "no random key for the page bridge: every bridge call is refused");
        return;
    }
    const std::string folder = helperFolder() + "/" + kExtensionFolder;
    if (!g_file_test((folder + "/" + kExtensionFile).c_str(), G_FILE_TEST_IS_REGULAR))
        runtime::log(LOGSEVERITY_ERROR,
                     "the web-process half is missing from " + folder + ": every bridge call is refused");
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    const std::string localFolder = resolvedFolder(settings.localFolder);
    GVariantBuilder schemes, origins;
    g_variant_builder_init(&schemes, G_VARIANT_TYPE("as"));
    for (const std::string& scheme : g.schemes) g_variant_builder_add(&schemes, "s", scheme.c_str());
    g_variant_builder_init(&origins, G_VARIANT_TYPE("as"));
    for (const std::string& origin : settings.origins) g_variant_builder_add(&origins, "s", origin.c_str());
    // The order is key, schemes, origins, local folder, and the reader must unpack the same.
    // g_variant_new ends both builders, so they are not cleared here.
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(sasass)", g.runKey.c_str(), &schemes, &origins, localFolder.c_str()));
    // A sandboxed web process sees only the paths it is given; TRUE makes these read-only.
    if (!runtime::startSettings().noSandbox) {
        webkit_web_context_add_path_to_sandbox(context, folder.c_str(), TRUE);
        if (!localFolder.empty()) webkit_web_context_add_path_to_sandbox(context, localFolder.c_str(), TRUE);
    }
}

// The address changes only on Admitted; a refused one keeps its text.
Verdict admit(std::string& url, uint64_t pageId) {
    const Gate& g = gate();
    if (!g.active || !isBridgeAddress(url, g.schemes)) return Verdict::NotBridge;
    return takeMark(url, bridgemark::pageToken(g.runKey, pageId)) ? Verdict::Admitted : Verdict::Refused;
}

bool isBridgeAddress(const std::string& url, const std::vector<std::string>& schemes) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos) return false;
    const std::string scheme = lower(url.substr(0, colon));
    return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

bool takeMark(std::string& url, const std::string& token) {
    if (token.size() != bridgemark::kTextLength) return false;
    const std::string name = std::string(bridgemark::kParameter) + "=";
    const size_t end = std::min(url.find('#'), url.size());
    const size_t query = url.find('?');
    // "?" or "&", the name, the token: the last thing before the fragment, inside the query.
    const size_t markLength = 1 + name.size() + token.size();
    // The length test comes first because the subtraction is unsigned and would wrap. With the
    // query at 10, the fragment at 60 and a mark of 40, the start is 20, which is inside the
    // query.
    if (query == std::string::npos || end < markLength || end - markLength < query) return false;
    const size_t start = end - markLength;
    // A "?" counts only as the one that opens the query; a later one is part of a value.
    if ((url[start] != '&' && !(url[start] == '?' && start == query)) ||
        url.compare(start + 1, name.size(), name) != 0)
        return false;
    // Differences gather over the whole token with no early exit, which keeps the time even.
    unsigned char differ = 0;
    const char* given = url.data() + start + 1 + name.size();
    for (size_t i = 0; i < token.size(); ++i) differ |= static_cast<unsigned char>(given[i] ^ token[i]);
    if (differ != 0) return false;
    // Takes the separator too: "?a=1&mark#x" becomes "?a=1#x", and a lone "?mark" vanishes.
    url.erase(start, markLength);
    return true;
}

std::string describe(const std::string& url) {
    // With neither sign, find_first_of gives npos and the minimum keeps the whole address.
    return url.substr(0, std::min(url.find_first_of("?#"), url.size()));
}

}  // namespace plat::cef::bridge
