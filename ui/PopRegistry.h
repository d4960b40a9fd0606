// Which of the play bar's pop-up menus are open: a process-wide map from the menu's key to "open",
// ordered without regard to letter case. It holds exactly the five keys below from the start; only
// the values change.
#pragma once

#include <cwchar>
#include <map>

struct WStringNoCaseLess {
    bool operator()(const wchar_t* a, const wchar_t* b) const { return wcscasecmp(a, b) < 0; }
};

using PopRegistry = std::map<const wchar_t*, bool, WStringNoCaseLess>;

// The registry (main thread only).
PopRegistry& popRegistry();
// The registry's own key text equal to `key` ignoring case, or null when it holds none.
const wchar_t* registryKey(const wchar_t* key);
// Whether the menu of that key is open (false for keys outside the registry).
bool isPopOpen(const wchar_t* key);
// Every value back to false (tests).
void resetPopRegistry();
