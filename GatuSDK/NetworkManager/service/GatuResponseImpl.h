// The library's gateway reply, and how one is made from a transport response.
#pragma once

#include <json/value.h>

#include <memory>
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
    static RetInfo parseRetInfo(const std::string& body);
    // The same from a body already read: null when it was no JSON.
    static RetInfo retInfoOf(const Json::Value* parsed);
    // Header block as received: CR LF lines split at their first ": ", the last value of a name wins.
    static std::map<std::string, std::string> parseHeaders(std::string_view raw);

    int32_t GetStatusCode() override { return statusCode; }
    RetInfo* GetRetInfo() override { return retInfo.get(); }
    std::map<std::string, std::string> GetHeaders() override { return headers; }
    std::string GetBody() override { return body; }
    Json::Value GetResponseData() override { return data; }
    bool IsSuccess() override;
    GatuRequest* GetRequest() override { return request; }
    bool IsSessionExpired() override;
    bool IsRequestExpired() override;
    std::string GetServerTime() override;

    int32_t statusCode = 0;
    std::unique_ptr<RetInfo> retInfo;
    std::map<std::string, std::string> headers;
    std::string body;
    Json::Value data;
    GatuRequest* request = nullptr;  // owned

private:
    std::string header(const char* name) const;
};
