// Decodes a 3-minute 44.1 kHz stereo APE file at levels 2000 and 4000 through the library's table and
// through libavcodec's APE decoder, and prints the ratio of the median times per level (goal: at most
// 1.0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ApeFileReader.h"
#include "ApeSignals.h"
#include "ApeTestEncoder.h"
#include "RatioReporter.h"
#include "decoder_api.h"

namespace {

using namespace codecpack::ape::test;

constexpr size_t kBlocks = 44100 * 180;

struct File {
    std::vector<uint8_t> bytes;
    ApeFileInfo info;
    std::vector<std::vector<uint8_t>> packets;  // libavcodec's form: block count, skip, whole words
};

const File& file(uint16_t level) {
    static std::map<uint16_t, File> files;
    auto it = files.find(level);
    if (it != files.end()) return it->second;
    File f;
    ApeEncodeOptions o;
    o.level = level;
    o.blocksPerFrame = 73728 * 4;
    f.bytes = encodeApeFile(makeSignal(Signal::Music, 2, 16, kBlocks), o);
    std::string error;
    if (!readApeFile(f.bytes, f.info, error)) throw std::runtime_error(error);
    for (size_t i = 0; i < f.info.frames.size(); ++i) {
        const ApeFrameInput& in = f.info.frames[i];
        const uint32_t blocks =
            i + 1 == f.info.frames.size() ? f.info.finalFrameBlocks : f.info.blocksPerFrame;
        std::vector<uint8_t> p(8);
        for (int b = 0; b < 4; ++b) {
            p[b] = static_cast<uint8_t>(blocks >> (8 * b));
            p[4 + b] = static_cast<uint8_t>((3 - in.firstByteIndex) >> (8 * b));
        }
        p.insert(p.end(), f.bytes.begin() + static_cast<std::ptrdiff_t>(in.offset),
                 f.bytes.begin() + static_cast<std::ptrdiff_t>(in.offset + (in.length & ~size_t{3})));
        f.packets.push_back(std::move(p));
    }
    return files.emplace(level, std::move(f)).first->second;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Codecpack(benchmark::State& state) {
    const uint16_t level = static_cast<uint16_t>(state.range(0));
    const File& f = file(level);
    DecoderApi api{};
    rbGetAPEDecAPI(&api);
    std::vector<uint8_t> out(4096 * 2);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        DecoderHandle h = nullptr;
        api.create(&h);
        api.set_param(h, PARAM_HEAD_DATA, f.info.context.data());
        size_t samples = 0;
        for (const ApeFrameInput& in : f.info.frames) {
            DecBuffer b{};
            b.data = const_cast<uint8_t*>(f.bytes.data() + in.offset);
            b.length = static_cast<int32_t>(in.length);
            b.time_ms = in.timeMs;
            b.first_byte_index = in.firstByteIndex;
            api.set_input(h, &b);
            for (;;) {
                DecBuffer o{};
                o.data = out.data();
                o.length = static_cast<int32_t>(out.size());
                if (api.decode(h, &o, nullptr) != 0) break;
                samples += static_cast<size_t>(o.length) / 2;
            }
        }
        api.destroy(h);
        state.SetIterationTime(secondsSince(start));
        if (samples != kBlocks * 2) state.SkipWithError("codecpack decoded the wrong number of samples");
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Libavcodec(benchmark::State& state) {
    const uint16_t level = static_cast<uint16_t>(state.range(0));
    const File& f = file(level);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_APE);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->sample_rate = 44100;
        av_channel_layout_default(&ctx->ch_layout, 2);
        ctx->bits_per_coded_sample = 16;
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(6 + AV_INPUT_BUFFER_PADDING_SIZE));
        ctx->extradata_size = 6;
        ctx->extradata[0] = static_cast<uint8_t>(f.info.version);
        ctx->extradata[1] = static_cast<uint8_t>(f.info.version >> 8);
        ctx->extradata[2] = static_cast<uint8_t>(level);
        ctx->extradata[3] = static_cast<uint8_t>(level >> 8);
        avcodec_open2(ctx, codec, nullptr);
        size_t samples = 0;
        for (const std::vector<uint8_t>& p : f.packets) {
            av_new_packet(pkt, static_cast<int>(p.size()));
            std::copy(p.begin(), p.end(), pkt->data);
            avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(ctx, frame) == 0) {
                samples += static_cast<size_t>(frame->nb_samples) * 2;
                av_frame_unref(frame);
            }
        }
        avcodec_free_context(&ctx);
        state.SetIterationTime(secondsSince(start));
        if (samples != kBlocks * 2) state.SkipWithError("libavcodec decoded the wrong number of samples");
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
}

// Only the decoding is timed (manual time): each side's setup stays out of its figure.
BENCHMARK(BM_Codecpack)->Arg(2000)->Arg(4000)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Libavcodec)
    ->Arg(2000)
    ->Arg(4000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    std::vector<corvo_bench::RatioPair> pairs;
    for (const char* level : {"2000", "4000"})
        pairs.push_back({std::string("APE level ") + level + ": codecpack / libavcodec",
                         std::string("BM_Codecpack/") + level + "/repeats:5/manual_time",
                         std::string("BM_Libavcodec/") + level + "/repeats:5/manual_time"});
    // Interleave the runs so that a change in the machine's load hits both decoders alike.
    return corvo_bench::runBenchmarks(argc, argv, pairs, {"--benchmark_enable_random_interleaving=true"});
}
