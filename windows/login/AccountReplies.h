// What the window that made an account call hears back when the reply carries data: the sign-in and
// feedback windows implement the calls they care about. The account calls' handler posts each one to the
// main thread, where it runs only while the window still lives (see Lifeline); replies without data
// still come as plain window messages (WindowMessages.h).
#pragma once

#include <rapidjson/document.h>

#include <string>

// The failed call: its API name and the gateway's message (UTF-8).
struct LoginFailure {
    std::string api;
    std::string error;
};

class AccountReplies {
public:
    // The way a successful sign-in was made, which decides what the window remembers of the form.
    enum class SignInWay { Other = 0, Password = 1, Sms = 2 };

    // A reply that signs the user in (password, SMS code, registration, a confirmed QR code).
    virtual void onSignInReply(const rapidjson::Value& user, SignInWay way) { (void)user, (void)way; }
    virtual void onCallFailed(const LoginFailure& failure) { (void)failure; }
    // The service's list of countries and their dialling codes.
    virtual void onCountryCodes(const rapidjson::Value& reply) { (void)reply; }
    // A new QR code to show: the picture's web address and the token to poll with.
    virtual void onQrPicture(const std::string& url, const std::string& token) { (void)url, (void)token; }
    // The shown QR code waits to be scanned.
    virtual void onQrWaiting() {}

protected:
    ~AccountReplies() = default;
};
