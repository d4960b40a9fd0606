// Decodes three-minute MP3 streams (44.1 kHz stereo at 128, 320 and 192 kbit/s joint stereo, and a VBR MPEG-2
// stream at 22.05 kHz mono) through codecpack, loaded the way its client loads it, and through libavcodec's
// mp3float, both in every iteration. Our PCM must have the reference's sample count and match it
// within the accuracy the decoder's tests hold it to, or the benchmark fails.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "PcmCheck.h"
#include "RatioReporter.h"
#include "TestPaths.h"
#include "decoder_api.h"

namespace {

// The decoder's tests hold it to about 96 dB on every stream.
constexpr double kMinPsnrDb = 85.0;

std::vector<uint8_t> load(const std::string& name) {
    std::ifstream f(corvo::testpaths::binaryPath(MPA_BENCH_MEDIA_REL) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

const DecoderApi* codecpackApi() {
    static DecoderApi api{};
    static bool ok = [] {
        void* lib = dlopen(corvo::testpaths::binaryPath(CODECPACK_LIBRARY_REL).c_str(), RTLD_NOW);
        if (!lib) return false;
        auto getter = reinterpret_cast<DecGetApiFn>(dlsym(lib, "rbGetMP3DecAPI"));
        return getter && getter(&api) == 0;
    }();
    return ok ? &api : nullptr;
}

// libavcodec's mp3float over its MPEG audio parser, as the decoder's tests use it. `sink` gets every
// frame; returns the samples decoded (all channels).
template <typename Sink>
size_t decodeWithLibavcodec(const std::vector<uint8_t>& bytes, Sink&& sink) {
    const AVCodec* codec = avcodec_find_decoder_by_name("mp3float");
    AVCodecParserContext* parser = av_parser_init(codec->id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t samples = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            samples +=
                static_cast<size_t>(frame->nb_samples) * static_cast<size_t>(frame->ch_layout.nb_channels);
            sink(frame);
        }
    };
    const uint8_t* p = bytes.data();
    int left = static_cast<int>(bytes.size());
    while (left > 0) {
        uint8_t* data = nullptr;
        int size = 0;
        const int used =
            av_parser_parse2(parser, ctx, &data, &size, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        p += used;
        left -= used;
        if (size > 0) {
            pkt->data = data;
            pkt->size = size;
            if (avcodec_send_packet(ctx, pkt) == 0) drain();
        }
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    av_parser_close(parser);
    return samples;
}

struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<float> reference;  // the reference's PCM, interleaved, decoded once
};

const Stream& stream(const std::string& name) {
    static std::map<std::string, Stream> streams;
    auto it = streams.find(name);
    if (it != streams.end()) return it->second;
    Stream s;
    s.bytes = load(name);
    if (!s.bytes.empty())
        decodeWithLibavcodec(s.bytes, [&](const AVFrame* f) {
            const int channels = f->ch_layout.nb_channels;
            for (int i = 0; i < f->nb_samples; ++i)
                for (int c = 0; c < channels; ++c)
                    s.reference.push_back(reinterpret_cast<const float*>(f->extended_data[c])[i]);
        });
    return streams.emplace(name, std::move(s)).first->second;
}

void BM_Mp3(benchmark::State& state, const char* name) {
    const Stream& s = stream(name);
    const DecoderApi* api = codecpackApi();
    if (api == nullptr || s.bytes.empty() || s.reference.empty()) {
        state.SkipWithError("codecpack, the stream or its reference decoding is missing");
        return;
    }
    // Our decoder writes straight into one buffer with room for the whole stream.
    std::vector<int16_t> pcm(s.reference.size() + 4608);
    size_t ours = 0, theirs = 0;
    auto decodeOurs = [&] {
        DecoderHandle h = nullptr;
        api->create(&h);
        DecBuffer in{};
        in.data = const_cast<uint8_t*>(s.bytes.data());
        in.length = static_cast<int32_t>(s.bytes.size());
        api->set_input(h, &in);
        ours = 0;
        for (;;) {
            DecBuffer o{};
            o.data = reinterpret_cast<uint8_t*>(pcm.data() + ours);
            o.length = static_cast<int32_t>((pcm.size() - ours) * 2);
            const int32_t r = api->decode(h, &o, nullptr);
            if (r == ERR_NEED_INPUT || r == ERR_OUTPUT_TOO_SMALL) break;
            if (r == 0) ours += static_cast<size_t>(o.length) / 2;
        }
        api->destroy(h);
    };
    auto decodeTheirs = [&] { theirs = decodeWithLibavcodec(s.bytes, [](const AVFrame*) {}); };
    auto check = [&]() -> std::string {
        if (theirs != s.reference.size()) return "libavcodec decoded a different sample count than before";
        return corvo_bench::checkPcm(pcm.data(), ours, s.reference.data(), s.reference.size(), kMinPsnrDb);
    };
    // Each side's median: a burst of the shared machine's load in one iteration leaves the figure alone.
    corvo_bench::timeSideBySide(state, decodeOurs, decodeTheirs, check, corvo_bench::Summary::median);
    state.SetItemsProcessed(static_cast<int64_t>(ours) * state.iterations());
}

constexpr int kIterations = 6;
BENCHMARK_CAPTURE(BM_Mp3, cbr128, "music_128.mp3")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);
BENCHMARK_CAPTURE(BM_Mp3, cbr320, "music_320.mp3")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);
BENCHMARK_CAPTURE(BM_Mp3, cbr192_joint, "music_192_js.mp3")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);
BENCHMARK_CAPTURE(BM_Mp3, vbr_mpeg2_mono, "music_vbr_22k_mono.mp3")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);

}  // namespace

int main(int argc, char** argv) {
    const std::string suffix = "/iterations:" + std::to_string(kIterations) + "/manual_time";
    return corvo_bench::runBenchmarks(
        argc, argv,
        {{"MP3 128 kbit/s: codecpack / libavcodec mp3float", "BM_Mp3/cbr128" + suffix, "", {}, 1.0},
         {"MP3 320 kbit/s: codecpack / libavcodec mp3float", "BM_Mp3/cbr320" + suffix, "", {}, 1.0},
         {"MP3 192 kbit/s joint stereo: codecpack / libavcodec mp3float",
          "BM_Mp3/cbr192_joint" + suffix,
          "",
          {},
          1.0},
         {"MP3 VBR MPEG-2 22 kHz mono: codecpack / libavcodec mp3float",
          "BM_Mp3/vbr_mpeg2_mono" + suffix,
          "",
          {},
          1.0}});
}
