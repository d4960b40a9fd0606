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
#include "RatioReporter.h"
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
    for (size_t at = 0; at + s.head.block_align <= all.size(); at += s.head.block_align)
        s.blocks.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                              all.begin() + static_cast<std::ptrdiff_t>(at + s.head.block_align));
    return streams.emplace(index, std::move(s)).first->second;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Codecpack(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)));
    DecoderApi api{};
    rbGetWMADecAPI(&api);
    std::vector<uint8_t> out(1 << 16);
    std::vector<std::vector<uint8_t>> packets = s.file.packets;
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
    if (samples < static_cast<size_t>(s.head.sample_rate) * s.head.channels * 170)
        state.SkipWithError("codecpack decoded too few samples");
    state.counters["samples"] = static_cast<double>(samples);
}

void BM_Libavcodec(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)));
    const AVCodec* codec = avcodec_find_decoder_by_name(s.codec.c_str());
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
    if (samples < static_cast<size_t>(s.head.sample_rate) * s.head.channels * 170)
        state.SkipWithError("libavcodec decoded too few samples");
    av_frame_free(&frame);
    av_packet_free(&pkt);
}

// Only the decoding is timed (manual time): each side's setup stays out of its figure.
BENCHMARK(BM_Codecpack)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Libavcodec)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    std::vector<corvo_bench::RatioPair> pairs;
    for (int i = 0; i < 3; ++i)
        pairs.push_back({std::string("WMA ") + kStreams[i] + ": codecpack / libavcodec",
                         "BM_Codecpack/" + std::to_string(i) + "/repeats:5/manual_time",
                         "BM_Libavcodec/" + std::to_string(i) + "/repeats:5/manual_time",
                         corvo_bench::Clock::automatic, 1.0});
    // Interleave the runs so that a change in the machine's load hits both decoders alike.
    return corvo_bench::runBenchmarks(argc, argv, pairs, {"--benchmark_enable_random_interleaving=true"});
}
