// What the WMA benchmarks share: the timed decoding loops of both sides (our table, packet by packet as a
// client feeds it, and libavcodec on the same stream's blocks) and the ratio pairs they print.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "RatioReporter.h"
#include "decoder_api.h"

namespace wma_bench {

using Blocks = std::vector<std::vector<uint8_t>>;

// The stream's payloads cut into block-align blocks, as libavcodec takes them.
inline Blocks blocksOf(const std::vector<uint8_t>& all, uint32_t blockAlign) {
    Blocks blocks;
    for (size_t at = 0; blockAlign > 0 && at + blockAlign <= all.size(); at += blockAlign)
        blocks.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                            all.begin() + static_cast<std::ptrdiff_t>(at + blockAlign));
    return blocks;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times decoding the ASF data packets through the library's table, a new decoder per iteration; gives
// the samples (all channels) of the last iteration and sets the "samples" counter.
inline size_t timeCodecpack(benchmark::State& state, const WmaHeadData& head, Blocks packets,
                            size_t outBytes) {
    DecoderApi api{};
    rbGetWMADecAPI(&api);
    std::vector<uint8_t> out(outBytes);
    size_t samples = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        DecoderHandle h = nullptr;
        api.create(&h);
        api.set_param(h, PARAM_HEAD_DATA, &head);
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
    state.counters["samples"] = static_cast<double>(samples);
    return samples;
}

// Times libavcodec's decoder on the blocks, a new context per iteration; gives the samples (all
// channels) of the last iteration.
inline size_t timeLibavcodec(benchmark::State& state, const AVCodec* codec, const WmaHeadData& head,
                             const std::vector<uint8_t>& extradata, const Blocks& blocks) {
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t samples = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->sample_rate = static_cast<int>(head.sample_rate);
        av_channel_layout_default(&ctx->ch_layout, head.channels);
        ctx->block_align = static_cast<int>(head.block_align);
        ctx->bit_rate = static_cast<int64_t>(head.bit_rate);
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(extradata.begin(), extradata.end(), ctx->extradata);
        ctx->extradata_size = static_cast<int>(extradata.size());
        avcodec_open2(ctx, codec, nullptr);
        samples = 0;
        for (const std::vector<uint8_t>& b : blocks) {
            av_new_packet(pkt, static_cast<int>(b.size()));
            std::copy(b.begin(), b.end(), pkt->data);
            avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(ctx, frame) == 0) {
                samples += static_cast<size_t>(frame->nb_samples) * static_cast<size_t>(head.channels);
                av_frame_unref(frame);
            }
        }
        avcodec_free_context(&ctx);
        state.SetIterationTime(secondsSince(start));
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    return samples;
}

// Runs the two benchmarks BM_Codecpack and BM_Libavcodec (five repetitions each, manual time) over the
// named streams and prints each stream's ratio against the goal of 1.0. The runs are interleaved so that
// a change in the machine's load hits both decoders alike.
inline int runRatios(int argc, char** argv, const char* const* streams, int count) {
    std::vector<corvo_bench::RatioPair> pairs;
    for (int i = 0; i < count; ++i)
        pairs.push_back({std::string("WMA ") + streams[i] + ": codecpack / libavcodec",
                         "BM_Codecpack/" + std::to_string(i) + "/repeats:5/manual_time",
                         "BM_Libavcodec/" + std::to_string(i) + "/repeats:5/manual_time",
                         corvo_bench::Clock::automatic, 1.0});
    return corvo_bench::runBenchmarks(argc, argv, pairs, {"--benchmark_enable_random_interleaving=true"});
}

}  // namespace wma_bench
