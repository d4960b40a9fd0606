// ALSA's library complaints stay off the terminal: they reach the debugger output, each kind at most
// once a minute.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "TempDir.h"
#include "WinCoreAudio.h"
#include "WinCoreAudioAlsa.h"
#include "WinDebug.h"

namespace {

// Standard error goes to a file for as long as the object lives.
class StandardErrorToFile {
public:
    explicit StandardErrorToFile(const std::string& path) : path_(path) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        FILE* file = std::fopen(path.c_str(), "w");
        dup2(fileno(file), STDERR_FILENO);
        std::fclose(file);
    }
    ~StandardErrorToFile() { restore(); }
    std::string restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string path_;
    int saved_ = -1;
};

TEST(AlsaLibraryMessages, TheSystemMixerOnAMachineWithoutTheControlSaysNothingOnTheTerminal) {
    testsupport::TempDir dir;
    plat::debug::startCapture();
    StandardErrorToFile capture((dir.path() / "stderr.txt").string());
    // The system mixer's "default" control: on a machine without a sound card ALSA complains here.
    plat::audio::useBackend(plat::audio::Backend::SystemMixer);
    IMMDeviceEnumerator* enumerator = nullptr;
    if (SUCCEEDED(CreateDeviceEnumerator(&enumerator)) && enumerator != nullptr) enumerator->Release();
    // A control no machine has, so that ALSA complains on every machine.
    snd_ctl_t* control = nullptr;
    EXPECT_LT(snd_ctl_open(&control, "corvo_no_such_control", 0), 0);
    const std::string terminal = capture.restore();
    plat::audio::reset();
    EXPECT_EQ(terminal.find("ALSA lib"), std::string::npos) << terminal;
    // Said once a minute: the mixer's own complaint of the same kind (an invalid control) may come first.
    EXPECT_TRUE(plat::debug::capturedContains("ALSA: snd_ctl_open_noupdate: Invalid CTL "))
        << "the complaint reaches the debugger output";
    plat::debug::stopCapture();
}

TEST(AlsaLibraryMessages, EachKindIsSaidAtMostOnceAMinuteWithTheCountHeldBack) {
    using std::chrono::seconds;
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
    struct Step {
        const char* function;
        const char* format;
        const char* text;
        int error;
        seconds at;
        const char* expected;  // empty: held back
    };
    const Step steps[] = {
        {"snd_func_card_driver", "cannot find card '%s'", "cannot find card '0'", -ENODEV, seconds(0),
         "ALSA: snd_func_card_driver: cannot find card '0' (No such device)"},
        {"snd_func_card_driver", "cannot find card '%s'", "cannot find card '1'", -ENODEV, seconds(5), ""},
        {"snd_func_card_driver", "cannot find card '%s'", "cannot find card '0'", -ENODEV, seconds(30), ""},
        {"snd_ctl_open_noupdate", "Invalid CTL %s", "Invalid CTL default", 0, seconds(31),
         "ALSA: snd_ctl_open_noupdate: Invalid CTL default"},
        {"snd_func_card_driver", "cannot find card '%s'", "cannot find card '0'", -ENODEV, seconds(61),
         "ALSA: snd_func_card_driver: cannot find card '0' (No such device) (2 more like it held back)"},
        {"snd_func_card_driver", "cannot find card '%s'", "cannot find card '0'", -ENODEV, seconds(62), ""},
    };
    // A kind of its own for this test: the format carries a marker no other test uses.
    for (const Step& step : steps) {
        const std::string format = std::string(step.format) + " [each-kind-once]";
        const std::string line =
            plat::alsa::lineFor(step.function, step.error, format.c_str(), step.text, t0 + step.at);
        EXPECT_EQ(line, step.expected) << step.text << " at " << step.at.count() << " s";
    }
}

}  // namespace
