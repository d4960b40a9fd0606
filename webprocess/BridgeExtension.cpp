// The browser runtime's web-process half, which WebKit loads into each of its web processes: in frames
// of the allowed pages it marks the bridge calls the page makes through an iframe's address with the
// page's token, and keeps such a frame's document.domain from widening it to another origin.
#include <webkit2/webkit-web-extension.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BridgeMark.h"

namespace {

struct Config {
    std::string runKey;
    std::vector<std::string> schemes;
    std::vector<std::string> origins;
    // Resolved, with a closing slash; empty: no local pages.
    std::string localFolder;
};

Config* g_config = nullptr;
// A script world of our own: page script never runs in it, so what it reads of a frame is the frame's.
WebKitScriptWorld* g_ownWorld = nullptr;

// Runs in the page's own world before any of the page's script. Wraps the iframe's src setter and
// setAttribute("src"): a bridge address gets "_t=<token>" as its query's last parameter, before any
// fragment. The page can read the token back, but no other origin can reach this realm: document.domain
// refuses to change, so no frame of a sibling host can become same-origin with it.
constexpr char kWrapper[] = R"JS((function (token, schemes) {
    'use strict';
    var apply = Reflect.apply, describe = Object.getOwnPropertyDescriptor, define = Object.defineProperty;
    var frameProto = HTMLIFrameElement.prototype, elementProto = Element.prototype;
    var done = Symbol.for('corvo.bridge.marked');
    if (describe(frameProto, done)) return;
    define(frameProto, done, {value: true});
    var text = String, lower = String.prototype.toLowerCase, indexOf = String.prototype.indexOf,
        slice = String.prototype.slice, trim = String.prototype.trim;
    var src = describe(frameProto, 'src'), plainSetAttribute = elementProto.setAttribute;
    var localName = describe(elementProto, 'localName').get;
    var namespaceURI = describe(elementProto, 'namespaceURI').get;
    function mark(value) {
        var address = text(value);
        var head = apply(lower, apply(trim, address, []), []);
        var scheme = apply(slice, head, [0, apply(indexOf, head, [':'])]);
        var known = false;
        for (var i = 0; i < schemes.length; ++i) known = known || schemes[i] === scheme;
        if (!known) return value;
        var hash = apply(indexOf, address, ['#']);
        var body = hash < 0 ? address : apply(slice, address, [0, hash]);
        var fragment = hash < 0 ? '' : apply(slice, address, [hash]);
        return body + (apply(indexOf, body, ['?']) < 0 ? '?' : '&') + '_t=' + token + fragment;
    }
    define(frameProto, 'src', {
        get: src.get,
        set: function (value) { apply(src.set, this, [mark(value)]); },
        enumerable: src.enumerable,
        configurable: true
    });
    define(elementProto, 'setAttribute', {
        value: function setAttribute(name, value) {
            if (arguments.length >= 2 && apply(localName, this, []) === 'iframe' &&
                apply(namespaceURI, this, []) === 'http://www.w3.org/1999/xhtml' &&
                apply(lower, text(name), []) === 'src')
                return apply(plainSetAttribute, this, [name, mark(value)]);
            return apply(plainSetAttribute, this, arguments);
        },
        writable: true,
        enumerable: true,
        configurable: true
    });
    var domain = describe(Document.prototype, 'domain');
    if (domain)
        define(Document.prototype, 'domain', {
            get: domain.get,
            set: function () { throw new DOMException('document.domain is fixed in this page', 'SecurityError'); },
            enumerable: domain.enumerable,
            configurable: false
        });
}))JS";

std::string evaluateText(JSCContext* context, const char* code) {
    std::string text;
    if (JSCValue* value = jsc_context_evaluate(context, code, -1)) {
        if (jsc_value_is_string(value)) {
            gchar* s = jsc_value_to_string(value);
            text = s ? s : "";
            g_free(s);
        }
        g_object_unref(value);
    }
    jsc_context_clear_exception(context);
    return text;
}

bool insideLocalFolder(const std::string& url) {
    if (g_config->localFolder.empty() || g_ascii_strncasecmp(url.c_str(), "file:", 5) != 0) return false;
    const std::string address = url.substr(0, url.find_first_of("?#"));
    // A file on another host gives no path.
    gchar* path = g_filename_from_uri(address.c_str(), nullptr, nullptr);
    if (!path) return false;
    char* resolved = realpath(path, nullptr);
    g_free(path);
    if (!resolved) return false;
    const bool inside = std::string(resolved).rfind(g_config->localFolder, 0) == 0;
    free(resolved);
    return inside;
}

bool isAllowedFrame(WebKitFrame* frame) {
    JSCContext* own = webkit_frame_get_js_context_for_script_world(frame, g_ownWorld);
    if (!own) return false;
    const std::string origin = evaluateText(own, "self.origin");
    const std::string url = evaluateText(own, "document.URL");
    g_object_unref(own);
    for (const std::string& allowed : g_config->origins)
        if (origin == allowed) return true;
    // A file's origin reads "null" (or "file://") whatever its folder: its address tells.
    return insideLocalFolder(url);
}

// Each frame's page world is made before the frame's first script runs: the wrapper goes in then.
void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!isAllowedFrame(frame)) return;
    const std::string token =
        plat::cef::bridgemark::pageToken(g_config->runKey, webkit_web_page_get_id(page));
    if (token.empty()) return;
    std::string schemes;
    for (const std::string& scheme : g_config->schemes)
        schemes += (schemes.empty() ? "'" : ", '") + scheme + "'";
    const std::string code = std::string(kWrapper) + "('" + token + "', [" + schemes + "]);";
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context) return;
    if (JSCValue* result = jsc_context_evaluate(context, code.c_str(), -1)) g_object_unref(result);
    jsc_context_clear_exception(context);
    g_object_unref(context);
}

// Scheme names and tokens go into the wrapper's text: only characters that cannot end a quoted string.
bool plainText(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

}  // namespace

// The initialisation data is "(sasass)": the run's key, the bridge schemes, the allowed origins and the
// local pages' folder. Anything else leaves the extension idle, and every bridge call is refused.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* data) {
    auto* variant = const_cast<GVariant*>(data);
    if (g_config || !variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(sasass)"))) return;
    auto config = std::make_unique<Config>();
    const gchar* key = nullptr;
    const gchar* localFolder = nullptr;
    GVariantIter *schemes = nullptr, *origins = nullptr;
    g_variant_get(variant, "(&sasas&s)", &key, &schemes, &origins, &localFolder);
    config->runKey = key;
    config->localFolder = localFolder;
    const gchar* item = nullptr;
    while (g_variant_iter_next(schemes, "&s", &item))
        if (plainText(item)) config->schemes.push_back(item);
    while (g_variant_iter_next(origins, "&s", &item)) config->origins.push_back(item);
    g_variant_iter_free(schemes);
    g_variant_iter_free(origins);
    if (!plainText(config->runKey) || config->schemes.empty()) return;
    g_config = config.release();
    g_ownWorld = webkit_script_world_new_with_name("corvo-bridge");
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(onWindowObjectCleared), nullptr);
}
