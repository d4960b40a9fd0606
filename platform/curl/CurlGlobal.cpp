// libcurl's process-wide set-up.
#include "CurlGlobal.h"

#include <mutex>

namespace plat::curl {

namespace {

// One lock per kind of shared data, so that a DNS lookup never waits for a TLS session's copy.
std::mutex g_locks[CURL_LOCK_DATA_LAST];

void lockData(CURL*, curl_lock_data data, curl_lock_access, void*) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) g_locks[data].lock();
}

void unlockData(CURL*, curl_lock_data data, void*) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) g_locks[data].unlock();
}

}  // namespace

void ensureGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURLSH* sessionShare() {
    static CURLSH* const share = [] {
        ensureGlobalInit();
        CURLSH* made = curl_share_init();
        if (!made) return made;
        curl_share_setopt(made, CURLSHOPT_LOCKFUNC, &lockData);
        curl_share_setopt(made, CURLSHOPT_UNLOCKFUNC, &unlockData);
        curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        return made;
    }();
    return share;
}

}  // namespace plat::curl
