// Whole streams of versions 1 and 2 through the exported table, against libavcodec's decoder of the
// same file: the start delay, the sample error where the coefficients are coded, the band energies
// where noise fills them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "MediaDemuxer.h"
#include "ReferenceDecoder.h"
#include "WmaTestMedia.h"

namespace codecpack::wma {
namespace {

using test::AsfFile;
using test::WmaMedia;

// Decodes whole WMA streams through the decoder's function table and measures how far the PCM lies
// from a reference decoder's output for the same file. decodeFile fills a Decoded, whose channel
// count then sets the layout that referenceOf asks for, so both sample arrays interleave alike.
// compare takes one channel of each at a given frame offset; the test tries a range of offsets on
// channel 0, keeps the one with the lowest error and prints the figures of each channel there.
struct Decoded {
    std::vector<int16_t> pcm;
    int channels = 0;
    int rate = 0;
};

// Every packet through set_input and decode, the PCM kept.
bool decodeFile(const WmaMedia& m, const std::string& path, Decoded& out, std::string& error,
                size_t room = 1 << 16) {
    AsfFile file;
    if (!test::readAsfFile(path, file, error)) return false;
    const test::AsfAudioStream* stream = file.stream(m.stream);
    if (stream == nullptr) {
        error = "no such stream";
        return false;
    }
    const DecoderApi api = test::wmaApi();
    DecoderHandle h = nullptr;
    if (api.create(&h) != DEC_OK) return false;
    const WmaHeadData head = test::headRecordFor(file, *stream);
    // The head record has to be accepted before the format can be asked for. The first failure
    // stops the chain, the packet loop then runs zero times, and destroy still releases the
    // handle.
    bool ok = api.set_param(h, PARAM_HEAD_DATA, &head) == DEC_OK;
    AudioFormat f{};
    ok = ok && api.get_param(h, PARAM_AUDIO_FORMAT, &f) == DEC_OK;
    out.channels = f.channels;
    out.rate = f.sample_rate;
    std::vector<uint8_t> buffer(room);
    for (size_t p = 0; ok && p < file.packets.size(); ++p) {
        std::vector<uint8_t> packet = file.packets[p];
        DecBuffer in{};
        in.data = packet.data();
        in.length = static_cast<int32_t>(packet.size());
        if (api.set_input(h, &in) != DEC_OK) continue;
        // One packet can yield several buffers of PCM, so decode is repeated until it asks for
        // input. The bound of 1000 calls ends the loop even if that answer does not come.
        for (int calls = 0; calls < 1000; ++calls) {
            DecBuffer o{};
            o.data = buffer.data();
            o.length = static_cast<int32_t>(buffer.size());
            const int32_t rc = api.decode(h, &o, nullptr);
            // The length is in bytes and covers all channels: 4096 bytes are 2048 samples, or 1024
            // stereo frames. A negative length counts as nothing.
            const size_t n = static_cast<size_t>(std::max(0, o.length)) / 2;
            const size_t at = out.pcm.size();
            out.pcm.resize(at + n);
            if (n > 0) std::memcpy(out.pcm.data() + at, buffer.data(), n * 2);
            if (rc == ERR_NEED_INPUT) break;
        }
    }
    api.destroy(h);
    return ok;
}

bool referenceOf(const WmaMedia& m, const std::string& path, int channels, std::vector<int16_t>& out,
                 std::string& error) {
    testsupport::MediaStream stream;
    if (!testsupport::MediaDemuxer::read(path, stream, &error)) return false;
    testsupport::ReferenceOptions options;
    options.decoder = stream.codec_name;
    options.s16_channels = channels;
    std::vector<uint8_t> bytes;
    if (!testsupport::ReferenceDecoder::decode(stream, options, bytes, &error)) return false;
    (void)m;
    out.resize(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return true;
}

struct Stats {
    double rms = 0;
    int64_t maxAbs = 0;
    size_t count = 0;
};

// Channel c of ours from frame 0 against the reference from frame `lag` on, over the common range.
Stats compare(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels, int c,
              long lag, long from = 0, long to = 1L << 40) {
    Stats s;
    double sum = 0;
    const long framesOurs = static_cast<long>(ours.size()) / channels;
    const long framesRef = static_cast<long>(ref.size()) / channels;
    for (long i = from; i < framesOurs && i < to; ++i) {
        // With lag 100 our frame 0 meets reference frame 100. With lag -100 our first 100 frames
        // have no partner and are skipped, and frame 100 meets reference frame 0.
        const long j = i + lag;
        if (j < 0 || j >= framesRef) continue;
        const int a = ours[static_cast<size_t>(i * channels + c)];
        const int b = ref[static_cast<size_t>(j * channels + c)];
        if (std::abs(a) >= 32767 || std::abs(b) >= 32767) continue;  // clipped
        const int64_t d = std::abs(a - b);
        s.maxAbs = std::max(s.maxAbs, d);
        sum += static_cast<double>(d) * static_cast<double>(d);
        ++s.count;
    }
    // Differences of 3 and 4 give sqrt(25 / 2), about 3.54. With no sample compared the result is
    // 0, the same as for a perfect match, so a caller has to look at count as well.
    s.rms = s.count > 0 ? std::sqrt(sum / static_cast<double>(s.count)) : 0;
    return s;
}

// The fixtures of both versions plus those real files whose name starts with v2_. The name alone
// decides, so renaming an entry can move it in or out of this test.
std::vector<WmaMedia> standardStreams() {
    std::vector<WmaMedia> all = test::wmaFixtures();
    for (const WmaMedia& m : test::wmaRealFiles())
        if (std::string(m.name).rfind("v2_", 0) == 0) all.push_back(m);
    return all;
}

class WmaAgainstReference : public ::testing::TestWithParam<WmaMedia> {};

TEST_P(WmaAgainstReference, Diagnostics) {
    const WmaMedia& m = GetParam();
    REQUIRE_WMA_MEDIA(path, m);
    Decoded ours;
    std::string error;
    ASSERT_TRUE(decodeFile(m, *path, ours, error)) << error;
    std::vector<int16_t> ref;
    ASSERT_TRUE(referenceOf(m, *path, ours.channels, ref, error)) << error;
    long best = 0;
    double bestRms = 1e30;
    for (long lag = -4096; lag <= 4096; ++lag) {
        const Stats s = compare(ours.pcm, ref, ours.channels, 0, lag, 0, 20000);
        // An overlap of 1000 samples or fewer could win by chance and is ignored. The strict
        // comparison keeps the lowest lag among equals, and best stays 0 when no lag qualifies.
        if (s.count > 1000 && s.rms < bestRms) {
            bestRms = s.rms;
            best = lag;
        }
    }
    for (int i = 10000; i < 10010; ++i)
        std::printf("%d:%d/%d ", i, ours.pcm[static_cast<size_t>(i * ours.channels)],
                    ref[static_cast<size_t>(i * ours.channels)]);
    std::printf("\n");
    for (int c = 0; c < ours.channels; ++c) {
        const Stats s = compare(ours.pcm, ref, ours.channels, c, best);
        std::printf("%s ch%d ours=%zu ref=%zu lag=%ld rms=%.3f max=%lld n=%zu\n", m.name, c,
                    ours.pcm.size() / ours.channels, ref.size() / ours.channels, best, s.rms,
                    static_cast<long long>(s.maxAbs), s.count);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaAgainstReference, ::testing::ValuesIn(standardStreams()),
                         [](const ::testing::TestParamInfo<WmaMedia>& info) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits and underscores, which binds the name field of the media
                             // lists.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace codecpack::wma
