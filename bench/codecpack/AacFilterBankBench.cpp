// The AAC filter bank of one stereo element (transform, windowing, overlap-add, PCM) per vector
// level; the plain level is the reference the vector paths are measured against. The same for the
// element of an SBR stream, whose time values come from the finer core.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "AacDecoder.h"
#include "AacKernels.h"
#include "AacSbr.h"
#include "RatioReporter.h"
#include "decoder_api.h"

// Times aac_filter_bank alone, on a decoder whose state is filled in by hand instead of by parsing
// a stream. filterBankStereo picks the vector level, creates the decoder through its exported
// table, gives both channels random coefficients and calls the filter bank in the timed loop. main
// then pairs the rows by their full names, so the argument names and values registered here and
// the strings built there have to change together.
extern "C" int32_t rbGetAACDecAPI(DecoderApi* api);

using namespace codecpack::aac;
using codecpack::VectorLevel;

namespace {

// Benchmark arguments are int64_t, hence the casts. main spells the levels as 0, 1 and 2 in the
// row names.
constexpr auto kPlain = static_cast<int64_t>(codecpack::VectorLevel::plain);
constexpr auto kAvx2 = static_cast<int64_t>(codecpack::VectorLevel::avx2);
constexpr auto kAvx512 = static_cast<int64_t>(codecpack::VectorLevel::avx512);

// state.range(0): vector level; state.range(1): window sequence; state.range(2): the largest
// coefficient magnitude (from 2^27 on the headroom guard runs).
void filterBankStereo(benchmark::State& state, bool sbr) {
    const auto level = static_cast<codecpack::VectorLevel>(state.range(0));
    // A level other than the requested one would be timed under the wrong name, so the row is
    // skipped.
    if (aacSetVectorLevel(level) != level) {
        corvo_bench::skipNotMeasured(state, "vector level not available on this processor");
        return;
    }
    DecoderApi api{};
    rbGetAACDecAPI(&api);
    DecoderHandle handle = nullptr;
    api.create(&handle);
    auto* d = static_cast<AacDecoder*>(handle);
    d->channel_count = 2;
    aac_build_channel_map(d);
    if (sbr) d->sbr = sbr_state_create();
    // The fixed seed gives each level the same coefficients, so a ratio compares equal work.
    std::mt19937 rng(7);
    const int64_t magnitude = state.range(2);
    std::uniform_int_distribution<int64_t> value(-magnitude, magnitude);
    for (int32_t j = 0; j < 2; ++j) {
        d->state_index[j] = j;
        d->ch[j].ics.window_sequence = static_cast<AacWindowSequence>(state.range(1));
        // Channel 0 gets shape 0 and channel 1 shape 1, so one call covers both.
        d->ch[j].ics.window_shape = static_cast<uint8_t>(j);
        // Channel 1's coefficients start at index 1024, right behind channel 0's.
        for (int32_t i = 0; i < 1024; ++i) d->spectral[1024 * j + i] = static_cast<int32_t>(value(rng));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(aac_filter_bank(d, 2));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2);  // channel frames
    api.destroy(handle);
    // The level is set without a decoder handle, so it outlives this one.
    aacSetVectorLevel(codecpack::VectorLevel::avx512);
}

void BM_FilterBankStereo(benchmark::State& state) { filterBankStereo(state, false); }
void BM_FilterBankStereoSbr(benchmark::State& state) { filterBankStereo(state, true); }

// The product gives six rows; 1 << 29 lies above the guard's threshold of 2^27.
BENCHMARK(BM_FilterBankStereo)
    ->ArgNames({"level", "sequence", "magnitude"})
    ->ArgsProduct({{kPlain, kAvx2, kAvx512}, {kOnlyLong, kEightShort}, {1 << 20}})
    ->Args({kAvx512, kOnlyLong, 1 << 29})
    ->Args({kAvx512, kLongStart, 1 << 20});
BENCHMARK(BM_FilterBankStereoSbr)
    ->ArgNames({"level", "sequence", "magnitude"})
    ->ArgsProduct({{kPlain, kAvx2, kAvx512}, {kOnlyLong, kEightShort}, {1 << 20}})
    ->Args({kAvx512, kOnlyLong, 1 << 27});

}  // namespace

int main(int argc, char** argv) {
    std::vector<corvo_bench::RatioPair> pairs;
    for (const char* bench : {"BM_FilterBankStereo", "BM_FilterBankStereoSbr"}) {
        const std::string what = std::string(bench) == "BM_FilterBankStereo" ? "" : " (SBR stream)";
        for (const char* sequence : {"0", "2"}) {
            // 1048576 is 1 << 20 as the library prints it; the rows added with Args enter no
            // ratio.
            const std::string plain =
                std::string(bench) + "/level:0/sequence:" + sequence + "/magnitude:1048576";
            for (const char* level : {"1", "2"})
                pairs.push_back(
                    {std::string("level ") + level + " / plain, window sequence " + sequence + what,
                     std::string(bench) + "/level:" + level + "/sequence:" + sequence + "/magnitude:1048576",
                     plain});
        }
    }
    return corvo_bench::runBenchmarks(argc, argv, pairs);
}
