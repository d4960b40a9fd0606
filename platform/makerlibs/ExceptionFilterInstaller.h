// The crash reporter's service interface as the program calls it (libfilter_installer_biz.so). Only
// the operations the program uses carry meaning; their places in the table are fixed (counted from 1),
// the others are placeholders. Our stand-in records the calls and writes no report.
#pragma once

#include <string>

namespace fi {

using ExceptionCallback = void (*)(void*);

class IExceptionFilterInstaller {
public:
    virtual void Initialize(std::wstring* workFolder) = 0;  // 1
    virtual void Release() = 0;                             // 2
    virtual void Reserved3() = 0;
    virtual void Reserved4() = 0;
    virtual void Reserved5() = 0;
    virtual void Reserved6() = 0;
    virtual void Reserved7() = 0;
    virtual void Reserved8() = 0;
    virtual void SetReportName(const wchar_t* name) = 0;  // 9
    virtual void Reserved10() = 0;
    virtual void Reserved11() = 0;
    virtual void Reserved12() = 0;
    virtual void Reserved13() = 0;
    virtual void Reserved14() = 0;
    virtual void Reserved15() = 0;
    virtual void SetNamedNumber(const wchar_t* name, int value) = 0;           // 16
    virtual void SetNamedText(const wchar_t* name, const wchar_t* value) = 0;  // 17
    virtual void Reserved18() = 0;
    virtual void Reserved19() = 0;
    virtual void Reserved20() = 0;
    virtual void SetCallbacks(ExceptionCallback onException, ExceptionCallback afterReport) = 0;  // 21

protected:
    ~IExceptionFilterInstaller() = default;  // handed back with Release, never deleted by the caller
};

__attribute__((visibility("default"))) IExceptionFilterInstaller* GetExceptionFilterInstallerService();

}  // namespace fi

// Test controls of the stand-in.
extern "C" {
// Forgets the recorded calls; the getter answers the service again.
__attribute__((visibility("default"))) void FilterInstallerStandIn_Reset(void);
// The calls since the reset, one a line: the slot number, then its arguments ("17 AppName=CorvoPC").
__attribute__((visibility("default"))) const char* FilterInstallerStandIn_Calls(void);
// While non-zero the getter answers null.
__attribute__((visibility("default"))) void FilterInstallerStandIn_AnswerNull(int answerNull);
}
