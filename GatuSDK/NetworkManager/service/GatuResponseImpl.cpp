// Gateway replies: filled from the transport's status, body and raw header bytes.
#include "service/GatuResponseImpl.h"

#include <json/reader.h>

#include "HttpResponse.h"
#include "service/GatuRequestImpl.h"

namespace {

const char kRetCodeHeader[] = "x-retcode";
const char kServerTimeHeader[] = "x-systime";
// Answer for a body that carries no readable result: "服务器异常" ("server error"), in UTF-8 like
// every other narrow text the host receives.
const char kFallbackMessage[] = "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xE5\xBC\x82\xE5\xB8\xB8";

// One reader per thread, reused: it resets all of its state at each parse, and making one allocates its
// work stacks, which costs about as much as reading a gateway reply.
bool parseJson(const std::string& text, Json::Value& out) {
    thread_local Json::Reader reader;
    return reader.parse(text.data(), text.data() + text.size(), out, false);
}

}  // namespace

GatuResponseImpl::~GatuResponseImpl() {
    retInfo.reset();
    GatuRequestImpl::Destroy(request);
    request = nullptr;
}

GatuResponseImpl* GatuResponseImpl::buildResponse(const HttpResponse* httpResponse, GatuRequest* request) {
    if (!httpResponse) return nullptr;
    auto* response = new GatuResponseImpl();
    response->statusCode = httpResponse->statusCode;
    response->body.assign(httpResponse->body.begin(), httpResponse->body.end());
    response->request = request;
    // A reader's partial result would look like data the server never sent. The body is read once: its
    // result code comes from the same tree.
    const bool parsed = parseJson(response->body, response->data);
    if (!parsed) response->data = Json::Value();
    const std::vector<uint8_t>& raw = httpResponse->headerData;
    response->headers = parseHeaders(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    if (!response->body.empty()) {
        response->retInfo = std::make_unique<RetInfo>(retInfoOf(parsed ? &response->data : nullptr));
    } else {
        response->retInfo = std::make_unique<RetInfo>(
            RetInfo{std::to_string(httpResponse->statusCode), httpResponse->errorMessage});
    }
    return response;
}

GatuResponseImpl* GatuResponseImpl::withoutExchange(GatuRequest* request, std::string code) {
    auto* response = new GatuResponseImpl();
    response->request = request;
    response->retInfo = std::make_unique<RetInfo>(RetInfo{std::move(code), std::string()});
    return response;
}

RetInfo GatuResponseImpl::parseRetInfo(const std::string& body) {
    Json::Value root;
    return retInfoOf(parseJson(body, root) ? &root : nullptr);
}

RetInfo GatuResponseImpl::retInfoOf(const Json::Value* parsed) {
    if (parsed && parsed->isObject()) {
        const Json::Value& root = *parsed;
        const Json::Value& ret = root["ret"];
        if (ret.isArray() && !ret.empty()) {
            RetInfo info;
            const Json::Value& first = ret[0];
            if (first.isString()) {
                std::string text = first.asString();
                size_t split = text.find("::");
                if (split != std::string::npos) {
                    info.code = text.substr(0, split);
                    info.message = text.substr(split + 2);
                }
            }
            return info;
        }
    }
    return RetInfo{"FAIL_SYSTEM_ERROR", kFallbackMessage};
}

std::map<std::string, std::string> GatuResponseImpl::parseHeaders(std::string_view raw) {
    std::map<std::string, std::string> headers;
    const std::string_view text = raw.substr(0, raw.find('\0'));
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string_view::npos; start = end + 2) {
        const std::string_view line = text.substr(start, end - start);
        const size_t split = line.find(": ");
        if (split == std::string_view::npos) continue;
        headers[std::string(line.substr(0, split))].assign(line.substr(split + 2));
    }
    return headers;
}

std::string GatuResponseImpl::header(const char* name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

bool GatuResponseImpl::IsSuccess() { return statusCode == 200 && retInfo && retInfo->code == "SUCCESS"; }

// Only a reply that says so counts: a success or a failed transfer carries no "x-retcode" and must
// not be parked for a login.
bool GatuResponseImpl::IsSessionExpired() {
    return headers.count(kRetCodeHeader) && header(kRetCodeHeader) == "FAIL_SYS_SESSION_EXPIRED";
}

bool GatuResponseImpl::IsRequestExpired() {
    return headers.count(kRetCodeHeader) && header(kRetCodeHeader) == "FAIL_SYS_REQUEST_EXPIRED";
}

std::string GatuResponseImpl::GetServerTime() { return header(kServerTimeHeader); }
