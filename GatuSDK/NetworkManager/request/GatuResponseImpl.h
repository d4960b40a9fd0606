// The library's gateway reply, and how one is made from a transport response.
#pragma once

#include <json/value.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "GatuResponse.h"

class GatuRequest;
class HttpResponse;

class GatuResponseImpl : public GatuResponse {
public:
    GatuResponseImpl() = default;
    ~GatuResponseImpl() override;
    GatuResponseImpl(const GatuResponseImpl&) = delete;
    GatuResponseImpl& operator=(const GatuResponseImpl&) = delete;

    // Null without a transport response. The transport response stays the caller's; the request
    // becomes the gateway response's.
    static GatuResponseImpl* buildResponse(const HttpResponse* httpResponse, GatuRequest* request);
    // A reply made without an exchange (no key, signing failed, refused): status 0, the given code,
    // empty message; owns the request.
    static GatuResponseImpl* withoutExchange(GatuRequest* request, std::string code);
    // The result a body carries: code and message of "ret"'s first entry ("CODE::message"); the general
    // failure when the body is no JSON object with a non-empty "ret" array.
    static RetInfo parseRetInfo(const std::string& body);
    // The same from a body already read: null when it was no JSON.
    static RetInfo retInfoOf(const Json::Value* parsed);
    // Header block as received: CR LF lines split at their first ": ", the last value of a name wins.
    static std::map<std::string, std::string> parseHeaders(std::string_view raw);

    int32_t GetStatusCode() override { return statusCode; }
    RetInfo* GetRetInfo() override { return retInfo.get(); }
    // The headers by name: those set in `headers`, or for a reply built from a transport response, its
    // header block read into `headers` when first asked for.
    std::map<std::string, std::string> GetHeaders() override;
    std::string GetBody() override { return body; }
    // The body's JSON tree, read from the body when first asked for (the program reads the body itself,
    // so most replies are never turned into a tree); null when the body is no JSON.
    Json::Value GetResponseData() override;
    bool IsSuccess() override;
    GatuRequest* GetRequest() override { return request; }
    bool IsSessionExpired() override;
    bool IsRequestExpired() override;
    std::string GetServerTime() override;

    int32_t statusCode = 0;
    std::unique_ptr<RetInfo> retInfo;
    std::map<std::string, std::string> headers;  // see GetHeaders
    std::string body;
    GatuRequest* request = nullptr;  // owned

private:
    // The value of the named header (exact spelling; the last of that name wins), "" when absent: looked
    // up in the header block as received without reading it into a map, since the filters ask every
    // reply for one or two names and most replies are never asked for the rest.
    std::string header(std::string_view name) const;

    // The transport's header block up to any NUL; empty for a reply made otherwise.
    std::string headerBlock_;
    std::once_flag headersRead_;
    std::once_flag dataRead_;
    Json::Value data_;
};
