// The registration point of the program's paths, with the stand-in that answers from the program's own path.
#include "ProgramPaths.h"

#include <atomic>
#include <filesystem>
#include <vector>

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
    // Asked again with twice the room while the answer fills the buffer (it was cut to fit).
    static std::wstring modulePath() {
        std::vector<wchar_t> buffer(MAX_PATH);
        for (;;) {
            const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (n < buffer.size()) return std::wstring(buffer.data(), n);
            buffer.assign(buffer.size() * 2, L'\0');
        }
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
