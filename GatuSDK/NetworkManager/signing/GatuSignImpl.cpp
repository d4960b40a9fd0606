// Sign input composition and the call into the host's signer.
#include "signing/GatuSignImpl.h"

#include <openssl/crypto.h>

#include <atomic>
#include <charconv>
#include <iterator>
#include <string_view>

#include "GatuConfig.h"
#include "GatuRequest.h"
#include "GatuSigner.h"
#include "request/AccountSession.h"
#include "request/Diagnostics.h"
#include "request/GatuRequestImpl.h"
#include "signing/Md5Hex.h"

namespace {

void wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

// Appends text lower-cased, ASCII letters only, whatever the process's locale: the gateway lower-cases
// the same way.
void appendLowered(std::string& into, std::string_view text) {
    const size_t at = into.size();
    into += text;
    for (size_t i = at; i < into.size(); ++i)
        if (into[i] >= 'A' && into[i] <= 'Z') into[i] = static_cast<char>(into[i] - 'A' + 'a');
}

}  // namespace

GatuSignImpl::GatuSignImpl(GatuSigner* signer) : signer_(signer) {}

std::string GatuSignImpl::buildSignInput(GatuRequest* request) {
    std::string input;
    composeSignInput(request, input);
    return input;
}

void GatuSignImpl::composeSignInput(GatuRequest* request, std::string& input) {
    GatuConfig* config = GatuConfig::GetInstance();
    const AccountSession session = sessionOf(request->GetAccount());
    const bool located = !config->longitude.empty() && !config->latitude.empty();
    // The library's own request lends its texts; another is asked for copies.
    auto* own = dynamic_cast<GatuRequestImpl*>(request);
    std::string bizExtCopy, apiNameCopy, versionCopy, built;
    if (!own) {
        bizExtCopy = request->GetBizExt();
        apiNameCopy = request->GetApiName();
        versionCopy = request->GetVersion();
    }
    const std::string_view bizExt = own ? std::string_view(own->bizExt()) : std::string_view(bizExtCopy);
    const std::string_view apiName = own ? std::string_view(own->apiName()) : std::string_view(apiNameCopy);
    const std::string_view version = own ? std::string_view(own->version()) : std::string_view(versionCopy);
    const std::string& data = own ? own->dataText(built) : (built = request->GetData());
    char dataDigest[kMd5HexDigits];
    md5HexInto(data.data(), data.size(), dataDigest);
    char timeText[24];
    const auto timeEnd = std::to_chars(timeText, timeText + sizeof timeText, request->GetTime()).ptr;
    const std::string_view longitude = located ? std::string_view(config->longitude) : std::string_view();
    const std::string_view latitude = located ? std::string_view(config->latitude) : std::string_view();
    // The API name and version are signed lower-cased.
    enum { kApiName = 6, kVersion = 7 };
    const std::string_view parts[] = {config->dvtag,
                                      session.uid,
                                      bizExt,
                                      config->appKey,
                                      std::string_view(dataDigest, sizeof dataDigest),
                                      std::string_view(timeText, static_cast<size_t>(timeEnd - timeText)),
                                      apiName,
                                      version,
                                      session.sid,
                                      config->channelId,
                                      config->deviceId,
                                      longitude,
                                      latitude};
    size_t size = input.size();
    for (std::string_view part : parts) size += part.size() + 1;
    // Room made before anything is written: the input carries the key and the session, and a buffer
    // that grew while being written would leave earlier copies behind unwiped.
    if (size > input.capacity()) {
        wipe(input);
        input.reserve(size);
    }
    for (size_t i = 0; i < std::size(parts); ++i) {
        if (i == kApiName || i == kVersion)
            appendLowered(input, parts[i]);
        else
            input += parts[i];
        input += '&';
    }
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
    // One allocation, of the input's final size. A buffer kept per sending thread would spare it, but it
    // would stay with threads that are still running when the process ends (reported as leaked), and a
    // shared one would cost a lock that may wait, which costs more here than the allocation.
    std::string input;
    composeSignInput(request, input);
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
