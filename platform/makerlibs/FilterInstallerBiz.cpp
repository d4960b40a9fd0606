// Stand-in for the crash reporter: hands out one service object that records what the program sets on
// it. It installs no handler and writes no report.
#include <mutex>
#include <string>

#include "ExceptionFilterInstaller.h"
#include "WinUtf.h"

namespace {

// Recording methods of the single service object turn their arguments into text and append one
// newline-ended line to a shared string, while reserved slots leave no trace. The control
// functions clear or read that string and switch the getter between the service and null. One
// mutex covers the string, the copy handed to readers and the switch.
std::mutex lock;
std::string calls;  // guarded by lock
// The copy last handed to a reader, also guarded by lock. Later records leave it alone; the next
// FilterInstallerStandIn_Calls overwrites it.
std::string answered;
bool answerNull = false;

void record(const std::string& line) {
    std::lock_guard hold(lock);
    calls += line + "\n";
}

std::string text(const wchar_t* value) {
    return value != nullptr ? plat::wideToUtf8(value) : std::string("(null)");
}

class Service final : public fi::IExceptionFilterInstaller {
public:
    void Initialize(std::wstring* workFolder) override {
        record("1 " + std::string(workFolder != nullptr && workFolder->empty() ? "empty" : "given"));
    }
    void Release() override { record("2"); }
    void Reserved3() override {}
    void Reserved4() override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}
    void Reserved8() override {}
    void SetReportName(const wchar_t* name) override { record("9 " + text(name)); }
    void Reserved10() override {}
    void Reserved11() override {}
    void Reserved12() override {}
    void Reserved13() override {}
    void Reserved14() override {}
    void Reserved15() override {}
    void SetNamedNumber(const wchar_t* name, int value) override {
        record("16 " + text(name) + "=" + std::to_string(value));
    }
    void SetNamedText(const wchar_t* name, const wchar_t* value) override {
        record("17 " + text(name) + "=" + text(value));
    }
    void Reserved18() override {}
    void Reserved19() override {}
    void Reserved20() override {}
    void SetCallbacks(fi::ExceptionCallback onException, fi::ExceptionCallback afterReport) override {
        // The callbacks are noted as present or absent, neither kept nor called: with only the
        // first one set the line reads "21 callback,none".
        record(std::string("21 ") + (onException ? "callback" : "none") + "," +
               (afterReport ? "callback" : "none"));
    }
};

Service service;

}  // namespace

fi::IExceptionFilterInstaller* fi::GetExceptionFilterInstallerService() {
    std::lock_guard hold(lock);
    // The caller gets a pointer to the static object and owns nothing. Release only records, so
    // the same object is handed out again afterwards.
    return answerNull ? nullptr : &service;
}

extern "C" void FilterInstallerStandIn_Reset(void) {
    std::lock_guard hold(lock);
    calls.clear();
    answerNull = false;
}

extern "C" const char* FilterInstallerStandIn_Calls(void) {
    std::lock_guard hold(lock);
    answered = calls;
    return answered.c_str();
}

extern "C" void FilterInstallerStandIn_AnswerNull(int value) {
    std::lock_guard hold(lock);
    answerNull = value != 0;
}
