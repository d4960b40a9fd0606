// The AAC decoder of the library (loaded as its client loads it) against libavcodec's float `aac`
// decoder, whose output libswresample turns into the interleaved 16-bit PCM ours delivers; both
// decode the same stream in every iteration. Streams: three minutes of 44.1 kHz stereo 128 kbit/s
// LC; three minutes of HE-AAC (a 24 kHz stereo core at 48 kbit/s with SBR written by the tests'
// SbrPayloadWriter, 48 kHz output); a real HE-AAC stream from the Debian media cache (78 s of
// explicit SBR over a mono 8 kHz core, as access units with their AudioSpecificConfig); and real LC
// streams of two encoders from the same cache (5 s each of 44.1 kHz stereo, as access units), whose
// frames go through TNS filters, which the synthetic stream's never do. Our PCM must have the
// reference's sample count and come within a PSNR of it, or the benchmark fails.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CodecLibrary.h"
#include "DecoderSession.h"
#include "Fixtures.h"
#include "MediaDemuxer.h"
#include "PcmCheck.h"
#include "RatioReporter.h"
#include "ReferenceDecoder.h"

using codecpack_test::CodecLibrary;
using codecpack_test::DecoderSession;
using Bytes = std::vector<uint8_t>;

namespace {

struct AacCase {
    std::string path;      // the stream
    bool units;            // access units with head data (else ADTS given whole)
    int channels;          // what ours delivers (channel mode 0)
    double minPsnrDb;      // ours against the reference over the whole band
    bool fetched = false;  // from the media cache: when it is missing the row is not measured, not failed
};

// The real stream's place in the media cache that scripts/fetch-media.sh fills.
std::string cachedMedia(const std::string& name) {
    const char* env = std::getenv("CORVO_MEDIA_CACHE");
    const char* home = std::getenv("HOME");
    const std::filesystem::path root = env != nullptr && *env != '\0' ? std::filesystem::path(env)
                                       : home != nullptr ? std::filesystem::path(home) / ".cache/corvo-media"
                                                         : std::filesystem::path();
    return (root / name).string();
}

void BM_Aac(benchmark::State& state, const AacCase& c) {
    if (c.fetched && !corvo_bench::mediaPresent(state, c.path)) return;
    testsupport::MediaStream stream;
    const Bytes file = testsupport::readFileBytes(c.path);
    if (file.empty() || !testsupport::MediaDemuxer::read(c.path, stream)) {
        state.SkipWithError(("stream " + c.path + " missing or unreadable").c_str());
        return;
    }
    testsupport::ReferenceOptions options;
    options.decoder = "aac";
    options.s16_channels = c.channels;
    Bytes ours, theirs, reference;
    if (!testsupport::ReferenceDecoder::decode(stream, options, reference)) {
        state.SkipWithError("libavcodec could not decode the stream");
        return;
    }
    const AacHeadData head{stream.extradata.data(), static_cast<uint32_t>(stream.extradata.size())};
    auto decodeOurs = [&] {
        ours.clear();
        DecoderSession s(CodecLibrary::instance().table("rbGetAACDecAPI"));
        if (c.units) {
            s.setParam(PARAM_HEAD_DATA, &head);
            s.feedAll(stream.packets, 8 * 2 * 2048 * 2, ours);
        } else {
            int32_t adts = 1;
            s.setParam(PARAM_AAC_STREAM_FORMAT, &adts);
            s.feed(file, 8 * 2 * 2048 * 2, ours);
        }
    };
    auto decodeTheirs = [&] { testsupport::ReferenceDecoder::decode(stream, options, theirs); };
    double psnr = 0;
    auto check = [&]() -> std::string {
        if (theirs != reference) return "libavcodec's output changed between runs";
        return corvo_bench::checkPcm(reinterpret_cast<const int16_t*>(ours.data()), ours.size() / 2,
                                     reinterpret_cast<const int16_t*>(reference.data()), reference.size() / 2,
                                     c.minPsnrDb, &psnr);
    };
    // Each side's median: a burst of the shared machine's load in one iteration leaves the figure alone.
    corvo_bench::timeSideBySide(state, decodeOurs, decodeTheirs, check, corvo_bench::Summary::median);
    state.counters["psnr_db"] = psnr;
    state.SetBytesProcessed(static_cast<int64_t>(ours.size()) * state.iterations());
}

// The PSNRs the decoder reaches on these streams, less a margin (the table shows them): the encoder
// used noise substitution on the LC stream, whose noise neither decoder makes alike; the regenerated
// high bands are built in fixed point, as close as the SBR tests hold them.
const AacCase kLc{codecpack_test::fixturePath("aac_bench_3min.aac"), false, 2, 35.0};
const AacCase kHe{codecpack_test::fixturePath("he_bench_3min.aac"), false, 2, 60.0};
const AacCase kHeReal{cachedMedia("libaudio-scan-perl/t/mp4/heaac.mp4"), true, 1, 80.0, true};
const AacCase kLcFirstEncoder{cachedMedia("audiotools/test/m4a-nero.m4a"), true, 2, 80.0, true};
const AacCase kLcSecondEncoder{cachedMedia("audiotools/test/m4a-itunes.m4a"), true, 2, 80.0, true};

constexpr int kIterations = 6;
BENCHMARK_CAPTURE(BM_Aac, lc_3min, kLc)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4 * kIterations);
BENCHMARK_CAPTURE(BM_Aac, he_3min, kHe)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);
BENCHMARK_CAPTURE(BM_Aac, he_real_78s, kHeReal)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2 * kIterations);
// Five seconds a decode: more runs, so that these rows time about as much sound as the others.
constexpr int kRealLcIterations = 10 * kIterations;
BENCHMARK_CAPTURE(BM_Aac, lc_real_first_encoder, kLcFirstEncoder)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRealLcIterations);
BENCHMARK_CAPTURE(BM_Aac, lc_real_second_encoder, kLcSecondEncoder)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRealLcIterations);

}  // namespace

int main(int argc, char** argv) {
    auto name = [](const char* c, int iterations) {
        return std::string("BM_Aac/") + c + "/iterations:" + std::to_string(iterations) + "/manual_time";
    };
    return corvo_bench::runBenchmarks(
        argc, argv,
        {{"AAC-LC 3 min: codecpack / libavcodec aac", name("lc_3min", 4 * kIterations), "", {}, 0.7},
         {"HE-AAC 3 min: codecpack / libavcodec aac", name("he_3min", kIterations), "", {}, 1.0},
         {"HE-AAC real stream: codecpack / libavcodec aac",
          name("he_real_78s", 2 * kIterations),
          "",
          {},
          1.0},
         {"AAC-LC real stream (first encoder): codecpack / libavcodec aac",
          name("lc_real_first_encoder", kRealLcIterations),
          "",
          {},
          0.8},
         {"AAC-LC real stream (second encoder): codecpack / libavcodec aac",
          name("lc_real_second_encoder", kRealLcIterations),
          "",
          {},
          0.8}});
}
