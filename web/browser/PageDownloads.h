// Downloads started from a page (attachments, download links): their bound, and what the user reads when
// one cannot be done. The runtime leaves no file of a download that does not complete.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "CefClient.h"

// The downloads of one browser client, on the runtime's UI thread. A reply announcing more than the
// ceiling of a downloaded file (ReplyLimits' song ceiling) is refused before the user is asked where to
// save it; one bringing more than it announced, or more than the ceiling when it announced nothing, is
// cancelled. Every download that ends without its file (refused, cut at the bound, interrupted) is told
// once, in the window, naming the file, the folder and why; one the user cancelled is not.
class PageDownloads {
public:
    // Before the user is asked where it goes: false when it is refused (it is then not continued).
    bool admit(CefDownloadItem& item);
    // Each update of a download that was asked about.
    void follow(CefDownloadItem& item, CefDownloadItemCallback& callback);

private:
    struct Stop {
        int64_t bound = 0;
        bool moreThanAnnounced = false;
        bool refused = false;
    };
    // Downloads refused or cancelled at their bound, until they end.
    std::map<uint32_t, Stop> stopped_;
};

// What the user reads about a page download interrupted for the reason, naming its file and folder.
std::wstring pageDownloadFaultText(cef_download_interrupt_reason_t reason, const std::wstring& fileName,
                                   const std::wstring& folder);
// ... and about one refused or cancelled at its bound (bytes); moreThanAnnounced: its reply brought more
// than it announced.
std::wstring pageDownloadTooLargeText(const std::wstring& fileName, int64_t bound, bool moreThanAnnounced,
                                      bool refused);
