// The program's paths as a test sets them.
#pragma once

#include <string>

#include "ProgramPaths.h"

namespace fakes {

// Hands back two plain members that a test can set in the constructor or overwrite later; the
// defaults point below /nonexistent, so code that opens them unset should find no files.
class FakeProgramPaths : public ProgramPaths {
public:
    FakeProgramPaths() = default;
    FakeProgramPaths(std::wstring module, std::string resources)
        : modulePath(std::move(module)), resourcePath(std::move(resources)) {}
    std::wstring getModuleFileName() override { return modulePath; }
    std::string getResourcePath() override { return resourcePath; }

    std::wstring modulePath = L"/nonexistent/CorvoPC";
    std::string resourcePath = "/nonexistent/res/";
};

}  // namespace fakes
