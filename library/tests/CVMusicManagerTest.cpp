// The hub: one instance and one library whoever asks first, and nothing before start-up.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "CVMusic.h"
#include "CVMusicLibrary.h"
#include "CVMusicManager.h"
#include "LibraryTestEnv.h"

namespace {

// Each test gets the hub from GetInstance and the library from the hub. Neither starts a database
// first, which the second test relies on when it expects a null dataBase.
class CVMusicManagerTest : public LibraryTest {};

TEST_F(CVMusicManagerTest, ThreadsThatAskFirstShareOneHubAndOneLibrary) {
    constexpr int kThreads = 8;
    // Sized before the threads start, so each writes only its own element and the vector never
    // reallocates. That needs no lock, as the reads wait for the joins.
    std::vector<std::pair<CVMusicManager*, CVMusicLibrary*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&seen, i] {
            CVMusicManager* hub = CVMusicManager::GetInstance();
            seen[i] = {hub, hub->getMusicLibrary()};
        });
    for (std::thread& thread : threads) thread.join();
    std::set<CVMusicManager*> hubs;
    std::set<CVMusicLibrary*> libraries;
    // Sets collapse equal pointers, so eight identical answers leave one entry, and a second hub
    // or library would make the size 2.
    for (const auto& [hub, library] : seen) {
        hubs.insert(hub);
        libraries.insert(library);
    }
    EXPECT_EQ(hubs.size(), 1u);
    EXPECT_EQ(libraries.size(), 1u);
    EXPECT_EQ(*libraries.begin(), CVMusicManager::sharedMusicLibrary());
}

TEST_F(CVMusicManagerTest, BeforeStartUpThereIsNoDatabaseAndNothingStored) {
    CVMusicManager* hub = CVMusicManager::GetInstance();
    EXPECT_EQ(hub->dataBase, nullptr);
    CVMusicLibrary* library = hub->getMusicLibrary();
    EXPECT_TRUE(library->getLocalMusics().empty());
    EXPECT_EQ(library->getRemoteMusicCount(), 0u);
    // Writes without a database go nowhere and lose nothing they were not given.
    library->addRemoteMusics({new CVMusic("1")}, true);
    // The record is found with no database file on disk, so the library holds it in memory.
    EXPECT_NE(library->findRemoteMusic("1"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dbFile()));
}

}  // namespace
