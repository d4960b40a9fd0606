// Where the user pop-up's and the settings page's links lead, on the deployment's hosts of the sign-in
// window (legal texts and account pages).
#pragma once

#include <string>

namespace accountpages {

std::wstring membershipAddress();                     // account host + "/vip"
std::wstring homeAddress(const std::string& userId);  // account host + "/u/" + the id, percent-encoded
std::wstring mobileAppAddress();                      // account host + "/apps/mobile"
std::wstring agreementAddress();                      // legal host + "/pages/corvo/act/legal-agreement"

// Opens the address in the desktop's browser (verb "open", no parameters, shown normally).
void open(const std::wstring& address);

}  // namespace accountpages
