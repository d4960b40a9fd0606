// Transport record of one HTTP exchange: what came back. Owns the request it answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GatuExport.h"
#include "HttpRequest.h"

class GATU_API HttpResponse {
public:
    explicit HttpResponse(HttpRequest* req) : request(req) {}
    virtual ~HttpResponse() { delete request; }
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    void setErrorMessage(const std::string& text) { errorMessage = text; }

    HttpRequest* request = nullptr;   // owned
    bool succeeded = false;           // transfer completed with status 200
    std::vector<uint8_t> body;        // after gzip decoding
    std::vector<uint8_t> headerData;  // every header byte of the exchange, redirects included
    int32_t statusCode = -1;          // of the last response; -1 when none was read
    std::string errorMessage;
};
