// Where the identity values of the sign-in and registration headers come from: the user-agent token
// (asked afresh each time), and the device identity and its token, found once per installation and kept
// in the info ini.
#pragma once

#include <mutex>
#include <string>

// Each value is an empty text when it cannot be obtained; nothing here reports an error.
class DeviceIdentity {
public:
    // Made on first use and never destroyed. The first call also registers the hidden window class the
    // device-identity server needs and makes its message-only window, on the calling thread (the main
    // thread), once per process.
    static DeviceIdentity* getInstance();

    // A fresh token from the user-agent library; the last good one when the library cannot be loaded or
    // started; empty when it loads but the query fails.
    std::string getUA();
    // From memory, else the info ini, else the device-identity server beside the program (registered with
    // this client's application token); an empty result is not kept and is asked again next time.
    std::string getNdid();
    // From memory, else the info ini, else made once: the MD5 (lower-case hex) of a random number, the
    // device identity and the tick count.
    std::string getNdidToken();

    // Test hook: forgets the three values kept in memory (the ini and the window stay).
    static void resetForTests();

private:
    DeviceIdentity();
    std::string askServer();

    std::mutex lock_;
    std::string ua_;
    std::string ndid_;
    std::string ndidToken_;
};
