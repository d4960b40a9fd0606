// Stand-in for the updater: records the calls, keeps the automatic-check choice per registry path for
// the process, and checks nothing.
#include "WinSparkle.h"

#include <map>
#include <mutex>
#include <string>

#ifndef CORVO_UPDATE_FEED_HOST
#define CORVO_UPDATE_FEED_HOST "updates.corvo.invalid"
#endif
#ifndef CORVO_UPDATE_DSA_KEY
#define CORVO_UPDATE_DSA_KEY ""
#endif

namespace {

std::mutex lock;
std::string calls;
// Backs the pointer that WinSparkleStandIn_Calls returns, apart from calls so that later recording
// does not disturb it; the next WinSparkleStandIn_Calls overwrites it.
std::string answered;
std::string registryPath;
std::map<std::string, int> automaticCheck;  // by registry path
const std::string feedUrl =
    std::string("https://") + CORVO_UPDATE_FEED_HOST + "/music/desktop-app/CorvoPC.xml";

// Takes the lock itself, and std::mutex is not recursive: call it before locking, as the setters
// do, or the thread deadlocks.
void record(const std::string& line) {
    std::lock_guard hold(lock);
    calls += line + "\n";
}

}  // namespace

void win_sparkle_set_registry_path(const char* path) {
    record(std::string("set_registry_path ") + (path ? path : ""));
    std::lock_guard hold(lock);
    registryPath = path ? path : "";
}

void win_sparkle_set_automatic_check_for_updates(int state) {
    record("set_automatic_check_for_updates " + std::to_string(state));
    std::lock_guard hold(lock);
    // Filed under the path set at this moment, or the empty path when none was set; a non-zero
    // state such as 5 is kept as 1.
    automaticCheck[registryPath] = state != 0;
}

int win_sparkle_get_automatic_check_for_updates(void) {
    std::lock_guard hold(lock);
    // Uses find rather than operator[], so a path without a choice answers 0 and gains no entry.
    const auto it = automaticCheck.find(registryPath);
    return it != automaticCheck.end() ? it->second : 0;
}

void win_sparkle_init(void) { record("init"); }
void win_sparkle_check_update_with_ui(void) { record("check_update_with_ui"); }
void win_sparkle_cleanup(void) { record("cleanup"); }

void WinSparkleStandIn_Reset(void) {
    std::lock_guard hold(lock);
    calls.clear();
    registryPath.clear();
    automaticCheck.clear();
}

const char* WinSparkleStandIn_Calls(void) {
    std::lock_guard hold(lock);
    answered = calls;
    return answered.c_str();
}

const char* WinSparkleStandIn_FeedUrl(void) { return feedUrl.c_str(); }
