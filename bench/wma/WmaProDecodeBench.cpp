// Decodes WMA Pro through the library's table, packet by packet as a client does, and through
// libavcodec's wmapro on the same stream's blocks, the two alternating, and prints the ratio of their
// median times (goal: at most 1.0). Streams: 3 minutes of 44.1 kHz stereo at about 128 kbit/s and of 44.1
// kHz 5.1 at about 256 kbit/s, made by the test-side Pro writer with spectrum-like coefficients, the real Pro
// file's base layer, looped to 3 minutes, and the writer's 44.1 kHz stereo stream from a 24-bit source
// (16-bit output), whose output is also checked against libavcodec's.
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
#include "WmaProWriter.h"
#include "decoder_api.h"

namespace {

namespace t = codecpack::wma::test;

const char* const kStreams[] = {"pro_44k_stereo_128k", "pro_44k_5_1_256k", "pro_real_file_looped",
                                "pro_44k_stereo_24_bit_128k"};
constexpr int kStreamCount = 4;
constexpr int kSeconds = 180;

using Stream = wma_bench::SideBySide;

Stream writerStream(const char* name, uint16_t channels, uint32_t mask, uint32_t bytesPerSecond,
                    uint32_t seed, uint16_t sourceBits = 16) {
    t::ProStreamParams p;
    p.bitsPerSample = sourceBits;
    p.name = "bench";
    p.channels = channels;
    p.channelMask = mask;
    p.sampleRate = 44100;
    p.seed = seed;
    p.frames = kSeconds * 44100 / 2048 + 2;
    p.spectra = true;
    p.escapes = false;
    p.extension = false;
    p.postMatrix = false;
    p.sharedTiles = channels > 2;
    p.bytesPerSecond = bytesPerSecond;
    p.blockAlign = channels > 2 ? 8192 : 4096;
    t::ProStream s;
    std::string error;
    if (!t::writeProStream(p, s, error)) throw std::runtime_error("writer: " + error);
    Stream out;
    t::AsfFile file;
    if (!t::readAsf(s.asf, file, error)) throw std::runtime_error("writer's file: " + error);
    out.packets = file.packets;
    out.head = s.head;
    out.extradata = t::proExtradata(p);
    out.blocks = wma_bench::blocksOf(s.bytes, p.blockAlign);
    size_t bits = 0;
    for (const t::ProFrame& f : s.frames) bits += static_cast<size_t>(f.bits);
    std::printf("%s: %.0f kbit/s of frames\n", name,
                static_cast<double>(bits) / p.frames * 44100.0 / 2048.0 / 1000.0);
    out.theirsAtLeast = static_cast<size_t>(44100) * channels * (kSeconds - 10);
    // The table gives stereo: a 5.1 stream comes out as two channels.
    out.oursAtLeast = static_cast<size_t>(44100) * 2 * (kSeconds - 10);
    return out;
}

// A real file from the media cache, about one second a pass.
Stream realLooped() {
    Stream out = wma_bench::loopedCacheFile("libaudio-scan-perl/t/asf/wma92-48k-pro.wma", kSeconds);
    if (!out.missing.empty()) return out;
    out.oursAtLeast = out.theirsAtLeast = static_cast<size_t>(44100) * 2 * (kSeconds - 20);
    return out;
}

const Stream& stream(int index) {
    static std::map<int, Stream> streams;
    auto it = streams.find(index);
    if (it != streams.end()) return it->second;
    // A stream that cannot be made or read ends its benchmark with the reason, not the program.
    Stream s;
    try {
        s = index == 0   ? writerStream(kStreams[0], 2, 0x3, 16000, 101)
            : index == 1 ? writerStream(kStreams[1], 6, 0x3F, 32000, 102)
            : index == 2 ? realLooped()
                         : writerStream(kStreams[3], 2, 0x3, 16000, 103, 24);
    } catch (const std::exception& error) {
        s.checked = error.what();
    }
    if (!s.missing.empty() || !s.checked.empty()) return streams.emplace(index, std::move(s)).first->second;
    s.codec = avcodec_find_decoder(AV_CODEC_ID_WMAPRO);
    if (index == 3) {
        // The 24-bit source reaches the 16-bit output through its own writer: it must still follow
        // libavcodec (the same stream's first minute, so the check stays short).
        const wma_bench::Blocks blocks(s.blocks.begin(),
                                       s.blocks.begin() + static_cast<std::ptrdiff_t>(s.blocks.size() / 3));
        const wma_bench::Blocks packets(
            s.packets.begin(), s.packets.begin() + static_cast<std::ptrdiff_t>(s.packets.size() / 3));
        s.checked = wma_bench::compareWithReference(
            wma_bench::pcmOfCodecpack(s.head, packets, s.outBytes),
            wma_bench::pcmOfLibavcodec(s.codec, s.head, s.extradata, blocks), s.head.channels, 1.0);
    }
    return streams.emplace(index, std::move(s)).first->second;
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
