// The folder reveal through GIO, and the capture tests read.
#include "WinShellExecute.h"

#include <gio/gio.h>

#include <filesystem>
#include <mutex>

#include "WinUtf.h"

namespace {

struct Capture {
    std::mutex mutex;
    bool on = false;
    std::vector<plat::shell::Execution> calls;
};

Capture& capture() {
    static Capture* c = new Capture;  // never destroyed: any thread may call during exit
    return *c;
}

std::wstring text(const wchar_t* value) { return value ? std::wstring(value) : std::wstring(); }

HINSTANCE result(int code) { return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(code)); }

// Opens the folder with the desktop's handler of folder URIs; false when it cannot.
bool openFolder(const std::filesystem::path& folder) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    if (!uri) {
        g_clear_error(&error);
        return false;
    }
    const bool launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_clear_error(&error);
    g_free(uri);
    return launched;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                        const wchar_t* directory, int showCommand) {
    plat::shell::Execution call{owner,           text(verb), text(file), text(parameters),
                                text(directory), showCommand};
    {
        Capture& c = capture();
        std::lock_guard guard(c.mutex);
        if (c.on) {
            c.calls.push_back(std::move(call));
            return result(33);
        }
    }
    const std::wstring path = plat::shell::selectedPath(call.verb, call.file, call.parameters);
    if (path.empty()) return result(2);
    const std::filesystem::path folder = std::filesystem::path(plat::wideToUtf8(path)).parent_path();
    if (folder.empty() || !openFolder(folder)) return result(2);
    return result(42);
}

namespace plat::shell {

std::wstring selectedPath(const std::wstring& verb, const std::wstring& file,
                          const std::wstring& parameters) {
    static const std::wstring prefix = L"/select, ";
    if (verb != L"open" || file != L"explorer.exe") return {};
    if (parameters.compare(0, prefix.size(), prefix) != 0) return {};
    return parameters.substr(prefix.size());
}

void startCapture() {
    Capture& c = capture();
    std::lock_guard guard(c.mutex);
    c.on = true;
    c.calls.clear();
}

void stopCapture() {
    Capture& c = capture();
    std::lock_guard guard(c.mutex);
    c.on = false;
}

std::vector<Execution> captured() {
    Capture& c = capture();
    std::lock_guard guard(c.mutex);
    return c.calls;
}

}  // namespace plat::shell
