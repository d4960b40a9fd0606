// Sign input composition and the call into the host's signer.
#include "signing/GatuSignImpl.h"

#include <openssl/crypto.h>

#include <atomic>
#include <string_view>

#include "GatuConfig.h"
#include "GatuRequest.h"
#include "GatuSigner.h"
#include "MD5.h"
#include "service/AccountSession.h"
#include "service/Diagnostics.h"
#include "service/GatuRequestImpl.h"

namespace {

// ASCII letters only, whatever the process's locale: the gateway lower-cases the same way.
void lowerInPlace(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

void wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

}  // namespace

GatuSignImpl::GatuSignImpl(GatuSigner* signer) : signer_(signer) {}

std::string GatuSignImpl::buildSignInput(GatuRequest* request) {
    GatuConfig* config = GatuConfig::GetInstance();
    const AccountSession session = sessionOf(request->GetAccount());
    const bool located = !config->longitude.empty() && !config->latitude.empty();
    const std::string bizExt = request->GetBizExt();
    // The library's own request lends its data text instead of copying it.
    auto* own = dynamic_cast<GatuRequestImpl*>(request);
    std::string built;
    const std::string dataDigest = MD5::hexOf(own ? own->dataText(built) : request->GetData());
    const std::string time = std::to_string(request->GetTime());
    // The API name and version are signed lower-cased.
    std::string apiName = request->GetApiName();
    std::string version = request->GetVersion();
    lowerInPlace(apiName);
    lowerInPlace(version);
    const std::string_view longitude = located ? std::string_view(config->longitude) : std::string_view();
    const std::string_view latitude = located ? std::string_view(config->latitude) : std::string_view();
    // Made in one buffer of its final size: it carries the key and the session, and a buffer that grew
    // would leave earlier copies behind unwiped.
    const std::string_view parts[] = {
        config->dvtag, session.uid, bizExt,      config->appKey,    dataDigest,       time,
        apiName,       version,     session.sid, config->channelId, config->deviceId, longitude,
        latitude};
    size_t size = 0;
    for (std::string_view part : parts) size += part.size() + 1;
    std::string input;
    input.reserve(size);
    for (std::string_view part : parts) {
        input += part;
        input += '&';
    }
    return input;
}

std::map<std::string, std::string> GatuSignImpl::sign(GatuRequest* request) {
    std::string signature, code;
    if (signInto(request, signature, code)) return {{"0", std::move(signature)}};
    return {{std::move(code), std::string()}};
}

bool GatuSignImpl::signInto(GatuRequest* request, std::string& signature, std::string& code) {
    signature.clear();
    if (!request) {
        code = "-6";
        return false;
    }
    GatuConfig* config = GatuConfig::GetInstance();
    GatuSigner* signer = signer_ ? signer_ : config->signer;
    if (!signer) {
        // Said once: every request is answered with the same code until the host sets a signer.
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) writeDiagnostic("No request signer is set: requests are not sent\n");
        code = std::to_string(GatuSigner::kNotBound);
        return false;
    }
    std::string input = buildSignInput(request);
    int32_t result = signer->sign(config->appKey, input, signature);
    wipe(input);
    if (result == 0 && !signature.empty()) return true;
    wipe(signature);
    signature.clear();
    // A failure without a code must still read as one: code 0 would pass for success.
    if (result == 0) result = GatuSigner::kNotBound;
    code = std::to_string(static_cast<uint32_t>(result));
    return false;
}
