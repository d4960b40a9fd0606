// Sign input composition and the call into the security library.
#include "signing/GatuSignImpl.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

#include "GatuConfig.h"
#include "GatuRequest.h"
#include "MD5.h"

namespace {

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

void wipe(std::u16string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size() * sizeof(char16_t));
}

}  // namespace

GatuSignImpl::GatuSignImpl(std::string sdkBaseFolder) : urlSign_(std::move(sdkBaseFolder)) {}

bool GatuSignImpl::init() {
    urlSign_.init();
    return true;
}

bool GatuSignImpl::release() {
    urlSign_.release();
    return true;
}

std::u16string GatuSignImpl::widen(const std::string& bytes) {
    std::u16string units;
    units.reserve(bytes.size());
    for (char c : bytes)
        units.push_back(static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(c))));
    return units;
}

std::string GatuSignImpl::narrow(const char16_t* units) {
    std::string bytes;
    for (; *units; ++units) bytes.push_back(static_cast<char>(*units & 0xFF));
    return bytes;
}

std::string GatuSignImpl::buildSignInput(GatuRequest* request) {
    GatuConfig* config = GatuConfig::GetInstance();
    std::string account = request->GetAccount();
    bool located = !config->longitude.empty() && !config->latitude.empty();
    std::string input;
    auto part = [&input](const std::string& text) {
        input += text;
        input += '&';
    };
    part(config->dvtag);
    part(config->GetUid(account));
    part(request->GetBizExt());
    part(config->appKey);
    part(MD5::hexOf(request->GetData()));
    part(std::to_string(request->GetTime()));
    part(lowered(request->GetApiName()));
    part(lowered(request->GetVersion()));
    part(config->GetSid(account));
    part(config->channelId);
    part(config->deviceId);
    part(located ? config->longitude : std::string());
    part(located ? config->latitude : std::string());
    return input;
}

std::map<std::string, std::string> GatuSignImpl::sign(GatuRequest* request) {
    if (!request) return {{"-6", std::string()}};
    std::string input = buildSignInput(request);
    std::u16string units = widen(input);
    std::u16string key = widen(GatuConfig::GetInstance()->appKey);
    char16_t buffer[kBufferUnits] = {};
    std::copy_n(units.begin(), std::min<size_t>(units.size(), kBufferUnits - 1), buffer);
    uint32_t length = kBufferUnits;
    int32_t code = urlSign_.sign(key, buffer, &length);
    buffer[kBufferUnits - 1] = u'\0';
    std::string signature = code == 0 ? narrow(buffer) : std::string();
    OPENSSL_cleanse(buffer, sizeof(buffer));
    wipe(input);
    wipe(units);
    wipe(key);
    return {{std::to_string(static_cast<uint32_t>(code)), signature}};
}
