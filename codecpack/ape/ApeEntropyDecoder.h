// Range decoder and residual coder of APE frames: reads a frame's header, primes the range decoder
// and turns the coded bytes into signed residuals, one per channel and block.
#pragma once

#include <cstdint>

#include "ApeTables.h"
#include "ApeWordReader.h"

namespace codecpack::ape {

struct ApeFrameHeader {
    uint32_t crc = 0;    // the stored frame CRC (31 bits when flags follow)
    uint32_t flags = 0;  // frame flags: bit 0 and 1 silence, value 4 pseudo-stereo
};

class ApeEntropyDecoder {
public:
    // Selects the residual coding: from 3990 on the adaptive pivot coding, before it the k-bit coding;
    // from 3821 on a set top bit of the CRC announces a flags word.
    void setVersion(uint32_t version) { version_ = version; }

    // Reads the frame header and primes the range decoder and both residual states.
    ApeFrameHeader startFrame(ApeWordReader& in);

    // Decodes `count` residuals per channel, interleaved by block: the first channel's into `first`,
    // the second's into `second` when it is not null. Returns 0, or -1 when a symbol is out of range;
    // the residuals from the failing one on are then 0.
    int decodeResiduals(ApeWordReader& in, int32_t* first, int32_t* second, int count);

    // Ends the frame: the positions the encoder's final normalisation wrote are passed unread.
    void finish(ApeWordReader& in);

private:
    struct RiceState {
        uint32_t k = 10;
        uint32_t kSum = 16384;
    };

    void normalise(ApeWordReader& in) {
        while (range_ <= kBottom) {
            buffer_ = (buffer_ << 8) | in.readByte();
            low_ = (low_ << 8) | ((buffer_ >> 1) & 0xFFu);
            range_ <<= 8;
        }
    }
    uint32_t decodeWith(uint32_t divisor) {
        if (divisor == 0) divisor = 1;
        lastDivisor_ = divisor;
        const uint32_t value = low_ / divisor;
        low_ -= value * divisor;
        range_ = divisor;
        return value;
    }
    uint32_t decodeShift(ApeWordReader& in, unsigned shift) {
        normalise(in);
        return decodeWith(range_ >> shift);
    }
    uint32_t decodeFreq(ApeWordReader& in, uint32_t total) {
        normalise(in);
        return decodeWith(range_ / total);
    }
    // An n-bit value, n up to 32: above 16 bits in two steps, the low 16 bits first.
    uint32_t decodeBits(ApeWordReader& in, uint32_t bits) {
        if (bits <= 16) return decodeShift(in, bits);
        const uint32_t low = decodeShift(in, 16);
        return low | (decodeShift(in, bits - 16) << 16);
    }
    int decodeSymbol(ApeWordReader& in, const SymbolModel& model, const SymbolStart& start);
    bool decodeValue3990(ApeWordReader& in, RiceState& rice, int32_t& out);
    bool decodeValueBefore3990(ApeWordReader& in, RiceState& rice, int32_t& out);
    static void updateRice(RiceState& rice, uint32_t v);
    static int32_t toSigned(uint32_t v) {
        return (v & 1u) ? static_cast<int32_t>((v >> 1) + 1u) : -static_cast<int32_t>(v >> 1);
    }

    static constexpr uint32_t kBottom = 1u << 23;

    uint32_t version_ = 3990;
    uint32_t low_ = 0;
    uint32_t range_ = 0;
    uint32_t lastDivisor_ = 0;
    uint32_t buffer_ = 0;
    RiceState riceFirst_;
    RiceState riceSecond_;
};

}  // namespace codecpack::ape
