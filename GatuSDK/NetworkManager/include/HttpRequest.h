// Transport record of one HTTP exchange: what the HTTP client sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GatuExport.h"

class HttpResponse;

enum class HttpMethod : int32_t { Get = 0, Post = 1, Put = 2, Delete = 3, None = 4 };

// Completion function of an asynchronous send; the response belongs to it.
using HttpCallback = void (*)(HttpResponse* response, void* userData);

class GATU_API HttpRequest {
public:
    HttpRequest() = default;
    virtual ~HttpRequest() = default;

    void setRequestId(const char* id) { requestId = id ? id : ""; }
    std::vector<std::string> getHeaders() const { return headers; }

    HttpMethod method = HttpMethod::None;
    std::string url;
    std::vector<uint8_t> body;
    std::string requestId;
    std::vector<std::string> headers;  // complete lines, sent as formed, in order
    HttpCallback callback = nullptr;
    void* userData = nullptr;
    std::string caFile;           // empty: the default trust store (the server is verified either way)
    std::string proxy;            // empty: direct connection
    int32_t connectTimeout = -1;  // seconds, for this request alone; negative: the client's
};
