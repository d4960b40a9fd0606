// The media volume keys on both devices of the Core Audio layer: the in-process device and the system
// mixer, here ALSA's simple mixer over the test control plugin (a fine and a coarse range), which this
// suite's ALSA configuration makes the default control.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "SystemVolume.h"
#include "TestPaths.h"
#include "WinCoreAudio.h"

namespace {

// The plugin's own functions, from the instance ALSA loads (same path, same library).
class TestControl {
public:
    // Kept loaded to the end: its state must outlive every handle.
    TestControl()
        : library_(dlopen(corvo::testpaths::binaryPath(CORVO_TESTCTL_PATH_REL).c_str(),
                          RTLD_NOW | RTLD_NODELETE)) {
        // Without the library the pointers stay null and loaded() is false, which the tests report
        // before they use any of them.
        if (!library_) return;
        reset = resolve<void (*)(long, long)>("corvo_testctl_reset");
        clear = resolve<void (*)()>("corvo_testctl_clear");
        addVolume = resolve<void (*)(const char*, long, long, long)>("corvo_testctl_add_volume");
        addSwitch = resolve<void (*)(const char*, int)>("corvo_testctl_add_switch");
        refuseOpen = resolve<void (*)(int)>("corvo_testctl_refuse_open");
        put = resolve<int (*)(const char*, int, long)>("corvo_testctl_put");
        get = resolve<long (*)(const char*, int)>("corvo_testctl_get");
        openHandles = resolve<int (*)()>("corvo_testctl_open_handles");
    }
    bool loaded() const { return library_ && reset && get; }

    void (*reset)(long, long) = nullptr;
    void (*clear)() = nullptr;
    // Name, lowest raw value, highest raw value and the value at the start.
    void (*addVolume)(const char*, long, long, long) = nullptr;
    void (*addSwitch)(const char*, int) = nullptr;
    void (*refuseOpen)(int) = nullptr;
    // Name, channel and value; channel -1 sets both channels, 0 and 1 one of them.
    int (*put)(const char*, int, long) = nullptr;
    long (*get)(const char*, int) = nullptr;
    int (*openHandles)() = nullptr;

private:
    template <class F>
    F resolve(const char* name) {
        // A name the library does not have gives null, so the pointer stays unset.
        return reinterpret_cast<F>(dlsym(library_, name));
    }
    void* library_;
};

TestControl& plugin() {
    // Made at first use, so tests on the in-process device do not load the plugin.
    static TestControl control;
    return control;
}

// The plugin is the default control only through the suite's ALSA configuration, which ctest hands over.
void expectTheSuiteConfiguration() {
    ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr) << "run through ctest, which sets ALSA_CONFIG_PATH";
    ASSERT_TRUE(plugin().loaded()) << dlerror();
}

// ALSA's simple mixer joins these two controls into one element called "Master", with a volume and
// a switch.
const char* const kVolume = "Master Playback Volume";
const char* const kSwitch = "Master Playback Switch";

struct Device {
    const char* name;
    bool mixer;    // the system mixer over the plugin, else the in-process device
    long max = 0;  // the plugin's raw range is 0..max
};

// GoogleTest finds this by name and uses it to print the parameter in its messages.
void PrintTo(const Device& d, std::ostream* os) { *os << d.name; }

const Device kInProcess{"InProcess", false};
// One percent is about 655 raw steps, so each whole percent can be set and read back exactly after
// rounding.
const Device kFine{"MixerFine", true, 65536};
// One raw step is 10 %, twice as much as a volume key moves, which brings out the rounding rules.
const Device kCoarse{"MixerCoarse", true, 10};

// Sets and reads the device directly, as the user's other programs would.
class DeviceTest : public ::testing::TestWithParam<Device> {
protected:
    void SetUp() override {
        if (GetParam().mixer) {
            // A fatal failure inside a helper leaves only the helper; this macro makes SetUp stop
            // as well.
            ASSERT_NO_FATAL_FAILURE(expectTheSuiteConfiguration());
        }
        prepare();
    }
    // The device at its defaults, the backend selected.
    void prepare() {
        // Resetting also goes back to the in-process backend, so the mixer has to be selected
        // after it.
        plat::audio::reset();
        if (!GetParam().mixer) return;
        plugin().reset(0, GetParam().max);
        plat::audio::useBackend(plat::audio::Backend::SystemMixer);
    }
    void TearDown() override {
        // Reset comes before the count, so handles held by the layer itself are released by then.
        plat::audio::reset();
        if (GetParam().mixer) {
            EXPECT_EQ(plugin().openHandles(), 0) << "the mixer is closed on release";
        }
    }

    void setLevel(int percent, bool muted) {
        if (!GetParam().mixer) return plat::audio::setLevel(static_cast<float>(percent) / 100.0f, muted);
        // Rounded to the nearest raw value. On the coarse range 98 % is 9.8 and is set as 10, so
        // that case already starts at the top; 3 % is 0.3 and is set as 0.
        plugin().put(kVolume, -1, std::lround(percent / 100.0 * static_cast<double>(GetParam().max)));
        // The switch says whether sound is on, so muted is 0.
        plugin().put(kSwitch, -1, muted ? 0 : 1);
    }
    int level() {
        if (!GetParam().mixer) return static_cast<int>(std::lround(plat::audio::state().scalar * 100));
        const long left = plugin().get(kVolume, 0);
        EXPECT_EQ(plugin().get(kVolume, 1), left) << "both channels move together";
        // The inverse of setLevel(): on the fine range 45 % is stored as 29491, which reads as
        // 44.9997 and rounds back to 45.
        return static_cast<int>(
            std::lround(100.0 * static_cast<double>(left) / static_cast<double>(GetParam().max)));
    }
    bool muted() {
        if (!GetParam().mixer) return plat::audio::state().muted;
        const long left = plugin().get(kSwitch, 0);
        EXPECT_EQ(plugin().get(kSwitch, 1), left) << "both channels switch together";
        return left == 0;
    }
    // The range tells the parameter apart, so another device with a maximum of 10 would count as
    // coarse too.
    bool coarse() const { return GetParam().max == 10; }
};

enum class Key { Up, Down, MuteTwice };

struct KeyCase {
    const char* name;
    // The device's level and mute before the key, set from outside the object under test.
    int level;
    bool muted;
    Key key;
    int fineLevel;    // in-process and fine range
    int coarseLevel;  // 0..10 range: the nearest step, at least one step away
    bool mutedAfter;
};

TEST_P(DeviceTest, VolumeKeys) {
    // A key moves the level by 5 points and stops at 0 and 100. On the coarse range 5 points are
    // half a step, so the key moves one whole step: from 50 up to 60 or down to 40. Up and down
    // also unmute, even when the level cannot move further.
    const KeyCase cases[] = {
        {"UpClampsAt100", 98, false, Key::Up, 100, 100, false},
        {"DownClampsAt0AndUnmutes", 3, true, Key::Down, 0, 0, false},
        {"UpUnmutes", 50, true, Key::Up, 55, 60, false},
        {"DownUnmutes", 50, true, Key::Down, 45, 40, false},
        {"DownOneCoarseStep", 60, false, Key::Down, 55, 50, false},
        {"DownFromTheLowestStep", 10, false, Key::Down, 5, 0, false},
        {"UpFromTheTop", 100, false, Key::Up, 100, 100, false},
        {"DownAtZero", 0, true, Key::Down, 0, 0, false},
        {"MuteTwiceKeepsUnmuted", 50, false, Key::MuteTwice, 50, 50, false},
        {"MuteTwiceKeepsMuted", 50, true, Key::MuteTwice, 50, 50, true},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the object exists, so the key must start from what the device holds.
        setLevel(c.level, c.muted);
        SystemVolume volume;
        // False means success here, and likewise for setVolume().
        ASSERT_FALSE(volume.init());
        switch (c.key) {
            case Key::Up:
                volume.volumeUp();
                break;
            case Key::Down:
                volume.volumeDown();
                break;
            case Key::MuteTwice:
                volume.toggleMute();
                // Read from the device; a toggle that changed nothing would otherwise pass, since
                // two of them end where they began.
                EXPECT_NE(muted(), c.muted) << "one toggle flips the mute";
                volume.toggleMute();
                break;
        }
        // First the device itself is compared, then the object's own view, so an error in one
        // cannot hide behind the other.
        EXPECT_EQ(level(), coarse() ? c.coarseLevel : c.fineLevel);
        EXPECT_EQ(muted(), c.mutedAfter);
        EXPECT_EQ(volume.getVolume(), level()) << "the object reads what the device holds";
        EXPECT_EQ(volume.isMuted(), c.mutedAfter);
    }
}

TEST_P(DeviceTest, EveryLevelSetReadsBack) {
    SystemVolume volume;
    ASSERT_FALSE(volume.init());
    for (int n = 0; n <= 100; ++n) {
        if (coarse()) {
            // From the far end, so the nearest step is never the current one: it is where the level lands.
            setLevel(n > 50 ? 0 : 100, false);
            EXPECT_FALSE(volume.setVolume(n));
            EXPECT_EQ(volume.getVolume() % 10, 0) << n;
            // The result must be a whole step and no more than half a step away: 37 is raw 3.7,
            // lands on 4 and reads as 40, which is 3 off.
            EXPECT_LE(std::abs(volume.getVolume() - n), 5) << n;
        } else {
            EXPECT_FALSE(volume.setVolume(n));
            EXPECT_EQ(volume.getVolume(), n);
        }
    }
    // Two negative values are commands: -1 mutes and -2 unmutes.
    volume.setVolume(-1);
    EXPECT_TRUE(volume.isMuted());
    EXPECT_TRUE(muted());
    volume.setVolume(-2);
    EXPECT_FALSE(muted());
    // Muted once more, so that the next call has something to undo. The 250 is cut to 100.
    volume.setVolume(-1);
    volume.setVolume(250);
    EXPECT_EQ(level(), 100);
    EXPECT_FALSE(muted()) << "setting a level unmutes";
}

TEST_P(DeviceTest, AFailedStepReleasesEverythingAndLaterKeysDoNothing) {
    for (auto step : {plat::audio::Step::GetEndpoint, plat::audio::Step::ActivateVolume,
                      plat::audio::Step::ActivateClient, plat::audio::Step::VolumeCall}) {
        SCOPED_TRACE(static_cast<int>(step));
        // Each turn needs the device back at its defaults, without the failure set in the turn
        // before.
        prepare();
        setLevel(50, false);
        SystemVolume volume;
        // This step is reached by a volume call after init() has succeeded; the others are reached
        // inside init(). Both report the failure as true.
        if (step == plat::audio::Step::VolumeCall) {
            ASSERT_FALSE(volume.init());
            plat::audio::failAt(step);
            EXPECT_TRUE(volume.setVolume(10));
        } else {
            plat::audio::failAt(step);
            EXPECT_TRUE(volume.init());
        }
        // Checked while the object still exists: the failure itself must release everything, not
        // the destructor.
        EXPECT_EQ(plat::audio::state().liveObjects, 0);
        EXPECT_EQ(plat::audio::state().comDepth, 0);
        if (GetParam().mixer) {
            EXPECT_EQ(plugin().openHandles(), 0);
        }
        // Takes the failure away, so the device would work again. That the keys below still do
        // nothing then shows that the object has let go of it and does not reconnect.
        plat::audio::reset();
        // Needed because the reset has gone back to the in-process backend.
        if (GetParam().mixer) plat::audio::useBackend(plat::audio::Backend::SystemMixer);
        volume.volumeUp();
        volume.toggleMute();
        EXPECT_EQ(level(), 50);
        EXPECT_FALSE(muted());
    }
}

// Without a playback device the keys do nothing, and nothing fails.
TEST_P(DeviceTest, NoDeviceKeysDoNothing) {
    setLevel(50, false);
    // Failing at this step stands for a machine without a playback device, and init() counts that
    // as success, unlike the failures in the test above.
    plat::audio::failAt(plat::audio::Step::CreateEnumerator);
    SystemVolume volume;
    EXPECT_FALSE(volume.init());
    volume.volumeUp();
    volume.toggleMute();
    // The object has no device to ask and answers 0 and not muted, while the device keeps its 50
    // %.
    EXPECT_EQ(volume.getVolume(), 0);
    EXPECT_FALSE(volume.isMuted());
    EXPECT_EQ(level(), 50);
    EXPECT_FALSE(muted());
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceTest, ::testing::Values(kInProcess, kFine, kCoarse),
                         [](const ::testing::TestParamInfo<Device>& info) {
                             // Used as the ending of the test names, so it must be unique and made
                             // of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// For behaviour that exists on the mixer alone: separate channels, missing controls, the choice of
// element and the fallback. It starts on the fine range, and tests that need other controls
// replace them.
class SystemMixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(expectTheSuiteConfiguration());
        plugin().reset(0, 65536);
        plat::audio::reset();
        plat::audio::useBackend(plat::audio::Backend::SystemMixer);
    }
    void TearDown() override {
        // Reset first, so that the count that follows sees the layer after its release.
        plat::audio::reset();
        EXPECT_EQ(plugin().openHandles(), 0);
    }
};

TEST_F(SystemMixerTest, AnotherProgramsChangeIsSeenAtTheNextRead) {
    SystemVolume volume;
    ASSERT_FALSE(volume.init());
    // The plugin's reset leaves the volume at the top of its range.
    EXPECT_EQ(volume.getVolume(), 100);
    plugin().put(kVolume, -1, 13107);  // 20 %
    EXPECT_EQ(volume.getVolume(), 20);
    plugin().put(kSwitch, -1, 0);
    EXPECT_TRUE(volume.isMuted());
    // The key starts from the level the other program set: 20 and 5 make 25 %, which is 16384 of
    // 65536. It also turns the switch on again.
    volume.volumeUp();
    EXPECT_EQ(plugin().get(kVolume, 0), 16384);
    EXPECT_EQ(plugin().get(kSwitch, 0), 1);
    // One channel still playing: not muted. The louder channel is the level.
    plugin().put(kSwitch, 0, 0);
    // The channels now stand at 25 % and 50 %, so the level read must be 50. The switch of this
    // channel is still on.
    plugin().put(kVolume, 1, 32768);
    EXPECT_FALSE(volume.isMuted());
    EXPECT_EQ(volume.getVolume(), 50);
}

TEST_F(SystemMixerTest, WithoutASwitchNothingIsMutedAndMutingFails) {
    // Takes away the "Master" switch that the fixture's reset provides.
    plugin().clear();
    // With a range of 0 to 100 the raw value is the percentage, so one key press moves 40 to 45.
    plugin().addVolume(kVolume, 0, 100, 40);
    SystemVolume volume;
    ASSERT_FALSE(volume.init());
    EXPECT_FALSE(volume.isMuted());
    volume.volumeUp();
    EXPECT_EQ(plugin().get(kVolume, 0), 45);
    volume.toggleMute();  // fails: everything is released
    EXPECT_EQ(plat::audio::state().liveObjects, 0);
    EXPECT_EQ(plugin().openHandles(), 0);
    // After the failed mute the object no longer holds the mixer, so this key leaves the volume at
    // 45.
    volume.volumeUp();
    EXPECT_EQ(plugin().get(kVolume, 0), 45);
}

// "Master" first, else "PCM", else the first element with a playback volume.
TEST_F(SystemMixerTest, TheMasterVolumeElement) {
    struct Case {
        // Added in this order. "Master" stands last in the first row, so being chosen there cannot
        // come from its position.
        std::vector<const char*> elements;
        const char* moved;
    };
    const Case cases[] = {
        {{"Headphone", "PCM", "Master"}, "Master"},
        {{"Headphone", "PCM"}, "PCM"},
        {{"Headphone", "Speaker"}, "Headphone"},
    };
    for (const Case& c : cases) {
        plugin().clear();
        plugin().addSwitch("Beep Playback Switch", 1);  // no volume: never chosen
        for (const char* name : c.elements)
            plugin().addVolume((std::string(name) + " Playback Volume").c_str(), 0, 100, 50);
        SystemVolume volume;
        ASSERT_FALSE(volume.init());
        volume.volumeUp();
        for (const char* name : c.elements) {
            // Each element starts at 50 and one key press adds 5. The others are checked too,
            // since a key must not move more than one element.
            const long expected = std::string(name) == c.moved ? 55 : 50;
            EXPECT_EQ(plugin().get((std::string(name) + " Playback Volume").c_str(), 0), expected) << name;
        }
    }
}

// When the default control does not open, or has no playback volume, the keys act on the in-process
// device and the mixer is left alone.
TEST_F(SystemMixerTest, FallsBackToTheInProcessDevice) {
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "refused" : "no playback volume");
        // Gives each turn a complete set of controls, which the second one then takes away.
        plugin().reset(0, 100);
        if (variant == 0) {
            plugin().refuseOpen(1);
        } else {
            plugin().clear();
            plugin().addSwitch(kSwitch, 1);
        }
        // The in-process device is given a level of its own, so a result of 0.55 shows that the
        // key acted there.
        plat::audio::setLevel(0.5f, false);
        SystemVolume volume;
        ASSERT_FALSE(volume.init());
        // In the second case the mixer opens before it is found to have no playback volume, so it
        // must have been closed again.
        EXPECT_EQ(plugin().openHandles(), 0);
        volume.volumeUp();
        // The level is a float, and adding 0.05 need not give exactly 0.55.
        EXPECT_NEAR(plat::audio::state().scalar, 0.55f, 1e-6);
        if (variant == 1) {
            // The switch is still on, so the key has not touched the mixer.
            EXPECT_EQ(plugin().get(kSwitch, 0), 1);
        }
        // Undone here so that the control can be opened again in later tests.
        plugin().refuseOpen(0);
    }
}

TEST(SystemMixerSelection, EveryProcessStartsOnTheInProcessDeviceAndResetReturnsToIt) {
    // Holds also when other tests ran earlier in this process, because their fixtures reset the
    // layer at the end.
    EXPECT_EQ(plat::audio::backend(), plat::audio::Backend::InProcess);
    plat::audio::useBackend(plat::audio::Backend::SystemMixer);
    plat::audio::reset();
    EXPECT_EQ(plat::audio::backend(), plat::audio::Backend::InProcess);
}

}  // namespace
