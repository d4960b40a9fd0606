// Version-3 (Pro) streams through the side-information observer: the writer's streams report
// exactly the side information and integer coefficients the writer put in, whatever the packet
// size and however the input is cut, and libavcodec decodes the same files cleanly; the real Pro
// file parses frame by frame with every frame ending where its length field says, and its tile
// layouts, trims and extension data are what the file holds.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "MediaDemuxer.h"
#include "TempDir.h"
#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaProWriter.h"
#include "WmaStreamWalk.h"
#include "WmaTestMedia.h"

namespace codecpack::wma {
namespace {

using test::Walk;

// Hands back the head record and the joined stream bytes of the first real file. Any failure, be
// it loading or a missing stream, gives false, and the caller asserts on it.
bool loadPro(WmaHeadData& head, std::vector<uint8_t>& bytes) {
    const test::WmaMedia& m = test::wmaRealFiles().front();
    test::AsfFile file;
    std::string error;
    if (!test::loadMedia(m, file, error)) return false;
    const test::AsfAudioStream* stream = file.stream(m.stream);
    if (stream == nullptr) return false;
    head = test::headRecordFor(file, *stream);
    bytes = test::streamBytes(file, m.stream);
    return true;
}

TEST(WmaRealProFile, EveryFrameParsesToItsLengthField) {
    REQUIRE_WMA_MEDIA(path, test::wmaRealFiles().front());
    WmaHeadData head{};
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(loadPro(head, bytes));
    Walk walk;
    std::string error;
    ASSERT_TRUE(test::walkStream(head, bytes, walk, error)) << error;
    EXPECT_TRUE(walk.refused.empty()) << std::hex << (walk.refused.empty() ? 0 : walk.refused[0]);
    EXPECT_TRUE(walk.decodeResults.empty());
    ASSERT_EQ(walk.frames.size(), 23u);
    // The bits actually parsed are held against the frame's own length field, so a reader that
    // takes one bit too many or too few shows up in the frame where it happens.
    for (const test::SeenFrame& f : walk.frames) EXPECT_EQ(f.bits, f.frameLength);

    // The first frame: eight tiles in both channels and a start trim.
    ASSERT_FALSE(walk.subframes.empty());
    // The eight sizes add up to one whole frame: 512 + 256 + 4 * 128 + 256 + 512 = 2048. Both
    // channels have to give the same list.
    const std::vector<int32_t> first = {512, 256, 128, 128, 128, 128, 256, 512};
    for (const std::vector<int32_t>& tiles : walk.subframes.front().tiles) EXPECT_EQ(tiles, first);
    EXPECT_GE(walk.frames.front().startTrim, 0);
    EXPECT_EQ(walk.frames.back().endTrim, 593);

    int32_t withExtension = 0;
    int32_t startingWithExtension = 0;
    int32_t oneSubframe = 0;
    for (size_t f = 0; f < walk.frames.size(); ++f) {
        bool extension = false;
        // Set again for each frame, so that only the frame's first subframe can count towards
        // startingWithExtension, while extension data in any subframe counts towards
        // withExtension.
        bool firstTile = true;
        std::vector<std::vector<int32_t>> tiles;
        for (const test::SeenSubframe& s : walk.subframes) {
            if (s.frame != static_cast<int32_t>(f)) continue;
            extension = extension || s.extensionBits > 0;
            if (firstTile && s.extensionBits > 0) ++startingWithExtension;
            firstTile = false;
            // Every subframe carries the layout of its whole frame, so keeping the last one seen
            // is enough for the sum below.
            tiles = s.tiles;
            EXPECT_EQ(s.channels.size(), 2u) << "both channels share every tile";
        }
        withExtension += extension ? 1 : 0;
        ASSERT_FALSE(tiles.empty()) << "frame " << f;
        for (const std::vector<int32_t>& t : tiles) {
            // However a channel is cut into tiles, they have to cover the frame of 2048 samples
            // without a gap or an excess.
            EXPECT_EQ(std::accumulate(t.begin(), t.end(), 0), 2048) << "frame " << f;
        }
        if (tiles[0] == std::vector<int32_t>{2048}) ++oneSubframe;
    }
    // Every frame carries extension data; all but the first (which opens with short tiles) from its
    // first tile on.
    EXPECT_EQ(withExtension, 23);
    EXPECT_EQ(startingWithExtension, 22);
    EXPECT_GT(oneSubframe, 11) << "most frames are one subframe of 2048";
}

// ---------------------------------------------------------------- writer streams

struct WriterCase {
    test::ProStreamParams params;
    bool reference = true;  // libavcodec takes it (no layered groups, no two-channel rotations)

    friend std::ostream& operator<<(std::ostream& os, const WriterCase& c) { return os << c.params.name; }
};

test::ProStreamParams params(const char* name, uint16_t channels, uint32_t mask, uint16_t bits,
                             uint16_t options, uint32_t seed) {
    test::ProStreamParams s;
    s.name = name;
    s.channels = channels;
    s.channelMask = mask;
    s.bitsPerSample = bits;
    s.encodeOptions = options;
    s.seed = seed;
    // The rate grows with the channel count, so streams with more channels get a matching share.
    s.bytesPerSecond = 8000u * channels;
    s.blockAlign = channels > 2 ? 8192 : 2048;  // room in the length field for the longest frames
    return s;
}

std::vector<WriterCase> writerCases() {
    // The options value is a set of bit fields. Bit 0x80 gives each frame a dynamic range byte and
    // bit 0x40 a length field; bits 3 to 5 hold the power of two of the most subframes. So 0xD0
    // has 2 there and allows four, 0xE0 has 4 and allows sixteen, and 0xE8 has 5 and allows
    // thirty-two. 0xA0 lacks the length field and 0x60 the range byte.
    std::vector<WriterCase> cases = {
        {params("mono_16", 1, 0x4, 16, 0xE0, 1)},
        {params("stereo_16", 2, 0x3, 16, 0xE0, 2)},
        {params("stereo_24", 2, 0x3, 24, 0xE0, 3)},
        {params("three_channels_rotations", 3, 0x7, 16, 0xE0, 4)},
        {params("five_one_24", 6, 0x3F, 24, 0xE0, 5)},
        {params("seven_one", 8, 0x63F, 16, 0xE0, 6)},
        {params("stereo_four_subframes_at_most", 2, 0x3, 16, 0xD0, 7)},
        {params("stereo_eight_subframes_at_most", 2, 0x3, 16, 0xD8, 8)},
        {params("stereo_thirty_two_subframes_at_most", 2, 0x3, 16, 0xE8, 9)},
        {params("stereo_one_subframe", 2, 0x3, 16, 0xC0, 10)},
        // libavcodec takes frames without length fields only where they end in their own packet.
        {params("stereo_no_length_field", 2, 0x3, 16, 0xA0, 11), false},
        {params("five_one_no_range_byte", 6, 0x3F, 16, 0x60, 12)},
    };
    WriterCase vectors{params("stereo_vector_counts", 2, 0x3, 16, 0xE0, 13)};
    vectors.params.vectorCounts = true;
    cases.push_back(vectors);
    WriterCase shared{params("four_channels_shared_tiles", 4, 0x33, 16, 0xE0, 14)};
    shared.params.sharedTiles = true;
    cases.push_back(shared);
    // The false keeps this case out of the libavcodec test only. The observer still has to report
    // the layered groups exactly as written.
    WriterCase layered{params("five_one_layered_groups", 6, 0x3F, 16, 0xE0, 15), false};
    layered.params.layered = true;
    cases.push_back(layered);
    WriterCase plain{params("stereo_no_escapes", 2, 0x3, 16, 0xE0, 16)};
    plain.params.escapes = false;
    plain.params.extension = false;
    plain.params.postMatrix = false;
    cases.push_back(plain);
    return cases;
}

// What the writer put into each subframe, in the observer's terms.
std::vector<test::SeenSubframe> expectedSubframes(const test::ProStream& stream) {
    std::vector<test::SeenSubframe> out;
    for (size_t fi = 0; fi < stream.frames.size(); ++fi) {
        const test::ProFrame& f = stream.frames[fi];
        for (const test::ProSubframe& s : f.subframes) {
            test::SeenSubframe e;
            e.frame = static_cast<int32_t>(fi);
            e.size = s.size;
            e.tiles = f.tiles;
            e.extensionBits = s.extensionBits;
            e.endBit = s.endBit;
            // A subframe with no coded channel carries no step, modifiers or vector-count flag.
            // These stay 0 here, and comparable clears the same fields on the observer's side, so
            // leftovers of an earlier subframe cannot cause a mismatch.
            bool anyCoded = false;
            for (const test::ProChannel& ch : s.channels) anyCoded = anyCoded || ch.coded;
            e.vectorCountCoded = anyCoded && s.vectorCountCoded ? 1 : 0;
            e.quantStep = anyCoded ? s.quantStep : 0;
            if (stream.params.channels == 1) {
                // A mono stream's one group is implied: identity, every band on, no flags read.
                test::SeenGroup mono;
                mono.members = 1;
                mono.predefined = 1;
                mono.transformType = 2;
                // The flags stay 0 because none is read from the stream. The list still has one
                // entry per band, since its length is compared too.
                mono.bandOn.assign(static_cast<size_t>(s.bands), 0);
                e.groups.push_back(mono);
            }
            for (const test::ProGroup& g : s.groups) {
                test::SeenGroup seen;
                seen.members = g.members;
                seen.firstLayer = g.firstLayer;
                seen.transformType = g.type;
                // Type 0 is the one transform described by angles and signs in the stream. All the
                // other types count as predefined.
                seen.predefined = g.type == 0 ? 0 : 1;
                seen.angles = g.angles;
                seen.signs = g.signs;
                seen.bandOn = g.bandOn;
                e.groups.push_back(seen);
            }
            for (const test::ProChannel& ch : s.channels) {
                test::SeenChannel c;
                c.index = ch.index;
                c.coded = ch.coded ? 1 : 0;
                c.stepModifier = anyCoded ? ch.modifier : 0;
                c.scaleFactorsSent = ch.scaleSent;
                // Factors that were not sent are left out, so the comparison does not depend on
                // what the writer keeps for such a channel.
                c.scaleFactors = ch.scaleSent ? ch.scaleFactors : std::vector<int32_t>{};
                c.scaleStep = ch.scaleStep;
                // The observer sees levels after the stream's level shift, so the writer's values
                // get the same shift. It is done on unsigned values because shifting a negative
                // number left is not defined in older C++: -3 with a shift of 2 becomes -12
                // through the wrapped bits.
                for (int32_t v : ch.levels)
                    c.levels.push_back(static_cast<int32_t>(static_cast<uint32_t>(v) << stream.levelShift));
                e.channels.push_back(c);
            }
            out.push_back(std::move(e));
        }
    }
    return out;
}

// The observer's subframes with what the writer does not set aside: band layout and cut-offs, step
// of subframes without coded channels, the scale step of channels that keep theirs.
std::vector<test::SeenSubframe> comparable(const std::vector<test::SeenSubframe>& seen) {
    std::vector<test::SeenSubframe> out;
    // Taken by value, so the clearing below changes a copy and the walk keeps its full records for
    // other checks.
    for (test::SeenSubframe s : seen) {
        bool anyCoded = false;
        for (const test::SeenChannel& c : s.channels) anyCoded = anyCoded || c.coded != 0;
        s.msStereo = s.bandCount = s.firstNoiseBand = s.lowCutoff = s.highCutoff = s.noiseStartBin = 0;
        s.bandEdges.clear();
        s.noise = s.lpc = false;
        if (!anyCoded) {
            s.quantStep = 0;
            s.vectorCountCoded = 0;
        }
        for (test::SeenChannel& c : s.channels) {
            c.codedCount = 0;
            c.codedLength = 0;
            if (!anyCoded) {
                c.stepModifier = 0;
                c.scaleFactorsSent = false;
                c.scaleFactors.clear();
            }
            // An unsent channel still shows the step from earlier in the frame. It is cleared
            // after scaleFactorsSent may have been reset above, so subframes without coded
            // channels are covered as well.
            if (!c.scaleFactorsSent) c.scaleStep = 0;
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Where each subframe ends depends on the frame length field, which differs with the packet size.
std::vector<test::SeenSubframe> withoutPositions(std::vector<test::SeenSubframe> subframes) {
    // Everything else in the records stays, so two walks of differently packed streams still have
    // to agree on each step, factor and level.
    for (test::SeenSubframe& s : subframes) s.endBit = 0;
    return subframes;
}

// Brings the writer's records in line with what comparable does to the observer's, where a channel
// without sent factors has step 0. It has to run after carryScaleSteps, which would fill those
// steps in again.
std::vector<test::SeenSubframe> withoutUnsentSteps(std::vector<test::SeenSubframe> subframes) {
    for (test::SeenSubframe& s : subframes) {
        for (test::SeenChannel& c : s.channels) {
            if (!c.scaleFactorsSent) c.scaleStep = 0;
        }
    }
    return subframes;
}

// The scale step stays the one sent first in the frame: carry it into the writer's records.
void carryScaleSteps(std::vector<test::SeenSubframe>& expected) {
    std::map<std::pair<int32_t, int32_t>, int32_t> step;  // (frame, channel) -> step
    for (test::SeenSubframe& s : expected) {
        for (test::SeenChannel& c : s.channels) {
            const auto key = std::make_pair(s.frame, c.index);
            // Only the first sent step of a channel in a frame is stored, and later ones are
            // overwritten by it. If a channel sends step 2, then nothing, then step 3, the records
            // become 2, 2, 2, and withoutUnsentSteps makes them 2, 0, 2. The frame is part of the
            // key, so the next frame starts afresh.
            if (c.scaleFactorsSent && step.count(key) == 0) step[key] = c.scaleStep;
            if (step.count(key) != 0) c.scaleStep = step[key];
        }
    }
}

// libavcodec's decoder over the ASF file's packets: every message it logs at warning level or above
// (errors, requests for samples) and the frames it gives.
struct ReferenceRun {
    std::vector<std::string> messages;
    int frames = 0;
    std::string error;
};

// The log callback is global to the process and can be called from a decoder's own threads, so the
// target list is reached through a global pointer, and both the pointer and the list are used
// under this lock. A null pointer means nobody is collecting.
std::mutex gLogLock;
std::vector<std::string>* gLog = nullptr;

void captureLog(void*, int level, const char* format, va_list args) {
    // Lower levels are more serious in libavutil, so this drops information and debug output and
    // keeps warnings and errors. A message longer than the buffer is cut to 511 characters.
    if (level > AV_LOG_WARNING) return;
    char line[512];
    std::vsnprintf(line, sizeof(line), format, args);
    std::lock_guard<std::mutex> lock(gLogLock);
    if (gLog != nullptr) gLog->push_back(line);
}

ReferenceRun decodeWithLibavcodec(const test::ProStream& stream) {
    ReferenceRun run;
    testsupport::TempDir dir;
    const std::string path = (dir / "stream.wma").string();
    // The stream object is a temporary, so the file is flushed and closed at the end of this
    // statement, before the demuxer opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.asf.data()),
               static_cast<std::streamsize>(stream.asf.size()));
    testsupport::MediaStream media;
    if (!testsupport::MediaDemuxer::read(path, media, &run.error)) return run;
    // The bytes have to be recognised as Pro from the file itself. Otherwise the run would say
    // nothing about the Pro decoder, and the name found goes into the error.
    if (media.codec_name != "wmapro") {
        run.error = "demuxed as " + media.codec_name;
        return run;
    }
    {
        std::lock_guard<std::mutex> lock(gLogLock);
        // The list is set before the callback is installed. At the end the order is reversed: the
        // default callback returns first and the pointer is cleared after it, so no message is
        // written through a pointer to a finished run.
        gLog = &run.messages;
    }
    av_log_set_callback(captureLog);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_WMAPRO);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = media.sample_rate;
    av_channel_layout_default(&ctx->ch_layout, media.channels);
    ctx->block_align = media.block_align;
    ctx->bit_rate = media.bit_rate;
    // Allocated with libavutil because avcodec_free_context releases it, and with zeroed padding
    // because libavcodec may read a little past the end of its input.
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(media.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, media.extradata.data(), media.extradata.size());
    ctx->extradata_size = static_cast<int>(media.extradata.size());
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // A refusal is recorded without returning, so that the frees and the reset of the log callback
    // below still run. The packet loop then stops at its first step.
    if (avcodec_open2(ctx, codec, nullptr) < 0) run.error = "libavcodec refused the stream";
    // One packet can complete several frames or none, so everything ready is taken after each
    // send. Frames left waiting would in time make the decoder turn further packets away.
    const auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            ++run.frames;
            av_frame_unref(frame);
        }
    };
    for (const std::vector<uint8_t>& p : media.packets) {
        if (!run.error.empty()) break;
        // The packet only borrows the demuxer's bytes and holds no buffer reference, so freeing
        // the packet does not free them. They stay with media until the function returns.
        pkt->data = const_cast<uint8_t*>(p.data());
        pkt->size = static_cast<int>(p.size());
        avcodec_send_packet(ctx, pkt);
        drain();
    }
    // A null packet tells the decoder that the input is over, so the drain after it also collects
    // frames it was still holding.
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    av_log_set_callback(av_log_default_callback);
    std::lock_guard<std::mutex> lock(gLogLock);
    gLog = nullptr;
    return run;
}

// The first field in which two subframe records differ, for the failure message.
std::string firstDifference(const test::SeenSubframe& a, const test::SeenSubframe& b) {
    if (a.frame != b.frame) return "frame " + std::to_string(a.frame) + " vs " + std::to_string(b.frame);
    if (a.size != b.size) return "size " + std::to_string(a.size) + " vs " + std::to_string(b.size);
    if (a.tiles != b.tiles) return "tiles";
    if (a.extensionBits != b.extensionBits) return "extension bits";
    // Groups are spelled out in full, one list after the other, because a wrong member count or
    // band flag usually makes sense only next to the groups around it.
    if (a.groups != b.groups) {
        std::string d = "groups:";
        for (const auto* gs : {&a.groups, &b.groups}) {
            d += " |";
            for (const test::SeenGroup& g : *gs) {
                d += " {m" + std::to_string(g.members) + " t" + std::to_string(g.transformType) + " p" +
                     std::to_string(g.predefined) + " l" + std::to_string(g.firstLayer) + " a" +
                     std::to_string(g.angles.size()) + " b";
                for (int32_t on : g.bandOn) d += std::to_string(on);
                d += "}";
            }
        }
        return d;
    }
    if (a.quantStep != b.quantStep)
        return "step " + std::to_string(a.quantStep) + " vs " + std::to_string(b.quantStep);
    if (a.vectorCountCoded != b.vectorCountCoded) return "vector counts";
    // The counts are compared before the loop, which indexes both lists with the same k. The
    // levels below get the same check for the same reason.
    if (a.channels.size() != b.channels.size()) return "channel count";
    for (size_t k = 0; k < a.channels.size(); ++k) {
        const test::SeenChannel& x = a.channels[k];
        const test::SeenChannel& y = b.channels[k];
        const std::string c = "channel " + std::to_string(k) + ": ";
        if (x.index != y.index) return c + "index";
        if (x.coded != y.coded) return c + "coded";
        if (x.stepModifier != y.stepModifier) return c + "modifier";
        if (x.scaleFactorsSent != y.scaleFactorsSent) return c + "scale sent";
        if (x.scaleStep != y.scaleStep) return c + "scale step";
        if (x.scaleFactors != y.scaleFactors) return c + "scale factors";
        if (x.levels.size() != y.levels.size()) return c + "level count";
        for (size_t i = 0; i < x.levels.size(); ++i) {
            if (x.levels[i] != y.levels[i])
                return c + "level " + std::to_string(i) + ": " + std::to_string(x.levels[i]) + " vs " +
                       std::to_string(y.levels[i]);
        }
    }
    // Compared last: a field read wrongly earlier also moves the end, and that field says more
    // than the position does.
    if (a.endBit != b.endBit)
        return "ends at " + std::to_string(a.endBit) + " vs " + std::to_string(b.endBit);
    return "other fields";
}

class WmaProWriterStreams : public ::testing::TestWithParam<WriterCase> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(test::writeProStream(GetParam().params, stream_, error)) << error;
        // The steps run in this order because each one works on the result before it: the records
        // are built, the first sent step is carried through its frame, and then the steps of
        // channels without sent factors are cleared to match comparable.
        expected_ = expectedSubframes(stream_);
        carryScaleSteps(expected_);
        expected_ = withoutUnsentSteps(expected_);
    }
    test::ProStream stream_;
    std::vector<test::SeenSubframe> expected_;
};

TEST_P(WmaProWriterStreams, TheObserverReportsWhatTheWriterPutIn) {
    // Seeds for the fuzz entry: the files go where CODECPACK_WMA_PRO_SEEDS names
    // (codecpack/fuzz/make_seeds.py takes that folder in place of the fixtures).
    if (const char* seeds = std::getenv("CODECPACK_WMA_PRO_SEEDS"); seeds != nullptr) {
        std::ofstream(std::string(seeds) + "/pro_" + GetParam().params.name + ".wma", std::ios::binary)
            .write(reinterpret_cast<const char*>(stream_.asf.data()),
                   static_cast<std::streamsize>(stream_.asf.size()));
    }
    Walk walk;
    std::string error;
    ASSERT_TRUE(test::walkStream(stream_.head, stream_.bytes, walk, error)) << error;
    EXPECT_TRUE(walk.refused.empty()) << std::hex << (walk.refused.empty() ? 0 : walk.refused[0]);
    EXPECT_TRUE(walk.decodeResults.empty());
    EXPECT_EQ(walk.frames.size(), stream_.frames.size());
    // Runs over the shorter list, so a wrong frame count is reported by the check above and the
    // frames present are still compared.
    for (size_t f = 0; f < std::min(walk.frames.size(), stream_.frames.size()); ++f) {
        const test::ProFrame& w = stream_.frames[f];
        const test::SeenFrame& seen = walk.frames[f];
        EXPECT_EQ(seen.bits, w.bits) << "frame " << f << " ends where its length says";
        EXPECT_EQ(seen.startTrim, w.startTrim) << "frame " << f;
        EXPECT_EQ(seen.endTrim, w.endTrim) << "frame " << f;
        // Only streams with this option bit carry the range byte. Without it there is nothing in
        // the stream for the observer to report.
        if ((GetParam().params.encodeOptions & 0x80) != 0) {
            EXPECT_EQ(seen.dynamicRange, w.drc) << "frame " << f;
        }
        // Stays empty unless the frame holds explicit fields or asks for the default in the 5.1
        // layout. For any other layout a request for the default has to show no matrix, just as
        // when none was sent.
        std::vector<int32_t> matrix;
        if (w.postMatrix == 2) {
            for (int32_t v : w.matrixFields) matrix.push_back(-v * (1 << 27));
        } else if (w.postMatrix == 1 && GetParam().params.channels == 6 &&
                   GetParam().params.channelMask == 0x3F) {
            matrix.assign(36, 0);
            // In a six by six matrix d * 7 is the entry on the diagonal of row d. Row 2 is left
            // out and gets 0.5 at 12 and 13, its first two columns.
            for (int d : {0, 1, 3, 4, 5}) matrix[static_cast<size_t>(d * 7)] = 0x40000000;
            matrix[12] = matrix[13] = 0x20000000;
        }
        EXPECT_EQ(seen.postMatrix, matrix) << "frame " << f;
    }
    const std::vector<test::SeenSubframe> seen = comparable(walk.subframes);
    for (size_t i = 0; i < std::min(seen.size(), expected_.size()); ++i) {
        // Stops at the first subframe that differs, since the ones after it often differ only as a
        // consequence. The message names the first differing field.
        ASSERT_TRUE(seen[i] == expected_[i])
            << "subframe " << i << ": " << firstDifference(seen[i], expected_[i]);
    }
    EXPECT_EQ(seen.size(), expected_.size());
}

TEST_P(WmaProWriterStreams, EveryPacketSizeAndEveryCutGivesTheSameSideInformation) {
    Walk whole;
    std::string error;
    // The walk of the stream as written, in one piece, is the yardstick for all the variants
    // below. It is not held against the writer here, because the test above does that.
    ASSERT_TRUE(test::walkStream(stream_.head, stream_.bytes, whole, error)) << error;
    for (uint32_t blockAlign : {64u, 333u}) {
        test::ProStreamParams small = GetParam().params;
        small.blockAlign = blockAlign;
        small.encodeOptions &= static_cast<uint16_t>(~0x40u);  // frames longer than a length field this small
        test::ProStream other;
        // The same frames are packed again at another packet size, so only the packing can make a
        // difference. Packets of 64 and 333 bytes make frames run across packet borders at varying
        // places.
        ASSERT_TRUE(test::writeProFrames(small, stream_.frames, other, error)) << error;
        Walk walk;
        ASSERT_TRUE(test::walkStream(other.head, other.bytes, walk, error)) << error;
        EXPECT_TRUE(walk.refused.empty()) << "block align " << blockAlign;
        // End positions are left out because this stream has no length field in its frames, which
        // moves every bit after it.
        EXPECT_TRUE(withoutPositions(comparable(walk.subframes)) ==
                    withoutPositions(comparable(whole.subframes)))
            << "block align " << blockAlign;
    }
    // Portions of a few bytes stop every reader, the 23-, 80- and 320-bit guards included, and it
    // resumes where it stood.
    for (const std::vector<uint32_t>& sizes : {std::vector<uint32_t>{1}, {2, 5}, {7, 3, 11}, {9, 40}}) {
        Walk walk;
        ASSERT_TRUE(test::walkInPortions(stream_.head, stream_.bytes, sizes, walk, error)) << error;
        EXPECT_TRUE(walk.refused.empty()) << "portions of " << sizes[0];
        // The bytes are the same as in the whole walk, so the end positions are compared here too.
        EXPECT_TRUE(comparable(walk.subframes) == comparable(whole.subframes)) << "portions of " << sizes[0];
    }
}

TEST_P(WmaProWriterStreams, LibavcodecDecodesTheFilesCleanly) {
    if (!GetParam().reference) GTEST_SKIP() << "a stream libavcodec does not take as a whole";
    const ReferenceRun run = decodeWithLibavcodec(stream_);
    ASSERT_TRUE(run.error.empty()) << run.error;
    // Each message becomes a failure of its own and the test goes on, so one run shows all that
    // libavcodec had to say and still checks the frame count.
    for (const std::string& m : run.messages) ADD_FAILURE() << "libavcodec: " << m;
    // libavcodec holds back its first frame (it only primes the overlap).
    EXPECT_EQ(run.frames, static_cast<int>(stream_.frames.size()) - 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaProWriterStreams, ::testing::ValuesIn(writerCases()),
                         [](const ::testing::TestParamInfo<WriterCase>& info) {
                             // The writer's stream name serves as the test name and also as part
                             // of the seed file name, so it has to be unique and limited to
                             // letters, digits and underscores.
                             return info.param.params.name;
                         });

}  // namespace
}  // namespace codecpack::wma
