// Installing the crash reporter and feeding it the dump-file prefix.
#include "CrashReporter.h"

#include <atomic>
#include <ctime>

#include "ExceptionFilterInstaller.h"
#include "ShellServices.h"
#include "SystemFacts.h"
#include "WinError.h"
#include "WinModule.h"

namespace {

const std::wstring kApplicationName = L"CorvoPC";
std::atomic<fi::IExceptionFilterInstaller*> service{nullptr};

void ignoreException(void*) {}

}  // namespace

void installCrashReporter() {
    // These two settings come before the service is fetched, so the error boxes are off even when
    // there is no service.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOALIGNMENTFAULTEXCEPT |
                 SEM_NOOPENFILEERRORBOX);
    // A zero value under this mask clears both flags: abort shows no message and doesn't start the
    // system's fault report.
    _set_abort_behavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
    fi::IExceptionFilterInstaller* crash = fi::GetExceptionFilterInstallerService();
    // Stored before the setup below, because updateDumpDirPrefix at the end reads the service from
    // here.
    service.store(crash);
    if (crash == nullptr) return;
    std::wstring workFolder;
    crash->Initialize(&workFolder);
    crash->SetCallbacks(&ignoreException, nullptr);
    crash->SetNamedText(L"AppName", kApplicationName.c_str());
    std::wstring mac;
    getMacAddress(mac);
    crash->SetNamedText(L"MachineId", mac.c_str());
    crash->SetNamedNumber(L"Silence", 1);
    crash->SetReportName(L"ZiduzEzevuvUdir.RPT");
    updateDumpDirPrefix(L"");
}

void updateDumpDirPrefix(const std::wstring& id) {
    fi::IExceptionFilterInstaller* crash = service.load();
    if (crash == nullptr) return;
    // The time in the prefix is that of the latest update, not of a crash.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::wstring prefix =
        dumpDirPrefixText(kApplicationName, getFileVersion(plat::modulePath()), id, local);
    crash->SetNamedText(L"DumpDirPrefix", prefix.c_str());
}

void releaseCrashReporter() {
    // Swapping in null takes the pointer in one step, so a second call finds nothing and Release
    // runs once.
    fi::IExceptionFilterInstaller* crash = service.exchange(nullptr);
    if (crash != nullptr) crash->Release();
}
