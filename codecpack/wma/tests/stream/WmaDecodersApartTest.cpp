// Decoders side by side: each decoder keeps its version's state of its own, so two decoders fed packet
// about packet give each stream the PCM it gives when decoded alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "WmaTestMedia.h"

namespace codecpack::wma {
namespace {

using test::AsfAudioStream;
using test::AsfFile;
using test::WmaMedia;

const WmaMedia* mediaNamed(const std::string& name) {
    for (const auto* list : {&test::wmaFixtures(), &test::wmaRealFiles()}) {
        for (const WmaMedia& m : *list) {
            if (name == m.name) return &m;
        }
    }
    return nullptr;
}

// One decoder of the exported table walking one stream's packets.
class Lane {
public:
    Lane(const DecoderApi& api, const AsfFile& file, const AsfAudioStream& stream) : api_(api), file_(file) {
        ok_ = api_.create(&handle_) == DEC_OK;
        const WmaHeadData head = test::headRecordFor(file, stream);
        ok_ = ok_ && api_.set_param(handle_, PARAM_HEAD_DATA, &head) == DEC_OK;
    }
    ~Lane() {
        if (handle_ != nullptr) api_.destroy(handle_);
    }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    bool ok() const { return ok_; }
    bool done() const { return next_ >= file_.packets.size(); }
    const std::vector<int16_t>& pcm() const { return pcm_; }

    // The next packet in, and every frame it completes out.
    void step() {
        std::vector<uint8_t> packet = file_.packets[next_++];
        DecBuffer in{};
        in.data = packet.data();
        in.length = static_cast<int32_t>(packet.size());
        if (api_.set_input(handle_, &in) != DEC_OK) return;
        std::vector<uint8_t> buffer(1 << 17);
        for (int calls = 0; calls < 1000; ++calls) {
            DecBuffer out{};
            out.data = buffer.data();
            out.length = static_cast<int32_t>(buffer.size());
            const int32_t rc = api_.decode(handle_, &out, nullptr);
            const size_t n = static_cast<size_t>(std::max(0, out.length)) / 2;
            const size_t at = pcm_.size();
            pcm_.resize(at + n);
            if (n > 0) std::memcpy(pcm_.data() + at, buffer.data(), n * 2);
            if (rc == ERR_NEED_INPUT) break;
        }
    }

private:
    const DecoderApi& api_;
    const AsfFile& file_;
    DecoderHandle handle_ = nullptr;
    bool ok_ = false;
    size_t next_ = 0;
    std::vector<int16_t> pcm_;
};

struct ApartCase {
    const char* name;
    const char* first;
    const char* second;
    size_t secondStartsAt;  // packets of the second stream passed over (a decoder started later)
};

void PrintTo(const ApartCase& c, std::ostream* os) { *os << c.name; }

class WmaDecodersApart : public ::testing::TestWithParam<ApartCase> {};

// Both streams alone, then both again with their packets handed over in turn: the same PCM. Versions
// 1 and 2 carry their noise generator, Lossless its filters and each channel's filter histories, and
// Pro its pure-lossless and scale-factor readers in the decoder; a state shared between decoders would
// mix the two streams (one stream beside itself, a few packets behind, shows it most plainly: the
// histories then differ at every packet).
TEST_P(WmaDecodersApart, GiveEachStreamThePcmItGivesAlone) {
    const ApartCase& c = GetParam();
    AsfFile files[2];
    const AsfAudioStream* streams[2] = {};
    const char* names[2] = {c.first, c.second};
    for (int i = 0; i < 2; ++i) {
        const WmaMedia* m = mediaNamed(names[i]);
        ASSERT_NE(m, nullptr) << names[i];
        REQUIRE_WMA_MEDIA(path, *m);
        std::string error;
        ASSERT_TRUE(test::readAsfFile(*path, files[i], error)) << error;
        streams[i] = files[i].stream(m->stream);
        ASSERT_NE(streams[i], nullptr);
    }
    ASSERT_LT(c.secondStartsAt, files[1].packets.size());
    files[1].packets.erase(files[1].packets.begin(),
                           files[1].packets.begin() + static_cast<std::ptrdiff_t>(c.secondStartsAt));

    const DecoderApi api = test::wmaApi();
    std::vector<int16_t> alone[2];
    for (int i = 0; i < 2; ++i) {
        Lane lane(api, files[i], *streams[i]);
        ASSERT_TRUE(lane.ok());
        while (!lane.done()) lane.step();
        alone[i] = lane.pcm();
        ASSERT_FALSE(alone[i].empty()) << names[i];
    }

    Lane first(api, files[0], *streams[0]);
    Lane second(api, files[1], *streams[1]);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    while (!first.done() || !second.done()) {
        if (!first.done()) first.step();
        if (!second.done()) second.step();
    }
    EXPECT_TRUE(first.pcm() == alone[0]) << c.first << " decoded beside " << c.second;
    EXPECT_TRUE(second.pcm() == alone[1]) << c.second << " decoded beside " << c.first;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, WmaDecodersApart,
    ::testing::Values(
        ApartCase{"standard_noise_beside_version_2", "v1_22k_mono_24k", "v2_44k_stereo_32k", 0},
        ApartCase{"standard_beside_itself_started_later", "v1_22k_mono_24k", "v1_22k_mono_24k", 1},
        ApartCase{"lossless_beside_lossless", "lossless_44k_stereo_1s", "lossless_44k_stereo_3s", 0},
        ApartCase{"lossless_beside_itself_started_later", "lossless_44k_stereo_3s", "lossless_44k_stereo_3s",
                  2},
        ApartCase{"pro_beside_itself_started_later", "pro_44k_stereo_48k", "pro_44k_stereo_48k", 3},
        ApartCase{"pro_beside_lossless", "pro_44k_stereo_48k", "lossless_44k_stereo_3s", 0}),
    [](const ::testing::TestParamInfo<ApartCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace codecpack::wma
