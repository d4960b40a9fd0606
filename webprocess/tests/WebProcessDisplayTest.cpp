// The helper program started by hand on a display: the runtime starts with its fixed settings and the
// program exits 0 at once.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "WebProcessRun.h"

namespace {

TEST(CorvoWebOnDisplay, StartsTheRuntimeAndExitsZero) {
    const ProgramRun run = runProgram({});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
}

}  // namespace
