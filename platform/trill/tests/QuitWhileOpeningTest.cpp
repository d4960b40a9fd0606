// The client quitting while songs open: the process ends under the engine's session threads, which
// must find nothing of the process-wide state torn down (the decoder libraries, the names said once).
#include <gtest/gtest.h>

#include <string>

#include "EngineHarness.h"
#include "ExitingChild.h"
#include "TestPaths.h"

namespace {

// The engine is never released, as in the client: the child checks no leaks.
testsupport::ChildEnding quitWhileOpening(const std::string& first, const std::string& second) {
    return testsupport::runExitingChild(corvo::testpaths::binaryPath(TRILL_EXIT_WHILE_OPENING_REL),
                                        {kCodecpack, first, second});
}

TEST(QuitWhileOpening, TwentyQuitsDuringASongsStartEndCleanly) {
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        const testsupport::ChildEnding r = quitWhileOpening(media("tone.mp3"), media("sweep.mp3"));
        EXPECT_EQ(r.status, 0) << r.said.substr(0, 4000);
        EXPECT_EQ(r.said.find("Sanitizer"), std::string::npos) << r.said.substr(0, 4000);
    }
}

}  // namespace
