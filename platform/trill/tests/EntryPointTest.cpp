// The library as the client binds it: loaded by name, one entry point, one engine for the process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "EngineHarness.h"
#include "TestPaths.h"

namespace {

TEST(EntryPoint, LibraryHandsOutOneEngineThatPlays) {
    setenv("TRILL_OUTPUT", "fast", 1);
    void* library = dlopen(corvo::testpaths::binaryPath(TRILL_LIBRARY_REL).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Entry = IRBMediaPlayer* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(library, "GetPlayerDLL"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(dlsym(library, "_ZN5trill11TrillPlayerC1ENS_13EngineOptionsE"),
              nullptr);  // internals stay hidden
    IRBMediaPlayer* engine = entry();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(entry(), engine);
    EXPECT_EQ(engine->init("."), 0);
    NotificationLog log;
    log.hook = [engine](int message, int, int) {
        if (message == trill::kNotifyPrepared) engine->start();
    };
    engine->setObserver(&log);
    engine->setDataSourceAsync(media("tone.mp3").c_str(), 0);
    ASSERT_TRUE(log.waitForCount(trill::kNotifyCompleted));
    engine->stop(0);
    ASSERT_TRUE(log.waitForCount(trill::kNotifyStopped));
    // The engine lives on with the process; it must stop talking to an observer that goes away.
    engine->setObserver(nullptr);
}

}  // namespace
