// The AAC decoder of the library against libavcodec's float AAC decoder on the same three-minute
// 44.1 kHz stereo 128 kbit/s LC stream, in the same iteration; reports the time ratio (goal: at most
// 1.0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "CodecLibrary.h"
#include "DecoderSession.h"
#include "Fixtures.h"
#include "MediaDemuxer.h"
#include "ReferenceDecoder.h"

using codecpack_test::CodecLibrary;
using codecpack_test::DecoderSession;

namespace {

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_AacLcThreeMinutes(benchmark::State& state) {
    const std::string path = codecpack_test::fixturePath("aac_bench_3min.aac");
    const std::vector<uint8_t> file = testsupport::readFileBytes(path);
    testsupport::MediaStream stream;
    if (file.empty() || !testsupport::MediaDemuxer::read(path, stream)) {
        state.SkipWithError("fixture aac_bench_3min.aac missing");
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
BENCHMARK(BM_AacLcThreeMinutes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
