// Decodes 3-minute 44.1 kHz stereo MP3 streams at 128 and 320 kbit/s through codecpack (loaded the way
// its client loads it) and through libavcodec's mp3float in the same run, and prints the time ratio.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "RatioReporter.h"
#include "decoder_api.h"

namespace {

std::vector<uint8_t> load(int rate) {
    std::ifstream f(std::string(MPA_BENCH_MEDIA) + "/music_" + std::to_string(rate) + ".mp3",
                    std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

const DecoderApi* codecpackApi() {
    static DecoderApi api{};
    static bool ok = [] {
        void* lib = dlopen(CODECPACK_LIBRARY_PATH, RTLD_NOW);
        if (!lib) return false;
        auto getter = reinterpret_cast<DecGetApiFn>(dlsym(lib, "rbGetMP3DecAPI"));
        return getter && getter(&api) == 0;
    }();
    return ok ? &api : nullptr;
}

void BM_Codecpack(benchmark::State& state) {
    std::vector<uint8_t> bytes = load(static_cast<int>(state.range(0)));
    const DecoderApi* api = codecpackApi();
    if (!api || bytes.empty()) {
        state.SkipWithError("codecpack or stream missing");
        return;
    }
    std::vector<uint8_t> out(4608);
    int64_t samples = 0;
    for (auto _ : state) {
        DecoderHandle h = nullptr;
        api->create(&h);
        DecBuffer in{};
        in.data = bytes.data();
        in.length = static_cast<int32_t>(bytes.size());
        api->set_input(h, &in);
        for (;;) {
            DecBuffer o{};
            o.data = out.data();
            o.length = static_cast<int32_t>(out.size());
            int32_t r = api->decode(h, &o, nullptr);
            if (r == ERR_NEED_INPUT) break;
            samples += o.length / 4;
        }
        api->destroy(h);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(samples) / 44100.0, benchmark::Counter::kIsRate);
}

void BM_Libavcodec(benchmark::State& state) {
    std::vector<uint8_t> bytes = load(static_cast<int>(state.range(0)));
    const AVCodec* codec = avcodec_find_decoder_by_name("mp3float");
    if (!codec || bytes.empty()) {
        state.SkipWithError("mp3float or stream missing");
        return;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t samples = 0;
    for (auto _ : state) {
        AVCodecParserContext* parser = av_parser_init(codec->id);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        avcodec_open2(ctx, codec, nullptr);
        const uint8_t* p = bytes.data();
        int left = static_cast<int>(bytes.size());
        while (left > 0) {
            uint8_t* data = nullptr;
            int size = 0;
            int used =
                av_parser_parse2(parser, ctx, &data, &size, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            p += used;
            left -= used;
            if (size > 0) {
                pkt->data = data;
                pkt->size = size;
                if (avcodec_send_packet(ctx, pkt) == 0)
                    while (avcodec_receive_frame(ctx, frame) == 0) samples += frame->nb_samples;
            }
        }
        avcodec_free_context(&ctx);
        av_parser_close(parser);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(samples) / 44100.0, benchmark::Counter::kIsRate);
}

// Medians of several runs: the machines this runs on are often shared.
BENCHMARK(BM_Codecpack)
    ->Arg(128)
    ->Arg(320)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Libavcodec)
    ->Arg(128)
    ->Arg(320)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    std::vector<corvo_bench::RatioPair> pairs;
    for (const char* rate : {"128", "320"})
        pairs.push_back({std::string("codecpack / libavcodec mp3float at ") + rate + " kbit/s",
                         std::string("BM_Codecpack/") + rate + "/repeats:5",
                         std::string("BM_Libavcodec/") + rate + "/repeats:5"});
    return corvo_bench::runBenchmarks(argc, argv, pairs);
}
