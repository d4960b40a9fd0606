// Decodes WMA Lossless through the library's table, packet by packet as a client does, and through
// libavcodec's wmalossless on the same stream's blocks, and prints the ratio of the median times
// (goal: at most 1.0). Streams: the two real Lossless files, each looped to about 3 minutes, and 3
// minutes of 44.1 kHz stereo 16-bit made by the test-side Lossless writer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "AsfFile.h"
#include "RatioReporter.h"
#include "WmaLosslessWriter.h"
#include "decoder_api.h"

namespace {

namespace t = codecpack::wma::test;

const char* const kStreams[] = {"lossless_real_1s_looped", "lossless_real_3s_looped",
                                "lossless_writer_44k_stereo_16"};
constexpr int kSeconds = 180;

struct Stream {
    std::vector<std::vector<uint8_t>> packets;  // ASF data packets, in order
    WmaHeadData head{};
    std::vector<uint8_t> extradata;
    std::vector<std::vector<uint8_t>> blocks;  // the stream's payloads cut into block-align blocks
    size_t minimumSamples = 0;
};

std::vector<std::vector<uint8_t>> blocksOf(const std::vector<uint8_t>& all, uint32_t blockAlign) {
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t at = 0; at + blockAlign <= all.size(); at += blockAlign)
        blocks.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                            all.begin() + static_cast<std::ptrdiff_t>(at + blockAlign));
    return blocks;
}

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
    out.blocks = blocksOf(s.bytes, p.blockAlign);
    std::printf("%s: %.0f kbit/s\n", kStreams[2],
                static_cast<double>(s.bytes.size()) * 8 / kSeconds / 1000.0);
    out.minimumSamples = static_cast<size_t>(44100) * 2 * (kSeconds - 10);
    return out;
}

// A real file from the media cache that scripts/fetch-media.sh fills, looped to about 3 minutes.
Stream realLooped(const char* relative, double seconds) {
    const char* cache = std::getenv("CORVO_MEDIA_CACHE");
    const char* home = std::getenv("HOME");
    const std::string root =
        cache != nullptr ? cache : std::string(home != nullptr ? home : "") + "/.cache/corvo-media";
    const std::string path = root + "/" + relative;
    t::AsfFile file;
    std::string error;
    if (!t::readAsfFile(path, file, error)) throw std::runtime_error(path + ": " + error);
    const t::AsfAudioStream* a = file.stream(1);
    if (a == nullptr) throw std::runtime_error("no audio stream 1");
    Stream out;
    out.head = t::headRecordFor(file, *a);
    out.extradata = a->extradata;
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& packet : file.packets)
        for (const t::AsfPayloadBytes& p : t::payloadsOf(packet, file.packetSize))
            if (p.stream == 1) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    const std::vector<std::vector<uint8_t>> once = blocksOf(all, out.head.block_align);
    const int passes = static_cast<int>(kSeconds / seconds);
    for (int pass = 0; pass < passes; ++pass) {
        out.packets.insert(out.packets.end(), file.packets.begin(), file.packets.end());
        out.blocks.insert(out.blocks.end(), once.begin(), once.end());
    }
    out.minimumSamples = static_cast<size_t>(44100 * seconds * 0.8) * 2 * static_cast<size_t>(passes);
    return out;
}

const Stream& stream(int index) {
    static std::map<int, Stream> streams;
    auto it = streams.find(index);
    if (it != streams.end()) return it->second;
    Stream s = index == 0   ? realLooped("libaudio-scan-perl/t/asf/wma92-lossless.wma", 1.0)
               : index == 1 ? realLooped("taglib/tests/data/lossless.wma", 3.5)
                            : writerStream();
    return streams.emplace(index, std::move(s)).first->second;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Codecpack(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)));
    DecoderApi api{};
    rbGetWMADecAPI(&api);
    std::vector<uint8_t> out(1 << 17);
    std::vector<std::vector<uint8_t>> packets = s.packets;
    size_t samples = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        DecoderHandle h = nullptr;
        api.create(&h);
        api.set_param(h, PARAM_HEAD_DATA, &s.head);
        samples = 0;
        for (std::vector<uint8_t>& packet : packets) {
            DecBuffer in{};
            in.data = packet.data();
            in.length = static_cast<int32_t>(packet.size());
            if (api.set_input(h, &in) != DEC_OK) continue;
            for (;;) {
                DecBuffer o{};
                o.data = out.data();
                o.length = static_cast<int32_t>(out.size());
                const int32_t rc = api.decode(h, &o, nullptr);
                samples += static_cast<size_t>(o.length > 0 ? o.length : 0) / 2;
                if (rc != DEC_OK) break;
            }
        }
        api.destroy(h);
        state.SetIterationTime(secondsSince(start));
        benchmark::DoNotOptimize(out.data());
    }
    if (samples < s.minimumSamples) state.SkipWithError("codecpack decoded too few samples");
    state.counters["samples"] = static_cast<double>(samples);
}

void BM_Libavcodec(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)));
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_WMALOSSLESS);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t samples = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->sample_rate = static_cast<int>(s.head.sample_rate);
        av_channel_layout_default(&ctx->ch_layout, s.head.channels);
        ctx->block_align = static_cast<int>(s.head.block_align);
        ctx->bit_rate = static_cast<int64_t>(s.head.bit_rate);
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(s.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(s.extradata.begin(), s.extradata.end(), ctx->extradata);
        ctx->extradata_size = static_cast<int>(s.extradata.size());
        avcodec_open2(ctx, codec, nullptr);
        samples = 0;
        for (const std::vector<uint8_t>& b : s.blocks) {
            av_new_packet(pkt, static_cast<int>(b.size()));
            std::copy(b.begin(), b.end(), pkt->data);
            avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(ctx, frame) == 0) {
                samples += static_cast<size_t>(frame->nb_samples) * static_cast<size_t>(s.head.channels);
                av_frame_unref(frame);
            }
        }
        avcodec_free_context(&ctx);
        state.SetIterationTime(secondsSince(start));
    }
    if (samples < s.minimumSamples) state.SkipWithError("libavcodec decoded too few samples");
    av_frame_free(&frame);
    av_packet_free(&pkt);
}

// Only the decoding is timed (manual time): each side's setup stays out of its figure.
BENCHMARK(BM_Codecpack)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Libavcodec)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    std::vector<corvo_bench::RatioPair> pairs;
    for (int i = 0; i < 3; ++i)
        pairs.push_back({std::string("WMA ") + kStreams[i] + ": codecpack / libavcodec",
                         "BM_Codecpack/" + std::to_string(i) + "/repeats:5/manual_time",
                         "BM_Libavcodec/" + std::to_string(i) + "/repeats:5/manual_time",
                         corvo_bench::Clock::automatic, 1.0});
    // Interleave the runs so that a change in the machine's load hits both decoders alike.
    return corvo_bench::runBenchmarks(argc, argv, pairs, {"--benchmark_enable_random_interleaving=true"});
}
