// Decodes WMA Lossless through the library's table, packet by packet as a client does, and through
// libavcodec's wmalossless on the same stream's blocks, the two alternating, and prints the ratio of
// their median times (goal: at most 1.0). Streams: the two real Lossless files, each looped to about 3
// minutes, and 3 minutes of 44.1 kHz stereo 16-bit made by the test-side Lossless writer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "AsfFile.h"
#include "WmaBenchSupport.h"
#include "WmaCacheFile.h"
#include "WmaLosslessWriter.h"
#include "decoder_api.h"

namespace {

namespace t = codecpack::wma::test;

const char* const kStreams[] = {"lossless_real_1s_looped", "lossless_real_3s_looped",
                                "lossless_writer_44k_stereo_16"};
constexpr int kSeconds = 180;

using Stream = wma_bench::SideBySide;

Stream writerStream() {
    t::LosslessStreamParams p;
    p.name = "bench";
    p.seed = 201;
    p.frames = kSeconds * 44100 / 2048 + 2;
    t::LosslessStream s;
    std::string error;
    if (!t::writeLosslessStream(p, s, error)) throw std::runtime_error("writer: " + error);
    Stream out;
    t::AsfFile file;
    if (!t::readAsf(s.asf, file, error)) throw std::runtime_error("writer's file: " + error);
    out.packets = file.packets;
    out.head = s.head;
    out.extradata = file.stream(1)->extradata;
    out.blocks = wma_bench::blocksOf(s.bytes, p.blockAlign);
    std::printf("%s: %.0f kbit/s\n", kStreams[2],
                static_cast<double>(s.bytes.size()) * 8 / kSeconds / 1000.0);
    out.oursAtLeast = out.theirsAtLeast = static_cast<size_t>(44100) * 2 * (kSeconds - 10);
    return out;
}

// A real file from the media cache, looped to about 3 minutes (`seconds` is the file's length).
Stream realLooped(const char* relative, double seconds) {
    const int passes = static_cast<int>(kSeconds / seconds);
    Stream out = wma_bench::loopedCacheFile(relative, passes);
    if (!out.missing.empty()) return out;
    out.oursAtLeast = out.theirsAtLeast =
        static_cast<size_t>(44100 * seconds * 0.8) * 2 * static_cast<size_t>(passes);
    return out;
}

const Stream& stream(int index) {
    static std::map<int, Stream> streams;
    auto it = streams.find(index);
    if (it != streams.end()) return it->second;
    // A stream that cannot be made or read ends its benchmark with the reason, not the program.
    Stream s;
    try {
        s = index == 0   ? realLooped("libaudio-scan-perl/t/asf/wma92-lossless.wma", 1.0)
            : index == 1 ? realLooped("taglib/tests/data/lossless.wma", 3.5)
                         : writerStream();
    } catch (const std::exception& error) {
        s.checked = error.what();
    }
    if (!s.missing.empty() || !s.checked.empty()) return streams.emplace(index, std::move(s)).first->second;
    s.codec = avcodec_find_decoder(AV_CODEC_ID_WMALOSSLESS);
    return streams.emplace(index, std::move(s)).first->second;
}

// Only the decoding is timed (manual time): each side's setup stays out of its figure.
void BM_Wma(benchmark::State& state) { wma_bench::timeBoth(state, stream(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_Wma)
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(wma_bench::kIterations);

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    return wma_bench::runRatios(argc, argv, kStreams, 3);
}
