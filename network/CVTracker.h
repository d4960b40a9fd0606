// Usage tracking: binds the maker's analytics library at run time and offers page views, button clicks,
// custom events, playback statistics, foreground and background markers and the signed-in account; and
// the device tag, fetched from the device-tag library on first need and kept.
//
// Tracking calls run on their callers' threads and never fail visibly: while the analytics library or
// the export a call needs is missing, the call does nothing. The binding is made once, when the tracker
// is created, and only read afterwards.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "WinLibrary.h"

struct TrackerBinding;

class CVTracker {
public:
    using Properties = std::map<std::string, std::string>;

    // Made on first use (once, also when two threads ask), binding the analytics library; never destroyed.
    static CVTracker* getInstance();

    // Loads the analytics library, binds its exports and starts it (key, secret, version, channel; the
    // debug log when the info ini's "TkLogStart" is "1"; the carrier). Run by getInstance.
    void init();

    // The kept tag; when none is kept yet, loads the device-tag library (once) and asks it. A missing
    // library or export, or a null answer, gives an empty tag, which is not kept: the next call asks
    // again. Any thread may ask.
    std::string getDVTAG();

    // A page view. Empty names are taken from the page address; every view but the first tells the
    // library first that the previous page went away.
    void trackPageAppear(const std::string& url, const std::string& pvkUrlTail, const std::string& pvkCntPage,
                         const std::string& pvkUrlPage, const std::string& pageName);
    // Adds "userId" (the signed-in user's id, "0" when signed out) to the properties.
    void trackButtonClick(const std::string& page, const std::string& control, Properties properties);
    // Adds "user_id" (the signed-in user's id, "0" when signed out) to the properties.
    void trackCustomEvent(const std::string& page, const std::string& event, Properties properties);
    // For an http(s) song URL: the custom event "downloadsonginfo" or "playsonginfo" of the page "music"
    // with the URL's query parameters as properties. Other URLs send nothing.
    void trackSongEvent(const std::string& songUrl, bool isDownload);
    void enterForeground(const Properties& properties);
    void enterBackground(const Properties& properties);
    void commitStat(const std::string& module, const std::string& point, const Properties& dimensions,
                    const Properties& measures);
    void updateUserAccount(const std::string& account, const std::string& userId);
    // At quit: frees the device-tag library when it was loaded, then ends the analytics library.
    void shutdown();

    // key + "*F*" + value + "#L#" for each entry in key order.
    static std::string propertyText(const Properties& properties);
    // The page name of an H5 page address (most specific page first), empty when none matches.
    static std::string pageNameOf(const std::string& url);

    // Test hook: forgets the tag, frees both libraries and binds the analytics library again (from the
    // program folder of the moment), as at process start.
    static void resetForTests();

private:
    CVTracker() = default;

    std::mutex lock_;
    HMODULE dvtagModule_ = nullptr;  // guarded by lock_
    std::string dvtag_;              // guarded by lock_
    std::atomic<bool> firstPage_{true};
    std::atomic<TrackerBinding*> binding_{nullptr};
};
