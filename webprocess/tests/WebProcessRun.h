// Runs the helper program and answers its exit code and what it wrote to stderr.
#pragma once

#include <glib.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestPaths.h"

// runProgram starts the helper, waits for it to end and fills this record; exitCode stays -1 when
// the start fails or a signal ends the program.
struct ProgramRun {
    int exitCode = -1;
    std::string errors;
};

inline ProgramRun runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = corvo::testpaths::binaryPath(CORVO_WEB_PROGRAM_REL);
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    // The argument array points into program and copy, so both must stay alive and unchanged until
    // the spawn call returns.
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ProgramRun run;
    gchar* err = nullptr;
    gint status = 0;
    if (g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err, &status,
                     nullptr)) {
        run.exitCode =
            g_spawn_check_wait_status(status, nullptr) ? 0 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        run.errors = err ? err : "";
    }
    g_free(err);
    return run;
}
