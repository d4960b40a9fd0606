// Which pages may drive the script bridge: the service's own pages (the current web host) and the
// program's local pages (files inside the resource folder). Judged by the committed main-frame URL of the
// calling browser; any other page's bridge calls are refused.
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
