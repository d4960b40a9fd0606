// Which pages may drive the script bridge: the service's own pages (the current web host) and the
// program's local pages (files inside the resource folder). The browser runtime lets through only the
// calls of those pages' frames (installBridgeGate); the bridge judges the calling browser's committed
// main-frame URL too, and refuses any other page's calls.
#pragma once

#include <string>

// Scheme, host and port equal to the current host of UrlManager; host and scheme without case, a missing
// port as the scheme's default.
bool isServicePage(const std::string& url);
// A file: URL whose path, with ".", ".." and links resolved, lies inside the resource folder.
bool isLocalPage(const std::string& url);
bool isTrustedPage(const std::string& url);
// "scheme://host[:port]" of the URL for the log (never its path or query).
std::string pageOrigin(const std::string& url);
// The URL's origin as a page reads it (self.origin): lower-case scheme and host, the port only when it
// is not the scheme's default; empty for a URL without a host.
std::string webOrigin(const std::string& url);
// Tells the browser runtime the bridge's schemes and the frames that may call through them: those of
// the current host's origin and the local pages. Before the runtime's first browser.
void installBridgeGate();
