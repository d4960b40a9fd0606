// A decoder context for the band-adaptive coder's tests: band layout, cut-offs, one channel, both
// readers, the stand-in table set.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaDecodeDriver.h"
#include "WmaDecoderContext.h"
#include "WmaEnhCoefficients.h"
#include "WmaEnhStandIns.h"
#include "WmaExtension.h"
#include "WmaProCoefficients.h"

namespace codecpack::wma::test {

// Builds a decoder context by hand around one channel and runs the coefficient decoders on bytes
// supplied by a test. The constructor points the audio object and channel into the rig's own
// vectors, so those must keep their size while a decoder runs. feed and decodeMain drive the
// context's main reader with packets and resume after shortages; decodeSecond points a second
// reader straight at one complete buffer. The results are read through samples and extension, and
// the table set is a single static shared by the rigs.
inline const BandAdaptiveStandIns& tables() {
    static const BandAdaptiveStandIns set;
    return set;
}

// A decoder context with what the coder reads: band layout, cut-offs, one channel with its extension
// part, both readers.
class CoderRig {
public:
    CoderRig(std::vector<int32_t> edges, int32_t runBits) : edges_(std::move(edges)) {
        const int32_t end = edges_.back();
        context_.audio = test::proAudioObject();
        WmaAudioObject& audio = *context_.audio;
        audio.version = 2;  // a reader without packet headers
        wma_bits_init(context_.bitReader, &context_, audio);
        // Raised only after the reader is initialised, so the reader keeps its headerless setup
        // while the decoder sees version 3.
        audio.version = 3;
        audio.encodeOptions = 0x2000;
        context_.tables = &tables().tableSet;
        context_.runBits = static_cast<int16_t>(runBits);
        // N + 1 edges bound N bands: {0, 64} is one band, and its last edge also sets the cut-off
        // and the buffer sizes.
        audio.bandCount = static_cast<int32_t>(edges_.size()) - 1;
        audio.bandEdges = edges_.data();
        audio.highCutoff = end;
        audio.sampleIndex = -1;
        samples_.assign(static_cast<size_t>(end), 0);
        extension_.assign(static_cast<size_t>(end), 0);
        channel_.codedCount = end;
        channel_.subframeSize = static_cast<int16_t>(end);
        channel_.samples = samples_.data();
        audio.channelStates = &channel_;
        EXPECT_EQ(wma_ext_make_channels(audio, 1), kWmaOk);
        part().extensionCoefficients = extension_.data();
    }
    WmaDecoderContext& context() { return context_; }
    WmaAudioObject& audio() { return *context_.audio; }
    WmaChannelState& channel() { return channel_; }
    WmaExtChannel& part() { return wma_ext_channel(*context_.audio, channel_); }
    const std::vector<int32_t>& samples() const { return samples_; }
    const std::vector<int32_t>& extension() const { return extension_; }

    void feed(const std::vector<uint8_t>& bytes) {
        // A deque does not move its elements on emplace_back, so pointers into earlier portions
        // stay valid while the reader may still hold them.
        std::vector<uint8_t>& buffer = portions_.emplace_back(kWmaPortionRoom + bytes.size() + 1, 0xEE);
        std::copy(bytes.begin(), bytes.end(), buffer.begin() + kWmaPortionRoom);
        WmaInputPacket packet;
        packet.data = buffer.data() + kWmaPortionRoom;
        packet.length = static_cast<uint32_t>(bytes.size());
        packet.newPacket = 1;
        ASSERT_EQ(wma_input_packet(context_, packet), kWmaOk);
    }

    // The main layer's entry with `pad` bits before the channel, the input in portions of `portion`
    // bytes (0: all at once), resumed after every shortage. Returns the final status.
    int32_t decodeMain(const std::vector<uint8_t>& bytes, int pad, size_t portion) {
        size_t at = 0;
        auto next = [&] {
            // Five bytes in portions of 2 go in as 2, 2 and 1.
            const size_t n = portion == 0 ? bytes.size() : std::min(portion, bytes.size() - at);
            feed(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
            at += n;
        };
        next();
        if (pad > 0) {
            uint32_t v = 0;
            // The padding is read before any resume logic runs, so the first portion must already
            // hold `pad` bits.
            EXPECT_EQ(wma_bits_get(context_.bitReader, pad, &v), kWmaOk);
        }
        int32_t rc = wma_pro_coef_start(&context_, &channel_);
        // Resuming goes through the decoder pointer in the audio object, not through the start
        // function again. The guard ends the loop if the decoder keeps asking for data after the
        // end of input.
        for (int guard = 0; rc == kWmaNoMoreData && guard < 100000; ++guard) {
            if (at < bytes.size()) {
                next();
            } else {
                context_.bitReader.endOfInput = 1;
            }
            rc = audio().proCoefficientDecoder(&context_, &channel_);
        }
        return rc;
    }

    // The enhancement layer's placement (plain unless given) on the second reader.
    using Placement = std::function<int32_t(WmaDecoderContext&, WmaChannelState&, WmaExtChannel&)>;
    int32_t decodeSecond(const std::vector<uint8_t>& bytes, int pad, const Placement& place = {}) {
        // The reader keeps a raw pointer into these bytes, so they are copied into a member.
        second_ = bytes;
        context_.secondBitReader = std::make_unique<WmaBitReader>();
        WmaBitReader& r = *context_.secondBitReader;
        const int32_t version = audio().version;
        audio().version = 2;
        wma_bits_init(r, &context_, audio());
        audio().version = version;
        r.cursor = second_.data();
        r.bytesLeft = static_cast<uint32_t>(second_.size());
        // The whole input is present, so a shortage is final here and there is no resume loop.
        r.endOfInput = 1;
        context_.useSecondReader = 1;
        if (pad > 0) {
            uint32_t v = 0;
            EXPECT_EQ(wma_bits_get(r, pad, &v), kWmaOk);
        }
        audio().sampleIndex = -1;
        audio().proCoefficientDecoder = wma_enh_coef_start;
        // An empty std::function tests false, which selects the plain placement.
        return place ? place(context_, channel_, part()) : wma_enh_place_plain(context_, channel_, part());
    }

private:
    std::vector<int32_t> edges_;
    WmaDecoderContext context_;
    WmaChannelState channel_;
    std::vector<int32_t> samples_;
    std::vector<int32_t> extension_;
    std::vector<uint8_t> second_;
    std::deque<std::vector<uint8_t>> portions_;
};

}  // namespace codecpack::wma::test
