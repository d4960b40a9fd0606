// Cache rules: what is cacheable and storable, the state of a stored entry, and entries made from replies.
#include "cache/CacheManagerImpl.h"

#include <atomic>
#include <cctype>
#include <cstdlib>

#include "CacheStore.h"
#include "GatuResponse.h"
#include "MD5.h"
#include "cache/ApiCacheSettings.h"
#include "request/GatuRequestImpl.h"
#include "request/RequestAssembly.h"

namespace {

// Decides which requests and replies may use the cache, rates the entries the store returns, and
// builds new entries from replies. The atomic switch gates isCacheable and shouldStore but not
// getEntry or storeResponse, so callers ask the first two before using the others. State is worked
// out at each read from the entry's own fields. The block name and the carry flag come from
// ApiCacheSettings.
std::atomic<bool> enabled{false};

// The length check lets one index serve both strings. The casts matter because tolower is
// undefined for negative char values other than EOF.
bool sameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The name must match exactly, case included, unlike in headerValue. An absent header and an empty
// one both give an empty string.
std::string requestHeader(GatuRequest* request, const char* name) {
    std::map<std::string, std::string> headers = request->GetHeaders();
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

}  // namespace

void CacheManagerImpl::setCacheEnabled(bool on) { enabled.store(on); }

bool CacheManagerImpl::cacheEnabled() { return enabled.load(); }

// The exact look-up comes first; only a miss costs a scan of the whole map. If several names
// differ only in case and none matches exactly, the first in map order wins.
std::string CacheManagerImpl::headerValue(const std::map<std::string, std::string>& headers,
                                          const std::string& name) {
    auto exact = headers.find(name);
    if (exact != headers.end()) return exact->second;
    // HTTP header names carry no case (and arrive lower-case over HTTP/2).
    for (const auto& [key, value] : headers)
        if (sameNoCase(key, name)) return value;
    return {};
}

bool CacheManagerImpl::isCacheable(GatuRequest* request) {
    return enabled.load() && request && request->GetMethod() == 1 &&
           requestHeader(request, "cache-control") != "no-cache";
}

// The switch is read again here, so turning it off while a request is out also stops its reply
// from being stored.
bool CacheManagerImpl::shouldStore(GatuRequest* request, const std::map<std::string, std::string>& headers) {
    if (!enabled.load() || !request || request->GetMethod() != 1 || headers.empty()) return false;
    std::string control = headerValue(headers, "cache-control");
    if (!control.empty() && control != "no-cache") return false;
    return !headerValue(headers, "GATU-XETag").empty();
}

// The order of the tests decides: no body gives 3 whatever else is set, and a lastModified settles
// the state without looking at the tag. An entry with a body and a tag but no lastModified gives
// 2.
int32_t CacheManagerImpl::stateOf(const CacheEntry& entry) {
    if (entry.body.empty()) return 3;
    if (!entry.lastModified.empty()) {
        long modified = std::strtol(entry.lastModified.c_str(), nullptr, 0);
        // With maxAge 60, a lastModified of "-30" leaves 30 and gives 1, while "-90" leaves -30
        // and falls through to the offline flag.
        if (modified <= 0 && static_cast<long>(entry.maxAge) + modified >= 0) return 1;
        return entry.offline ? 2 : 3;
    }
    if (!entry.entityTag.empty()) return 2;
    return entry.offline ? 2 : 3;
}

std::unique_ptr<CacheEntry> CacheManagerImpl::getEntry(const std::string& key, const std::string& block) {
    if (!store_) return nullptr;
    // The unique_ptr takes over the raw pointer from the store, so the entry is freed with its
    // holder.
    std::unique_ptr<CacheEntry> entry(store_->get(key, block));
    if (entry) entry->state = stateOf(*entry);
    return entry;
}

bool CacheManagerImpl::storeResponse(const std::string& key, const std::string& block,
                                     GatuResponse* response) {
    if (!store_ || !response) return false;
    CacheEntry entry;
    entry.headers = response->GetHeaders();
    entry.body = response->GetBody();
    std::string lastModified = headerValue(entry.headers, "last-modified");
    std::string control = headerValue(entry.headers, "cache-control");
    std::string tag = headerValue(entry.headers, "GATU-XETag");
    if (tag.empty()) tag = headerValue(entry.headers, "etag");
    // Both headers are needed: without either one, lastModified, maxAge and offline keep their
    // defaults and only a tag can describe the entry.
    if (!control.empty() && !lastModified.empty()) {
        entry.lastModified = lastModified;
        // Items are taken as they stand, blanks included: " of=on" is not "of=on".
        size_t start = 0;
        // For "max-age=60,of=on" the comma is at 10, so the first item sets maxAge to 60; start
        // becomes 11 and the second sets offline. The exit test comes after the item is handled,
        // so the last one counts too.
        while (true) {
            size_t comma = control.find(',', start);
            std::string item =
                control.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (item.rfind("max-age=", 0) == 0)
                entry.maxAge = static_cast<int32_t>(std::strtol(item.c_str() + 8, nullptr, 0));
            else if (item == "of=on")
                entry.offline = true;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    if (!tag.empty()) entry.entityTag = tag;

    Json::Value data = response->GetResponseData();
    // isObject must come first, since indexing a JSON string or number by name is an error in
    // jsoncpp.
    if (data.isObject() && data["api"].isString() && data["v"].isString()) {
        auto record =
            ApiCacheSettings::instance()->lookup(data["api"].asString() + "$" + data["v"].asString());
        if (record && record->carry && !block.empty()) {
            // The carried text is not in the reply, so it has to be read from the old entry before
            // the put below.
            std::unique_ptr<CacheEntry> previous = getEntry(key, block);
            if (previous && !previous->carriedText.empty()) entry.carriedText = previous->carriedText;
        }
    }
    // The entry is a local, so the store must not keep this pointer after put returns.
    return store_->put(key, block, &entry);
}

std::string CacheManagerImpl::cacheKeyOf(GatuRequest* request) {
    auto* impl = dynamic_cast<GatuRequestImpl*>(request);
    if (!impl || impl->GetApiName().empty() || impl->GetVersion().empty()) return {};
    // The newlines keep neighbouring fields apart: account "a" with data "bc" gives another digest
    // than "ab" with "c".
    std::string identity = impl->GetAccount() + "\n" + impl->GetData() + "\n" + joinParams(impl->GetParams());
    return impl->GetApiNameLower() + "$" + impl->GetVersionLower() + "#" + MD5::hexOf(identity);
}

// Expects just "api$version", as ResponseSource::block passes it, not the full key with its
// digest. No record and a record without a block look the same to the caller.
std::string CacheManagerImpl::blockNameOf(const std::string& cacheKey) {
    if (cacheKey.empty()) return {};
    auto record = ApiCacheSettings::instance()->lookup(cacheKey);
    return record ? record->block : std::string();
}
