// The gateway library's one configuration object: environment and hosts, identity values sent with
// every request, HTTPS options and the session of each account. Shared by the library and its host.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "GatuExport.h"

class CacheStore;
class GatuSigner;

// The host writes the plain fields once, before its first request; afterwards they are only read,
// from any thread, without a lock. The session maps are reached only through the functions below.
class GATU_API GatuConfig {
public:
    static GatuConfig* GetInstance();

    // Records the session of an account ("" is "Default"). False when sid is empty (nothing is
    // recorded, not even the uid). A known account keeps its session until it is logged out.
    static bool RegisterMultiAccountSession(std::string account, std::string sid, std::string uid);
    // Forgets the session of an account; true only when it had both a session id and a user id.
    static bool LogoutMultiAccountSession(std::string account);

    // Session id / user id of an account ("" is "Default"); empty when none is recorded.
    std::string GetSid(std::string account);
    std::string GetUid(std::string account);

    // 1 pre-release, 2 daily (test), anything else online. A host that never sets it talks to the
    // test gateway.
    int32_t environment = 2;
    int32_t defaultHostFamily = 1;  // 1: first host family for new requests; anything else: second
    std::string onlineHost;         // non-empty: replaces the built-in host of its environment
    std::string preReleaseHost;
    std::string dailyHost;
    std::string appKey;  // secret: never printed or logged; no request is sent while it is empty
    std::string deviceId;
    std::string channelId;
    std::string defaultSid;
    // Sent as "x-features" when greater than 0. The sign input never carries a feature part: how the
    // gateway expects it there is unsettled and the client never sets features, so a host that sets
    // them gets requests signed as if they were absent.
    int64_t features = 0;
    std::string caFilePath;  // HTTPS outside the pre-release environment; empty: the system trust store
    std::string proxy;       // empty: direct connection
    std::string dvtag;
    std::string defaultUid;
    CacheStore* cacheStore = nullptr;  // not owned; null keeps the response cache out of play
    std::string longitude;             // location is sent and signed only when both are set
    std::string latitude;
    // Receives the library's diagnostic texts, one whole text (one or more lines, each ending in a line
    // feed) per call, from any of its threads. Null: standard error. No key, session, sign input,
    // signature or request data is ever in them.
    void (*diagnosticSink)(const char* text) = nullptr;
    // Signs every request; not owned. While it is null no request is sent: each is answered with
    // GatuSigner::kNotBound instead.
    GatuSigner* signer = nullptr;
    std::map<std::string, std::string> sessionIds;  // account -> session id, under the config lock
    std::map<std::string, std::string> userIds;     // account -> user id, under the config lock

private:
    GatuConfig() = default;
};
