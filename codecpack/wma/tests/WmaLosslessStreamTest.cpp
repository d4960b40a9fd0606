// Lossless streams end to end: the real Lossless files through the exported table, sample for sample
// against libavcodec's decoder of the same stream.
#include <gtest/gtest.h>

#include <algorithm>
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

// Samples are interleaved by channel; the channel count is the one the decoder reports, not the
// one expected of the file.
struct Pcm16 {
    std::vector<int16_t> samples;
    int channels = 0;
};

// Every packet of the stream through set_input and decode, the 16-bit PCM kept.
bool decodeThroughTable(const WmaMedia& m, const std::string& path, Pcm16& out, std::string& error) {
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
    // The head record has to be accepted before the format is asked for; a failure here skips the
    // packet loop but still reaches destroy.
    bool ok = api.set_param(h, PARAM_HEAD_DATA, &head) == DEC_OK;
    AudioFormat f{};
    ok = ok && api.get_param(h, PARAM_AUDIO_FORMAT, &f) == DEC_OK;
    out.channels = f.channels;
    std::vector<uint8_t> buffer(1 << 16);
    for (size_t p = 0; ok && p < file.packets.size(); ++p) {
        // This copy lives until the packet's decode calls are over, so the pointer given to
        // set_input stays valid throughout.
        std::vector<uint8_t> packet = file.packets[p];
        DecBuffer in{};
        in.data = packet.data();
        in.length = static_cast<int32_t>(packet.size());
        // A refused packet is passed over without failing the function; samples lost this way show
        // up in the caller's size comparison.
        if (api.set_input(h, &in) != DEC_OK) continue;
        // One packet may need several decode calls. Only ERR_NEED_INPUT ends them early, and the
        // cap bounds a decoder that never asks for more.
        for (int calls = 0; calls < 1000; ++calls) {
            DecBuffer o{};
            o.data = buffer.data();
            // The length goes in as the buffer's capacity and comes back as the bytes written, so
            // it is set afresh for each call.
            o.length = static_cast<int32_t>(buffer.size());
            const int32_t rc = api.decode(h, &o, nullptr);
            // A negative length counts as no output. Otherwise bytes become 16-bit samples: 4096
            // bytes are 2048 samples, or 1024 stereo frames.
            const size_t n = static_cast<size_t>(std::max(0, o.length)) / 2;
            const size_t at = out.samples.size();
            out.samples.resize(at + n);
            if (n > 0) std::memcpy(out.samples.data() + at, buffer.data(), n * 2);
            if (rc == ERR_NEED_INPUT) break;
        }
    }
    api.destroy(h);
    if (!ok) error = "the decoder refused the stream";
    return ok;
}

// Reads the same stream index as the table path and picks the decoder by the codec name found
// there, so both sides decode the same data.
bool referenceOf(const WmaMedia& m, const std::string& path, int channels, std::vector<int16_t>& out,
                 std::string& error) {
    testsupport::MediaStream stream;
    if (!testsupport::MediaDemuxer::read(path, stream, &error, m.stream)) return false;
    testsupport::ReferenceOptions options;
    options.decoder = stream.codec_name;
    options.s16_channels = channels;
    std::vector<uint8_t> bytes;
    if (!testsupport::ReferenceDecoder::decode(stream, options, bytes, &error)) return false;
    out.resize(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return true;
}

std::vector<WmaMedia> losslessRealFiles() {
    std::vector<WmaMedia> out;
    for (const WmaMedia& m : test::wmaRealFiles()) {
        // The cut file ends inside its only packet, before the block align says it does: what the
        // client gets of such a packet is the adapter's matter, not the lossless decoder's.
        const std::string name = m.name;
        // rfind with position 0 matches only at the start of the name, so it works as a prefix
        // test.
        if (name.rfind("lossless", 0) == 0 && name != "lossless_cut_in_packet") out.push_back(m);
    }
    return out;
}

class WmaLosslessRealFiles : public ::testing::TestWithParam<WmaMedia> {};

TEST_P(WmaLosslessRealFiles, GiveLibavcodecsSamplesExactly) {
    const WmaMedia& m = GetParam();
    REQUIRE_WMA_MEDIA(path, m);
    Pcm16 ours;
    std::string error;
    ASSERT_TRUE(decodeThroughTable(m, *path, ours, error)) << error;
    // The decoder's channel count is passed on to the reference and divides the indices below, so
    // it is checked first.
    ASSERT_EQ(ours.channels, m.channels);
    std::vector<int16_t> ref;
    ASSERT_TRUE(referenceOf(m, *path, ours.channels, ref, error)) << error;
    ASSERT_FALSE(ref.empty());
    // This must stop the test on a mismatch, since the loop indexes both vectors by the
    // reference's size.
    ASSERT_EQ(ours.samples.size(), ref.size()) << "the same number of sample frames";
    // The size stands for "no difference yet", so the first differing index replaces it through
    // min.
    size_t first = ref.size();
    size_t differing = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        if (ours.samples[i] != ref[i]) {
            first = std::min(first, i);
            ++differing;
        }
    }
    // Counting all differences first gives one message instead of thousands. In stereo, sample
    // index 7 is reported as frame 3, channel 1.
    EXPECT_EQ(differing, 0u) << "first difference at frame " << first / static_cast<size_t>(ours.channels)
                             << " channel " << first % static_cast<size_t>(ours.channels);
    // Two silent outputs would also agree, so the sum of magnitudes must be above zero. It is 64
    // bits wide to hold long files.
    int64_t energy = 0;
    for (const int16_t s : ours.samples) energy += std::abs(static_cast<int>(s));
    EXPECT_GT(energy, 0) << "the file is not silence";
}

INSTANTIATE_TEST_SUITE_P(Files, WmaLosslessRealFiles, ::testing::ValuesIn(losslessRealFiles()),
                         [](const ::testing::TestParamInfo<WmaMedia>& info) {
                             // The media name becomes part of the test name, so it must be unique
                             // and use only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace codecpack::wma
