// Module path through the kernel's link to the running executable (moved along when a test redirects
// the program folder).
#include "WinModule.h"

#include <unistd.h>

#include <cwchar>
#include <vector>

#include "WinLibrary.h"
#include "WinUtf.h"

DWORD GetModuleFileNameW(HINSTANCE module, wchar_t* path, DWORD size) {
    if (module || !path || size == 0) return 0;
    const std::wstring full = plat::modulePath();
    if (full.empty()) return 0;
    if (full.size() < size) {
        std::wmemcpy(path, full.c_str(), full.size() + 1);
        return static_cast<DWORD>(full.size());
    }
    std::wmemcpy(path, full.c_str(), size - 1);
    path[size - 1] = L'\0';
    return size;
}

namespace plat {

std::wstring modulePath() {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
    std::string path(buffer.data(), static_cast<size_t>(n));
    // A test that moved the program folder moves the program's own path with it.
    const std::string folder = library::programFolder();
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        const std::string real = slash == 0 ? std::string("/") : path.substr(0, slash);
        if (folder != real) path = (folder == "/" ? std::string() : folder) + path.substr(slash);
    }
    return utf8ToWide(path);
}

std::wstring moduleFolder() {
    const std::wstring full = modulePath();
    const auto slash = full.rfind(L'/');
    if (slash == std::wstring::npos) return {};
    return slash == 0 ? L"/" : full.substr(0, slash);
}

}  // namespace plat
