// Where the sign-in window's links lead: the service's legal texts and its account pages. Deployment
// settings (HTTPS hosts from the build's configuration, ".invalid" unless set there); tests replace them.
#pragma once

#include <string>

namespace loginpages {

// "https://host" without a trailing slash.
std::string legalHost();
std::string accountHost();

std::wstring serviceTermsAddress();    // legal host + "/pages/corvo/act/protocol"
std::wstring privacyAddress();         // legal host + "/pages/corvo/act/legal-agreement"
std::wstring forgotPasswordAddress();  // account host + "/member/getpassword"

void setHostsForTests(const std::string& legal, const std::string& account);
void resetHostsForTests();

}  // namespace loginpages
