// Range decoding of APE frame headers and residuals.
#include "ApeEntropyDecoder.h"

namespace codecpack::ape {

ApeFrameHeader ApeEntropyDecoder::startFrame(ApeWordReader& in) {
    ApeFrameHeader header;
    for (int i = 0; i < 4; ++i) header.crc = (header.crc << 8) | in.readByte();
    // In these versions the top bit of the CRC word announces a flags word. It is masked off
    // because the CRC itself has 31 bits, as ApeCrc::frameValue yields.
    if (version_ > 3820 && (header.crc & 0x80000000u) != 0) {
        for (int i = 0; i < 4; ++i) header.flags = (header.flags << 8) | in.readByte();
        header.crc &= 0x7FFFFFFFu;
    }
    // The encoder's range coder starts with one byte the decoder never needs.
    in.readByte();
    buffer_ = in.readByte();
    // The coder starts with seven bits, matching a range of 128; the byte's lowest bit stays
    // behind in buffer_. A byte of 181 gives low_ = 90.
    low_ = buffer_ >> 1;
    range_ = 128;
    lastDivisor_ = 0;
    riceFirst_ = RiceState{};
    riceSecond_ = RiceState{};
    return header;
}

// Returns the symbol whose slice of the 65536 total holds the current code, or -1, with no slice
// removed, when the code lies beyond that total.
inline __attribute__((always_inline)) int ApeEntropyDecoder::decodeSymbol(ApeWordReader& in,
                                                                          const SymbolModel& model,
                                                                          const SymbolStart& start) {
    normalise(in);
    uint32_t divisor = range_ >> 16;
    // A range below 65536 would otherwise divide by zero.
    if (divisor == 0) divisor = 1;
    const uint32_t v = low_ / divisor;
    if (v > 65536u) return -1;
    int s;
    if (v >= model.cumulative[kTabulatedSymbols]) {
        // Above the table each v has a symbol of its own: 65530 gives 58. The clamp catches v =
        // 65536, which passes the check above.
        s = static_cast<int>(v - 65472u);
        if (s > kEscapeSymbol) s = kEscapeSymbol;
    } else {
        // The start table must never overshoot, as the walk only moves up. It ends inside the
        // table because v is below the last tabulated bound.
        s = start.symbol[v >> 8];
        while (model.cumulative[s + 1] <= v) ++s;
    }
    lastDivisor_ = divisor;
    // low_ becomes the offset inside the symbol's slice and range_ that slice's width.
    low_ -= divisor * symbolCumulative(model, s);
    range_ = divisor * symbolFrequency(model, s);
    return s;
}

inline void ApeEntropyDecoder::updateRice(RiceState& rice, uint32_t v) {
    // A decaying sum that settles near 16 times the typical v: from 320, v = 100 adds 50 and takes
    // off 10, giving 360. k then follows by at most one step per value.
    rice.kSum += (v + 1u) / 2u - ((rice.kSum + 16u) >> 5);
    if (rice.kSum < kSumBoundary(rice.k)) {
        --rice.k;
    } else if (rice.k < kMaxRiceK && rice.kSum >= kSumBoundary(rice.k + 1)) {
        ++rice.k;
    }
}

// The value is split as pivot * overflow + base, with the pivot taken from the running sum. A kSum
// of 320 gives pivot 10; symbol 3 and base 4 then make 34. The escape symbol replaces the overflow
// by 32 explicit bits.
inline __attribute__((always_inline)) bool ApeEntropyDecoder::decodeValue3990(ApeWordReader& in,
                                                                              RiceState& rice, int32_t& out) {
    const int symbol = decodeSymbol(in, kModel3990, kStart3990);
    if (symbol < 0) return false;
    uint32_t overflow = static_cast<uint32_t>(symbol);
    if (symbol == kEscapeSymbol) {
        const uint32_t high = decodeShift(in, 16);
        const uint32_t low = decodeShift(in, 16);
        overflow = (high << 16) | low;
    }
    const uint32_t pivot = rice.kSum < 32 ? 1u : rice.kSum >> 5;
    uint32_t base;
    if (pivot < 65536u) {
        base = decodeFreq(in, pivot);
    } else {
        // A wide pivot is decoded in two parts so that the first total stays within 65536. For
        // pivot 200000, bits is 18 and shift 2: high comes from a total of 50001, low from two
        // more bits.
        unsigned bits = 17;
        while ((static_cast<uint64_t>(pivot) >> bits) != 0) ++bits;
        const unsigned shift = bits - 16;
        const uint32_t high = decodeFreq(in, (pivot >> shift) + 1u);
        const uint32_t low = decodeShift(in, shift);
        base = low + (high << shift);
    }
    const uint32_t v = base + pivot * overflow;
    updateRice(rice, v);
    out = toSigned(v);
    return true;
}

// Here the symbol counts steps of a power of two: k = 5 reads four low bits, so symbol 3 and base
// 9 give 57.
inline __attribute__((always_inline)) bool ApeEntropyDecoder::decodeValueBefore3990(ApeWordReader& in,
                                                                                    RiceState& rice,
                                                                                    int32_t& out) {
    int symbol = decodeSymbol(in, kModelBefore3990, kStartBefore3990);
    if (symbol < 0) return false;
    uint32_t bits = 0;
    uint32_t base = 0;
    if (symbol == kEscapeSymbol) {
        bits = decodeShift(in, 5);
        // Only a damaged stream can give a width beyond 31 bits.
        if (bits > 31) return false;
        // After an escape the base alone is the value, so the symbol must add nothing.
        symbol = 0;
        base = decodeBits(in, bits);
    } else if (rice.k == 0) {
        // k = 0 codes the value in the symbol alone; the decoder still takes one step of the full range.
        decodeShift(in, 0);
    } else {
        bits = rice.k - 1;
        base = decodeBits(in, bits);
    }
    const uint32_t v = base + (static_cast<uint32_t>(symbol) << (bits & 31u));
    updateRice(rice, v);
    out = toSigned(v);
    return true;
}

// Residuals alternate between the channels block by block, each channel with its own Rice state; a
// null second means one channel. Returns 0, or -1 when a value could not be decoded.
int ApeEntropyDecoder::decodeResiduals(ApeWordReader& in, int32_t* first, int32_t* second, int count) {
    // Work on local copies: stores of residuals could otherwise alias the coder's state and force it
    // through memory on every step.
    ApeEntropyDecoder coder = *this;
    ApeWordReader reader = in;
    int i = 0;
    bool ok = true;
    if (version_ >= 3990) {
        for (; ok && i < count; ++i) {
            ok = coder.decodeValue3990(reader, coder.riceFirst_, first[i]) &&
                 (second == nullptr || coder.decodeValue3990(reader, coder.riceSecond_, second[i]));
        }
    } else {
        for (; ok && i < count; ++i) {
            ok = coder.decodeValueBefore3990(reader, coder.riceFirst_, first[i]) &&
                 (second == nullptr || coder.decodeValueBefore3990(reader, coder.riceSecond_, second[i]));
        }
    }
    *this = coder;
    in = reader;
    if (ok) return 0;
    // The loop has already stepped past the failed block: a failure in block 5 leaves i = 6. Both
    // channels are zeroed from block 5 on, even if its first value decoded; earlier blocks keep
    // theirs.
    for (int j = i - 1; j < count; ++j) {
        first[j] = 0;
        if (second != nullptr) second[j] = 0;
    }
    return -1;
}

// Skips the bytes that renormalising would still take in, so the reader stands at the frame's end.
// low_ and buffer_ are not refilled, so startFrame must come before any further decoding.
void ApeEntropyDecoder::finish(ApeWordReader& in) {
    while (range_ <= kBottom) {
        range_ <<= 8;
        in.skipByte();
    }
}

}  // namespace codecpack::ape
