// The desktop's default handlers through GIO, and the record tests read.
#include "WinShellExecute.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "WinUtf.h"

namespace {

// Records each ShellExecuteW request and passes the accepted ones to the desktop's default
// handlers. A request is classified as a web address, a file to reveal or neither, then recorded;
// after that it is refused, answered as done without launching, or launched. The record and the
// switch that turns launching off share one mutex, which is released before the desktop is called.
// The capture functions are a second way to drive that same record and switch.
struct Recorder {
    std::mutex mutex;
    std::vector<plat::shell::Execution> executions;
    bool launchDisabled = false;
};

Recorder& recorder() {
    static Recorder* r = new Recorder;  // never destroyed: any thread may call during exit
    return *r;
}

std::wstring text(const wchar_t* value) { return value ? std::wstring(value) : std::wstring(); }

// The handle carries a status number, not an address, so callers compare it and must not
// dereference it.
HINSTANCE result(intptr_t code) { return reinterpret_cast<HINSTANCE>(code); }

bool isWebAddress(const std::wstring& file) {
    auto startsWith = [&](const wchar_t* prefix) { return file.rfind(prefix, 0) == 0; };
    return startsWith(L"https://") || startsWith(L"http://");
}

bool hasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    return (x && *x) || (wayland && *wayland);
}

bool launchUri(const char* uri) {
    GError* error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    // Does nothing when no error was set, so it serves both outcomes.
    g_clear_error(&error);
    return launched;
}

// Opens the folder with the desktop's handler of folder URIs; false when it cannot.
bool openFolder(const std::filesystem::path& folder) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    if (!uri) {
        g_clear_error(&error);
        return false;
    }
    const bool launched = launchUri(uri);
    g_free(uri);
    return launched;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                        const wchar_t* directory, int showCommand) {
    plat::shell::Execution call{owner,
                                verb ? std::wstring(verb) : L"open",
                                text(file),
                                text(parameters),
                                text(directory),
                                showCommand,
                                false};
    const bool web = call.verb == L"open" && isWebAddress(call.file);
    const std::wstring revealed = plat::shell::selectedPath(call.verb, call.file, call.parameters);
    call.accepted = web || !revealed.empty();
    bool launch = false;
    {
        Recorder& r = recorder();
        std::lock_guard guard(r.mutex);
        // Recorded before the refusal below, so refused requests appear too. The switch is read
        // under the same lock, so a call recorded after startCapture is not launched.
        r.executions.push_back(call);
        launch = call.accepted && !r.launchDisabled;
    }
    if (!call.accepted) return result(2);
    if (!launch) return result(42);
    if (web) {
        // With no display the address is answered as done, though nothing is launched.
        if (!hasDisplay()) return result(42);
        return result(launchUri(plat::wideToUtf8(call.file).c_str()) ? 42 : 31);
    }
    // The containing folder is opened, not the file: "/a/b.txt" opens "/a". A bare file name has
    // no parent and is answered with 2.
    const std::filesystem::path folder = std::filesystem::path(plat::wideToUtf8(revealed)).parent_path();
    if (folder.empty() || !openFolder(folder)) return result(2);
    return result(42);
}

namespace plat::shell {

std::wstring selectedPath(const std::wstring& verb, const std::wstring& file,
                          const std::wstring& parameters) {
    static const std::wstring prefix = L"/select, ";
    if (verb != L"open" || file != L"explorer.exe") return {};
    // The text must match exactly, trailing space included; parameters shorter than the prefix
    // also compare unequal.
    if (parameters.compare(0, prefix.size(), prefix) != 0) return {};
    // For "/select, /a/b,c.txt" this leaves "/a/b,c.txt".
    return parameters.substr(prefix.size());
}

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

// Clearing and switching off happen under one lock, so no call from another thread can slip in
// between and launch.
void startCapture() {
    std::lock_guard guard(recorder().mutex);
    recorder().executions.clear();
    recorder().launchDisabled = true;
}

void stopCapture() { setLaunchDisabled(false); }

std::vector<Execution> captured() { return executions(); }

}  // namespace plat::shell
