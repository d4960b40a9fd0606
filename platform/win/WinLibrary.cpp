// LoadLibrary family on dlopen: names map to shared objects beside the program.
#include "WinLibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <mutex>

#include "WinError.h"
#include "WinUtf.h"

namespace plat::library {

namespace {

// A bare ".dll" of four characters is refused, since it would leave sharedObjectPath an empty
// stem.
bool endsWithDll(std::string_view base) {
    if (base.size() <= 4) return false;
    std::string_view tail = base.substr(base.size() - 4);
    static const char dll[] = ".dll";
    for (size_t i = 0; i < 4; ++i) {
        // tolower is undefined for negative values, which a plain char can hold for UTF-8 bytes,
        // hence the cast.
        if (std::tolower(static_cast<unsigned char>(tail[i])) != dll[i]) return false;
    }
    return true;
}

std::mutex& redirectMutex() {
    static std::mutex m;
    return m;
}

std::string& redirectedFolder() {
    static auto* folder = new std::string;  // never destroyed: any thread may load a library during exit
    return *folder;
}

// Each thread has its own text, so a failure on one thread does not overwrite what another reads
// through lastLoaderError.
thread_local std::string loaderError;

// dlerror's text belongs to the thread and lasts until its next dl call: keep a copy.
void keepLoaderError(const char* fallback) {
    const char* text = dlerror();
    loaderError = text ? text : fallback;
}

}  // namespace

// Only the last path component is rewritten: "plugins/Foo.DLL" splits into "plugins/" and
// "Foo.DLL", whose stem "Foo" gives "plugins/libFoo.so", while "libbar.dll" gives "libbar.so".
std::string sharedObjectPath(std::string_view name) {
    size_t slash = name.find_last_of('/');
    std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (!endsWithDll(base)) return std::string(name);
    std::string_view stem = base.substr(0, base.size() - 4);
    std::string out(folder);
    if (stem.substr(0, 3) != "lib") out += "lib";
    out += stem;
    out += ".so";
    return out;
}

void setProgramFolderForTests(const std::string& folder) {
    std::lock_guard lock(redirectMutex());
    redirectedFolder() = folder;
}

std::string programFolder() {
    {
        std::lock_guard lock(redirectMutex());
        if (!redirectedFolder().empty()) return redirectedFolder();
    }
    char buf[PATH_MAX];
    // readlink writes no terminating null, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // For a program directly in the root, cutting at the slash would leave an empty string.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string lastLoaderError() { return loaderError; }

std::string resolvedPath(std::string_view name) {
    std::string mapped = sharedObjectPath(name);
    // An absolute name has still been through the .dll mapping: "/opt/Foo.dll" gives
    // "/opt/libFoo.so".
    if (!mapped.empty() && mapped[0] == '/') return mapped;
    std::string folder = programFolder();
    // The root folder "/" already ends in a separator; other folders get one here, so "/opt/app"
    // and "libFoo.so" give "/opt/app/libFoo.so".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + mapped;
}

}  // namespace plat::library

HMODULE LoadLibraryA(const char* fileName) {
    if (!fileName || !*fileName) {
        plat::library::loaderError = "no library name";
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string path = plat::library::resolvedPath(fileName);
    // resolvedPath puts a slash in the path, so dlopen opens exactly that file. RTLD_NOW makes an
    // unresolved function fail the load here and not at its first call; RTLD_LOCAL keeps the
    // library's symbols out of later libraries' lookups.
    HMODULE module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        plat::library::keepLoaderError("cannot load the library");
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return module;
}

HMODULE LoadLibraryW(const wchar_t* fileName) {
    if (!fileName) return LoadLibraryA(nullptr);
    std::string utf8 = plat::wideToUtf8(fileName);
    return LoadLibraryA(utf8.c_str());
}

HMODULE LoadLibraryExW(const wchar_t* fileName, HANDLE file, DWORD) {
    // A non-null file argument fails without changing the text that lastLoaderError returns.
    if (file) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return LoadLibraryW(fileName);
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (!module || !procName) {
        plat::library::loaderError = "no library or no export name";
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    dlerror();  // a symbol may be null itself: only an error text set by this lookup counts
    FARPROC proc = dlsym(module, procName);
    if (!proc) {
        plat::library::keepLoaderError("export not found");
        SetLastError(ERROR_PROC_NOT_FOUND);
    }
    return proc;
}

BOOL FreeLibrary(HMODULE module) {
    if (!module) return 0;
    return dlclose(module) == 0 ? 1 : 0;
}
