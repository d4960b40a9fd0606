// Decodes 3-minute WMA streams (44.1 kHz stereo version 2 at 128 and 32 kbit/s, 22.05 kHz mono
// version 1) through the library's table, packet by packet as a client does, and through libavcodec's
// wmav2/wmav1 on the same stream's blocks, and prints the ratio of the median times (goal: at most
// 1.0).
#include <benchmark/benchmark.h>

#include <chrono>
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
#include "decoder_api.h"

namespace {

using codecpack::wma::test::AsfFile;

const char* const kStreams[] = {"v2_44k_128k", "v2_44k_32k", "v1_22k_32k"};

struct Stream {
    AsfFile file;
    WmaHeadData head{};
    std::vector<uint8_t> extradata;
    std::vector<std::vector<uint8_t>> blocks;  // the stream's payloads cut into block-align blocks
    std::string codec;
};

const Stream& stream(int index) {
    static std::map<int, Stream> streams;
    auto it = streams.find(index);
    if (it != streams.end()) return it->second;
    Stream s;
    std::string error;
    const std::string path = std::string(WMA_BENCH_MEDIA) + "/" + kStreams[index] + ".wma";
    if (!codecpack::wma::test::readAsfFile(path, s.file, error))
        throw std::runtime_error(path + ": " + error);
    const codecpack::wma::test::AsfAudioStream* a = s.file.stream(1);
    if (a == nullptr) throw std::runtime_error(path + ": no audio stream 1");
    s.head = codecpack::wma::test::headRecordFor(s.file, *a);
    s.extradata = a->extradata;
    s.codec = s.head.format_tag == 0x160 ? "wmav1" : "wmav2";
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& packet : s.file.packets)
        for (const codecpack::wma::test::AsfPayloadBytes& p :
             codecpack::wma::test::payloadsOf(packet, s.file.packetSize))
            if (p.stream == 1) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    s.blocks = wma_bench::blocksOf(all, s.head.block_align);
    return streams.emplace(index, std::move(s)).first->second;
}

void BM_Codecpack(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)));
    const size_t samples = wma_bench::timeCodecpack(state, s.head, s.file.packets, 1 << 16);
    if (samples < static_cast<size_t>(s.head.sample_rate) * s.head.channels * 170)
        state.SkipWithError("codecpack decoded too few samples");
}

void BM_Libavcodec(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)));
    const size_t samples = wma_bench::timeLibavcodec(state, avcodec_find_decoder_by_name(s.codec.c_str()),
                                                     s.head, s.extradata, s.blocks);
    if (samples < static_cast<size_t>(s.head.sample_rate) * s.head.channels * 170)
        state.SkipWithError("libavcodec decoded too few samples");
}

// Only the decoding is timed (manual time): each side's setup stays out of its figure.
BENCHMARK(BM_Codecpack)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Libavcodec)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    return wma_bench::runRatios(argc, argv, kStreams, 3);
}
