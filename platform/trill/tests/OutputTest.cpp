// What reaches the output: volume applied exactly per channel, the effects (flat equaliser, preset
// reverb), and the choice of output device with its fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "AudioSink.h"
#include "EngineHarness.h"
#include "PresetReverb.h"
#include "TempDir.h"

using namespace trill;

namespace {

// Plays short local files through an engine and compares the PCM that comes out, sample by sample
// or by its energy, with a reference run that has no effects and full volume. The helper that
// plays a file clears the earlier PCM and log first, so one engine can play several times and each
// result stands alone. Further tests run the reverb by itself, and open output devices by name to
// check the fallback, the bytes delivered and the pace.
std::vector<int16_t> playWav(EngineHarness& h, const std::string& file) {
    h.clearPcm();
    h.log.clear();
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(media(file).c_str(), 0);
    EXPECT_TRUE(h.log.waitForCount(kNotifyCompleted));
    return h.pcm();
}

// Sums the squares of both channels from a frame onwards; a frame is two samples, hence the
// doubling. The result is exactly zero only when every sample from there on is zero.
double energy(const std::vector<int16_t>& pcm, size_t fromFrame) {
    double sum = 0;
    for (size_t i = fromFrame * 2; i < pcm.size(); ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
    return sum;
}

TEST(Volume, ScalesEachChannelExactly) {
    EngineHarness h;
    std::vector<int16_t> unity = playWav(h, "tone.wav");
    struct Case {
        int left, right;
    };
    // The last pair lies outside the range and has to act as 65535 and 0.
    for (Case c : {Case{32768, 32768}, Case{65535, 0}, Case{1000, 50000}, Case{70000, -5}}) {
        h.engine->setVolume(c.left, c.right);
        std::vector<int16_t> scaled = playWav(h, "tone.wav");
        ASSERT_EQ(scaled.size(), unity.size());
        int left = std::clamp(c.left, 0, 65535), right = std::clamp(c.right, 0, 65535);
        size_t mismatches = 0;
        for (size_t i = 0; i < unity.size(); i += 2) {
            // Integer division cuts towards zero: 1000 at volume 32768 gives 500, and -3 gives -1.
            // The largest product, 32768 times 65535, is 2147450880 and still fits a 32-bit int.
            mismatches += scaled[i] != unity[i] * left / 65535;
            mismatches += scaled[i + 1] != unity[i + 1] * right / 65535;
        }
        EXPECT_EQ(mismatches, 0u) << c.left << "/" << c.right;
    }
}

TEST(Effects, OnlyTheTwoKnownEffectsExist) {
    EngineHarness h;
    RBEffectUuid other = kEffectEqualizer;
    // Differs from the equaliser in a single bit, so an identifier that is merely close must not
    // be accepted.
    other.node[5] ^= 1;
    int32_t param = 0;
    int16_t value = 3;
    EXPECT_EQ(h.engine->enableEffect(kEffectPresetReverb), -1);  // not created yet
    // createEffect answers 1 when the effect exists afterwards and 0 when it is unknown, while the
    // other effect calls answer 0 for success and -1 for failure.
    EXPECT_EQ(h.engine->createEffect(other), 0);
    EXPECT_EQ(h.engine->enableEffect(other), -1);
    EXPECT_EQ(h.engine->createEffect(kEffectEqualizer), 1);
    EXPECT_EQ(h.engine->createEffect(kEffectPresetReverb), 1);
    EXPECT_EQ(h.engine->createEffect(kEffectPresetReverb), 1);  // again: still exists
    struct Case {
        const void* param;
        int paramSize;
        const void* value;
        int valueSize;
        int result;
    };
    // Only the first row is valid: a 4-byte parameter with a 2-byte value. Each other row breaks
    // one thing, a size or a pointer, so each check is tested by itself.
    for (Case c :
         {Case{&param, 4, &value, 2, 0}, Case{&param, 2, &value, 2, -1}, Case{&param, 4, &value, 4, -1},
          Case{nullptr, 4, &value, 2, -1}, Case{&param, 4, nullptr, 2, -1}}) {
        EXPECT_EQ(
            h.engine->setEffectParameter(kEffectPresetReverb, c.param, c.paramSize, c.value, c.valueSize),
            c.result);
    }
    int32_t unknownParam = 1;
    EXPECT_EQ(h.engine->setEffectParameter(kEffectPresetReverb, &unknownParam, 4, &value, 2), -1);
    // The same bytes the reverb accepted are refused here, as the equaliser has no parameter to
    // set.
    EXPECT_EQ(h.engine->setEffectParameter(kEffectEqualizer, &param, 4, &value, 2), -1);
    EXPECT_EQ(h.engine->enableEffect(kEffectEqualizer), 0);
    EXPECT_EQ(h.engine->resetEffect(kEffectPresetReverb), 0);
}

// The caller's set-up order: create, enable the equaliser; create, reset, preset 0, enable the reverb.
void setUpEffects(trill::TrillPlayer& engine, int16_t preset) {
    // ASSERT needs a function that returns void, and it leaves only this one: a failed creation is
    // recorded, but the calling test goes on. The wanted preset is set last, after the reverb has
    // been enabled with preset 0.
    int32_t param = kReverbParamPreset;
    int16_t zero = 0;
    ASSERT_EQ(engine.createEffect(kEffectEqualizer), 1);
    engine.enableEffect(kEffectEqualizer);
    ASSERT_EQ(engine.createEffect(kEffectPresetReverb), 1);
    engine.resetEffect(kEffectPresetReverb);
    engine.setEffectParameter(kEffectPresetReverb, &param, 4, &zero, 2);
    engine.enableEffect(kEffectPresetReverb);
    engine.setEffectParameter(kEffectPresetReverb, &param, 4, &preset, 2);
}

TEST(Effects, FlatEqualiserAndPresetZeroLeaveThePcmUntouched) {
    EngineHarness dry;
    std::vector<int16_t> reference = playWav(dry, "burst.wav");
    for (int16_t preset : {0, -1, 12, 300}) {  // out-of-range presets are no effect too
        EngineHarness h;
        setUpEffects(*h.engine, preset);
        EXPECT_EQ(playWav(h, "burst.wav"), reference) << preset;
    }
}

TEST(Effects, ReverbPresetsLeaveATailAfterTheSound) {
    EngineHarness dry;
    std::vector<int16_t> reference = playWav(dry, "burst.wav");
    // Frame 17640, which is 0.4 s at 44100 frames a second.
    const size_t tailFrom = 44100 * 4 / 10;  // 0.1 s after the burst ends
    // The dry sound is fully silent from here on, so energy found in a wet run at this point can
    // only come from the reverb.
    ASSERT_EQ(energy(reference, tailFrom), 0.0);
    double smallRoom = 0, greatHall = 0;
    for (int16_t preset = 1; preset < kReverbPresetCount; ++preset) {
        EngineHarness h;
        setUpEffects(*h.engine, preset);
        std::vector<int16_t> wet = playWav(h, "burst.wav");
        // The tail has to fit in the song's own length: the effect adds no samples at the end.
        ASSERT_EQ(wet.size(), reference.size());
        double tail = energy(wet, tailFrom);
        EXPECT_GT(tail, 0.0) << "preset " << preset;
        // Every preset mixes to the same full scale, so a room's size shows in the share of the
        // sound that is its tail.
        if (preset == 2) smallRoom = tail / energy(wet, 0);
        if (preset == 11) greatHall = tail / energy(wet, 0);
    }
    EXPECT_GT(greatHall, smallRoom * 3);
}

TEST(Effects, ResetReturnsTheReverbToNoEffect) {
    EngineHarness dry;
    std::vector<int16_t> reference = playWav(dry, "burst.wav");
    EngineHarness h;
    setUpEffects(*h.engine, 5);
    // Shows first that the reverb is audible, since otherwise the equality after the reset would
    // prove nothing.
    EXPECT_NE(playWav(h, "burst.wav"), reference);
    EXPECT_EQ(h.engine->resetEffect(kEffectPresetReverb), 0);
    EXPECT_EQ(playWav(h, "burst.wav"), reference);
}

// Every preset at the engine's output, for a full-scale and a quiet song at full and quarter volume:
// the mix keeps its headroom, so hardly a sample reaches the ceiling of the volume in force (where a
// mix clamped before the volume would sit, flat-topped). No effect is the input scaled, bit for bit.
TEST(Effects, NoPresetClipsLoudOrQuietMusic) {
    struct Level {
        const char* file;
        int volume;
    };
    const Level levels[] = {
        {"loud.wav", 65535}, {"loud.wav", 16384}, {"quiet.wav", 16384}, {"quiet.wav", 65535}};
    for (const Level& level : levels) {
        EngineHarness dry;  // no effect, unity volume
        const std::vector<int16_t> input = playWav(dry, level.file);
        ASSERT_FALSE(input.empty());
        // The highest and lowest values the volume lets through. At 16384 they are 8191 and -8192,
        // at 65535 the full 32767 and -32768.
        const int ceiling = 32767 * level.volume / 65535, floor = -32768 * level.volume / 65535;
        for (int16_t preset = 0; preset < kReverbPresetCount; ++preset) {
            EngineHarness h;
            setUpEffects(*h.engine, preset);
            h.engine->setVolume(level.volume, level.volume);
            const std::vector<int16_t> out = playWav(h, level.file);
            ASSERT_EQ(out.size(), input.size());
            size_t atCeiling = 0, changed = 0;
            int peak = 0, inputPeak = 0;
            for (size_t i = 0; i < out.size(); ++i) {
                // The input is scaled by the volume as well, so both peaks are compared at the
                // same level.
                inputPeak = std::max(inputPeak, std::abs(input[i] * level.volume / 65535));
                atCeiling += out[i] >= ceiling || out[i] <= floor;
                changed += out[i] != input[i] * level.volume / 65535;
                peak = std::max(peak, std::abs(static_cast<int>(out[i])));
            }
            const std::string what = std::string(level.file) + " at volume " + std::to_string(level.volume) +
                                     ", preset " + std::to_string(preset);
            if (preset == 0) {
                EXPECT_EQ(changed, 0u) << what;
                continue;
            }
            // A handful of samples may touch the limit; a mix that was clamped would leave long
            // runs of them there.
            EXPECT_LE(atCeiling, 5u) << what << " (peak " << peak << " of " << ceiling << ")";
            // More than half of the samples must differ from the plain scaled input, which rules
            // out a pass by a reverb that did nothing.
            EXPECT_GT(changed, out.size() / 2) << what;
            // The headroom costs the music little of its level.
            EXPECT_GT(peak, inputPeak / 2) << what;
        }
    }
}

TEST(PresetReverbDsp, DecaysToSilence) {
    PresetReverb reverb;
    reverb.setPreset(11);
    // Eight seconds of stereo, silent except for the first tenth of a second, which the next line
    // fills with a square wave of 100 frames a period, 441 Hz.
    std::vector<int16_t> pcm(44100 * 2 * 8, 0);
    for (size_t i = 0; i < 4410 * 2; ++i) pcm[i] = static_cast<int16_t>((i / 2) % 100 < 50 ? 20000 : -20000);
    // Works in place and counts frames, so the sample count is halved.
    reverb.process(pcm.data(), pcm.size() / 2);
    double early = 0, late = 0;
    for (size_t i = 4410 * 2; i < 44100 * 2; ++i) early += std::abs(pcm[i]);
    // Compares the last second with the time from 0.1 s to 1 s: the tail must have fallen below a
    // hundredth of what it was.
    for (size_t i = 44100 * 2 * 7; i < pcm.size(); ++i) late += std::abs(pcm[i]);
    EXPECT_GT(early, 0);
    EXPECT_LT(late, early / 100);
}

// The name asked for and the name the opened sink gives itself; the two differ where the fallback
// took over.
struct OutputCase {
    const char* output;
    const char* opened;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.output; }

class Outputs : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Outputs, OpenTheAskedDeviceOrFallBackToTheSilentClock) {
    EXPECT_EQ(AudioSink::open(GetParam().output)->name(), GetParam().opened);
}

INSTANTIATE_TEST_SUITE_P(Names, Outputs,
                         ::testing::Values(OutputCase{"alsa:null", "alsa:null"}, OutputCase{"fast", "fast"},
                                           OutputCase{"silent", "silent"},
                                           OutputCase{"alsa:no_such_device_here", "silent"}));

TEST(Outputs, ASourceThatFindsNoDeviceSaysSoOnceBeforeItIsPrepared) {
    struct Case {
        const char* output;
        int told;
    };
    // Asking for the silent output by name is no loss, so only the device that does not exist is
    // reported.
    for (Case c :
         {Case{"alsa:no_such_device_here", 1}, Case{"alsa:null", 0}, Case{"silent", 0}, Case{"fast", 0}}) {
        EngineHarness h(c.output);
        h.engine->setDataSourceAsync(media("tone.mp3").c_str(), 0);
        ASSERT_TRUE(h.log.waitForCount(kNotifyPrepared)) << c.output;
        const std::vector<int> messages = h.log.messages();
        const auto lost = std::count(messages.begin(), messages.end(), kNotifyOutputLost);
        EXPECT_EQ(lost, c.told) << c.output;
        if (lost > 0) {
            // The loss has to be told before the prepared note, so a listener knows of it before
            // it starts playback.
            EXPECT_LT(std::find(messages.begin(), messages.end(), kNotifyOutputLost) - messages.begin(),
                      std::find(messages.begin(), messages.end(), kNotifyPrepared) - messages.begin());
        }
        h.engine->stop(0);
        ASSERT_TRUE(h.log.waitForCount(kNotifyStopped)) << c.output;
    }
}

TEST(Outputs, AlsaNullDevicePlaysASourceThrough) {
    EngineHarness h("alsa:null");
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(media("tone.mp3").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyPlaying));
    EXPECT_EQ(h.engine->outputName(), "alsa:null");
    // Skips to the last 200 ms so that the test need not sit through the song on this device.
    h.engine->seekTo(h.engine->getDuration() - 200, 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
}

TEST(Outputs, AlsaReceivesExactlyThePcmPlayed) {
    // ALSA's own "file" device tees what it is given into a file, in front of the null device.
    testsupport::TempDir dir;
    std::string raw = (dir / "out.raw").string();
    EngineHarness h("alsa:file:'" + raw + "',raw");
    h.startWhenPrepared();
    h.engine->setDataSourceAsync(media("tone.wav").c_str(), 0);
    ASSERT_TRUE(h.log.waitForCount(kNotifyCompleted));
    h.engine->stop(0);  // closes the device, which flushes the file
    ASSERT_TRUE(h.log.waitForCount(kNotifyStopped));
    std::string wav = readFile(media("tone.wav"));
    std::string played = readFile(raw);
    // Two seconds are 88200 frames of 4 bytes, two 16-bit channels, which makes 352800 bytes with
    // nothing missing or added.
    ASSERT_EQ(played.size(), 88200u * 4);
    // The WAV file has a header in front of its samples, so only its last bytes, as many as were
    // played, are compared.
    EXPECT_EQ(played, wav.substr(wav.size() - played.size()));
}

TEST(Outputs, SilentClockPacesInRealTime) {
    auto sink = AudioSink::open("silent");
    // A tenth of a second of stereo silence, offered again and again.
    std::vector<int16_t> block(4410 * 2);
    auto begin = std::chrono::steady_clock::now();
    long taken = 0;
    // Half a second of audio cannot be taken in much less than the time it lasts (less its queue).
    while (taken < 22050) {
        // The sink may take fewer frames than offered, or none while its queue is full; then it
        // says how long to wait before the next try.
        long put = sink->write(block.data(), 4410);
        taken += put;
        if (put == 0) std::this_thread::sleep_for(sink->retryAfter());
    }
    auto elapsed = std::chrono::steady_clock::now() - begin;
    // The loop hands over 500 ms of sound, and 150 ms of that may still be queued when it ends.
    // Only a lower limit is checked, so a slow machine cannot fail the test.
    EXPECT_GE(elapsed, std::chrono::milliseconds(350));
}

}  // namespace
