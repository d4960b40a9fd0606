// Gateway request fields, the data text that is sent and signed, and the retry copy.
#include "request/GatuRequestImpl.h"

#include <json/writer.h>

#include <algorithm>
#include <new>
#include <typeinfo>

#include "GatuConfig.h"
#include "transport/SpareList.h"

namespace {

// ASCII letters only, whatever the process's locale: the gateway lower-cases the same way.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A CR or LF would end the header line early and let the rest forge lines of its own; a NUL would
// silently cut the line at the transport.
bool safeHeaderText(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Requests destroyed and kept for later Creates. A request is usually made on one thread (the host's)
// and destroyed on another (a pool worker, with its response): freeing it there would hand every one of
// its blocks back across threads, which the C library's allocator pays for on both sides. A kept
// request is emptied by the next Create instead, on the creating thread, where its blocks came from.
// Never destroyed (pool workers may still destroy requests while the process exits) and reached from a
// global, so the kept requests are never taken for leaked memory.
using SpareRequests = SpareList<GatuRequestImpl, 256>;

SpareRequests& spareRequests() {
    static auto* spares = new SpareRequests();
    return *spares;
}

}  // namespace

GatuRequest* GatuRequest::Create(std::string apiName, std::string version) {
    GatuRequestImpl* spare = spareRequests().take();
    if (!spare) return new GatuRequestImpl(std::move(apiName), std::move(version));
    // Emptied here, on the creating thread, and made anew in the same storage: every field as a new
    // request has it.
    spare->~GatuRequestImpl();
    try {
        return new (spare) GatuRequestImpl(std::move(apiName), std::move(version));
    } catch (...) {
        ::operator delete(spare);
        throw;
    }
}

GatuRequestImpl::GatuRequestImpl(std::string apiName, std::string version)
    : apiName_(std::move(apiName)), version_(std::move(version)) {
    hostFamily_ = GatuConfig::GetInstance()->defaultHostFamily == 1 ? 1 : 2;
}

GatuRequestImpl::GatuRequestImpl(const GatuRequestImpl& other)
    : GatuRequest(other),
      cancelled(other.cancelled.load()),
      timeout(other.timeout),
      useHttps(other.useHttps),
      retryCount(other.retryCount),
      sendMode(other.sendMode),
      needSession_(other.needSession_),
      method_(other.method_),
      apiName_(other.apiName_),
      version_(other.version_),
      data_(other.data_),
      jsonData_(other.jsonData_),
      headers_(other.headers_),
      params_(other.params_),
      callback_(other.callback_),
      userData_(other.userData_),
      networkType_(other.networkType_),
      requestId_(other.requestId_),
      sign_(other.sign_),
      time_(other.time_),
      bizExt_(other.bizExt_),
      account_(other.account_),
      hostFamily_(other.hostFamily_) {}

GatuRequestImpl::~GatuRequestImpl() = default;

void GatuRequestImpl::Destroy(GatuRequest* request) {
    auto* own = dynamic_cast<GatuRequestImpl*>(request);
    if (!own) return;
    // Only the library's own kind is kept: a Create makes exactly that kind in the storage again.
    if (typeid(*own) == typeid(GatuRequestImpl) && spareRequests().keep(own)) return;
    delete own;
}

void GatuRequestImpl::SetHeaders(std::map<std::string, std::string> headers) {
    for (auto& [name, value] : headers) AddHeader(name, std::move(value));
}

void GatuRequestImpl::AddHeader(std::string name, std::string value) {
    if (!safeHeaderText(name) || !safeHeaderText(value)) return;
    headers_[std::move(name)] = std::move(value);
}

void GatuRequestImpl::RemoveData(std::string key) {
    if (data_.isObject()) data_.removeMember(key);
}

void GatuRequestImpl::SetParams(std::map<std::string, std::string> params) {
    for (auto& [key, value] : params) params_[key] = std::move(value);
}

std::string GatuRequestImpl::GetData() {
    if (!jsonData_.empty()) return jsonData_;
    if ((data_.isNull() || data_.isArray() || data_.isObject()) && data_.empty()) return "{}";
    Json::StyledWriter writer;
    std::string text = writer.write(data_);
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

std::string GatuRequestImpl::GetCacheKey() {
    if (apiName_.empty() || version_.empty()) return {};
    apiName_ = lowered(std::move(apiName_));
    version_ = lowered(std::move(version_));
    return apiName_ + "$" + version_;
}

std::string GatuRequestImpl::GetApiNameLower() { return lowered(apiName_); }
std::string GatuRequestImpl::GetVersionLower() { return lowered(version_); }
