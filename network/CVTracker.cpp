// The analytics binding, the tracking calls and the device tag.
#include "CVTracker.h"

#include <array>
#include <cstdio>
#include <exception>
#include <memory>

#include "DeploymentKeys.h"
#include "FileLogger.h"
#include "IniStore.h"
#include "SystemFacts.h"
#include "UrlCodec.h"
#include "UrlParser.h"
#include "UserSession.h"
#include "WinError.h"
#include "WinUtf.h"

namespace {

using GetDVTAGFn = const char* (*)();

// The library's exports in the order of its table.
constexpr std::array<const char*, 49> kExports = {
    "initTKPC",
    "crossinitTKPC",
    "finiTKPC",
    "setCarrier",
    "setProXY",
    "setULog",
    "userRegister",
    "updateUserAccountAndUserID",
    "enterBackground",
    "enterForeground",
    "setGlobalProperty",
    "getGlobalProperty",
    "removeGlobalProperty",
    "updateSessionProperty",
    "pageAppear",
    "pageDisAppear",
    "updatePageProperties",
    "updatePageName",
    "skipPage",
    "pageButtonClicked",
    "customEvent",
    "originalEvent",
    "counterCommit",
    "counterCommit2",
    "alarmCommitSuccess",
    "alarmCommitSuccess2",
    "alarmCommitFail",
    "alarmCommitFail2",
    "createDimension",
    "createDimensionSet",
    "addDimension",
    "createMeasure",
    "setBoundsForMeasure",
    "setRangeForMeasure",
    "createMeasureSet",
    "addMeasure",
    "createDimensionValue",
    "createDimensionValueSet",
    "addDimensionValue",
    "createMeasureValue",
    "setValueForMeasureValue",
    "createMeasureValueSet",
    "addMeasureValue",
    "statRegister",
    "statCommit",
    "statQuickCommit",
    "turnOnRealTimeDebug",
    "turnOffRealTimeDebug",
    "sendData",
};

// Positions in the table (entry 0 is the module handle, so export i sits at i + 1).
enum Slot : size_t {
    kInit = 1,
    kFini = 3,
    kSetCarrier = 4,
    kSetULog = 6,
    kUpdateUser = 8,
    kEnterBackground = 9,
    kEnterForeground = 10,
    kPageAppear = 15,
    kPageDisAppear = 16,
    kUpdatePageProperties = 17,
    kPageButtonClicked = 20,
    kCustomEvent = 21,
    kStatQuickCommit = 46,
};

// Compares two texts while compiling, for the check below. The walk stops at the first difference
// or at the end of a, so the texts are equal only if both have reached their terminator.
constexpr bool sameText(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    // For "init" against "initTKPC" the loop stops at the end of a, and the terminator is compared
    // with 'T', which gives false.
    return *a == *b;
}
// Ties the slot numbers to the order of kExports. An entry inserted or moved in the table without
// its slots then stops the build, rather than letting a call reach another export through the
// wrong signature. For example, kPageAppear is 15, so kExports[14] must read "pageAppear". A slot
// added to the enum needs its own line here.
static_assert(sameText(kExports[kInit - 1], "initTKPC") && sameText(kExports[kFini - 1], "finiTKPC") &&
              sameText(kExports[kSetCarrier - 1], "setCarrier") &&
              sameText(kExports[kSetULog - 1], "setULog") &&
              sameText(kExports[kUpdateUser - 1], "updateUserAccountAndUserID") &&
              sameText(kExports[kEnterBackground - 1], "enterBackground") &&
              sameText(kExports[kEnterForeground - 1], "enterForeground") &&
              sameText(kExports[kPageAppear - 1], "pageAppear") &&
              sameText(kExports[kPageDisAppear - 1], "pageDisAppear") &&
              sameText(kExports[kUpdatePageProperties - 1], "updatePageProperties") &&
              sameText(kExports[kPageButtonClicked - 1], "pageButtonClicked") &&
              sameText(kExports[kCustomEvent - 1], "customEvent") &&
              sameText(kExports[kStatQuickCommit - 1], "statQuickCommit"));

using InitFn = int (*)(const char*, const char*, const char*, const char*);
using SetULogFn = int (*)(const char*, int);
using TextFn = int (*)(const char*);
using FiniFn = int (*)(void (*)(void));
using PageFn = int (*)(void*);
using PageTextFn = int (*)(void*, const char*);
using TwoTextsFn = int (*)(const char*, const char*);
using ThreeTextsFn = int (*)(const char*, const char*, const char*);
using FourTextsFn = int (*)(const char*, const char*, const char*, const char*);

constexpr const char* kAppVersion = "7.2.6";

// One rule of pageNameOf: part is the text looked for straight after the H5 prefix, name is what
// the tracking calls report for it.
struct PagePart {
    const char* part;
    const char* name;
};
// Most specific first: "album-detail" also holds "album".
constexpr PagePart kPages[] = {
    {"album-detail", "albumdetail"},
    {"artist-detail", "artistdetail"},
    {"playlist-detail", "collectdetail"},
    {"toplist-detail", "rankdetail"},
    {"index", "homerecommend"},
    {"album", "albumlist"},
    {"artist", "artistlist"},
    {"playlist", "collectlist"},
    {"local-song", "localsong"},
    {"recentplay", "recentplayrecord"},
    {"collect", "favsong"},
    {"song", "song"},
    {"purchased", "purchased"},
    {"toplist", "ranklist"},
};

// Handed to finiTKPC by shutdown as its callback; it only leaves a line in the log.
void onFinished() { logW(L"tk_fini，finiTKPC done"); }

// Signed-out use is reported as user "0", so the user property of an event is never empty.
std::string userIdOrZero() {
    const std::string id = userSession().getUserIdOrEmpty();
    return id.empty() ? "0" : id;
}

}  // namespace

// Entry 0 is the module handle; a missing export leaves its entry null.
struct TrackerBinding {
    // 50 entries for the 49 exports and the module handle. The braces null them all, so a slot
    // that was not filled reads as a missing export.
    std::array<void*, kExports.size() + 1> table{};

    // The cast checks nothing: Fn must match the real signature of the export in that slot. A null
    // entry stays null, which is why callers test the result before calling it.
    template <typename Fn>
    Fn get(size_t slot) const {
        return reinterpret_cast<Fn>(table[slot]);
    }
};

CVTracker* CVTracker::getInstance() {
    // The initializer of a local static runs once, and other threads asking meanwhile wait for it,
    // so nobody gets a tracker whose init is still running. For the same reason init must not call
    // getInstance.
    static CVTracker* tracker = [] {
        auto* made = new CVTracker();
        made->init();
        return made;
    }();
    return tracker;
}

// Without the library binding_ stays null, and the tracking calls then return early. With it, the
// table is filled first, then published, and only then is the library started.
void CVTracker::init() {
    HMODULE module = LoadLibraryA("VAVidIV.dll");
    if (!module) {
        // Into the log, not onto the terminal the program was started from.
        char line[64];
        // The text needs at most 28 of the 64 bytes: 19 for the words, 8 hex digits and the
        // terminator. The cast makes the argument fit %lx.
        std::snprintf(line, sizeof line, "Error loading dll: %lx",
                      static_cast<unsigned long>(GetLastError()));
        logA(line);
        logW(L"tk_error，file_load_error");
        return;
    }
    auto binding = std::make_unique<TrackerBinding>();
    binding->table[0] = module;
    for (size_t i = 0; i < kExports.size(); ++i) binding->table[i + 1] = GetProcAddress(module, kExports[i]);
    // Taken before release() empties the unique_ptr; the start-up calls below go through this
    // pointer.
    const TrackerBinding* bound = binding.get();
    // From here binding_ owns the table and other threads may read it without a lock, so it must
    // be complete before this store and unchanged after it.
    binding_.store(binding.release());
    // The settings are all read before the first library call, so an exception from one of them
    // means the library is not started. The binding is already stored by then and stays in place.
    try {
        const std::string channel = plat::wideToUtf8(getPartnerId());
        const std::string logStart = IniStore::getInfoString("TkLogStart", "0");
        const std::string appKey = deployment::gatewayAppKey();
        const std::string secret = deployment::trackingAppSecret();
        if (auto start = bound->get<InitFn>(kInit))
            start(appKey.c_str(), secret.c_str(), kAppVersion, channel.c_str());
        if (logStart == "1")
            if (auto log = bound->get<SetULogFn>(kSetULog)) log(appKey.c_str(), 0);
        if (auto carrier = bound->get<TextFn>(kSetCarrier)) carrier("carrier");
    } catch (const std::exception&) {
        logW(L"exception");
    }
}

std::string CVTracker::getDVTAG() {
    // Held across the load and the library call, so threads asking at the same time wait for one
    // answer instead of loading the library twice.
    std::lock_guard hold(lock_);
    if (!dvtag_.empty()) return dvtag_;
    if (!dvtagModule_) dvtagModule_ = LoadLibraryA("DVTAG.dll");
    if (!dvtagModule_) return std::string();
    if (auto get = reinterpret_cast<GetDVTAGFn>(GetProcAddress(dvtagModule_, "getDVTAG"))) {
        // The text is copied into dvtag_, so a kept tag still answers after shutdown has freed the
        // library it came from.
        if (const char* tag = get()) dvtag_ = tag;
    }
    return dvtag_;
}

// For a = 1 and b = 2 the result is "a*F*1#L#b*F*2#L#": the closing mark also follows the last
// entry, and an empty map gives an empty text.
std::string CVTracker::propertyText(const Properties& properties) {
    std::string text;
    for (const auto& [key, value] : properties) text += key + "*F*" + value + "#L#";
    return text;
}

std::string CVTracker::pageNameOf(const std::string& url) {
    const std::string prefix = "https://" + deployment::h5Host() + "/app/CorvoDesktop/H5App/";
    // The first match wins. The part must follow the prefix directly, so "local-song" is not taken
    // for "song", but "album" would match an "album-detail" address if it came first. A part that
    // begins with another part must therefore stand above it.
    for (const PagePart& page : kPages)
        if (url.find(prefix + page.part) != std::string::npos) return page.name;
    return std::string();
}

// The three page names fall back to the name derived from the address separately, so a caller may
// give one and leave the others empty.
void CVTracker::trackPageAppear(const std::string& url, const std::string& pvkUrlTail,
                                const std::string& pvkCntPage, const std::string& pvkUrlPage,
                                const std::string& pageName) {
    const TrackerBinding* bound = binding_.load();
    // The exchange comes before the test of bound, so the first view uses up the flag even when no
    // library is bound. Of two views racing to be first, only one gets true and skips the
    // disappear call. The tracker's own address stands for the page in the disappear, appear and
    // update calls alike.
    if (!firstPage_.exchange(false) && bound)
        if (auto disappear = bound->get<PageFn>(kPageDisAppear)) disappear(this);
    const std::string derived = pageNameOf(url);
    const std::string name = pageName.empty() ? derived : pageName;
    const std::string cntPage = pvkCntPage.empty() ? derived : pvkCntPage;
    const std::string urlPage = pvkUrlPage.empty() ? derived : pvkUrlPage;
    Properties properties;
    // An address of an album detail page with no names given yields "q7zkd.albumdetail.0.0". A
    // page that matches no rule and has no name given gets no such property.
    if (!cntPage.empty()) properties["pvk-cnt"] = "q7zkd." + cntPage + ".0.0";
    // Needs both halves: without a tail from the caller the property is left out, even if the page
    // is known.
    if (!urlPage.empty() && !pvkUrlTail.empty())
        properties["pvk-url"] = "q7zkd." + urlPage + "." + pvkUrlTail;
    if (!url.empty()) properties["url"] = url;
    if (!bound) return;
    if (auto appear = bound->get<PageTextFn>(kPageAppear)) appear(this, ("Page_Cv" + name).c_str());
    if (auto update = bound->get<PageTextFn>(kUpdatePageProperties))
        update(this, propertyText(properties).c_str());
}

// The map is taken by value, so the added id does not show in the caller's copy. An entry the
// caller already had under "userId" is overwritten.
void CVTracker::trackButtonClick(const std::string& page, const std::string& control, Properties properties) {
    properties["userId"] = userIdOrZero();
    const TrackerBinding* bound = binding_.load();
    if (!bound) return;
    // The temporary property text lives until the end of this full expression, so its pointer is
    // valid for the length of the call and no longer.
    if (auto clicked = bound->get<ThreeTextsFn>(kPageButtonClicked))
        clicked(page.c_str(), control.c_str(), propertyText(properties).c_str());
}

// Works like trackButtonClick, but the key is "user_id" here; the two spellings are part of what
// is sent and are not interchangeable.
void CVTracker::trackCustomEvent(const std::string& page, const std::string& event, Properties properties) {
    properties["user_id"] = userIdOrZero();
    const TrackerBinding* bound = binding_.load();
    if (!bound) return;
    if (auto custom = bound->get<ThreeTextsFn>(kCustomEvent))
        custom(page.c_str(), event.c_str(), propertyText(properties).c_str());
}

void CVTracker::trackSongEvent(const std::string& songUrl, bool isDownload) {
    std::unique_ptr<UrlParser> parsed(parseUrl(songUrl));
    if (parsed->scheme != "http" && parsed->scheme != "https") return;
    Properties properties;
    // A song address without a query still sends the event, then with the user id as its only
    // property. A query parameter named "user_id" is replaced by the signed-in user's id in
    // trackCustomEvent.
    if (!parsed->query.empty()) parseQueryToMap(properties, parsed->query, false);
    trackCustomEvent("music", isDownload ? "downloadsonginfo" : "playsonginfo", std::move(properties));
}

void CVTracker::enterForeground(const Properties& properties) {
    const TrackerBinding* bound = binding_.load();
    if (!bound) return;
    if (auto enter = bound->get<TextFn>(kEnterForeground)) enter(propertyText(properties).c_str());
}

void CVTracker::enterBackground(const Properties& properties) {
    const TrackerBinding* bound = binding_.load();
    if (!bound) return;
    if (auto enter = bound->get<TextFn>(kEnterBackground)) enter(propertyText(properties).c_str());
}

// Dimensions and measures travel as two separate texts, both in the propertyText format.
void CVTracker::commitStat(const std::string& module, const std::string& point, const Properties& dimensions,
                           const Properties& measures) {
    const TrackerBinding* bound = binding_.load();
    if (!bound) return;
    if (auto commit = bound->get<FourTextsFn>(kStatQuickCommit))
        commit(module.c_str(), point.c_str(), propertyText(dimensions).c_str(),
               propertyText(measures).c_str());
}

void CVTracker::updateUserAccount(const std::string& account, const std::string& userId) {
    const TrackerBinding* bound = binding_.load();
    if (!bound) return;
    if (auto update = bound->get<TwoTextsFn>(kUpdateUser)) update(account.c_str(), userId.c_str());
}

void CVTracker::shutdown() {
    {
        // The lock covers the device-tag library only and is released before the analytics library
        // is ended, so getDVTAG callers do not wait for that.
        std::lock_guard hold(lock_);
        if (dvtagModule_) FreeLibrary(dvtagModule_);
        // Cleared so that a later getDVTAG without a kept tag loads the library again instead of
        // using a freed handle.
        dvtagModule_ = nullptr;
    }
    const TrackerBinding* bound = binding_.load();
    if (!bound) return;
    if (auto fini = bound->get<FiniFn>(kFini)) fini(&onFinished);
}

// Tracking calls use the binding without a lock, so none may be running on another thread while
// this frees it.
void CVTracker::resetForTests() {
    CVTracker* tracker = getInstance();
    {
        std::lock_guard hold(tracker->lock_);
        if (tracker->dvtagModule_) FreeLibrary(tracker->dvtagModule_);
        tracker->dvtagModule_ = nullptr;
        tracker->dvtag_.clear();
    }
    // The pointer is taken out before anything is freed, so calls that begin from here on find no
    // binding and do nothing until init stores the new one.
    if (TrackerBinding* old = tracker->binding_.exchange(nullptr)) {
        FreeLibrary(static_cast<HMODULE>(old->table[0]));
        delete old;
    }
    // The next page view counts as the first again and sends no disappear call.
    tracker->firstPage_.store(true);
    tracker->init();
}
