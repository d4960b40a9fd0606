// The cache's record of a request and the response it makes from a stored entry.
#include "cache/ResponseSource.h"

#include <json/reader.h>

#include "request/GatuRequestImpl.h"
#include "request/GatuResponseImpl.h"

ResponseSource::ResponseSource(GatuRequest* request_, std::unique_ptr<CacheManager> manager_)
    : request(request_), manager(std::move(manager_)), requestId(request_ ? request_->GetRequestId() : -1) {}

ResponseSource::~ResponseSource() { delete response; }

const std::string& ResponseSource::key() {
    if (!keyDone_) {
        key_ = manager->cacheKeyOf(request);
        keyDone_ = true;
    }
    return key_;
}

const std::string& ResponseSource::block() {
    if (!blockDone_) {
        // The request's "api$version", lower-cased, without lower-casing the request itself.
        auto* impl = dynamic_cast<GatuRequestImpl*>(request);
        std::string cacheKey;
        if (impl && !impl->GetApiName().empty() && !impl->GetVersion().empty())
            cacheKey = impl->GetApiNameLower() + "$" + impl->GetVersionLower();
        block_ = manager->blockNameOf(cacheKey);
        blockDone_ = true;
    }
    return block_;
}

void ResponseSource::buildResponseFromEntry() {
    if (!entry) return;
    auto made = std::make_unique<GatuResponseImpl>();
    made->statusCode = 200;
    made->body = entry->body;
    made->headers = entry->headers;
    // Every response the service hands out carries a result, as one read from the wire does.
    made->retInfo = std::make_unique<RetInfo>(GatuResponseImpl::parseRetInfo(made->body));
    delete response;
    response = made.release();
}

GatuResponseImpl* ResponseSource::takeResponse() {
    GatuResponseImpl* taken = response;
    response = nullptr;
    return taken;
}
