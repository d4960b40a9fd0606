// The registration point of the program's paths, with the stand-in that answers from the program's own path.
#include "ProgramPaths.h"

#include <atomic>
#include <filesystem>

#include "WinModule.h"
#include "WinUtf.h"

namespace {

class HeadlessPaths : public ProgramPaths {
public:
    std::wstring getModuleFileName() override { return modulePath(); }
    std::string getResourcePath() override {
        const std::filesystem::path folder = std::filesystem::path(modulePath()).parent_path() / "res";
        return plat::wideToUtf8(folder.wstring()) + "/";
    }

private:
    static std::wstring modulePath() {
        wchar_t buffer[260] = {};
        const DWORD n = GetModuleFileNameW(nullptr, buffer, 260);
        return std::wstring(buffer, n);
    }
};

std::atomic<ProgramPaths*> registeredPaths{nullptr};

}  // namespace

ProgramPaths& programPaths() {
    static HeadlessPaths headless;
    ProgramPaths* paths = registeredPaths.load();
    return paths ? *paths : headless;
}

void setProgramPaths(ProgramPaths* paths) { registeredPaths.store(paths); }
