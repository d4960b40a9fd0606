// Test rig of the extension layers: stand-in code tables built from code lengths (their real tables
// are not published), and a decoder context whose second bit reader holds given extension bits.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaCoreRig.h"
#include "WmaDecoderContext.h"
#include "WmaHuffman.h"
#include "WmaTables.h"

namespace codecpack::wma::test {

// A canonical prefix code from code lengths (symbol i has lengths[i]; 0 = unused), as one lookup
// level of the decoder's table layout. The lengths must fill the code space exactly.
class StandInCode {
public:
    explicit StandInCode(const std::vector<int>& lengths) {
        int longest = 0;
        for (int n : lengths) longest = n > longest ? n : longest;
        words_.assign((size_t{1} << longest) + 1, 0);
        words_[0] = static_cast<uint32_t>(longest);
        codes_.assign(lengths.size(), 0);
        uint32_t code = 0;
        size_t filled = 0;
        for (int len = 1; len <= longest; ++len) {
            for (size_t s = 0; s < lengths.size(); ++s) {
                if (lengths[s] != len) continue;
                codes_[s] = code;
                const int spare = longest - len;
                for (uint32_t i = 0; i < (1u << spare); ++i) {
                    words_[1 + ((code << spare) | i)] =
                        1u | static_cast<uint32_t>(len) << 1 | static_cast<uint32_t>(s) << 16;
                    ++filled;
                }
                ++code;
            }
            code <<= 1;
        }
        complete_ = filled == (size_t{1} << longest);
        table_.words = words_.data();
        table_.wordCount = static_cast<uint32_t>(words_.size());
        table_.leafKind = WmaLeafKind::kSymbol;
        table_.maxLength = static_cast<uint8_t>(longest);
        table_.symbolCount = static_cast<uint16_t>(lengths.size());
        lengths_ = lengths;
    }
    const WmaCodeTable* table() const { return &table_; }
    bool complete() const { return complete_; }
    uint32_t code(int symbol) const { return codes_[symbol]; }
    int length(int symbol) const { return lengths_[symbol]; }

private:
    std::vector<uint32_t> words_;
    std::vector<uint32_t> codes_;
    std::vector<int> lengths_;
    WmaCodeTable table_;
    bool complete_ = false;
};

// One seeded mutation of extension bits: 1 to `maxFlips` flipped bits, then, one time in `cutOneIn`, a
// cut at a random length.
inline std::vector<uint8_t> flipAndCut(const std::vector<uint8_t>& bytes, std::mt19937& gen, int maxFlips,
                                       int cutOneIn) {
    std::vector<uint8_t> mutated = bytes;
    const int flips = 1 + static_cast<int>(gen() % static_cast<unsigned>(maxFlips));
    for (int f = 0; f < flips; ++f)
        mutated[gen() % mutated.size()] ^= static_cast<uint8_t>(1u << (gen() % 8));
    if (gen() % static_cast<unsigned>(cutOneIn) == 0) mutated.resize(gen() % mutated.size());
    return mutated;
}

// A complete code of `count` symbols (count >= 2) with lengths k - 1 and k, k = ceil(log2 count).
inline std::vector<int> flatLengths(int count) {
    int k = 1;
    while ((1 << k) < count) ++k;
    const int shortCodes = (1 << k) - count;
    std::vector<int> lengths(count, k);
    for (int s = 0; s < shortCodes; ++s) lengths[s] = k - 1;
    return lengths;
}

// A noise table for the frequency extension's tests (the real one is not published): 1024 values of
// a fixed pseudo-random sequence in Q27, within +-1.
inline std::vector<int32_t> fexTestNoise() {
    std::vector<int32_t> t(1024);
    uint32_t s = 12345;
    for (int32_t& v : t) {
        s = s * 1103515245u + 12345u;
        v = static_cast<int32_t>((s >> 4) & 0x0FFFFFFF) - (1 << 27);
    }
    return t;
}

// A context whose audio object holds `bits` bits of extension data, with the second reader on them.
class ExtReaderRig {
public:
    ExtReaderRig(const std::vector<uint8_t>& bytes, int32_t bits) {
        context_.audio = test::proAudioObject();
        WmaAudioObject& audio = *context_.audio;
        audio.version = 3;
        audio.sampleRate = 44100;
        context_.secondBitReader = std::make_unique<WmaBitReader>();
        wma_bits_init(*context_.secondBitReader, &context_, audio);
        bytes_ = bytes;
        bytes_.resize(bytes_.size() + 4, 0);
        WmaBitReader& r = *context_.secondBitReader;
        r.cursor = r.dataStart = bytes_.data();
        r.bytesLeft = r.dataLength = static_cast<uint32_t>(bytes.size());
        r.endOfInput = 1;
        audio.extensionBitLength = bits;
        context_.tables = &tables_;
    }
    WmaDecoderContext& context() { return context_; }
    WmaAudioObject& audio() { return *context_.audio; }
    WmaTableSet& tables() { return tables_; }
    int32_t consumed() const {
        const WmaBitReader& r = *context_.secondBitReader;
        return static_cast<int32_t>(8 * (r.cursor - r.dataStart)) - static_cast<int32_t>(r.cacheBits);
    }

private:
    WmaDecoderContext context_;
    WmaTableSet tables_;
    std::vector<uint8_t> bytes_;
};

}  // namespace codecpack::wma::test
