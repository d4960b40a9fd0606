// Signing of gateway requests: composes the sign input and has the security library sign it.
#pragma once

#include <map>
#include <string>

#include "signing/IGatuSign.h"
#include "signing/UrlSign.h"

class GatuSignImpl : public IGatuSign {
public:
    // sdkBaseFolder: where the security library's locator is looked for (empty: the program's folder).
    explicit GatuSignImpl(std::string sdkBaseFolder = {});
    virtual ~GatuSignImpl() = default;

    // Binds the security library; true whether or not it was found (signing then fails with a code).
    bool init() override;
    // Unbinds; must not run while a request is being signed.
    bool release() override;
    // Safe on several threads at once.
    std::map<std::string, std::string> sign(GatuRequest* request) override;

    // The text the gateway checks the signature against:
    // dvtag&uid&bizExt&appKey&md5(data)&time&api&version&sid&channel&device&longitude&latitude&
    // (api and version lower-cased; the location parts only when both are set). It carries the key
    // and session: never print or log it.
    std::string buildSignInput(GatuRequest* request);

    // Text form at the library boundary: bytes widen with sign extension, units narrow to their low byte.
    static std::u16string widen(const std::string& bytes);
    static std::string narrow(const char16_t* units);

    static constexpr uint32_t kBufferUnits = 1024;

private:
    UrlSign urlSign_;
};
