// The hosts of the sign-in window's links, and the test override.
#include "LoginPages.h"

#include <mutex>

#include "WinUtf.h"

#ifndef CORVO_LEGAL_HOST
// Joins fixed paths to one of two hosts, each set at build time and replaceable at run time. The
// addresses are built anew on each call, so a replaced host shows in the next one.
#define CORVO_LEGAL_HOST "https://legal.corvo.invalid"
#endif
#ifndef CORVO_ACCOUNT_HOST
#define CORVO_ACCOUNT_HOST "https://account.corvo.invalid"
#endif

namespace loginpages {
namespace {

std::mutex lock;
std::string legal = CORVO_LEGAL_HOST;      // guarded by lock
std::string account = CORVO_ACCOUNT_HOST;  // guarded by lock

}  // namespace

std::string legalHost() {
    // The copy is made under the lock, so the caller can use it while another thread replaces the
    // host.
    std::lock_guard hold(lock);
    return legal;
}

std::string accountHost() {
    std::lock_guard hold(lock);
    return account;
}

// The paths begin with a slash, so a host value ends without one.
std::wstring serviceTermsAddress() { return plat::utf8ToWide(legalHost() + "/pages/corvo/act/protocol"); }
std::wstring privacyAddress() { return plat::utf8ToWide(legalHost() + "/pages/corvo/act/legal-agreement"); }
std::wstring forgotPasswordAddress() { return plat::utf8ToWide(accountHost() + "/member/getpassword"); }

void setHostsForTests(const std::string& legalValue, const std::string& accountValue) {
    std::lock_guard hold(lock);
    legal = legalValue;
    account = accountValue;
}

void resetHostsForTests() { setHostsForTests(CORVO_LEGAL_HOST, CORVO_ACCOUNT_HOST); }

}  // namespace loginpages
