// Settings and hooks of the runtime stand-in, and its shut-down.
#include <mutex>

#include "CefRuntimeHooks.h"
#include "CookieStore.h"
#include "TaskExecutor.h"
#include "WinFolders.h"

namespace plat::cef {

namespace {

// The mutex guards every other field. Getters return copies made under the lock, so a caller never
// holds a reference into the shared state, and a later setter does not alter a copy already handed
// out.
struct Settings {
    std::mutex mutex;
    NetworkSettings network;
    BridgeGate bridge;
    PageLimits pages;
    std::wstring dataFolder;
    bool dataFolderSet = false;
};

Settings& settings() {
    // Never deleted, so a thread still running while the program's statics are destroyed can go on
    // using the mutex and the settings.
    static Settings* instance = new Settings;
    return *instance;
}

std::wstring defaultDataFolder() {
    const std::wstring data = plat::knownFolder(FOLDERID_RoamingAppData);
    // Without this check the result would begin with the separator and name a folder at the
    // file-system root.
    if (data.empty()) return std::wstring();
    return data + plat::kPathSeparator + L"Corvo";
}

}  // namespace

void setDataFolder(const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().dataFolder = folder;
    // The flag is kept apart from the string so that an empty folder set on purpose is returned as
    // it is, without falling back to the default.
    settings().dataFolderSet = true;
}

std::wstring dataFolder() {
    {
        // The inner scope releases the lock before the default is looked up, so the folder query
        // does not hold up other users of the settings.
        std::lock_guard<std::mutex> lock(settings().mutex);
        if (settings().dataFolderSet) return settings().dataFolder;
    }
    return defaultDataFolder();
}

NetworkSettings networkSettings() {
    std::lock_guard<std::mutex> lock(settings().mutex);
    return settings().network;
}

void setConnectTimeout(std::chrono::milliseconds limit) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().network.connectTimeout = limit;
}

void setStallLimit(std::chrono::milliseconds limit) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().network.stallLimit = limit;
}

void setExtraCaFile(const std::string& pemFile) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().network.extraCaFile = pemFile;
}

void setPageHostsTrustingCaFile(const std::vector<std::string>& hosts) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().network.pageHostsTrustingCaFile = hosts;
}

void setBridgeGate(const BridgeGate& gate) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().bridge = gate;
}

BridgeGate bridgeGate() {
    std::lock_guard<std::mutex> lock(settings().mutex);
    return settings().bridge;
}

void setPageLimits(const PageLimits& limits) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().pages = limits;
}

PageLimits pageLimits() {
    std::lock_guard<std::mutex> lock(settings().mutex);
    return settings().pages;
}

void holdIoQueue() {
    if (auto io = executorFor(TID_IO)) io->setHeld(true);
}

void releaseIoQueue() {
    if (auto io = existingExecutor(TID_IO)) io->setHeld(false);
}

bool waitUntilIdle(std::chrono::milliseconds limit) {
    // One deadline covers all passes and both threads: with a limit of 500 ms, if IO takes 300, UI
    // has at most 200 left.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Work moves between the threads (a completion posted from IO to UI), so idleness counts only when
    // one pass finds every thread idle without having had to wait.
    for (;;) {
        bool waited = false;
        for (CefThreadId id : {TID_IO, TID_UI}) {
            auto executor = existingExecutor(id);
            if (!executor) continue;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The zero-length wait is a probe: a thread that is already idle passes without
            // marking the round as waited, even when the deadline has gone by.
            if (executor->waitUntilIdle(std::chrono::milliseconds(0))) continue;
            waited = true;
            if (left.count() <= 0 || !executor->waitUntilIdle(left)) return false;
        }
        // If IO is busy and posts to UI as it finishes, the first pass waits and proves nothing; a
        // second pass that finds both idle at once returns true.
        if (!waited) return true;
    }
}

void resetForTests() {
    // Stopping comes first, so the factories, settings and cookie store are reset only after the
    // executors have been told to stop.
    stopExecutors(true);
    for (CefThreadId id : {TID_UI, TID_IO}) setExecutorFactory(id, {});
    {
        // The lock ends before the cookie store is reset. The mutex is not recursive, so a
        // settings getter called on this thread while it was held would deadlock.
        std::lock_guard<std::mutex> lock(settings().mutex);
        settings().network = NetworkSettings{};
        settings().bridge = BridgeGate{};
        settings().pages = PageLimits{};
        settings().dataFolder.clear();
        settings().dataFolderSet = false;
    }
    CookieStore::instance().resetForTests();
}

}  // namespace plat::cef
