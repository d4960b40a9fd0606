// What the WMA benchmarks share: the decoding runs of both sides (our table, packet by packet as a
// client feeds it, and libavcodec on the same stream's blocks), timed side by side, and the ratio
// pairs they print.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// Decodes the ASF data packets once through the library's table, a new decoder as a client makes
// one, handing each output block to `take` (its bytes, its length in bytes).
template <typename Take>
void decodeCodecpack(const DecoderApi& api, const WmaHeadData& head, Blocks& packets,
                     std::vector<uint8_t>& out, Take&& take) {
    DecoderHandle h = nullptr;
    api.create(&h);
    api.set_param(h, PARAM_HEAD_DATA, &head);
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
            take(out.data(), static_cast<size_t>(o.length > 0 ? o.length : 0));
            if (rc != DEC_OK) break;
        }
    }
    api.destroy(h);
}

// Decodes the blocks once through libavcodec, a new context as a client makes one, handing each frame
// to `take`.
template <typename Take>
void decodeLibavcodec(const AVCodec* codec, const WmaHeadData& head, const std::vector<uint8_t>& extradata,
                      const Blocks& blocks, AVPacket* pkt, AVFrame* frame, Take&& take) {
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = static_cast<int>(head.sample_rate);
    av_channel_layout_default(&ctx->ch_layout, head.channels);
    ctx->block_align = static_cast<int>(head.block_align);
    ctx->bit_rate = static_cast<int64_t>(head.bit_rate);
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(extradata.begin(), extradata.end(), ctx->extradata);
    ctx->extradata_size = static_cast<int>(extradata.size());
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        for (const std::vector<uint8_t>& b : blocks) {
            av_new_packet(pkt, static_cast<int>(b.size()));
            std::copy(b.begin(), b.end(), pkt->data);
            avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(ctx, frame) == 0) {
                take(*frame);
                av_frame_unref(frame);
            }
        }
    }
    avcodec_free_context(&ctx);
}

// One stream as both sides take it, and what each side must at least put out.
struct SideBySide {
    WmaHeadData head{};
    Blocks packets;  // the ASF data packets, for our table
    size_t outBytes = 1 << 17;
    const AVCodec* codec = nullptr;
    std::vector<uint8_t> extradata;
    Blocks blocks;  // the same stream's block-align blocks, for libavcodec
    size_t oursAtLeast = 0;
    size_t theirsAtLeast = 0;
    std::string checked;  // what an untimed output check found wrong ("" when nothing)
    std::string missing;  // the fetched file the stream comes from, when it is not there
};

// Times both decoders on the stream, alternating in every iteration (corvo_bench::timeSideBySide), a
// new decoder each run: each side's figure is its median over the same stretch of the machine's load.
// Register the benchmark with UseManualTime().
inline void timeBoth(benchmark::State& state, const SideBySide& s) {
    if (!s.missing.empty()) {
        corvo_bench::skipForMissingMedia(state, s.missing);
        return;
    }
    if (!s.checked.empty()) {
        state.SkipWithError(s.checked.c_str());
        return;
    }
    DecoderApi api{};
    rbGetWMADecAPI(&api);
    Blocks packets = s.packets;  // set_input takes the bytes as writable
    std::vector<uint8_t> out(s.outBytes);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t ours = 0, theirs = 0;
    corvo_bench::timeSideBySide(
        state,
        [&] {
            ours = 0;
            decodeCodecpack(api, s.head, packets, out,
                            [&](const uint8_t*, size_t bytes) { ours += bytes / 2; });
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            theirs = 0;
            decodeLibavcodec(s.codec, s.head, s.extradata, s.blocks, pkt, frame, [&](const AVFrame& f) {
                theirs += static_cast<size_t>(f.nb_samples) * static_cast<size_t>(s.head.channels);
            });
        },
        [&]() -> std::string {
            if (ours < s.oursAtLeast) return "codecpack decoded too few samples";
            if (theirs < s.theirsAtLeast) return "libavcodec decoded too few samples";
            return "";
        },
        corvo_bench::Summary::median);
    state.counters["samples"] = static_cast<double>(ours);
    av_frame_free(&frame);
    av_packet_free(&pkt);
}

// Our table's 16-bit PCM of the packets, decoded once as timeBoth does (untimed, for checks).
inline std::vector<int16_t> pcmOfCodecpack(const WmaHeadData& head, Blocks packets, size_t outBytes) {
    DecoderApi api{};
    rbGetWMADecAPI(&api);
    std::vector<uint8_t> out(outBytes);
    std::vector<int16_t> pcm;
    decodeCodecpack(api, head, packets, out, [&](const uint8_t* bytes, size_t length) {
        const size_t at = pcm.size();
        pcm.resize(at + length / 2);
        if (length >= 2) std::memcpy(pcm.data() + at, bytes, length / 2 * 2);
    });
    return pcm;
}

// libavcodec's output of the blocks as interleaved 16-bit PCM (float samples rounded and clipped).
inline std::vector<int16_t> pcmOfLibavcodec(const AVCodec* codec, const WmaHeadData& head,
                                            const std::vector<uint8_t>& extradata, const Blocks& blocks) {
    std::vector<int16_t> pcm;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    decodeLibavcodec(codec, head, extradata, blocks, pkt, frame, [&](const AVFrame& f) {
        const int channels = f.ch_layout.nb_channels;
        for (int i = 0; i < f.nb_samples; ++i)
            for (int c = 0; c < channels; ++c) {
                float v = 0;
                if (f.format == AV_SAMPLE_FMT_FLTP)
                    v = reinterpret_cast<const float*>(f.extended_data[c])[i] * 32768.0f;
                else if (f.format == AV_SAMPLE_FMT_S16P)
                    v = reinterpret_cast<const int16_t*>(f.extended_data[c])[i];
                pcm.push_back(static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L)));
            }
    });
    av_frame_free(&frame);
    av_packet_free(&pkt);
    return pcm;
}

// What is wrong with our PCM against the reference's, "" when nothing is: at the lag (within one
// 4096-sample frame either way) where they agree best, the RMS difference over everything both
// hold must stay within `maxRms` LSB, and both must hold most of the stream.
inline std::string compareWithReference(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref,
                                        int channels, double maxRms) {
    const long a = static_cast<long>(ours.size()) / channels, b = static_cast<long>(ref.size()) / channels;
    if (a < 12288 || b < 12288) return "too little PCM to compare";
    const long probe = std::min({a, b, 40000L}) - 8192;
    long best = 0;
    double bestSum = -1;
    for (long lag = -4096; lag <= 4096; ++lag) {
        double sum = 0;
        for (long j = 4096; j < probe && sum >= 0; ++j)
            for (int c = 0; c < channels; ++c) {
                const double d = static_cast<double>(ours[static_cast<size_t>((j + lag) * channels + c)]) -
                                 ref[static_cast<size_t>(j * channels + c)];
                sum += d * d;
            }
        if (bestSum < 0 || sum < bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    double sum = 0;
    long count = 0;
    for (long j = std::max(0L, -best); j + best < a && j < b; ++j)
        for (int c = 0; c < channels; ++c, ++count) {
            const double d = static_cast<double>(ours[static_cast<size_t>((j + best) * channels + c)]) -
                             ref[static_cast<size_t>(j * channels + c)];
            sum += d * d;
        }
    const double rms = std::sqrt(sum / static_cast<double>(std::max(1L, count)));
    // The digest tells a change in our output's bits from run to run.
    uint64_t digest = 14695981039346656037ull;
    for (const int16_t v : ours) {
        digest = (digest ^ static_cast<uint16_t>(v)) * 1099511628211ull;
    }
    std::printf("output check: %.3f LSB RMS from libavcodec at lag %ld over %ld samples; our PCM %016llx\n",
                rms, best, count, static_cast<unsigned long long>(digest));
    if (count < static_cast<long>(std::min(a, b)) * channels * 9 / 10) return "too little PCM in common";
    if (rms > maxRms) return "output " + std::to_string(rms) + " LSB RMS from libavcodec";
    return "";
}

// For streams whose noise substitution keeps two decoders' waveforms apart: what is wrong with our PCM,
// "" when nothing is. Its digest must be the one recorded (the bits the plain code gave), and its
// level must stay within 1 dB of the reference's.
inline std::string checkDigestAndLevel(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref,
                                       uint64_t recorded) {
    uint64_t digest = 14695981039346656037ull;
    double a = 0, b = 0;
    for (const int16_t v : ours) {
        digest = (digest ^ static_cast<uint16_t>(v)) * 1099511628211ull;
        a += static_cast<double>(v) * v;
    }
    for (const int16_t v : ref) b += static_cast<double>(v) * v;
    const double db = 10 * std::log10(std::max(a, 1.0) / std::max(1.0, static_cast<double>(ours.size()))) -
                      10 * std::log10(std::max(b, 1.0) / std::max(1.0, static_cast<double>(ref.size())));
    std::printf("output check: our PCM %016llx (recorded %016llx), level %.2f dB from libavcodec\n",
                static_cast<unsigned long long>(digest), static_cast<unsigned long long>(recorded), db);
    if (ours.size() + ours.size() / 10 < ref.size()) return "too little PCM";
    if (digest != recorded) return "our PCM is not the recorded PCM";
    if (std::fabs(db) > 1.0) return "level " + std::to_string(db) + " dB from libavcodec";
    return "";
}

// The iterations of each stream's side-by-side benchmark: a few seconds of both decoders in all.
inline constexpr int kIterations = 15;

// Runs the benchmark BM_Wma (timeBoth, kIterations, manual time) over the named streams and prints
// each stream's ratio of the two sides' medians against the goal of 1.0.
inline int runRatios(int argc, char** argv, const char* const* streams, int count) {
    std::vector<corvo_bench::RatioPair> pairs;
    for (int i = 0; i < count; ++i)
        pairs.push_back(
            {std::string("WMA ") + streams[i] + ": codecpack / libavcodec",
             "BM_Wma/" + std::to_string(i) + "/iterations:" + std::to_string(kIterations) + "/manual_time",
             "", corvo_bench::Clock::automatic, 1.0});
    return corvo_bench::runBenchmarks(argc, argv, pairs);
}

}  // namespace wma_bench
