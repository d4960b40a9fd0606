// Decodes a 3-minute 44.1 kHz stereo APE file at levels 2000 and 4000 through the library's table and
// through libavcodec's APE decoder, both in every iteration, and prints the ratio per level (goal: at
// most 1.0). Our PCM must be the reference's, byte for byte, or the benchmark fails.
#include <benchmark/benchmark.h>

#include <algorithm>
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
#include "PcmCheck.h"
#include "RatioReporter.h"
#include "decoder_api.h"

namespace {

using namespace codecpack::ape::test;

// 44,100 × 180 is 7,938,000 blocks. A block holds one sample per channel, so the stereo signal is
// 15,876,000 16-bit samples, the count that sizes the output buffer in BM_Ape.
constexpr size_t kBlocks = 44100 * 180;

// The frames in `info` give offsets into `bytes`, so `bytes` must stay unchanged once the file is
// parsed. Our decoder reads it in place, while libavcodec gets the `packets` built from it.
struct File {
    std::vector<uint8_t> bytes;
    ApeFileInfo info;
    std::vector<std::vector<uint8_t>> packets;  // libavcodec's form: block count, skip, whole words
};

// Encodes the signal at a level on the first call and hands out the cached file afterwards. Map
// nodes never move, so a reference stays valid when another level is added.
const File& file(uint16_t level) {
    static std::map<uint16_t, File> files;
    auto it = files.find(level);
    if (it != files.end()) return it->second;
    File f;
    ApeEncodeOptions o;
    o.level = level;
    // Frames of 294,912 blocks divide the signal into 26 full ones and a last one of 270,288.
    o.blocksPerFrame = 73728 * 4;
    f.bytes = encodeApeFile(makeSignal(Signal::Music, 2, 16, kBlocks), o);
    std::string error;
    if (!readApeFile(f.bytes, f.info, error)) throw std::runtime_error(error);
    for (size_t i = 0; i < f.info.frames.size(); ++i) {
        const ApeFrameInput& in = f.info.frames[i];
        const uint32_t blocks =
            i + 1 == f.info.frames.size() ? f.info.finalFrameBlocks : f.info.blocksPerFrame;
        // The eight-byte header is two little-endian 32-bit words, block count then skip: 294,912
        // is 0x48000 and is stored as 00 80 04 00.
        std::vector<uint8_t> p(8);
        for (int b = 0; b < 4; ++b) {
            p[b] = static_cast<uint8_t>(blocks >> (8 * b));
            // libavcodec reverses the bytes of each 32-bit word before reading, so the start is
            // counted from the word's other end: index 3 becomes skip 0, index 0 becomes skip 3.
            p[4 + b] = static_cast<uint8_t>((3 - in.firstByteIndex) >> (8 * b));
        }
        // Masking the low two bits keeps whole words only: a length of 1,003 copies 1,000 bytes.
        p.insert(p.end(), f.bytes.begin() + static_cast<std::ptrdiff_t>(in.offset),
                 f.bytes.begin() + static_cast<std::ptrdiff_t>(in.offset + (in.length & ~size_t{3})));
        f.packets.push_back(std::move(p));
    }
    // Stored only when complete: if parsing throws, no half-built entry is left for a later call
    // to find.
    return files.emplace(level, std::move(f)).first->second;
}

// libavcodec's APE decoder over the file's frames; `sink` gets every frame. Returns the samples.
template <typename Sink>
size_t decodeWithLibavcodec(const File& f, uint16_t level, Sink&& sink) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_APE);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 44100;
    av_channel_layout_default(&ctx->ch_layout, 2);
    ctx->bits_per_coded_sample = 16;
    // The context owns this block and avcodec_free_context frees it, so it must come from
    // libavcodec's allocator. The zeroed padding is required of extradata; bytes 4 and 5 also stay
    // zero.
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(6 + AV_INPUT_BUFFER_PADDING_SIZE));
    ctx->extradata_size = 6;
    ctx->extradata[0] = static_cast<uint8_t>(f.info.version);
    ctx->extradata[1] = static_cast<uint8_t>(f.info.version >> 8);
    // Low byte first: level 2000 is 0x7D0, stored as D0 07.
    ctx->extradata[2] = static_cast<uint8_t>(level);
    ctx->extradata[3] = static_cast<uint8_t>(level >> 8);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t samples = 0;
    for (const std::vector<uint8_t>& p : f.packets) {
        av_new_packet(pkt, static_cast<int>(p.size()));
        std::copy(p.begin(), p.end(), pkt->data);
        avcodec_send_packet(ctx, pkt);
        // The decoder keeps its own reference to the data it was sent, so the packet can be
        // emptied here and filled again for the next frame.
        av_packet_unref(pkt);
        // One packet yields many short frames. They must all be taken before the next send, which
        // the decoder could otherwise refuse.
        while (avcodec_receive_frame(ctx, frame) == 0) {
            // nb_samples counts one channel, hence the doubling for stereo.
            samples += static_cast<size_t>(frame->nb_samples) * 2;
            sink(frame);
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return samples;
}

// The reference's PCM of a level (interleaved 16-bit), decoded once.
const std::vector<int16_t>& referencePcm(uint16_t level) {
    static std::map<uint16_t, std::vector<int16_t>> pcm;
    auto it = pcm.find(level);
    if (it != pcm.end()) return it->second;
    std::vector<int16_t> out;
    decodeWithLibavcodec(file(level), level, [&](const AVFrame* frame) {
        // APE comes out of libavcodec as planar 16-bit samples.
        const auto* l = reinterpret_cast<const int16_t*>(frame->extended_data[0]);
        const auto* r = reinterpret_cast<const int16_t*>(frame->extended_data[1]);
        // Interleaves the two planes as l0, r0, l1, r1, the order our decoder writes, so the
        // buffers can be compared directly.
        for (int i = 0; i < frame->nb_samples; ++i) {
            out.push_back(l[i]);
            out.push_back(r[i]);
        }
    });
    return pcm.emplace(level, std::move(out)).first->second;
}

void BM_Ape(benchmark::State& state) {
    const uint16_t level = static_cast<uint16_t>(state.range(0));
    const File& f = file(level);
    // Fetched before any timing, so neither the encoding nor the reference decode enters the
    // figures.
    const std::vector<int16_t>& reference = referencePcm(level);
    DecoderApi api{};
    rbGetAPEDecAPI(&api);
    // Our decoder writes straight into one buffer with room for the whole file.
    std::vector<int16_t> pcm(kBlocks * 2 + 4096 * 2);
    size_t ours = 0, theirs = 0;
    auto decodeOurs = [&] {
        DecoderHandle h = nullptr;
        api.create(&h);
        api.set_param(h, PARAM_HEAD_DATA, f.info.context.data());
        // Each run starts again at the front of the same buffer.
        ours = 0;
        for (const ApeFrameInput& in : f.info.frames) {
            DecBuffer b{};
            b.data = const_cast<uint8_t*>(f.bytes.data() + in.offset);
            b.length = static_cast<int32_t>(in.length);
            b.time_ms = in.timeMs;
            b.first_byte_index = in.firstByteIndex;
            api.set_input(h, &b);
            // One input frame gives many outputs, taken until decode returns nonzero. The length
            // goes in as the room offered and comes back as the bytes written, so the buffer is
            // set up anew on each pass.
            for (;;) {
                DecBuffer o{};
                o.data = reinterpret_cast<uint8_t*>(pcm.data() + ours);
                // Offers 8,192 samples, or 16,384 bytes, at most. The buffer's spare 8,192 samples
                // keep that offer whole right up to the file's end; a decoder that writes on past
                // it runs out of room and the loop stops.
                o.length = static_cast<int32_t>(std::min<size_t>(4096 * 2, pcm.size() - ours) * 2);
                if (o.length <= 0 || api.decode(h, &o, nullptr) != 0) break;
                ours += static_cast<size_t>(o.length) / 2;
            }
        }
        api.destroy(h);
    };
    // The empty sink leaves interleaving out of libavcodec's time; setup and teardown are in it,
    // as create and destroy are in ours.
    auto decodeTheirs = [&] { theirs = decodeWithLibavcodec(f, level, [](const AVFrame*) {}); };
    auto check = [&]() -> std::string {
        // The timed libavcodec run keeps no PCM, so only its sample count can be checked.
        if (theirs != reference.size()) return "libavcodec decoded a different sample count than before";
        return corvo_bench::checkExact(reinterpret_cast<const uint8_t*>(pcm.data()), ours * 2,
                                       reinterpret_cast<const uint8_t*>(reference.data()),
                                       reference.size() * 2);
    };
    // Each side's median: a burst of the shared machine's load in one iteration leaves the figure alone.
    corvo_bench::timeSideBySide(state, decodeOurs, decodeTheirs, check, corvo_bench::Summary::median);
    // Counts samples of both channels: 15,876,000 × 4 iterations is 63,504,000.
    state.SetItemsProcessed(static_cast<int64_t>(ours) * state.iterations());
}

// Lossless: our PCM must be the reference's, byte for byte.
constexpr int kIterations = 4;
// Manual time, because each iteration runs both decoders and wall time would add them together.
BENCHMARK(BM_Ape)
    ->Arg(2000)
    ->Arg(4000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    std::vector<corvo_bench::RatioPair> pairs;
    // The looked-up name must equal the one the library builds, such as
    // BM_Ape/2000/iterations:4/manual_time. A change to the registration's arguments, iterations
    // or timing mode has to be repeated here.
    for (const char* level : {"2000", "4000"})
        pairs.push_back(
            {std::string("APE level ") + level + ": codecpack / libavcodec",
             std::string("BM_Ape/") + level + "/iterations:" + std::to_string(kIterations) + "/manual_time",
             "",
             {},
             1.0});
    return corvo_bench::runBenchmarks(argc, argv, pairs);
}
