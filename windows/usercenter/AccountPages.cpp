// The addresses of the account links, and opening them.
#include "AccountPages.h"

#include "LoginPages.h"
#include "UrlCodec.h"
#include "WinShellExecute.h"
#include "WinUtf.h"
#include "WinWindows.h"

namespace accountpages {

// Each address is a fixed path joined to a host from loginpages and widened from UTF-8; opening
// one hands it to the Windows shell.
std::wstring membershipAddress() { return plat::utf8ToWide(loginpages::accountHost() + "/vip"); }

std::wstring homeAddress(const std::string& userId) {
    // Only the id is encoded, so the slashes of the fixed path stay separators; an empty id leaves
    // an address ending in "/u/".
    return plat::utf8ToWide(loginpages::accountHost() + "/u/" + urlEncode(userId));
}

std::wstring mobileAppAddress() { return plat::utf8ToWide(loginpages::accountHost() + "/apps/mobile"); }

std::wstring agreementAddress() {
    return plat::utf8ToWide(loginpages::legalHost() + "/pages/corvo/act/legal-agreement");
}

void open(const std::wstring& address) {
    ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace accountpages
