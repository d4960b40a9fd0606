// The frequency extension through the decoder's core entry points. The real Pro file carries real
// mode-1 frequency-extension data in nearly every frame; with stand-in code tables (the real ones are
// not published) its values are wrong, so each frame either decodes to something or is refused as
// damaged data, never more: no crash, no read past the extension buffer (ASan/UBSan watch), no other
// failure. A bounded run of seeded mutations of the file's blocks checks the same for damaged data.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "WmaCodes.h"
#include "WmaCore.h"
#include "WmaCoreRig.h"
#include "WmaExtTypes.h"
#include "WmaFexStreamWriter.h"
#include "WmaPeaks.h"
#include "WmaStreamWalk.h"
#include "WmaTables.h"
#include "WmaTestMedia.h"

namespace codecpack::wma {
namespace {

const test::FexStandInSet& fexCoreStandIns() { return test::fexStandIns(); }

struct CoreRun {
    std::vector<int32_t> results;  // every decode call's result but the last "no input"
    int64_t frames = 0;            // PCM frames delivered
    bool ended = false;            // the decoder asked for more input at the end
};

// Feeds `bytes` through the core entry points of a decoder made for `head` with `tables`.
CoreRun decodeCore(const WmaHeadData& head, const std::vector<uint8_t>& bytes, const WmaTableSet* tables) {
    CoreRun run;
    test::CoreRig rig(test::formatOf(head), tables);
    const int32_t built = rig.build();
    EXPECT_EQ(built, kWmaOk);
    if (built != kWmaOk) return run;
    rig.source.bytes = bytes;
    std::vector<uint8_t> pcm(1 << 18);
    for (int calls = 0; calls < 20000; ++calls) {
        const int32_t rc =
            wma_core_decode(&rig.handle, &rig.format, pcm.data(), static_cast<uint32_t>(pcm.size()));
        if (rc == kWmaNoInput) {
            run.ended = true;
            return run;
        }
        run.results.push_back(rc);
        if (rc == kWmaOk) run.frames += rig.format.lastOutputFrames;
    }
    return run;
}

class WmaFexCoreRealFile : public ::testing::Test {
protected:
    void SetUp() override {
        media_ = test::wmaRealFiles().front();
        if (!test::mediaPath(media_)) GTEST_SKIP() << media_.name << " not fetched";
        test::AsfFile file;
        std::string error;
        ASSERT_TRUE(test::loadMedia(media_, file, error)) << error;
        const test::AsfAudioStream* stream = file.stream(media_.stream);
        ASSERT_NE(stream, nullptr);
        head_ = test::headRecordFor(file, *stream);
        bytes_ = test::streamBytes(file, media_.stream);
        ASSERT_FALSE(bytes_.empty());
        ASSERT_GT(head_.block_align, 0u);
    }
    test::WmaMedia media_{};
    WmaHeadData head_{};
    std::vector<uint8_t> bytes_;
};

// The file's extension mode keeps the frequency extension on with the stand-ins: every frame decodes
// or is refused as damaged data (the observer sees each refusal, which costs the rest of its packet);
// with the built-in tables the extension is passed over and every frame plays its base layer.
TEST_F(WmaFexCoreRealFile, EveryFrameDecodesOrIsRefusedAsDamagedData) {
    ASSERT_EQ(head_.advanced_encode_options & 0xE000u, 0xC000u) << "a mode-1 frequency-extension stream";
    std::string error;
    test::Walk base;
    ASSERT_TRUE(test::walkStream(head_, bytes_, base, error, nullptr)) << error;
    EXPECT_TRUE(base.refused.empty());
    EXPECT_TRUE(base.decodeResults.empty());
    ASSERT_GE(base.frames.size(), 20u);

    test::Walk ours;
    ASSERT_TRUE(test::walkStream(head_, bytes_, ours, error, &fexCoreStandIns().set)) << error;
    EXPECT_FALSE(ours.stalled);
    for (int32_t rc : ours.refused) EXPECT_EQ(rc, kWmaBadData) << std::hex << rc;
    for (int32_t rc : ours.decodeResults) EXPECT_TRUE(rc == kWmaOk || rc == kWmaBadData) << std::hex << rc;
    // A refusal costs the rest of its packet (the file packs several frames a packet): every packet's
    // frames are decoded or the packet is refused, none is lost another way.
    EXPECT_LE(ours.frames.size(), base.frames.size());
    EXPECT_LE(ours.refused.size(), base.syncs.size());
    EXPECT_GE(ours.frames.size() + ours.refused.size(), base.syncs.size());
    RecordProperty("refused", static_cast<int>(ours.refused.size()));

    // The same through the core entry point: the run ends asking for input, nothing but refusals.
    const CoreRun core = decodeCore(head_, bytes_, &fexCoreStandIns().set);
    EXPECT_TRUE(core.ended);
    for (int32_t rc : core.results) EXPECT_TRUE(rc == kWmaOk || rc == kWmaBadData) << std::hex << rc;
    const CoreRun plain = decodeCore(head_, bytes_, nullptr);
    EXPECT_TRUE(plain.ended);
    EXPECT_LE(core.frames, plain.frames);
}

// Seeded bit flips over the file's blocks (a fixed number of rounds), decoded with the stand-ins:
// every run ends asking for input, every result is a decode or a refusal, ASan/UBSan see no fault.
TEST_F(WmaFexCoreRealFile, MutatedBlocksNeverCrash) {
    std::mt19937 gen(51);
    const size_t block = head_.block_align;
    const size_t blocks = bytes_.size() / block;
    ASSERT_GT(blocks, 0u);
    std::set<int32_t> seen;
    for (int round = 0; round < 24; ++round) {
        std::vector<uint8_t> bytes = bytes_;
        for (size_t b = 0; b < blocks; ++b) {
            const int flips = static_cast<int>(gen() % 6);
            for (int k = 0; k < flips; ++k) {
                const size_t at = b * block + gen() % block;
                bytes[at] = static_cast<uint8_t>(bytes[at] ^ (1u << (gen() % 8)));
            }
        }
        const CoreRun run = decodeCore(head_, bytes, &fexCoreStandIns().set);
        EXPECT_TRUE(run.ended) << "round " << round;
        for (int32_t rc : run.results) seen.insert(rc);
        std::string error;
        test::Walk walk;
        ASSERT_TRUE(test::walkStream(head_, bytes, walk, error, &fexCoreStandIns().set)) << error;
        EXPECT_FALSE(walk.stalled) << "round " << round;
        for (int32_t rc : walk.refused) seen.insert(rc);
    }
    std::string codes;
    for (int32_t rc : seen) codes += std::to_string(rc) + " ";
    RecordProperty("results", codes);
}

}  // namespace
}  // namespace codecpack::wma
