// The mark a page's bridge call carries: a token per page, derived from the run's key alike by the
// engine and by its web-process half, so that no token travels per page and no call can overtake its own.
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>

namespace plat::cef::bridgemark {

// The query parameter the web-process half appends to a marked call.
inline constexpr char kParameter[] = "_t";
// Run keys and page tokens: 128 bits as lower-case hexadecimal.
inline constexpr size_t kTextLength = 32;

// The first 128 bits of HMAC-SHA256 over the page's id in decimal, keyed by the run key's text. Empty
// when the key is.
inline std::string pageToken(const std::string& runKey, uint64_t pageId) {
    if (runKey.empty()) return std::string();
    const std::string id = std::to_string(pageId);
    gchar* mac =
        g_compute_hmac_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(runKey.data()),
                                runKey.size(), reinterpret_cast<const guchar*>(id.data()), id.size());
    std::string token = mac ? std::string(mac).substr(0, kTextLength) : std::string();
    g_free(mac);
    return token;
}

}  // namespace plat::cef::bridgemark
