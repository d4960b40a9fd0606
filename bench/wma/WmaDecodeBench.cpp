// Decodes 3-minute WMA streams (44.1 kHz stereo version 2 at 128 and 32 kbit/s, 22.05 kHz mono
// version 1, and the real 16 kHz mono version-2 stream with the LSP envelope looped to 3 minutes)
// through the library's table, packet by packet as a client does, and through libavcodec's
// wmav2/wmav1 on the same stream's blocks, the two alternating, and prints the ratio of their median
// times (goal: at most 1.0).
#include <benchmark/benchmark.h>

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
#include "TestPaths.h"
#include "WmaBenchSupport.h"
#include "decoder_api.h"

namespace {

using codecpack::wma::test::AsfFile;

const char* const kStreams[] = {"v2_44k_128k", "v2_44k_32k", "v1_22k_32k", "v2_16k_mono_10k_lsp_looped"};
constexpr int kStreamCount = 4;
constexpr int kSeconds = 180;

using Stream = wma_bench::SideBySide;

// The file's path in the media cache that scripts/fetch-media.sh fills.
std::string cached(const char* path) {
    const char* cache = std::getenv("CORVO_MEDIA_CACHE");
    const char* home = std::getenv("HOME");
    const std::string root =
        cache != nullptr ? cache : std::string(home != nullptr ? home : "") + "/.cache/corvo-media";
    return root + "/" + path;
}

// The stream, or what keeps it from being timed (its fetched file missing, a file that cannot be read).
Stream load(int index) {
    Stream s;
    AsfFile file;
    std::string error;
    // The real version-2 stream with the LSP envelope (16 kHz mono, 10 kbit/s, about one second),
    // looped to 3 minutes; the others are made at build time.
    const bool lsp = index == 3;
    const std::string path =
        lsp ? cached("libaudio-scan-perl/t/asf/wma92-mbr.wma")
            : corvo::testpaths::binaryPath(WMA_BENCH_MEDIA_REL) + "/" + kStreams[index] + ".wma";
    if (lsp && !std::filesystem::exists(path)) {
        s.missing = path;
        return s;
    }
    if (!codecpack::wma::test::readAsfFile(path, file, error)) {
        s.checked = path + ": " + error;
        return s;
    }
    const codecpack::wma::test::AsfAudioStream* a = file.stream(1);
    if (a == nullptr) {
        s.checked = path + ": no audio stream 1";
        return s;
    }
    s.head = codecpack::wma::test::headRecordFor(file, *a);
    s.extradata = a->extradata;
    s.codec = avcodec_find_decoder_by_name(s.head.format_tag == 0x160 ? "wmav1" : "wmav2");
    s.outBytes = 1 << 16;
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& packet : file.packets)
        for (const codecpack::wma::test::AsfPayloadBytes& p :
             codecpack::wma::test::payloadsOf(packet, file.packetSize))
            if (p.stream == 1) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    s.blocks = wma_bench::blocksOf(all, s.head.block_align);
    s.packets = file.packets;
    s.oursAtLeast = s.theirsAtLeast =
        static_cast<size_t>(s.head.sample_rate) * s.head.channels * (kSeconds - 10);
    if (lsp) {
        // Checked once on the file as it is. Noise fills most of its bands, so its waveform cannot
        // follow libavcodec's: our PCM must be the PCM the plain envelope code gave, at libavcodec's level.
        s.checked = wma_bench::checkDigestAndLevel(
            wma_bench::pcmOfCodecpack(s.head, file.packets, 1 << 16),
            wma_bench::pcmOfLibavcodec(s.codec, s.head, s.extradata, s.blocks), 0xbc7a0b3b59ac2e12ull);
        const std::vector<std::vector<uint8_t>> onceBlocks = s.blocks;
        s.packets.clear();
        s.blocks.clear();
        for (int pass = 0; pass < kSeconds; ++pass) {
            s.packets.insert(s.packets.end(), file.packets.begin(), file.packets.end());
            s.blocks.insert(s.blocks.end(), onceBlocks.begin(), onceBlocks.end());
        }
        s.oursAtLeast = s.theirsAtLeast =
            static_cast<size_t>(s.head.sample_rate) * s.head.channels * (kSeconds - 20);
    }
    return s;
}

const Stream& stream(int index) {
    static std::map<int, Stream> streams;
    auto it = streams.find(index);
    if (it != streams.end()) return it->second;
    return streams.emplace(index, load(index)).first->second;
}

// Only the decoding is timed (manual time): each side's setup stays out of its figure.
void BM_Wma(benchmark::State& state) { wma_bench::timeBoth(state, stream(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_Wma)
    ->DenseRange(0, kStreamCount - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(wma_bench::kIterations);

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    return wma_bench::runRatios(argc, argv, kStreams, kStreamCount);
}
