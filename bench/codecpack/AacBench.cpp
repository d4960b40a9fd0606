// The AAC decoder of the library against libavcodec's float AAC decoder on the same stream, in the
// same iteration; reports the time ratio (goal: at most 1.0). Streams: three minutes of 44.1 kHz
// stereo 128 kbit/s LC, and three minutes of HE-AAC (24 kHz stereo core at 48 kbit/s with SBR
// written by the tests' SbrPayloadWriter, 48 kHz output).
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "CodecLibrary.h"
#include "DecoderSession.h"
#include "Fixtures.h"
#include "MediaDemuxer.h"
#include "RatioReporter.h"
#include "ReferenceDecoder.h"

using codecpack_test::CodecLibrary;
using codecpack_test::DecoderSession;

namespace {

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Decodes `fixture` (ADTS) through the library and through libavcodec in each iteration.
void decodeBoth(benchmark::State& state, const char* fixture) {
    const std::string path = codecpack_test::fixturePath(fixture);
    const std::vector<uint8_t> file = testsupport::readFileBytes(path);
    testsupport::MediaStream stream;
    if (file.empty() || !testsupport::MediaDemuxer::read(path, stream)) {
        state.SkipWithError((std::string("fixture ") + fixture + " missing").c_str());
        return;
    }
    testsupport::ReferenceOptions options;
    options.decoder = "aac";
    options.s16_channels = 2;
    std::vector<uint8_t> ours, theirs;
    auto decodeOurs = [&] {
        ours.clear();
        DecoderSession s(CodecLibrary::instance().table("rbGetAACDecAPI"));
        int32_t adts = 1;
        s.setParam(PARAM_AAC_STREAM_FORMAT, &adts);
        s.feed(file, 8 * 2 * 2048 * 2, ours);
    };
    auto decodeTheirs = [&] { testsupport::ReferenceDecoder::decode(stream, options, theirs); };
    // One untimed run of each first: the PCM vectors reach their size and their pages are mapped,
    // so the timed runs compare the decoders rather than the growth of two 30 MB buffers.
    decodeOurs();
    decodeTheirs();
    double a = 0, b = 0;
    for (auto _ : state) {
        const double t = seconds(decodeOurs);
        a += t;
        b += seconds(decodeTheirs);
        state.SetIterationTime(t);
    }
    state.counters["ratio_vs_libavcodec"] = a / b;
    state.SetBytesProcessed(static_cast<int64_t>(ours.size()) * state.iterations());
}

void BM_AacLcThreeMinutes(benchmark::State& state) { decodeBoth(state, "aac_bench_3min.aac"); }
BENCHMARK(BM_AacLcThreeMinutes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The high band is only bypassed until it is rebuilt, so this ratio will grow with that work.
void BM_HeAacThreeMinutes(benchmark::State& state) { decodeBoth(state, "he_bench_3min.aac"); }
BENCHMARK(BM_HeAacThreeMinutes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The ratio counters above are printed again after the table.
int main(int argc, char** argv) { return corvo_bench::runBenchmarks(argc, argv); }
