// Each adapter of the decoder library against the library it wraps, and against libavcodec's decoder
// of the same codec, on 32-second streams, both sides in every iteration. Reports the time ratio per
// codec (adapter / library alone: the adapter's own overhead, goal at most 1.1) and adapter /
// libavcodec. Every run's output is checked: the sample count, and the same bytes as the wrapped
// library's (and, for the lossless codecs, as libavcodec's), or a PSNR against libavcodec's where its
// decoder is another implementation.
#include <FLAC/stream_decoder.h>
#include <benchmark/benchmark.h>
#include <opencore-amrnb/interf_dec.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CodecLibrary.h"
#include "DecoderSession.h"
#include "MediaDemuxer.h"
#include "PcmCheck.h"
#include "RatioReporter.h"
#include "ReferenceDecoder.h"
#include "TestPaths.h"

using codecpack_test::CodecLibrary;
using codecpack_test::DecoderSession;
using testsupport::MediaStream;
using Bytes = std::vector<uint8_t>;

namespace {

std::string mediaPath(const std::string& name) {
    return corvo::testpaths::binaryPath(CODECPACK_BENCH_MEDIA_REL) + "/" + name;
}

MediaStream loadStream(const std::string& name) {
    MediaStream s;
    testsupport::MediaDemuxer::read(mediaPath(name), s);
    return s;
}

// One side of a comparison: decodes the stream into its own buffer.
struct Side {
    std::function<void()> decode;
    const Bytes* pcm;
};

// How the adapter's output must relate to the other side's.
enum class Match { exact, psnr };

// Times the adapter against `other` side by side; the adapter's PCM must have the other side's size
// and bytes (or come within `minPsnrDb` of it), and the other side must give what it gave first.
void compare(benchmark::State& state, const Side& adapter, const Side& other, Match match,
             double minPsnrDb = 0) {
    if (adapter.pcm == nullptr || other.pcm == nullptr) {
        state.SkipWithError("stream missing");
        return;
    }
    Bytes first;
    bool haveFirst = false;
    auto check = [&]() -> std::string {
        if (!haveFirst) {
            first = *other.pcm;
            haveFirst = true;
        } else if (*other.pcm != first) {
            return "the reference's output changed between runs";
        }
        if (match == Match::exact)
            return corvo_bench::checkExact(adapter.pcm->data(), adapter.pcm->size(), other.pcm->data(),
                                           other.pcm->size());
        return corvo_bench::checkPcm(
            reinterpret_cast<const int16_t*>(adapter.pcm->data()), adapter.pcm->size() / 2,
            reinterpret_cast<const int16_t*>(other.pcm->data()), other.pcm->size() / 2, minPsnrDb);
    };
    // Each side's median: a burst of the shared machine's load in one iteration leaves the figure alone.
    corvo_bench::timeSideBySide(state, adapter.decode, other.decode, check, corvo_bench::Summary::median);
    state.SetBytesProcessed(static_cast<int64_t>(adapter.pcm->size()) * state.iterations());
}

// The adapter through the exported table, its PCM appended to `pcm` as a client keeps it.
void throughCodecpack(const char* getter, const std::vector<Bytes>& inputs, const void* head,
                      int32_t capacity, Bytes& pcm) {
    pcm.clear();
    DecoderSession s(CodecLibrary::instance().table(getter));
    if (head != nullptr) s.setParam(PARAM_HEAD_DATA, head);
    s.feedAll(inputs, capacity, pcm);
}

// libavcodec's decoder of the stream (ReferenceDecoder), appended the same way.
Side libavcodecSide(const MediaStream& stream, testsupport::ReferenceOptions options, Bytes& pcm) {
    return {[&stream, options, &pcm] { testsupport::ReferenceDecoder::decode(stream, options, pcm); }, &pcm};
}

// --- FLAC: libFLAC on the whole file in memory, interleaving into the caller's buffer as the
// adapter does.
struct FlacDirect {
    const Bytes* file;
    size_t pos = 0;
    Bytes* pcm;
};

void flacAlone(const Bytes& file, Bytes& pcm) {
    pcm.clear();
    FlacDirect d{&file, 0, &pcm};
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
        const size_t old = d->pcm->size();
        d->pcm->resize(old + static_cast<size_t>(f->header.blocksize) * f->header.channels * bytes);
        uint8_t* out = d->pcm->data() + old;
        for (unsigned i = 0; i < f->header.blocksize; ++i)
            for (unsigned ch = 0; ch < f->header.channels; ++ch) {
                const auto v = static_cast<uint32_t>(b[ch][i]);
                for (unsigned k = 0; k < bytes; ++k) *out++ = static_cast<uint8_t>(v >> (8 * k));
            }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    FLAC__stream_decoder_init_stream(dec, read, nullptr, nullptr, nullptr, nullptr, write, nullptr, error,
                                     &d);
    FLAC__stream_decoder_process_until_end_of_stream(dec);
    FLAC__stream_decoder_delete(dec);
}

// The buffers and inputs of one codec's streams, made once.
struct Flac {
    MediaStream stream;
    Bytes file;
    std::vector<Bytes> inputs;
    FlacHeadData head{};
    Bytes ours, alone, libav;
    explicit Flac(const std::string& name)
        : stream(loadStream(name)), file(testsupport::readFileBytes(mediaPath(name))) {
        if (stream.packets.empty()) return;
        inputs.emplace_back(file.begin(), file.begin() + static_cast<long>(stream.positions[0]));
        inputs.insert(inputs.end(), stream.packets.begin(), stream.packets.end());
        head.sample_rate = stream.sample_rate;
        head.channels = stream.channels;
        head.bits_per_sample = stream.bits_per_raw_sample;
    }
    Side adapter() {
        return {[this] { throughCodecpack("rbGetFLACDecAPI", inputs, &head, 1 << 20, ours); },
                inputs.empty() ? nullptr : &ours};
    }
};

Flac& flac(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Flac>> all;
    auto& f = all[name];
    if (!f) f = std::make_unique<Flac>(name);
    return *f;
}

void BM_FlacVsLibFlac(benchmark::State& state, const char* name) {
    Flac& f = flac(name);
    compare(state, f.adapter(), {[&f] { flacAlone(f.file, f.alone); }, &f.alone}, Match::exact);
}

void BM_FlacVsLibavcodec(benchmark::State& state, const char* name) {
    Flac& f = flac(name);
    const int bytes = (f.stream.bits_per_raw_sample + 7) / 8;
    compare(state, f.adapter(), libavcodecSide(f.stream, {"flac", 0, 0, bytes}, f.libav), Match::exact);
}

// --- AMR-NB: opencore called frame by frame into the caller's buffer.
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

struct Amr {
    MediaStream stream = loadStream("bench_amr_32s.amr");
    std::vector<Bytes> frames = amrFrames(testsupport::readFileBytes(mediaPath("bench_amr_32s.amr")));
    AmrHeadData head = [] {
        AmrHeadData h{};
        h.samples_per_frame = 160;
        return h;
    }();
    Bytes ours, alone, libav;
    Side adapter() {
        return {[this] { throughCodecpack("rbGetAMRDecAPI", frames, &head, 320, ours); },
                frames.empty() ? nullptr : &ours};
    }
    void decodeAlone() {
        alone.resize(frames.size() * 320);
        void* st = Decoder_Interface_init();
        for (size_t i = 0; i < frames.size(); ++i)
            Decoder_Interface_Decode(st, frames[i].data(), reinterpret_cast<short*>(alone.data() + i * 320),
                                     0);
        Decoder_Interface_exit(st);
    }
};

Amr& amr() {
    static Amr a;
    return a;
}

void BM_AmrVsOpencore(benchmark::State& state) {
    Amr& a = amr();
    compare(state, a.adapter(), {[&a] { a.decodeAlone(); }, &a.alone}, Match::exact);
}

// libavcodec's AMR-NB decoder is its own implementation (floating point, its own post-filter): the
// two agree to about 22 dB on this stream, far from what silence or noise would give.
void BM_AmrVsLibavcodec(benchmark::State& state) {
    Amr& a = amr();
    compare(state, a.adapter(), libavcodecSide(a.stream, {"amrnb", 1, 0, 2}, a.libav), Match::psnr, 15.0);
}

// --- ALAC and DTS: libavcodec is the library the adapters wrap.
struct Alac {
    MediaStream stream;
    AlacHeadData head{};
    Bytes ours, libav;
    explicit Alac(const std::string& name) : stream(loadStream(name)) {
        head.cookie = stream.extradata.data();
        head.cookie_size = static_cast<uint32_t>(stream.extradata.size());
        head.sample_rate = stream.sample_rate;
        head.channels_per_frame = static_cast<uint32_t>(stream.channels);
        head.frames_per_packet = 4096;
        head.bits_per_channel = static_cast<uint32_t>(stream.bits_per_raw_sample);
    }
};

void BM_AlacVsLibavcodec(benchmark::State& state, const char* name) {
    static std::map<std::string, std::unique_ptr<Alac>> all;
    auto& p = all[name];
    if (!p) p = std::make_unique<Alac>(name);
    Alac& a = *p;
    const int bytes = (a.stream.bits_per_raw_sample + 7) / 8;
    compare(state,
            {[&a] { throughCodecpack("rbGetALACDecAPI", a.stream.packets, &a.head, 1 << 20, a.ours); },
             a.stream.packets.empty() ? nullptr : &a.ours},
            libavcodecSide(a.stream, {"alac", 0, 0, bytes}, a.libav), Match::exact);
}

void BM_DtsVsLibavcodec(benchmark::State& state, const char* name) {
    static std::map<std::string, std::unique_ptr<std::pair<MediaStream, std::pair<Bytes, Bytes>>>> all;
    auto& p = all[name];
    if (!p)
        p = std::make_unique<std::pair<MediaStream, std::pair<Bytes, Bytes>>>(loadStream(name),
                                                                              std::pair<Bytes, Bytes>{});
    MediaStream& stream = p->first;
    Bytes& ours = p->second.first;
    Bytes& libav = p->second.second;
    compare(state,
            {[&] { throughCodecpack("rbGetDTSDecAPI", stream.packets, nullptr, 1 << 16, ours); },
             stream.packets.empty() ? nullptr : &ours},
            libavcodecSide(stream, {"dca", 2, 48000, 2}, libav), Match::exact);
}

constexpr int kIterations = 6;
#define CODECPACK_BENCH(call) call->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kIterations)
CODECPACK_BENCH(BENCHMARK_CAPTURE(BM_FlacVsLibFlac, flac16, "bench_flac16_32s.flac"));
CODECPACK_BENCH(BENCHMARK_CAPTURE(BM_FlacVsLibavcodec, flac16, "bench_flac16_32s.flac"));
CODECPACK_BENCH(BENCHMARK_CAPTURE(BM_FlacVsLibFlac, flac24, "bench_flac24_32s.flac"));
CODECPACK_BENCH(BENCHMARK_CAPTURE(BM_FlacVsLibavcodec, flac24, "bench_flac24_32s.flac"));
CODECPACK_BENCH(BENCHMARK(BM_AmrVsOpencore));
CODECPACK_BENCH(BENCHMARK(BM_AmrVsLibavcodec));
CODECPACK_BENCH(BENCHMARK_CAPTURE(BM_AlacVsLibavcodec, alac16, "bench_alac16_32s.m4a"));
CODECPACK_BENCH(BENCHMARK_CAPTURE(BM_AlacVsLibavcodec, alac24, "bench_alac24_32s.m4a"));
CODECPACK_BENCH(BENCHMARK_CAPTURE(BM_DtsVsLibavcodec, stereo, "bench_dts_stereo_32s.dts"));
CODECPACK_BENCH(BENCHMARK_CAPTURE(BM_DtsVsLibavcodec, surround51, "bench_dts_51_32s.dts"));

}  // namespace

int main(int argc, char** argv) {
    const std::string suffix = "/iterations:" + std::to_string(kIterations) + "/manual_time";
    auto pair = [&](const std::string& label, const std::string& benchmark, double goal) {
        return corvo_bench::RatioPair{label, benchmark + suffix, "", {}, goal};
    };
    // The adapters over the library they wrap: their own overhead, a few percent.
    constexpr double kAdapterGoal = 1.1;
    return corvo_bench::runBenchmarks(
        argc, argv,
        {pair("FLAC 16-bit: adapter / libFLAC", "BM_FlacVsLibFlac/flac16", kAdapterGoal),
         pair("FLAC 16-bit: adapter / libavcodec flac", "BM_FlacVsLibavcodec/flac16", 0),
         pair("FLAC 24-bit: adapter / libFLAC", "BM_FlacVsLibFlac/flac24", kAdapterGoal),
         pair("FLAC 24-bit: adapter / libavcodec flac", "BM_FlacVsLibavcodec/flac24", 0),
         pair("AMR-NB: adapter / opencore-amrnb", "BM_AmrVsOpencore", kAdapterGoal),
         pair("AMR-NB: adapter / libavcodec amrnb", "BM_AmrVsLibavcodec", 0),
         pair("ALAC 16-bit: adapter / libavcodec alac", "BM_AlacVsLibavcodec/alac16", kAdapterGoal),
         pair("ALAC 24-bit: adapter / libavcodec alac", "BM_AlacVsLibavcodec/alac24", kAdapterGoal),
         pair("DTS stereo: adapter / libavcodec dca", "BM_DtsVsLibavcodec/stereo", kAdapterGoal),
         pair("DTS 5.1: adapter / libavcodec dca", "BM_DtsVsLibavcodec/surround51", kAdapterGoal)});
}
