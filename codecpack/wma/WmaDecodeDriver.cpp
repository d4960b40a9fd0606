// Decode driver: input hand-over and rate arithmetic.
#include "WmaDecodeDriver.h"

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"

namespace codecpack::wma {
namespace {

// Euclid's algorithm: 48000 and 44100 leave the remainders 3900, 1200, 300 and 0, so the result is
// 300. With b = 0 it returns a.
uint32_t gcd(uint32_t a, uint32_t b) {
    while (b != 0) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

int32_t wma_decoder_input(WmaDecoderContext* context, uint8_t* data, uint32_t length, int32_t newPacket,
                          int32_t endOfData, int32_t hasTime, uint32_t timeLow, uint32_t timeHigh,
                          int32_t* decodeStateOut) {
    // Null data is accepted with length 0. A refused call leaves decodeStateOut unwritten.
    if (context == nullptr || !context->audio || decodeStateOut == nullptr ||
        (data == nullptr && length != 0)) {
        return kWmaInvalidArg;
    }
    context->decodeState = 0;
    WmaInputPacket packet;
    packet.data = data;
    packet.length = length;
    packet.newPacket = newPacket;
    packet.endOfData = endOfData;
    packet.hasTimeStamp = hasTime;
    // The halves are joined as unsigned values, so the low half is not sign-extended: high 1 and
    // low 2 give 0x100000002.
    packet.timeStamp = static_cast<int64_t>(static_cast<uint64_t>(timeHigh) << 32 | timeLow);
    packet.skipBits = 0;
    const int32_t rc =
        context->inputPacket != nullptr ? context->inputPacket(*context, packet) : kWmaInvalidArg;
    // A packet break is not negative, so it too counts as a portion taken; the caller tells it
    // apart by the returned code.
    if (rc >= 0) context->decodeState = 2;
    *decodeStateOut = context->decodeState;
    return rc;
}

void wma_reduce_ratio(WmaDecoderContext& context, int32_t a, int32_t b) {
    // A zero or negative term gives d = 0, which skips the divisions and stores the pair as it is.
    // Otherwise 48000 and 44100 become 160 and 147.
    const uint32_t d = (a > 0 && b > 0) ? gcd(static_cast<uint32_t>(a), static_cast<uint32_t>(b)) : 0;
    if (d == 0) {
        context.resampleNum = a;
        context.resampleDen = b;
        return;
    }
    context.resampleNum = static_cast<int32_t>(static_cast<uint32_t>(a) / d);
    context.resampleDen = static_cast<int32_t>(static_cast<uint32_t>(b) / d);
}

int32_t wma_output_frame_count(const WmaDecoderContext& context, int32_t n) {
    // Doubling takes precedence over the ratio when both flags are set.
    if (context.rateDoubled != 0) return 2 * n;
    if (context.rateConvert != 0 && n > 0 && context.resampleNum > 0) {
        // The 64-bit product avoids overflow. For n = 1024, ratio 160 to 147 and phase 0, 150528 /
        // 160 is 940 after truncation, plus 1 gives 941 frames.
        const int64_t count =
            (static_cast<int64_t>(n) * context.resampleDen - context.resamplePhase) / context.resampleNum + 1;
        return static_cast<int32_t>(count);
    }
    return n;
}

int32_t wma_input_packet(WmaDecoderContext& context, const WmaInputPacket& packet) {
    if (!context.audio) return kWmaInvalidArg;
    if (packet.newPacket != 0 && packet.hasTimeStamp != 0) {
        // The count drops before the new stamp is judged. With stamps 100, 200 and 300, the first
        // sets lastTimeStamp and run 1, the second sets nextTimeStamp and run 2, and the third
        // lowers the run to 1, raises it to 2 again and replaces nextTimeStamp.
        if (context.timeStampRun > 1) --context.timeStampRun;
        if (packet.timeStamp != context.lastTimeStamp) {
            if (context.timeStampPending == 0) {
                context.lastTimeStamp = packet.timeStamp;
                context.timeStampPending = 1;
                context.timeStampRun = 1;
            } else {
                ++context.timeStampRun;
                context.nextTimeStamp = packet.timeStamp;
                // Any other count means the pair no longer holds together, so the pending state is
                // dropped and the next differing stamp starts afresh.
                if (context.timeStampRun != 2) {
                    context.timeStampPending = 0;
                    context.timeStampRun = 0;
                }
            }
        }
    }
    // The stamp is recorded before the portion is loaded, so its bookkeeping stands even when
    // loading fails.
    const int32_t rc =
        wma_bits_load_portion(context.bitReader, packet, context.audio->version, context.discontinuity);
    if (rc < 0) return rc;
    if (rc == kWmaPacketBreak) {
        context.audio->startupState = 6;
        context.firstFrame = 1;
        return kWmaPacketBreak;
    }
    return kWmaOk;
}

}  // namespace codecpack::wma
