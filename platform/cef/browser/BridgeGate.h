// The gate on pages' calls into the program: the web-process half that marks the calls of allowed frames
// is set up with WebKit's context, and each navigation to a bridge address is checked for its page's mark.
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plat::cef::bridge {

// The web-process half's folder and file name, beside the helper program.
inline constexpr char kExtensionFolder[] = "webextensions";
inline constexpr char kExtensionFile[] = "libcorvoweb_bridge.so";

// With a gate set (CefRuntimeHooks.h): makes the run's key, points the context at the web-process half
// beside the helper program (the program itself when none is named) and hands it the key, the bridge
// schemes and the allowed pages. Without one: nothing.
void setUp(WebKitWebContext* context);

enum class Verdict {
    NotBridge,  // no gate, or not an address of a bridge scheme: the client decides as ever
    Admitted,   // carried its page's mark, now taken off the address
    Refused,    // a bridge address without its page's mark: the client never hears of it
};
// A navigation to `url` in the web page `pageId` (WebKit's page id).
Verdict admit(std::string& url, uint64_t pageId);

// The pieces, for tests. The address's lower-case scheme is one of `schemes`.
bool isBridgeAddress(const std::string& url, const std::vector<std::string>& schemes);
// True when the address's query ends with the mark of `token` (before any fragment); the mark and its
// separator are taken off. The comparison takes the same time wherever the texts differ.
bool takeMark(std::string& url, const std::string& token);
// "scheme://module/method" of a bridge address, for the log: never its arguments or mark.
std::string describe(const std::string& url);

}  // namespace plat::cef::bridge
