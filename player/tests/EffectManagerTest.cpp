// The sound effects: the engine calls of the one-time set-up, the stored preset, no engine or no effect,
// and the reverb heard on the real engine's output.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "ScriptedEngine.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TrillPlayer.h"
#include "UserSettings.h"
#include "WinFolders.h"
#include "effect/EffectManager.h"

namespace {

// Both ids are compared as text with the recorded arguments, so their spelling and letter case
// must match what the manager passes.
const std::string kEq = "ce772f20-847d-11df-bb17-0002a5d5c51b";
const std::string kReverb = "f29a1400-a3bb-11df-8ddc-0002a5d5c51b";

// The engine's calls as "operation(arg,arg)" texts, so a mismatch reads plainly.
std::vector<std::string> effectCallTexts(const testsupport::ScriptedEngine& engine) {
    std::vector<std::string> out;
    for (const auto& call : engine.calls()) {
        std::string text = call.operation + "(";
        // A comma goes before each argument but the first: arguments a and b give "op(a,b)", no
        // arguments give "op()".
        for (size_t i = 0; i < call.args.size(); ++i) text += (i ? "," : "") + call.args[i];
        out.push_back(text + ")");
    }
    return out;
}

std::string call(const std::string& operation, const std::string& id) { return operation + "(" + id + ")"; }
// Parameter 0 (4 bytes) of the reverb set to a 16-bit value (2 bytes).
std::string presetCall(int value) {
    // The value is written as signed decimal, so a preset of -1 is expected as "-1", not as 65535.
    return "setEffectParameter(" + kReverb + ",0,4," + std::to_string(value) + ",2)";
}

// The settings file in a folder of the test's own.
class EffectTest : public ::testing::Test {
protected:
    // The override is process-wide: it must stand before a test body stores a preset, and TearDown
    // lifts it so that later suites don't inherit it.
    void SetUp() override { plat::folders::setOverride(CSIDL_APPDATA, dir.path().wstring()); }
    void TearDown() override { plat::folders::reset(); }

    testsupport::TempDir dir;
    testsupport::ScriptedEngine engine;
};

TEST_F(EffectTest, InitCreatesBothEffectsOnceAndAppliesTheStoredPreset) {
    writePlayEffectValue(7);
    EffectManager manager(&engine);
    manager.init();
    // The whole list is compared, so order and count both matter: the reverb is reset and set to
    // preset 0 before it is enabled, and the stored preset follows only then.
    const std::vector<std::string> expected = {
        call("createEffect", kEq),
        call("enableEffect", kEq),
        call("createEffect", kReverb),
        call("resetEffect", kReverb),
        presetCall(0),
        call("enableEffect", kReverb),
        presetCall(7),
    };
    EXPECT_EQ(effectCallTexts(engine), expected);
    EXPECT_EQ(manager.currentPreset(), 7);

    engine.clearCalls();
    manager.init();
    EXPECT_TRUE(engine.calls().empty()) << "a second init makes nothing new";
    manager.setReverbPreset(3);
    EXPECT_EQ(effectCallTexts(engine), std::vector<std::string>{presetCall(3)});
}

TEST_F(EffectTest, StoredPresetsAreCutTo16BitsAndHandedOverUnchanged) {
    struct Case {
        int32_t stored;
        int handed;
    };
    // Only the low 16 bits survive, read as signed: 70000 - 65536 = 4464, and 32768 sets the sign
    // bit and becomes -32768. 12 is past the last table row, 11, yet passes through, so no range
    // check is expected.
    for (Case c : {Case{70000, 4464}, Case{-1, -1}, Case{12, 12}, Case{32768, -32768}}) {
        writePlayEffectValue(c.stored);
        // The engine is shared by all cases while each gets a new manager, so the record is
        // emptied first.
        engine.clearCalls();
        EffectManager manager(&engine);
        manager.init();
        EXPECT_EQ(effectCallTexts(engine).back(), presetCall(c.handed)) << c.stored;
        EXPECT_EQ(manager.currentPreset(), c.handed) << c.stored;
    }
}

TEST_F(EffectTest, NoStoredPresetAppliesPresetZero) {
    EffectManager manager(&engine);
    manager.init();
    // Preset 0 is also set before the reverb is enabled; being the last call shows that it was
    // applied again afterwards.
    EXPECT_EQ(effectCallTexts(engine).back(), presetCall(0));
}

TEST_F(EffectTest, EffectsTheEngineDidNotCreateStayOff) {
    engine.setCreateEffectResult(0);
    writePlayEffectValue(4);
    EffectManager manager(&engine);
    manager.init();
    // The equalizer's failed creation doesn't keep the reverb from being tried, and no enable,
    // reset or parameter call follows either failure.
    EXPECT_EQ(effectCallTexts(engine),
              (std::vector<std::string>{call("createEffect", kEq), call("createEffect", kReverb)}));
    engine.clearCalls();
    manager.setReverbPreset(9);
    EXPECT_TRUE(engine.calls().empty());
    EXPECT_EQ(manager.currentPreset(), 9) << "the choice is still remembered";
}

TEST_F(EffectTest, WithoutAnEngineNothingIsCalled) {
    writePlayEffectValue(2);
    int asked = 0;
    EffectManager manager(EffectManager::EngineSource([&] {
        ++asked;
        return static_cast<IRBMediaPlayer*>(nullptr);
    }));
    manager.setReverbPreset(5);  // before init: only remembered
    EXPECT_EQ(manager.currentPreset(), 5);
    manager.init();
    // A null answer counts as the one request: this second init must not ask again.
    manager.init();
    manager.setReverbPreset(6);
    EXPECT_EQ(asked, 1) << "the engine is asked for once, when the effects are made";
    EXPECT_EQ(manager.currentPreset(), 6);
    EXPECT_TRUE(engine.calls().empty());
}

// The process's manager finds its engine through what the player layer installs.
TEST_F(EffectTest, TheProcessManagerUsesTheInstalledEngine) {
    writePlayEffectValue(11);
    // Engine source and stored preset must both be in place before init, which does its work once
    // per manager, and this manager is shared by the whole process.
    EffectManager::setProcessEngine([this] { return &engine; });
    EffectManager* manager = EffectManager::GetInstance();
    EXPECT_EQ(manager, EffectManager::GetInstance());
    manager->init();
    // The installed function captures this fixture, which ends with the test, so it is removed
    // here.
    EffectManager::setProcessEngine({});
    // Seven calls are the full set-up sequence, so no earlier test may have initialised the
    // process's manager.
    EXPECT_EQ(engine.calls().size(), 7u);
    EXPECT_EQ(effectCallTexts(engine).back(), presetCall(11));
}

TEST(ReverbPresetTable, TwelveRowsFromNoneToAGreatHall) {
    const auto& presets = reverbPresets();
    EXPECT_EQ(std::wstring(presets[0].displayName), L"  无音效");
    EXPECT_EQ(std::wstring(presets[11].displayName), L"  大殿");
    // The flag picks the half of the icon strip: false takes x 0 to 24, true takes x 24 to 48.
    EXPECT_EQ(presets[0].iconAttribute(false), L"file='image\\effect\\effect_no.png' source='0,0,24,24'");
    EXPECT_EQ(presets[10].iconAttribute(true), L"file='image\\effect\\effect_hall.png' source='24,0,48,24'");
}

// A real engine with a tap on its output: what a preset does to a short burst followed by silence.
class TappedEngine : public IRBMediaPlayerObserver {
public:
    TappedEngine() {
        trill::EngineOptions options;
        options.output = "fast";
        options.pcmTap = [this](const int16_t* pcm, size_t frames) {
            // The samples are interleaved stereo, two per frame. The lock guards them against
            // play(), which reads them from the test's thread.
            std::lock_guard lock(mutex_);
            pcm_.insert(pcm_.end(), pcm, pcm + frames * 2);
        };
        engine = std::make_unique<trill::TrillPlayer>(std::move(options));
        engine->setObserver(this);
    }
    // Members are destroyed in reverse order, so the engine, declared first, would outlive the
    // mutex and buffer its callbacks use. Resetting it here ends it while they still exist.
    ~TappedEngine() { engine.reset(); }

    std::vector<int16_t> play(const std::string& path) {
        engine->setDataSourceAsync(path.c_str(), 0);
        std::unique_lock lock(mutex_);
        // The predicate also covers an end reported before the wait begins. ended_ is never
        // cleared, so one object serves one playback.
        const bool ended = changed_.wait_for(lock, std::chrono::seconds(30), [this] { return ended_; });
        EXPECT_TRUE(ended) << "playback did not end";
        return pcm_;
    }

    void OnNotify(int message, int, int, int) override {
        if (message == trill::kNotifyPrepared) engine->start();
        // An error ends the wait too, so a failed playback doesn't use up the 30 seconds.
        if (message == trill::kNotifyCompleted || message == trill::kNotifyError) {
            std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        }
    }

    std::unique_ptr<trill::TrillPlayer> engine;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int16_t> pcm_;
    bool ended_ = false;
};

// Sum of the squared samples from the given frame on; a frame past the end gives 0.
double energyFrom(const std::vector<int16_t>& pcm, size_t frame) {
    double sum = 0;
    for (size_t i = frame * 2; i < pcm.size(); ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
    return sum;
}

TEST_F(EffectTest, TheStoredPresetIsHeardOnTheEngine) {
    const std::string burst = corvo::testpaths::binaryPath(PLAYER_MEDIA_REL "/burst.wav");
    // 17640 frames, or 0.4 s. Multiplying first matters: 4 / 10 alone would be 0 in integers.
    const size_t afterBurst = 44100 * 4 / 10;  // 0.1 s after the 0.3 s burst ends
    struct Case {
        int preset;
        bool tail;
    };
    for (Case c : {Case{0, false}, Case{10, true}}) {
        writePlayEffectValue(c.preset);
        TappedEngine tapped;
        EffectManager manager(tapped.engine.get());
        // The effects are set up before playback starts, so the burst itself already passes
        // through them.
        manager.init();
        const std::vector<int16_t> pcm = tapped.play(burst);
        // Requires more than 79380 samples, about 0.9 s, so at least half a second follows
        // afterBurst. Without it, a short recording would pass as dry merely because nothing was
        // summed.
        ASSERT_GT(pcm.size(), afterBurst * 2 + 44100) << c.preset;
        EXPECT_GT(energyFrom(pcm, 0), 0.0) << c.preset;
        if (c.tail)
            EXPECT_GT(energyFrom(pcm, afterBurst), 0.0) << "preset " << c.preset << " leaves a tail";
        else
            EXPECT_EQ(energyFrom(pcm, afterBurst), 0.0) << "preset " << c.preset << " is dry";
    }
}

}  // namespace
