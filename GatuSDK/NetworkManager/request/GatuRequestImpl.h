// The library's gateway request: the fields behind GatuRequest, plus what the service reads directly.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "GatuRequest.h"

class GatuRequestImpl : public GatuRequest {
public:
    GatuRequestImpl(std::string apiName, std::string version);
    // A retry's copy: every field, the id, data, parameters, headers, account and counters included.
    GatuRequestImpl(const GatuRequestImpl& other);
    GatuRequestImpl& operator=(const GatuRequestImpl&) = delete;

    // Destroys a request made by Create (its storage kept, up to a number of requests, for a later
    // Create, which empties it on its own thread); anything else (or null) is left alone.
    static void Destroy(GatuRequest* request);

    void SetNeedSession(bool needSession) override { needSession_ = needSession; }
    bool NeedSession() override { return needSession_; }
    void SetMethod(int method) override { method_ = method; }
    int GetMethod() override { return method_; }
    void SetSign(std::string sign) override { sign_ = std::move(sign); }
    std::string GetSign() override { return sign_; }
    void SetTime(int64_t time) override { time_ = time; }
    int64_t GetTime() override { return time_; }
    void SetTimeout(int timeout) override { this->timeout = timeout; }
    void SetNetworkType(std::string networkType) override { networkType_ = std::move(networkType); }
    void SetUseHttps(bool useHttps) override { this->useHttps = useHttps; }
    void SetBizExt(std::string bizExt) override { bizExt_ = std::move(bizExt); }
    std::string GetBizExt() override { return bizExt_; }
    std::string GetApiName() override { return apiName_; }
    std::string GetVersion() override { return version_; }
    void SetHeaders(std::map<std::string, std::string> headers) override;
    void AddHeader(std::string name, std::string value) override;
    void SetDataReal(std::string key, double value) override { data_[key] = value; }
    void SetJsonData(std::string json) override { jsonData_ = std::move(json); }
    void SetDataInt(std::string key, int value) override { data_[key] = value; }
    void SetDataString(std::string key, std::string value) override { data_[key] = value; }
    void RemoveData(std::string key) override;
    void SetParams(std::map<std::string, std::string> params) override;
    void AddParam(std::string key, std::string value) override { params_[key] = std::move(value); }
    void RemoveParam(std::string key) override { params_.erase(key); }
    void SetCallback(GatuCallback callback) override { callback_ = callback; }
    GatuCallback GetCallback() override { return callback_; }
    void SetUserData(void* userData) override { userData_ = userData; }
    void* GetUserData() override { return userData_; }
    bool IsCancelled() override { return cancelled.load(); }
    int GetRequestId() override { return requestId_; }
    void SetRequestId(int requestId) override { requestId_ = requestId; }
    std::string GetData() override;
    std::string GetCacheKey() override;
    std::map<std::string, std::string> GetHeaders() override { return headers_; }
    void SetAccount(std::string account) override { account_ = std::move(account); }
    std::string GetAccount() override { return account_.empty() ? std::string("Default") : account_; }
    void SetHostFamily(int hostFamily) override { hostFamily_ = hostFamily; }
    int GetHostFamily() override { return hostFamily_; }

    virtual ~GatuRequestImpl();
    virtual std::string GetApiNameLower();
    virtual std::string GetVersionLower();

    std::map<std::string, std::string> GetParams() const { return params_; }
    const std::map<std::string, std::string>& params() const { return params_; }
    std::string GetNetworkType() const { return networkType_; }

    // The fields as kept, for the service's assembly on the sending thread (the getters above copy).
    const std::string& apiName() const { return apiName_; }
    const std::string& version() const { return version_; }
    const std::string& sign() const { return sign_; }
    const std::string& bizExt() const { return bizExt_; }
    const std::string& networkType() const { return networkType_; }
    const std::string& account() const { return account_; }  // empty: the default account
    const std::map<std::string, std::string>& headers() const { return headers_; }
    // GetData's text: the JSON data as set, else the data members written into built.
    const std::string& dataText(std::string& built) {
        if (!jsonData_.empty()) return jsonData_;
        built = GetData();
        return built;
    }

    // Read and written by the service. cancelled may be set by another thread than the sender's.
    std::atomic<bool> cancelled{false};
    int32_t timeout = -1;
    bool useHttps = true;  // the key, session and tokens never travel in clear unless asked
    int32_t retryCount = 0;
    int32_t sendMode = 0;  // 0 sent by Send, 1 by SendAsync

private:
    bool needSession_ = false;
    int32_t method_ = 2;
    std::string apiName_;
    std::string version_;
    Json::Value data_;
    std::string jsonData_;
    std::map<std::string, std::string> headers_;
    std::map<std::string, std::string> params_;
    GatuCallback callback_ = nullptr;
    void* userData_ = nullptr;
    std::string networkType_;
    int32_t requestId_ = -1;
    std::string sign_;
    int64_t time_ = -1;
    std::string bizExt_;
    std::string account_;
    int32_t hostFamily_ = 1;
};
