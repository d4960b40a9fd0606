// Where the running program and its resources lie, as the layers below the shell read them. The main
// window answers from the toolkit's resource folder once it is registered; until then a headless
// stand-in answers from the running program's own path.
#pragma once

#include <string>

class ProgramPaths {
public:
    virtual ~ProgramPaths() = default;
    virtual std::wstring getModuleFileName() = 0;
    virtual std::string getResourcePath() = 0;  // UTF-8, ends with the separator
};

// The registered paths, or the headless stand-in. Any thread may ask.
ProgramPaths& programPaths();
// Registers the paths (null restores the stand-in). The caller keeps ownership.
void setProgramPaths(ProgramPaths* paths);
