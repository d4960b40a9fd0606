// Each adapter of the decoder library against the library it wraps, decoding the same fixture in
// the same iteration. Reports the time ratio per codec (adapter / library alone) and, for the
// codecs not decoded by libavcodec, the ratio against libavcodec's decoder as well.
#include <FLAC/stream_decoder.h>
#include <benchmark/benchmark.h>
#include <opencore-amrnb/interf_dec.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CodecLibrary.h"
#include "DecoderSession.h"
#include "Fixtures.h"
#include "MediaDemuxer.h"
#include "RatioReporter.h"
#include "ReferenceDecoder.h"

using codecpack_test::CodecLibrary;
using codecpack_test::DecoderSession;
using testsupport::MediaStream;
using Bytes = std::vector<uint8_t>;

namespace {

MediaStream loadStream(const std::string& name) {
    MediaStream s;
    testsupport::MediaDemuxer::read(codecpack_test::fixturePath(name), s);
    return s;
}

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times `adapter` and `alone` once each per iteration; the iteration time is the adapter's.
void compare(benchmark::State& state, const std::function<size_t()>& adapter,
             const std::function<size_t()>& alone, const std::function<size_t()>& libavcodec = {}) {
    double a = 0, b = 0, c = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const double t = seconds([&] { bytes = adapter(); });
        a += t;
        b += seconds([&] { benchmark::DoNotOptimize(alone()); });
        if (libavcodec) c += seconds([&] { benchmark::DoNotOptimize(libavcodec()); });
        state.SetIterationTime(t);
    }
    state.counters["ratio_vs_library"] = a / b;
    if (libavcodec) state.counters["ratio_vs_libavcodec"] = a / c;
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

size_t throughCodecpack(const char* getter, const std::vector<Bytes>& inputs, const void* head,
                        int32_t capacity) {
    static thread_local Bytes pcm;
    pcm.clear();
    DecoderSession s(CodecLibrary::instance().table(getter));
    if (head != nullptr) s.setParam(PARAM_HEAD_DATA, head);
    s.feedAll(inputs, capacity, pcm);
    return pcm.size();
}

size_t throughLibavcodec(const MediaStream& stream, const testsupport::ReferenceOptions& options) {
    static thread_local Bytes pcm;
    testsupport::ReferenceDecoder::decode(stream, options, pcm);
    return pcm.size();
}

// --- FLAC: libFLAC on the whole file in memory, interleaving as the adapter does.
struct FlacDirect {
    const Bytes* file;
    size_t pos = 0;
    Bytes pcm;
};

size_t flacAlone(const Bytes& file) {
    FlacDirect d;
    d.file = &file;
    d.pcm.reserve(file.size() * 8);
    FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
    auto read = [](const FLAC__StreamDecoder*, FLAC__byte buf[], size_t* n, void* c) {
        auto* d = static_cast<FlacDirect*>(c);
        const size_t k = std::min(*n, d->file->size() - d->pos);
        std::memcpy(buf, d->file->data() + d->pos, k);
        d->pos += k;
        *n = k;
        return k > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                     : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    };
    auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* f, const FLAC__int32* const b[], void* c) {
        auto* d = static_cast<FlacDirect*>(c);
        const unsigned bytes = f->header.bits_per_sample / 8;
        for (unsigned i = 0; i < f->header.blocksize; ++i)
            for (unsigned ch = 0; ch < f->header.channels; ++ch) {
                const auto v = static_cast<uint32_t>(b[ch][i]);
                for (unsigned k = 0; k < bytes; ++k) d->pcm.push_back(static_cast<uint8_t>(v >> (8 * k)));
            }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    FLAC__stream_decoder_init_stream(dec, read, nullptr, nullptr, nullptr, nullptr, write, nullptr, error,
                                     &d);
    FLAC__stream_decoder_process_until_end_of_stream(dec);
    FLAC__stream_decoder_delete(dec);
    return d.pcm.size();
}

void BM_Flac(benchmark::State& state, const char* name) {
    const MediaStream stream = loadStream(name);
    const Bytes file = testsupport::readFileBytes(codecpack_test::fixturePath(name));
    std::vector<Bytes> inputs{Bytes(file.begin(), file.begin() + stream.positions[0])};
    inputs.insert(inputs.end(), stream.packets.begin(), stream.packets.end());
    FlacHeadData head{};
    head.sample_rate = stream.sample_rate;
    head.channels = stream.channels;
    head.bits_per_sample = stream.bits_per_raw_sample;
    const int bytes = (stream.bits_per_raw_sample + 7) / 8;
    compare(
        state, [&] { return throughCodecpack("rbGetFLACDecAPI", inputs, &head, 1 << 20); },
        [&] { return flacAlone(file); },
        [&] {
            return throughLibavcodec(stream, {"flac", 0, 0, bytes});
        });
}

// --- AMR-NB: opencore called frame by frame.
std::vector<Bytes> amrFrames(const Bytes& file) {
    static const int sizes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};
    std::vector<Bytes> frames;
    for (size_t pos = 6; pos < file.size();) {
        const int size = sizes[(file[pos] >> 3) & 0x0F];
        if (size == 0 || pos + static_cast<size_t>(size) > file.size()) break;
        frames.emplace_back(file.begin() + static_cast<long>(pos),
                            file.begin() + static_cast<long>(pos) + size);
        pos += static_cast<size_t>(size);
    }
    return frames;
}

size_t amrAlone(const std::vector<Bytes>& frames) {
    static thread_local Bytes pcm;
    pcm.resize(frames.size() * 320);
    void* st = Decoder_Interface_init();
    for (size_t i = 0; i < frames.size(); ++i)
        Decoder_Interface_Decode(st, frames[i].data(), reinterpret_cast<short*>(pcm.data() + i * 320), 0);
    Decoder_Interface_exit(st);
    return pcm.size();
}

void BM_Amr(benchmark::State& state) {
    const std::vector<Bytes> frames =
        amrFrames(testsupport::readFileBytes(codecpack_test::fixturePath("amr_mode7.amr")));
    const MediaStream stream = loadStream("amr_mode7.amr");
    AmrHeadData head{};
    head.samples_per_frame = 160;
    compare(
        state, [&] { return throughCodecpack("rbGetAMRDecAPI", frames, &head, 320); },
        [&] { return amrAlone(frames); },
        [&] {
            return throughLibavcodec(stream, {"amrnb", 1, 0, 2});
        });
}

// --- ALAC and DTS: libavcodec is the library the adapters wrap.
void BM_Alac(benchmark::State& state, const char* name) {
    const MediaStream stream = loadStream(name);
    AlacHeadData head{};
    head.cookie = stream.extradata.data();
    head.cookie_size = static_cast<uint32_t>(stream.extradata.size());
    head.sample_rate = stream.sample_rate;
    head.channels_per_frame = static_cast<uint32_t>(stream.channels);
    head.frames_per_packet = 4096;
    head.bits_per_channel = static_cast<uint32_t>(stream.bits_per_raw_sample);
    const int bytes = (stream.bits_per_raw_sample + 7) / 8;
    compare(
        state, [&] { return throughCodecpack("rbGetALACDecAPI", stream.packets, &head, 1 << 20); },
        [&] {
            return throughLibavcodec(stream, {"alac", 0, 0, bytes});
        });
}

void BM_Dts(benchmark::State& state, const char* name) {
    const MediaStream stream = loadStream(name);
    compare(
        state, [&] { return throughCodecpack("rbGetDTSDecAPI", stream.packets, nullptr, 1 << 16); },
        [&] {
            return throughLibavcodec(stream, {"dca", 2, 48000, 2});
        });
}

BENCHMARK_CAPTURE(BM_Flac, flac16, "flac16.flac")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Flac, flac24, "flac24.flac")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Amr)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Alac, alac16, "alac16.m4a")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Alac, alac24, "alac24.m4a")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dts, stereo, "dts_stereo.dts")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dts, surround51, "dts_51.dts")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The ratio counters above are printed again after the table.
int main(int argc, char** argv) { return corvo_bench::runBenchmarks(argc, argv); }
