#include "WinShellExecute.h"

#include <gio/gio.h>

#include <cstdlib>
#include <mutex>

#include "WinUtf.h"

namespace {

struct Recorder {
    std::mutex mutex;
    std::vector<plat::shell::Execution> executions;
    bool launchDisabled = false;
};

Recorder& recorder() {
    static Recorder* r = new Recorder;  // never destroyed: any thread may call at exit
    return *r;
}

HINSTANCE result(intptr_t code) { return reinterpret_cast<HINSTANCE>(code); }

bool isWebAddress(const std::wstring& file) {
    auto startsWith = [&](const wchar_t* prefix) { return file.rfind(prefix, 0) == 0; };
    return startsWith(L"https://") || startsWith(L"http://");
}

bool hasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

}  // namespace

HINSTANCE ShellExecuteW(HWND window, const wchar_t* verb, const wchar_t* file, const wchar_t*, const wchar_t*,
                        int showCommand) {
    const std::wstring verbText = verb ? verb : L"open";
    const std::wstring target = file ? file : L"";
    const bool accepted = verbText == L"open" && isWebAddress(target);
    bool launch = false;
    {
        Recorder& r = recorder();
        std::lock_guard guard(r.mutex);
        r.executions.push_back({window, verbText, target, showCommand, accepted});
        launch = accepted && !r.launchDisabled && hasDisplay();
    }
    if (!accepted) return result(2);
    if (!launch) return result(42);
    GError* error = nullptr;
    const bool launched =
        g_app_info_launch_default_for_uri(plat::wideToUtf8(target).c_str(), nullptr, &error);
    if (error) g_error_free(error);
    return result(launched ? 42 : 31);
}

namespace plat::shell {

std::vector<Execution> executions() {
    std::lock_guard guard(recorder().mutex);
    return recorder().executions;
}

void setLaunchDisabled(bool disabled) {
    std::lock_guard guard(recorder().mutex);
    recorder().launchDisabled = disabled;
}

void resetForTests() {
    std::lock_guard guard(recorder().mutex);
    recorder().executions.clear();
    recorder().launchDisabled = false;
}

}  // namespace plat::shell
