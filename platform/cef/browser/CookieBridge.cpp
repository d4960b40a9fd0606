// Mirroring between the cookie store and WebKit's cookie manager.
#include "CookieBridge.h"

#include <libsoup/soup.h>

#include <atomic>
#include <map>
#include <tuple>
#include <utility>

#include "CookieStore.h"
#include "WinMessages.h"

namespace plat::cef::cookies {

namespace {

using Row = CookieStore::Row;
using Key = std::tuple<std::string, std::string, std::string>;  // domain, path, name
using Snapshot = std::map<Key, Row>;

Key keyOf(const Row& row) { return {row.domain, row.path, row.name}; }

bool same(const Row& a, const Row& b) {
    return a.value == b.value && a.secure == b.secure && a.httpOnly == b.httpOnly && a.expires == b.expires;
}

Snapshot snapshotOf(const std::vector<CefCookie>& cookies) {
    Snapshot s;
    for (const CefCookie& c : cookies) {
        Row row;
        row.name = c.name.ToString();
        row.value = c.value.ToString();
        row.domain = c.domain.ToString();
        row.path = c.path.ToString();
        row.secure = c.secure;
        row.httpOnly = c.httponly;
        row.expires = c.has_expires ? c.expires : 0;
        s[keyOf(row)] = row;
    }
    return s;
}

Row rowOf(SoupCookie* cookie) {
    Row row;
    row.name = soup_cookie_get_name(cookie) ? soup_cookie_get_name(cookie) : "";
    row.value = soup_cookie_get_value(cookie) ? soup_cookie_get_value(cookie) : "";
    row.domain = soup_cookie_get_domain(cookie) ? soup_cookie_get_domain(cookie) : "";
    row.path = soup_cookie_get_path(cookie) ? soup_cookie_get_path(cookie) : "/";
    row.secure = soup_cookie_get_secure(cookie);
    row.httpOnly = soup_cookie_get_http_only(cookie);
    if (GDateTime* expires = soup_cookie_get_expires(cookie)) row.expires = g_date_time_to_unix(expires);
    return row;
}

SoupCookie* soupOf(const Row& row) {
    SoupCookie* cookie =
        soup_cookie_new(row.name.c_str(), row.value.c_str(), row.domain.c_str(), row.path.c_str(), -1);
    soup_cookie_set_secure(cookie, row.secure);
    soup_cookie_set_http_only(cookie, row.httpOnly);
    if (row.expires != 0) {
        GDateTime* expires = g_date_time_new_from_unix_utc(row.expires);
        soup_cookie_set_expires(cookie, expires);
        g_date_time_unref(expires);
    }
    return cookie;
}

// The URL through which the store takes a row: its own host over https when secure.
std::string urlOf(const Row& row) {
    std::string host = row.domain;
    if (!host.empty() && host.front() == '.') host.erase(0, 1);
    return std::string(row.secure ? "https" : "http") + "://" + host + row.path;
}

struct Bridge {
    WebKitCookieManager* manager = nullptr;
    int listener = 0;
    // What each side held when the two last agreed.
    Snapshot agreed;
    // Set while WebKit's changes are written into the store, so the listener does not send them back.
    bool applyingFromWebKit = false;
    int webkitCallsPending = 0;
    guint fetchTimer = 0;
    bool fetchAgain = false;
};

// Main thread only: the store's listener, which any thread may call, never reads it off the main thread.
Bridge* g_bridge = nullptr;
// Store changes on their way to the main thread; apart from the bridge, which may go while they travel.
std::atomic<int> g_storeChangesQueued{0};

void toStore(const Snapshot& webkit) {
    Bridge& b = *g_bridge;
    CookieStore& store = CookieStore::instance();
    b.applyingFromWebKit = true;
    for (const auto& [key, row] : webkit) {
        auto it = b.agreed.find(key);
        if (it != b.agreed.end() && same(it->second, row)) continue;
        CefCookie cookie;
        cookie.name = row.name;
        cookie.value = row.value;
        cookie.domain = !row.domain.empty() && row.domain.front() == '.' ? row.domain : std::string();
        cookie.path = row.path;
        cookie.secure = row.secure;
        cookie.httponly = row.httpOnly;
        cookie.has_expires = row.expires != 0;
        cookie.expires = row.expires;
        store.set(urlOf(row), cookie);
    }
    for (const auto& [key, row] : b.agreed) {
        if (webkit.count(key)) continue;
        CefCookie cookie;
        cookie.name = row.name;
        cookie.domain = row.domain;
        cookie.path = row.path;
        store.removeExact(cookie);
    }
    b.applyingFromWebKit = false;
    b.agreed = webkit;
}

void fetchFromWebKit();

gboolean fetchDue(gpointer) {
    if (!g_bridge) return G_SOURCE_REMOVE;
    g_bridge->fetchTimer = 0;
    fetchFromWebKit();
    return G_SOURCE_REMOVE;
}

void onWebKitChanged(WebKitCookieManager*, gpointer) {
    if (!g_bridge) return;
    // One fetch per 100 ms at most; a change during a fetch asks for another.
    if (g_bridge->fetchTimer) return;
    if (g_bridge->webkitCallsPending > 0) {
        g_bridge->fetchAgain = true;
        return;
    }
    g_bridge->fetchTimer = g_timeout_add(100, fetchDue, nullptr);
}

void fetchFromWebKit() {
    Bridge& b = *g_bridge;
    ++b.webkitCallsPending;
    webkit_cookie_manager_get_all_cookies(
        b.manager, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GList* list =
                webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            if (!g_bridge) {
                g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                return;
            }
            --g_bridge->webkitCallsPending;
            Snapshot webkit;
            const int64_t now = g_get_real_time() / G_USEC_PER_SEC;
            for (GList* l = list; l; l = l->next) {
                Row row = rowOf(static_cast<SoupCookie*>(l->data));
                if (row.expires == 0 || row.expires > now) webkit[keyOf(row)] = row;
            }
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            // Store changes still on their way, or sent after this question and not yet answered, would make
            // WebKit's answer older than what both agreed on: it is asked again once they are through.
            if (g_storeChangesQueued.load() == 0 && g_bridge->webkitCallsPending == 0)
                toStore(webkit);
            else
                g_bridge->fetchAgain = true;
            if (std::exchange(g_bridge->fetchAgain, false)) onWebKitChanged(nullptr, nullptr);
        },
        nullptr);
}

void webkitCallDone(GObject*, GAsyncResult*, gpointer) {
    if (!g_bridge) return;
    --g_bridge->webkitCallsPending;
    if (g_bridge->webkitCallsPending == 0 && std::exchange(g_bridge->fetchAgain, false))
        onWebKitChanged(nullptr, nullptr);
}

// Main thread: the store's current content goes to WebKit as differences from what both last agreed on.
void storeToWebKit() {
    if (!g_bridge) return;
    Bridge& b = *g_bridge;
    const Snapshot store = snapshotOf(CookieStore::instance().all());
    for (const auto& [key, row] : store) {
        auto it = b.agreed.find(key);
        if (it != b.agreed.end() && same(it->second, row)) continue;
        SoupCookie* cookie = soupOf(row);
        ++b.webkitCallsPending;
        webkit_cookie_manager_add_cookie(b.manager, cookie, nullptr, webkitCallDone, nullptr);
        soup_cookie_free(cookie);
    }
    for (const auto& [key, row] : b.agreed) {
        if (store.count(key)) continue;
        SoupCookie* cookie = soupOf(row);
        ++b.webkitCallsPending;
        webkit_cookie_manager_delete_cookie(b.manager, cookie, nullptr, webkitCallDone, nullptr);
        soup_cookie_free(cookie);
    }
    b.agreed = store;
}

// Any thread: the store changed. The main thread sends the change on in the order the changes came.
void onStoreChanged() {
    // WebKit's own changes coming back.
    if (plat::messages::isMainThread() && (!g_bridge || g_bridge->applyingFromWebKit)) return;
    ++g_storeChangesQueued;
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer) -> gboolean {
            --g_storeChangesQueued;
            storeToWebKit();
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace

void attach(WebKitCookieManager* manager) {
    if (g_bridge) return;
    g_bridge = new Bridge;
    g_bridge->manager = WEBKIT_COOKIE_MANAGER(g_object_ref(manager));
    g_signal_connect(manager, "changed", G_CALLBACK(onWebKitChanged), nullptr);
    g_bridge->listener = CookieStore::instance().addChangeListener(&onStoreChanged);
    storeToWebKit();
    plat::messages::pumpUntil([] { return g_bridge->webkitCallsPending == 0; }, std::chrono::seconds(10));
}

void detach(std::chrono::milliseconds limit) {
    if (!g_bridge) return;
    Bridge* b = g_bridge;
    if (b->fetchTimer) g_source_remove(std::exchange(b->fetchTimer, 0));
    plat::messages::pumpUntil([b] { return b->webkitCallsPending == 0 && g_storeChangesQueued.load() == 0; },
                              limit);
    fetchFromWebKit();
    plat::messages::pumpUntil([b] { return b->webkitCallsPending == 0; }, limit);
    CookieStore::instance().removeChangeListener(b->listener);
    g_signal_handlers_disconnect_by_func(b->manager, reinterpret_cast<gpointer>(onWebKitChanged), nullptr);
    g_object_unref(b->manager);
    g_bridge = nullptr;
    // Callbacks still on their way find no bridge.
    delete b;
}

bool settled() {
    return !g_bridge || (g_bridge->webkitCallsPending == 0 && g_bridge->fetchTimer == 0 &&
                         g_storeChangesQueued.load() == 0);
}

}  // namespace plat::cef::cookies
