// Downloads WebKit starts for a browser (attachments, download links, responses it cannot show): the
// client decides the path in OnBeforeDownload and follows progress in OnDownloadUpdated.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "CefClient.h"

namespace plat::cef {

class BrowserView;

// Takes the download over for the browser (main thread, from WebKit's download-started).
void startDownload(CefRefPtr<BrowserView> browser, WebKitDownload* download);

// Where Continue(path, showDialog) puts a file: an absolute path as given; an empty or relative one in
// the user's download folder under the suggested name (or the path's own last part) stripped of folder
// separators and "..". Public for tests.
std::string downloadPath(const std::string& requested, const std::string& suggestedName,
                         const std::string& downloadFolder);

}  // namespace plat::cef
