// CPU time of playing a three-minute MP3 through the engine decoding with libavcodec, with the unpaced
// silent output (decode, resample, volume, output), against libavcodec decoding the same file in this
// process through libavformat on a thread of its own, as the engine's decoder does, without the rest.
// One untimed run of each comes first, then both alternate which goes first; each side's least CPU time
// of twelve is compared. The engine must deliver every frame of the file, and sound: a playback that ends
// early or stays silent fails the benchmark. Goal: at most 1.3.
//
// Then the same music as MP3, AAC (MP4) and WMA played through the engine twice per iteration, once
// decoded by codecpack and once by libavcodec (the engine without the library): the whole playback's
// CPU time on each side. Goal: codecpack at most libavcodec (ratio 1).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "EngineEndWaiter.h"
#include "RatioReporter.h"
#include "TestPaths.h"
#include "TrillPlayer.h"

namespace {

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A playback whose loudest sample stays below this is silent.
constexpr int32_t kAudiblePeak = 1000;

struct Played {
    double cpuSeconds = -1;  // the whole process's CPU time, -1 when playback failed
    uint64_t frames = 0;     // stereo frames that reached the output
    int32_t peak = 0;        // largest magnitude among them
};

// The three-minute fixtures and the decoder library, in the build tree.
const std::string kTrillMedia = corvo::testpaths::binaryPath(TRILL_BENCH_MEDIA_REL);
const std::string kTrillMp3 = kTrillMedia + "/three-minutes.mp3";
const std::string kTrillM4a = kTrillMedia + "/three-minutes.m4a";
const std::string kTrillWma = kTrillMedia + "/three-minutes.wma";
const std::string kTrillCodecpack = corvo::testpaths::binaryPath(TRILL_BENCH_CODECPACK_REL);

// A path where no library is: the engine says so once and decodes with libavcodec.
const std::string kNoCodecpack = kTrillCodecpack + ".absent";

Played playThroughEngine(const char* file = kTrillMp3.c_str(),
                         const std::string& codecpack = kTrillCodecpack) {
    Played played;
    std::atomic<uint64_t> frames{0};
    std::atomic<int32_t> peak{0};
    trill::EngineOptions options;
    options.output = "fast";
    options.codecpackLibrary = codecpack;
    options.log = [](const std::string&) {};
    // The tap is the benchmark's check, not the engine's work, and it runs on the engine's clock: it
    // looks at samples only until the playback has shown it sounds, then merely counts.
    options.pcmTap = [&](const int16_t* pcm, size_t count) {
        frames.fetch_add(count, std::memory_order_relaxed);
        int32_t p = peak.load(std::memory_order_relaxed);
        if (p >= kAudiblePeak) return;
        for (size_t i = 0; i < 2 * count; ++i) p = std::max(p, std::abs(static_cast<int32_t>(pcm[i])));
        peak.store(p, std::memory_order_relaxed);
    };
    trill::TrillPlayer engine(options);
    corvo_bench::EngineEndWaiter waiter(engine);
    engine.setObserver(&waiter);
    engine.setVolume(50000, 50000);  // a real gain, so the volume stage does its work
    const double before = processCpuSeconds();
    engine.setDataSourceAsync(file, 0);
    const bool ok = waiter.wait(std::chrono::minutes(2));
    const double spent = processCpuSeconds() - before;
    engine.setObserver(nullptr);
    played.cpuSeconds = ok ? spent : -1;
    played.frames = frames.load();
    played.peak = peak.load();
    return played;
}

// The file decoded by libavformat and libavcodec in this process; returns the frames decoded (per
// channel), or 0 when decoding fails.
uint64_t decodeWithLibavcodec() {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, kTrillMp3.c_str(), nullptr, nullptr) < 0) return 0;
    uint64_t frames = 0;
    const AVCodec* decoder = nullptr;
    const int index = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0)
                          : -1;
    AVCodecContext* codec = index >= 0 ? avcodec_alloc_context3(decoder) : nullptr;
    if (codec != nullptr && avcodec_parameters_to_context(codec, format->streams[index]->codecpar) >= 0 &&
        avcodec_open2(codec, decoder, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        auto drain = [&] {
            while (avcodec_receive_frame(codec, frame) == 0)
                frames += static_cast<uint64_t>(frame->nb_samples);
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(codec, packet) == 0) drain();
            av_packet_unref(packet);
        }
        avcodec_send_packet(codec, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return frames;
}

// The reference decodes on a thread of its own, as the engine's play thread does, and is measured the
// same way: the process's CPU time from before the thread starts until it has ended.
struct Decoded {
    double cpuSeconds = 0;
    uint64_t frames = 0;
};
Decoded decodeOnThread() {
    Decoded decoded;
    const double before = processCpuSeconds();
    std::thread([&decoded] { decoded.frames = decodeWithLibavcodec(); }).join();
    decoded.cpuSeconds = processCpuSeconds() - before;
    return decoded;
}

void BM_PlayThreeMinuteMp3(benchmark::State& state) {
    // Untimed runs of both first: the engine's threads and libraries are loaded, the file is cached.
    const uint64_t expected = decodeOnThread().frames;
    // The engine decodes with libavcodec here, as the reference does: this pair weighs the engine's own
    // work (the codecpack pairs below weigh the decoders).
    const std::string libavcodec = kNoCodecpack;
    if (expected == 0 || playThroughEngine(kTrillMp3.c_str(), libavcodec).cpuSeconds < 0) {
        state.SkipWithError("the file, the engine or the reference failed");
        return;
    }
    // The sides alternate which goes first, and each side's least CPU time is reported. On this
    // machine the same playback costs about a quarter more in some runs than in others, for as long as
    // the host is slower, on either side; a median (or mean) of so few runs then lands on the slow or
    // the fast runs by chance, side by side, while each side's fastest run is its own cost.
    std::vector<double> engineTimes, referenceTimes;
    bool engineFirst = true;
    for (auto _ : state) {
        Played played;
        Decoded decoded;
        if (engineFirst) {
            played = playThroughEngine(kTrillMp3.c_str(), libavcodec);
            decoded = decodeOnThread();
        } else {
            decoded = decodeOnThread();
            played = playThroughEngine(kTrillMp3.c_str(), libavcodec);
        }
        engineFirst = !engineFirst;
        if (played.cpuSeconds < 0 || decoded.frames != expected) {
            state.SkipWithError("playback or the reference failed");
            break;
        }
        // Every frame of the file at the output (the engine may pad the last block), and sound.
        if (played.frames < expected || played.frames > expected + 4096 || played.peak < kAudiblePeak) {
            state.SkipWithError(("the engine delivered " + std::to_string(played.frames) +
                                 " frames peaking at " + std::to_string(played.peak) + ", the file holds " +
                                 std::to_string(expected))
                                    .c_str());
            break;
        }
        state.SetIterationTime(played.cpuSeconds);
        engineTimes.push_back(played.cpuSeconds);
        referenceTimes.push_back(decoded.cpuSeconds);
    }
    if (engineTimes.empty()) return;
    state.counters[corvo_bench::kOursCounter] =
        1e3 * *std::min_element(engineTimes.begin(), engineTimes.end());
    state.counters[corvo_bench::kReferenceCounter] =
        1e3 * *std::min_element(referenceTimes.begin(), referenceTimes.end());
}
BENCHMARK(BM_PlayThreeMinuteMp3)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

// The same file played through the engine with codecpack (ours) and with libavcodec (reference), the
// process's CPU time during each playback; one untimed playback of each first, then the order
// alternates.
void playBothWays(benchmark::State& state, const char* file) {
    const std::string none = kNoCodecpack;
    auto wrong = [](const Played& ours, const Played& theirs) -> std::string {
        if (ours.cpuSeconds < 0 || theirs.cpuSeconds < 0) return "a playback failed";
        if (ours.peak < kAudiblePeak || theirs.peak < kAudiblePeak) return "a playback was silent";
        // The same music on both sides, to the frame: both drop what the container says the encoder
        // added.
        if (ours.frames != theirs.frames)
            return "codecpack played " + std::to_string(ours.frames) + " frames, libavcodec " +
                   std::to_string(theirs.frames);
        return "";
    };
    if (const std::string error = wrong(playThroughEngine(file), playThroughEngine(file, none));
        !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    double oursTotal = 0, referenceTotal = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        Played ours, theirs;
        if (oursFirst) {
            ours = playThroughEngine(file);
            theirs = playThroughEngine(file, none);
        } else {
            theirs = playThroughEngine(file, none);
            ours = playThroughEngine(file);
        }
        oursFirst = !oursFirst;
        if (const std::string error = wrong(ours, theirs); !error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(ours.cpuSeconds);
        oursTotal += ours.cpuSeconds;
        referenceTotal += theirs.cpuSeconds;
    }
    const double runs = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.counters[corvo_bench::kOursCounter] = 1e3 * oursTotal / runs;
    state.counters[corvo_bench::kReferenceCounter] = 1e3 * referenceTotal / runs;
}
void BM_EngineMp3(benchmark::State& state) { playBothWays(state, kTrillMp3.c_str()); }
void BM_EngineAac(benchmark::State& state) { playBothWays(state, kTrillM4a.c_str()); }
void BM_EngineWma(benchmark::State& state) { playBothWays(state, kTrillWma.c_str()); }
BENCHMARK(BM_EngineMp3)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineAac)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineWma)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return corvo_bench::runBenchmarks(
        argc, argv,
        {{"engine playback CPU / libavcodec decoding in process",
          "BM_PlayThreeMinuteMp3/iterations:12/manual_time",
          "",
          {},
          1.3},
         {"MP3 playback CPU, codecpack / libavcodec", "BM_EngineMp3/iterations:6/manual_time", "", {}, 1.0},
         {"AAC playback CPU, codecpack / libavcodec", "BM_EngineAac/iterations:6/manual_time", "", {}, 1.0},
         {"WMA playback CPU, codecpack / libavcodec", "BM_EngineWma/iterations:6/manual_time", "", {}, 1.0}});
}
