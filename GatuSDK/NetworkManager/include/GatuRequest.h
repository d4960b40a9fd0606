// A gateway request as the host fills it: API name and version, data, parameters and headers, how it
// is sent, and the completion callback. Made by GatuRequest::Create; once sent it belongs to the library.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "GatuExport.h"

class GatuResponse;

// Completion of an asynchronous send. The response (possibly null) belongs to the callback.
using GatuCallback = void (*)(GatuResponse* response, void* userData);

// The operations keep their slot order: the host and the library share this table.
class GATU_API GatuRequest {
public:
    // Never null.
    static GatuRequest* Create(std::string apiName, std::string version);

    virtual void SetNeedSession(bool needSession) = 0;
    virtual bool NeedSession() = 0;
    virtual void SetMethod(int method) = 0;  // 1 GET, anything else POST
    virtual int GetMethod() = 0;
    virtual void SetSign(std::string sign) = 0;
    virtual std::string GetSign() = 0;
    virtual void SetTime(int64_t time) = 0;
    virtual int64_t GetTime() = 0;
    virtual void SetTimeout(
        int timeout) = 0;  // connect limit in seconds of this request; -1: the transport's
    virtual void SetNetworkType(std::string networkType) = 0;
    virtual void SetUseHttps(bool useHttps) = 0;  // HTTPS by default; false only for test hosts
    virtual void SetBizExt(std::string bizExt) = 0;
    virtual std::string GetBizExt() = 0;
    virtual std::string GetApiName() = 0;
    virtual std::string GetVersion() = 0;
    // Extra headers. A name or value holding CR, LF or NUL is refused (dropped), since it would
    // forge header lines; the other pairs are kept.
    virtual void SetHeaders(std::map<std::string, std::string> headers) = 0;
    virtual void AddHeader(std::string name, std::string value) = 0;
    virtual void SetDataReal(std::string key, double value) = 0;
    virtual void SetJsonData(std::string json) = 0;  // non-empty: sent instead of the members
    virtual void SetDataInt(std::string key, int value) = 0;
    virtual void SetDataString(std::string key, std::string value) = 0;
    virtual void RemoveData(std::string key) = 0;
    virtual void SetParams(std::map<std::string, std::string> params) = 0;
    virtual void AddParam(std::string key, std::string value) = 0;
    virtual void RemoveParam(std::string key) = 0;
    virtual void SetCallback(GatuCallback callback) = 0;
    virtual GatuCallback GetCallback() = 0;
    virtual void SetUserData(void* userData) = 0;
    virtual void* GetUserData() = 0;
    virtual bool IsCancelled() = 0;
    virtual int GetRequestId() = 0;
    virtual void SetRequestId(int requestId) = 0;
    virtual std::string GetData() = 0;
    // Lower-cases the request's API name and version in place and returns "api$version"; empty
    // (and nothing changed) when either is empty.
    virtual std::string GetCacheKey() = 0;
    virtual std::map<std::string, std::string> GetHeaders() = 0;
    virtual void SetAccount(std::string account) = 0;
    virtual std::string GetAccount() = 0;  // "Default" when empty
    virtual void SetHostFamily(int hostFamily) = 0;
    virtual int GetHostFamily() = 0;

protected:
    // Only the library destroys a request (with its response), so a holder cannot delete it.
    ~GatuRequest() = default;
};
