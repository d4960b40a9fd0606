// A gateway reply as its receiver reads it. The receiver owns it and deletes it, which also
// destroys the request it answers.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>

#include "GatuExport.h"
#include "RetInfo.h"

class GatuRequest;

// The operations keep their slot order: the host and the library share this table.
class GATU_API GatuResponse {
public:
    virtual ~GatuResponse() = default;
    virtual int32_t GetStatusCode() = 0;  // HTTP status; 0 when no exchange took place
    virtual RetInfo* GetRetInfo() = 0;    // owned by the response
    virtual std::map<std::string, std::string> GetHeaders() = 0;
    virtual std::string GetBody() = 0;
    virtual Json::Value GetResponseData() = 0;  // the body parsed; null when it is not JSON
    virtual bool IsSuccess() = 0;               // status 200 and code exactly "SUCCESS"
    virtual GatuRequest* GetRequest() = 0;      // owned by the response
    virtual bool IsSessionExpired() = 0;        // "x-retcode" is "FAIL_SYS_SESSION_EXPIRED"
    virtual bool IsRequestExpired() = 0;        // "x-retcode" is "FAIL_SYS_REQUEST_EXPIRED"
    virtual std::string GetServerTime() = 0;    // "x-systime"; empty when missing
};
