// A settings change the files do not take, on real scratch file systems over the data folder: told once
// per change, naming the folder and why; never for a change that was kept.
#include <filesystem>
#include <memory>
#include <vector>

#include "FakeToasts.h"
#include "IniStore.h"
#include "ScratchFileSystems.h"
#include "SettingSaveWatch.h"
#include "SettingsFixture.h"

namespace {

namespace fs = std::filesystem;

class SettingSaveWatchTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        setToastPresenter(&toasts);
    }
    void TearDown() override {
        setToastPresenter(nullptr);
        mounts.clear();
        SettingsTest::TearDown();
    }
    fs::path dataFolder() const { return fs::path(plat::wideToUtf8(getAppDataFolder())); }
    std::wstring told(const char* fault) const {
        return L"设置未能保存：数据文件夹“" + plat::utf8ToWide(dataFolder().string()) + L"”" +
               plat::utf8ToWide(fault);
    }

    fakes::FakeToasts toasts;
    std::vector<std::unique_ptr<testsupport::ScratchMount>> mounts;
};

// A data folder that cannot take the change, made real, and what the user reads of it.
struct Place {
    const char* name;
    bool readOnly;  // else full
    const char* fault;
};

TEST_F(SettingSaveWatchTest, EachChangeNotKeptIsToldOnceNamingTheFolder) {
    for (const Place& place : {Place{"read-only", true, "无法写入"}, Place{"full", false, "空间不足"}}) {
        SCOPED_TRACE(place.name);
        // The file as an earlier run left it, with the close button set to hide the window.
        CVSettingsCache::setQuitModel(0);
        const std::string saved = settingFile();
        ASSERT_NE(saved.find("quit_model = 0"), std::string::npos);
        if (place.readOnly) {
            mounts.push_back(testsupport::ScratchMount::readOnly(dataFolder()));
        } else {
            // The folder's files moved onto a small file system, which is then filled.
            const fs::path kept = dataFolder().string() + ".kept";
            fs::rename(dataFolder(), kept);
            mounts.push_back(testsupport::ScratchMount::tmpfs(dataFolder(), 1 << 20));
            if (mounts.back()) {
                fs::copy(kept, dataFolder(), fs::copy_options::recursive);
                mounts.back()->fill();
            }
        }
        if (!mounts.back()) {
            testsupport::reportNoScratchFileSystem();
            return;
        }
        toasts.takeToasts();

        {
            SettingSaveWatch watch;
            CVSettingsCache::setQuitModel(1);
        }
        EXPECT_EQ(toasts.takeToasts(), std::vector<std::wstring>{told(place.fault)});
        // The change holds for this run; the file keeps what it held.
        EXPECT_EQ(CVSettingsCache::getQuitModel(), 1);
        EXPECT_EQ(settingFile(), saved);

        // A change of several values, and a watch inside another: one change, told once.
        {
            SettingSaveWatch watch;
            CVSettingsCache::setPlayPauseHotKey(HotKeyInfo{true, true, false, 'P'});
            {
                SettingSaveWatch inner;
                CVSettingsCache::setQuitModel(0);
            }
            EXPECT_TRUE(toasts.toasts().empty()) << "the outermost watch tells";
        }
        EXPECT_EQ(toasts.takeToasts(), std::vector<std::wstring>{told(place.fault)});
        // Setting what the file already holds needs no save: nothing to tell.
        {
            SettingSaveWatch watch;
            CVSettingsCache::setQuitModel(0);
        }
        EXPECT_TRUE(toasts.takeToasts().empty());

        // The folder takes files again: the change is kept and nothing is said.
        if (place.readOnly) {
            mounts.clear();
        } else {
            mounts.back()->unfill();
        }
        {
            SettingSaveWatch watch;
            CVSettingsCache::setQuitModel(1);
        }
        EXPECT_TRUE(toasts.takeToasts().empty());
        EXPECT_NE(settingFile().find("quit_model = 1"), std::string::npos) << settingFile();
        mounts.clear();
        if (!place.readOnly) {
            fs::remove_all(dataFolder());
            fs::rename(dataFolder().string() + ".kept", dataFolder());
        }
    }
}

// A save that fails outside any watch (the program's own bookkeeping) is logged, not told; a watch on
// another thread does not see this thread's failures.
TEST_F(SettingSaveWatchTest, OnlyTheChangeThatFailedIsTold) {
    CVSettingsCache::setQuitModel(0);
    mounts.push_back(testsupport::ScratchMount::readOnly(dataFolder()));
    if (!mounts.back()) {
        testsupport::reportNoScratchFileSystem();
        return;
    }
    IniStore::setInfoString("USER_CLIENT_POSITION", "800,600");
    EXPECT_TRUE(toasts.takeToasts().empty());
    EXPECT_TRUE(plat::debug::capturedContains("corvo_info.ini could not be saved"));
    {
        SettingSaveWatch watch;
        std::thread([] { IniStore::setInfoString("USER_CLIENT_POSITION", "640,480"); }).join();
    }
    EXPECT_TRUE(toasts.takeToasts().empty());
}

}  // namespace
