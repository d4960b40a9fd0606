// The test-side Pro stream writer.
#include "WmaProWriter.h"

#include <algorithm>
#include <bit>
#include <map>
#include <stdexcept>
#include <tuple>

#include "WmaAudioObject.h"
#include "WmaBandLayout.h"
#include "WmaCodeData.h"
#include "WmaFraction.h"
#include "WmaStdCoefficients.h"

namespace codecpack::wma::test {
namespace {

// A bit sequence of any length.
struct Bits {
    // One byte per bit, each 0 or 1, in stream order. Finished sequences are joined by inserting
    // one vector after another, so nothing has to start on a byte boundary.
    std::vector<uint8_t> v;
    // Writes the low n bits of value, highest first: put(6, 3) gives 1, 1, 0. Bits above n are
    // dropped silently, so callers must choose a width that holds the value. With n = 0 nothing is
    // written.
    void put(uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>((value >> i) & 1u));
    }
    void code(const std::string& s) {
        for (char c : s) v.push_back(c == '1' ? 1 : 0);
    }
    size_t size() const { return v.size(); }
};

// The codes, as the code lists give them.
struct Codes {
    Json::Value four, two, one, scale, scaleRl;
    Json::Value coef[2];
    // The vector maps are keyed by magnitudes packed four bits apiece, first magnitude highest, so
    // {3, 1, 0, 0} is found under 0x3100. The pair maps below are keyed by (run, level), with one
    // coefficient map for each of the two tables.
    std::map<uint32_t, std::string> fourByPacked, twoByPacked;
    std::map<std::pair<int, int>, std::string> coefPair[2], scalePair;
    std::string coefEscape[2], coefEnd[2], scaleEscape, scaleEnd;

    Codes() {
        const Json::Value vec = loadCodeData("wma_pro_vec");
        four = vec["four_value"];
        two = vec["two_value"];
        one = vec["one_value"];
        // Turns the list around: the file goes from symbol number to packed magnitudes, while the
        // writer has the magnitudes and needs the codeword.
        for (Json::ArrayIndex s = 0; s < four["packed"].size(); ++s)
            fourByPacked[four["packed"][s].asUInt()] = codewordOf(four, static_cast<int>(s));
        for (Json::ArrayIndex s = 0; s < two["packed"].size(); ++s)
            twoByPacked[two["packed"][s].asUInt()] = codewordOf(two, static_cast<int>(s));
        const Json::Value sc = loadCodeData("wma_pro_scale");
        scale = sc["scale_factor_code"];
        scaleRl = sc["scale_factor_runlevel"];
        // The scale list holds its code and its run and level columns in one object, so it is
        // passed twice. The coefficient tables keep the code under a "code" member.
        runLevel(scaleRl, scaleRl, scalePair, scaleEscape, scaleEnd);
        const Json::Value coefData = loadCodeData("wma_pro_coef");
        for (int t = 0; t < 2; ++t) {
            coef[t] = coefData["tables"][t];
            runLevel(coef[t], coef[t]["code"], coefPair[t], coefEscape[t], coefEnd[t]);
        }
    }
    // Sorts the symbols of a run-level table by kind: 0 is a (run, level) pair, 1 the escape, 2
    // the end symbol. A pair listed twice would keep its last codeword.
    static void runLevel(const Json::Value& table, const Json::Value& code,
                         std::map<std::pair<int, int>, std::string>& pairs, std::string& escape,
                         std::string& end) {
        for (Json::ArrayIndex s = 0; s < table["kind"].size(); ++s) {
            const std::string cw = codewordOf(code, static_cast<int>(s));
            const int kind = table["kind"][s].asInt();
            if (kind == 1) escape = cw;
            if (kind == 2) end = cw;
            if (kind == 0) pairs[{table["run"][s].asInt(), table["level"][s].asInt()}] = cw;
        }
    }
};

const Codes& codes() {
    // Loaded on first use and then shared by the writing functions, so the JSON lists are parsed
    // once per process.
    static const Codes c;
    return c;
}

// The prefix tells the width: 0 for 8 bits, 10 for 16, 110 for 24, 111 for 31. So 300 goes out as
// 10 and sixteen bits. The widest form is split into 24 and 7 bits and holds values below 2^31.
void putEscapeValue(Bits& b, uint32_t v) {
    if (v < (1u << 8)) {
        b.put(0, 1);
        b.put(v, 8);
    } else if (v < (1u << 16)) {
        b.put(2, 2);
        b.put(v, 16);
    } else if (v < (1u << 24)) {
        b.put(6, 3);
        b.put(v, 24);
    } else {
        b.put(7, 3);
        b.put(v >> 7, 24);
        b.put(v & 127u, 7);
    }
}

// Run 0 is a single 0 bit, runs 1 to 4 are 10 and two bits, longer ones 110 and run - 4 in runBits
// bits. Run 7 is therefore 110 followed by 3.
void putCodedRun(Bits& b, int32_t run, int32_t runBits) {
    if (run == 0) {
        b.put(0, 1);
    } else if (run <= 4) {
        b.put(2, 2);
        b.put(static_cast<uint32_t>(run - 1), 2);
    } else {
        // put() would cut off the high bits of a run that is too wide and leave a valid-looking
        // but different stream, so this stops with an exception instead.
        if (run - 4 >= (1 << runBits)) throw std::runtime_error("run too long for a coded run");
        b.put(6, 3);
        b.put(static_cast<uint32_t>(run - 4), runBits);
    }
}

// Symbols 0 to 99 stand for the value itself and symbol 100 is the escape. The escaped part starts
// from zero again: 100 is written as the escape and 0, 400 as the escape and 300.
void putOneValue(Bits& b, uint32_t v) {
    const Codes& c = codes();
    if (v < 100) {
        b.code(codewordOf(c.one, static_cast<int>(v)));
    } else {
        b.code(codewordOf(c.one, 100));
        putEscapeValue(b, v - 100);
    }
}

// Tries the cheapest form first: one codeword for four magnitudes, then one for each pair, then
// one for each value. {3, 2, 1, 0} has sum 6, so it becomes the four-value escape 126 and the
// pairs 0x32 and 0x10. Signs are not written here; putCoefficients adds them after the vector.
void putVector(Bits& b, const uint32_t m[4]) {
    const Codes& c = codes();
    // There are 126 ways to have four magnitudes with a sum of at most 5, numbered 0 to 125, which
    // leaves 126 for the escape. The limit also keeps every magnitude within its four bits of the
    // key.
    if (m[0] + m[1] + m[2] + m[3] <= 5) {
        b.code(c.fourByPacked.at(m[0] << 12 | m[1] << 8 | m[2] << 4 | m[3]));
        return;
    }
    b.code(codewordOf(c.four, 126));
    for (int p = 0; p < 2; ++p) {
        const uint32_t a = m[2 * p], d = m[2 * p + 1];
        // The separate tests of a and d matter because the unsigned sum can wrap for huge values.
        // There are 136 pairs with a sum of at most 15, so 136 is the escape symbol here.
        if (a <= 15 && d <= 15 && a + d <= 15) {
            b.code(c.twoByPacked.at(a << 4 | d));
        } else {
            b.code(codewordOf(c.two, 136));
            putOneValue(b, a);
            putOneValue(b, d);
        }
    }
}

// Negates in unsigned arithmetic, so the most negative int32_t gives 2^31 instead of overflowing.
uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// A channel's coefficients as the decoder reads them: selector bit, vectors until the stop rule,
// run-level symbols after.
void putCoefficients(Bits& b, const ProChannel& ch, bool vectorCounts, bool forceEscapes,
                     std::mt19937& random) {
    const Codes& c = codes();
    const std::vector<int32_t>& x = ch.levels;
    const int32_t length = static_cast<int32_t>(x.size());
    const int32_t runBits = wma_run_bits(length);
    b.put(static_cast<uint32_t>(ch.table), 1);
    // index is the last position already written, hence -1 at the start. zeroRun counts zeros in a
    // row and is kept from one vector to the next, so a run may begin in one vector and reach the
    // limit in another.
    int32_t index = -1, zeroRun = 0, vectors = 0;
    bool runLevel = false;
    for (;;) {
        // With coded counts the vector part ends after exactly vectorLimit vectors, and runLevel
        // is ignored. Otherwise it ends when the zero run grows too long, a point the reader can
        // find from the values alone.
        if (vectorCounts ? vectors == ch.vectorLimit : runLevel) break;
        uint32_t m[4];
        // Reads four levels without a bounds check, so a channel written in vectors needs a length
        // that is a multiple of four and a vectorLimit of at most length / 4.
        for (int i = 0; i < 4; ++i) m[i] = magnitude(x[static_cast<size_t>(index + 1 + i)]);
        putVector(b, m);
        ++vectors;
        // Signs are gathered while walking the vector and written together after its codeword, one
        // bit for each nonzero value, 1 for positive.
        std::vector<uint8_t> signs;
        bool done = false;
        for (int i = 0; i < 4 && !done; ++i) {
            ++index;
            if (m[i] != 0) signs.push_back(x[static_cast<size_t>(index)] > 0 ? 1 : 0);
            // The end of the channel is tested before the zero run, so a channel that vectors
            // cover completely leaves without a run-level part and without an end symbol.
            if (index >= length - 1) {
                done = true;
            } else if (m[i] != 0) {
                // The limit grows with the size: for 2048 levels it is 8, so the ninth zero in a
                // row sets runLevel; below 256 levels a single zero does. The loop still finishes
                // the current vector, because its four values have already been written.
                zeroRun = 0;
            } else if (++zeroRun > (length >> 8)) {
                runLevel = true;
            }
        }
        for (uint8_t s : signs) b.put(s, 1);
        if (done) return;
    }
    // Runs are counted from the last position the vectors covered. With a vectorLimit of 0 that is
    // -1, and the whole channel goes out as run-level symbols.
    int32_t last = index;
    for (int32_t p = index + 1; p < length; ++p) {
        if (x[static_cast<size_t>(p)] == 0) continue;
        const int32_t run = p - last - 1;
        const uint32_t level = magnitude(x[static_cast<size_t>(p)]);
        const auto pair = c.coefPair[ch.table].find({run, static_cast<int>(level)});
        // A pair without a codeword must be escaped. With forceEscapes about one in eight of the
        // pairs that do have one is escaped too, so short runs and small levels also appear in
        // that form. The random draw happens only when the pair was found.
        const bool escape = pair == c.coefPair[ch.table].end() || (forceEscapes && random() % 8 == 0);
        if (!escape) {
            b.code(pair->second);
        } else {
            // In the escaped form the level comes before the run. The sign bit follows both forms
            // in the same place.
            b.code(c.coefEscape[ch.table]);
            putEscapeValue(b, level);
            putCodedRun(b, run, runBits);
        }
        b.put(x[static_cast<size_t>(p)] > 0 ? 1 : 0, 1);
        last = p;
    }
    // The end symbol stands for the zeros that are left. If the last level is nonzero there are
    // none, and the symbol is omitted.
    if (last != length - 1) b.code(c.coefEnd[ch.table]);
}

// Sizes copied from the built decoder, so that the stream is laid out by the values the decoder
// itself derived. putTiles needs just frameSize and maxSubframes, so writeProFrames leaves the
// band counts empty and the rig null.
struct Layout {
    int32_t frameSize = 0;
    int32_t maxSubframes = 1;
    int32_t minSubframeSize = 0;
    int32_t packetOffsetBits = 0;
    int32_t packetBitsWidth = 0;
    int32_t trimBits = 0;
    std::vector<int32_t> bandCounts;
    CoreRig* rig = nullptr;

    int32_t bands(int32_t size) const {
        return bandCounts[static_cast<size_t>(wma_bit_length(static_cast<uint32_t>(frameSize / size)))];
    }
};

// With at most 4 or 16 subframes, a full-size tile costs a single 0 bit and a smaller one costs 1
// and e - 1 in one or two bits, so e may reach 2 or 4. Other limits use one fixed-width field for
// e.
void putSizeCode(Bits& b, const Layout& l, int32_t size) {
    const int32_t e = wma_bit_length(static_cast<uint32_t>(l.frameSize / size));
    if (l.maxSubframes == 4 || l.maxSubframes == 16) {
        if (e == 0) {
            b.put(0, 1);
        } else {
            b.put(1, 1);
            b.put(static_cast<uint32_t>(e - 1), l.maxSubframes == 4 ? 1 : 2);
        }
    } else {
        b.put(
            static_cast<uint32_t>(e),
            wma_bit_length(static_cast<uint32_t>(wma_bit_length(static_cast<uint32_t>(l.maxSubframes)))) + 1);
    }
}

// Walks the frame as subframes are formed: take the channels that are furthest behind, write the
// size of the first, and advance those that share it. The tiles of a channel must add up to
// frameSize, otherwise next would run past its list.
void putTiles(Bits& b, const Layout& l, const ProFrame& f) {
    if (l.maxSubframes == 1) return;
    const int32_t channels = static_cast<int32_t>(f.tiles.size());
    std::vector<int32_t> pos(static_cast<size_t>(channels), 0), next(static_cast<size_t>(channels), 0);
    // Samples still to be placed, summed over the channels; the loop ends when it reaches zero.
    int32_t remaining = channels * l.frameSize;
    const int32_t d = l.frameSize / l.maxSubframes;
    b.put(f.shared ? 1 : 0, 1);
    while (remaining > 0) {
        const int32_t lowest = *std::min_element(pos.begin(), pos.end());
        std::vector<int32_t> candidates;
        for (int32_t c = 0; c < channels; ++c) {
            if (pos[static_cast<size_t>(c)] == lowest) candidates.push_back(c);
        }
        const int32_t n = static_cast<int32_t>(candidates.size());
        const auto sizeOf = [&](int32_t c) {
            return f.tiles[static_cast<size_t>(c)][static_cast<size_t>(next[static_cast<size_t>(c)])];
        };
        const int32_t size = sizeOf(candidates[0]);
        // When the rest divided by the candidates equals the smallest size, the size is forced and
        // nothing is written. Take frameSize 2048, 16 subframes and two channels at 1920:
        // remaining is 256, 256 / 2 is 128, and d is 128 as well.
        if (remaining / n != d) {
            // One bit per candidate says whether it takes this size. With shared tiles the
            // candidates agree, and a single candidate has no choice, so both cases need no bits.
            if (!f.shared && n > 1) {
                for (int32_t c : candidates) b.put(sizeOf(c) == size ? 1 : 0, 1);
            }
            putSizeCode(b, l, size);
        }
        for (int32_t c : candidates) {
            // A candidate with another size keeps its position, so it is again among the lowest in
            // the next pass and gets its own size code there.
            if (sizeOf(c) != size) continue;
            pos[static_cast<size_t>(c)] += size;
            ++next[static_cast<size_t>(c)];
            remaining -= size;
        }
    }
}

// Random tiles: halves of halves down to the smallest size, at most maxSubframes a channel.
std::vector<int32_t> randomTiles(const Layout& l, std::mt19937& random) {
    std::vector<int32_t> t = {l.frameSize};
    const int splits = static_cast<int>(random() % 6);
    for (int s = 0; s < splits; ++s) {
        const size_t i = random() % t.size();
        // A split that would go below the smallest size or exceed the tile limit is skipped, not
        // retried, so fewer splits than drawn may happen.
        if (t[i] / 2 < l.minSubframeSize || static_cast<int32_t>(t.size()) >= l.maxSubframes) continue;
        // Halving in place and inserting a copy next to it keeps the sum at frameSize: {2048}
        // becomes {1024, 1024}, and splitting the second gives {1024, 512, 512}.
        t[i] /= 2;
        t.insert(t.begin() + static_cast<long>(i), t[i]);
    }
    return t;
}

// Band steps spread over at most 120 dB: wider spreads give gains the decoder refuses (more than 63
// fraction bits).
void keepSpread(std::vector<int32_t>& scaleFactors, int32_t step) {
    if (scaleFactors.empty()) return;
    const int32_t top = *std::max_element(scaleFactors.begin(), scaleFactors.end());
    // Only raises values, never lowers them. With step 1 the floor is 120 below the top, with step
    // 4 it is 30 below. The inner max guards the division against a step of zero.
    for (int32_t& v : scaleFactors) v = std::max(v, top - 120 / std::max(step, 1));
}

// Draws the random content for writeProStream. It holds references to the parameters and the
// layout, so both must outlive it.
struct Maker {
    const ProStreamParams& params;
    const Layout& l;
    // Every random choice of writeProStream comes from this one engine. Adding, removing or
    // reordering a draw changes everything generated after it for the same seed.
    std::mt19937 random;

    // Both ends are included: pick(-32, 31) draws from 64 values. hi must not be below lo, since
    // hi = lo - 1 would make the divisor zero.
    int32_t pick(int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(random() % static_cast<uint32_t>(hi - lo + 1));
    }

    // Levels that fall off with frequency: dense and larger at the bottom, sparse and small above.
    std::vector<int32_t> spectrum(int32_t size, int32_t limit) {
        std::vector<int32_t> x(static_cast<size_t>(size), 0);
        // Levels from top upward stay zero, which leaves at least half of the spectrum empty and
        // gives long zero tails. If top is 0 the loop does not run, so the division by top is
        // never reached.
        const int32_t top = std::min(limit, pick(size / 4, size / 2));
        for (int32_t i = 0; i < top; ++i) {
            const double f = static_cast<double>(i) / top;
            // The chance of a nonzero level falls from 90 percent at the bottom to about 10
            // percent at top. The extra size falls with the square: at f = 0.5 scale is 1.5, so at
            // most 1 is added.
            const double density = 0.9 - 0.8 * f;
            if (static_cast<double>(random() % 1000) >= density * 1000) continue;
            int32_t v = 1;
            const double scale = 6.0 * (1.0 - f) * (1.0 - f);
            v += static_cast<int32_t>(scale * static_cast<double>(random() % 1000) / 1000.0);
            if (i < 4 && random() % 2 == 0) v += pick(0, 8);
            x[static_cast<size_t>(i)] = random() % 2 != 0 ? v : -v;
        }
        return x;
    }

    // `limit`: the first bin the decoder clears (the low-frequency channel keeps only its bottom).
    std::vector<int32_t> levels(int32_t size, int32_t limit) {
        // limit is applied in spectra mode alone; the plain random levels below fill the whole
        // size.
        if (params.spectra) return spectrum(size, limit);
        std::vector<int32_t> x(static_cast<size_t>(size), 0);
        const int32_t dense = pick(0, size / 4);
        for (int32_t i = 0; i < size; ++i) {
            // Two in three levels are nonzero in the dense part, which keeps the vector coder
            // going, and one in forty above it, which leads to the run-level symbols.
            const bool take = i < dense ? random() % 3 != 0 : random() % 40 == 0;
            if (!take) continue;
            int32_t v = pick(1, 4);
            if (params.escapes) {
                // Each case has a chance of one in fifty and aims at another form: 16 to 99 is too
                // large for a pair symbol, 100 to 400 needs the single-value escape, 70000 and up
                // the 24-bit escape, 2^25 and up the 31-bit one.
                const int r = static_cast<int>(random() % 50);
                if (r == 0) v = pick(16, 99);
                if (r == 1) v = pick(100, 400);
                if (r == 2) v = pick(70000, 1 << 20);
                if (r == 3) v = pick(1 << 25, 1 << 28);
            }
            x[static_cast<size_t>(i)] = random() % 2 != 0 ? v : -v;
        }
        return x;
    }

    int32_t lfeChannel() const {
        // Channels are numbered in the order of their mask bits, so the index is the count of set
        // bits below 0x8. Mask 0x3F gives 3. Without that bit the result is -1, which matches no
        // channel.
        return (params.channelMask & 0x8u) != 0 ? std::popcount(params.channelMask & 0x7u) : -1;
    }

    std::vector<ProGroup> groups(const std::vector<int32_t>& list, int32_t bands, bool layered) {
        std::vector<ProGroup> out;
        // Splits the channels in `left` into groups until none remain. left is taken by value, so
        // the second layer starts again from the full list.
        const auto layer = [&](std::vector<int32_t> left, int32_t firstLayer, bool partial) {
            while (!left.empty()) {
                std::vector<int32_t> g;
                const auto lfe = std::find(left.begin(), left.end(), lfeChannel());
                // Two or fewer remaining channels always form one group, because putGroups writes
                // no membership bits for them and the reader takes them together.
                if (left.size() <= 2) {
                    g = left;
                } else if (params.spectra && lfe != left.end()) {
                    g = {*lfe};  // an encoder keeps the low-frequency channel out of the transforms
                } else {
                    for (int32_t c : left) {
                        if (random() % 2 != 0) g.push_back(c);
                    }
                    // The coin tosses may choose nobody. An empty group would remove nothing from
                    // `left`, and the loop might not move on.
                    if (g.empty()) g.push_back(left.front());
                    if (params.spectra && g.size() > 6) g.resize(6);  // what libavcodec couples
                }
                ProGroup group;
                // Membership is by channel number, not by position in the list, so a mask keeps
                // its meaning when a subframe holds only some of the channels.
                for (int32_t c : g) group.members |= 1u << c;
                group.firstLayer = firstLayer;
                const int32_t n = static_cast<int32_t>(g.size());
                // The types allowed depend on the group size: a single channel has type 2, a pair
                // 0, 1 or 2, a larger group 0, 2 or 3. Type 0 brings angles and signs, and type 2
                // has neither these nor band switches.
                if (n == 1) {
                    group.type = 2;
                } else if (n == 2) {
                    group.type = layered && random() % 3 == 0 ? 0 : static_cast<int32_t>(1 + random() % 2);
                } else {
                    const int32_t k = static_cast<int32_t>(random() % 3);
                    group.type = k == 0 ? 2 : k == 1 ? (n <= 6 ? 3 : 2) : (params.rotations ? 0 : 2);
                }
                // A given list of types replaces the choice above, filtered by group size: 1 or 2
                // for a pair, 0, 2 or 3 for more, 2 for a single channel. If nothing fits, type 2
                // is used.
                if (!params.groupTypes.empty()) {
                    std::vector<int32_t> allowed;
                    for (int32_t t : params.groupTypes) {
                        if ((n == 2 && t != 3 && t != 0) || (n > 2 && t != 1) || (n == 1 && t == 2))
                            allowed.push_back(t);
                    }
                    group.type = allowed.empty() ? 2 : allowed[random() % allowed.size()];
                }
                if (group.type == 0) {
                    // One angle for each pair of channels and one sign for each channel: four
                    // channels need 6 angles and 4 signs. The range is what the six-bit field
                    // holds after adding 32.
                    for (int32_t i = 0; i < n * (n - 1) / 2; ++i) group.angles.push_back(pick(-32, 31));
                    for (int32_t i = 0; i < n; ++i) group.signs.push_back(pick(0, 1));
                }
                group.bandOn.assign(static_cast<size_t>(bands), 1);
                if (n > 1 && group.type != 2 && random() % 2 == 0) {
                    group.allOn = false;
                    for (int32_t& on : group.bandOn) on = pick(0, 1);
                }
                out.push_back(group);
                std::vector<int32_t> rest;
                for (int32_t c : left) {
                    if (std::find(g.begin(), g.end(), c) == g.end()) rest.push_back(c);
                }
                left = rest;
                if (partial && random() % 2 == 0) return;  // the first layer may leave channels out
            }
        };
        // The first layer must come before the other in the list: putGroups recognises the change
        // of layer from neighbouring groups. The second call is not partial, so it places every
        // channel.
        if (layered) layer(list, 1, true);
        layer(list, 0, false);
        return out;
    }
};

void putGroups(Bits& b, const ProSubframe& s, const std::vector<int32_t>& list) {
    b.put(s.layered ? 1 : 0, 1);
    std::vector<int32_t> grouped;
    for (size_t gi = 0; gi < s.groups.size(); ++gi) {
        const ProGroup& g = s.groups[gi];
        // On the step from the first layer to the second the channels are free again, since each
        // layer groups them anew.
        if (gi > 0 && s.groups[gi - 1].firstLayer == 1 && g.firstLayer == 0) grouped.clear();
        std::vector<int32_t> ungrouped;
        for (int32_t c : list) {
            if (std::find(grouped.begin(), grouped.end(), c) == grouped.end()) ungrouped.push_back(c);
        }
        // Membership bits cover only the channels not yet grouped in this layer. With two or fewer
        // left nothing is written, so the group must contain them all.
        if (ungrouped.size() > 2) {
            for (int32_t c : ungrouped) b.put((g.members >> c) & 1u, 1);
        }
        int32_t n = 0;
        for (int32_t c : ungrouped) {
            if ((g.members >> c) & 1u) {
                grouped.push_back(c);
                ++n;
            }
        }
        if (n == 2) {
            // The same types have other codes by group size. In a pair, 0 is type 1, 10 is type 2
            // and 11 is type 0. In a larger group, 0 is type 2, 10 is type 3 and 11 is type 0.
            if (g.type == 1) {
                b.put(0, 1);
            } else {
                b.put(1, 1);
                b.put(g.type == 0 ? 1 : 0, 1);
            }
        } else if (n > 2) {
            if (g.type == 2) {
                b.put(0, 1);
            } else {
                b.put(1, 1);
                b.put(g.type == 0 ? 1 : 0, 1);
            }
        }
        // The lists are empty unless the type is 0, so the loops need no test. Adding 32 maps -32
        // to 31 onto 0 to 63.
        for (int32_t a : g.angles) b.put(static_cast<uint32_t>(a + 32), 6);
        for (int32_t sgn : g.signs) b.put(static_cast<uint32_t>(sgn), 1);
        if (n > 1 && g.type != 2) {
            b.put(g.allOn ? 1 : 0, 1);
            if (!g.allOn) {
                for (int32_t on : g.bandOn) b.put(static_cast<uint32_t>(on), 1);
            }
        }
        // A first-layer group is followed by a bit that says whether another one comes, because
        // that layer may end with channels left over. Groups of the second layer have no such bit.
        if (g.firstLayer == 1) {
            const bool more = gi + 1 < s.groups.size() && s.groups[gi + 1].firstLayer == 1;
            b.put(more ? 1 : 0, 1);
        }
    }
}

void putQuantStep(Bits& b, int32_t delta) {
    // Six bits in two's complement could hold -32 to 31, but the two end patterns, 31 and 32,
    // announce a longer value, so only -31 to 30 go out directly.
    if (delta >= -31 && delta <= 30) {
        b.put(static_cast<uint32_t>(delta) & 63u, 6);
        return;
    }
    int32_t rest = delta >= 31 ? delta - 31 : -(delta + 32);
    b.put(delta >= 31 ? 31u : 32u, 6);
    // The rest goes out in five-bit pieces, where 31 means more follows. Delta 70 becomes 31, then
    // 31 and 8; delta 31 becomes 31 and 0. A rest of exactly 31 needs a closing 0.
    while (rest >= 31) {
        b.put(31, 5);
        rest -= 31;
    }
    b.put(static_cast<uint32_t>(rest), 5);
}

void putScaleFactors(Bits& b, const ProChannel& ch, const std::vector<int32_t>& carried) {
    const Codes& c = codes();
    const int32_t bands = static_cast<int32_t>(ch.scaleFactors.size());
    if (!ch.runLevelScale) {
        // Each factor is coded as the difference from the one before, starting from 45 /
        // scaleStep, and 60 is added to get a symbol number. With step 2 the start is 22, so a
        // first factor of 20 is symbol 58.
        int32_t previous = 45 / ch.scaleStep;
        for (int32_t v : ch.scaleFactors) {
            b.code(codewordOf(c.scale, v - previous + 60));
            previous = v;
        }
        return;
    }
    int32_t pos = 0;
    for (int32_t band = 0; band < bands; ++band) {
        // The run-level form sends only the changes against the carried factors, so `carried` must
        // have an entry for every band and match what the decoder carries over.
        const int32_t delta = ch.scaleFactors[static_cast<size_t>(band)] - carried[static_cast<size_t>(band)];
        if (delta == 0) continue;
        const int32_t run = band - pos;
        const int32_t level = delta < 0 ? -delta : delta;
        const auto pair = c.scalePair.find({run, level});
        if (pair != c.scalePair.end()) {
            b.code(pair->second);
            b.put(delta > 0 ? 1 : 0, 1);
        } else {
            b.code(c.scaleEscape);
            // Fourteen bits: eight for the level, five for the run, one for the sign. A change of
            // -110 after three unchanged bands gives 110 * 64 + 3 * 2 + 0 = 7046.
            b.put(static_cast<uint32_t>(level << 6 | run << 1 | (delta > 0 ? 1 : 0)), 14);
        }
        pos = band + 1;
    }
    // Closes the list when unchanged bands remain. If no band changed, this symbol is the whole
    // list.
    if (pos < bands) b.code(c.scaleEnd);
}

}  // namespace

FormatParams proFormat(const ProStreamParams& params) {
    FormatParams f;
    f.tag = 0x162;
    f.channels = params.channels;
    f.sampleRate = params.sampleRate;
    f.bytesPerSecond = params.bytesPerSecond;
    f.blockAlign = params.blockAlign;
    f.bitsPerSample = params.bitsPerSample;
    f.channelMask = params.channelMask;
    f.encodeOptions = params.encodeOptions;
    f.advancedOptions = params.advancedOptions;
    f.advancedOptions2 = params.advancedOptions2;
    f.outputChannelMask = params.channelMask;
    return f;
}

std::vector<uint8_t> proExtradata(const ProStreamParams& params) {
    // Fields are stored low byte first, so 24 bits per sample gives 24, 0. Bytes 6 to 9 are not
    // set and stay zero.
    std::vector<uint8_t> e(18, 0);
    e[0] = static_cast<uint8_t>(params.bitsPerSample);
    e[1] = static_cast<uint8_t>(params.bitsPerSample >> 8);
    for (int i = 0; i < 4; ++i)
        e[static_cast<size_t>(2 + i)] = static_cast<uint8_t>(params.channelMask >> (8 * i));
    for (int i = 0; i < 4; ++i)
        e[static_cast<size_t>(10 + i)] = static_cast<uint8_t>(params.advancedOptions2 >> (8 * i));
    e[14] = static_cast<uint8_t>(params.encodeOptions);
    e[15] = static_cast<uint8_t>(params.encodeOptions >> 8);
    e[16] = static_cast<uint8_t>(params.advancedOptions);
    e[17] = static_cast<uint8_t>(params.advancedOptions >> 8);
    return e;
}

// frames is a copy because the function completes it: subframe end bits, extension lengths and
// frame lengths are filled in while writing, and the result moves into out.
bool writeProFrames(const ProStreamParams& params, std::vector<ProFrame> frames, ProStream& out,
                    std::string& error) {
    // Builds a decoder from the same parameters to take its derived sizes and flags. `a` refers
    // into the rig, which must therefore live until the end of the function.
    CoreRig rig(proFormat(params), params.tables);
    if (const int32_t rc = rig.build(); rc != kWmaOk) {
        error = "no decoder for the layout: " + std::to_string(rc);
        return false;
    }
    const WmaAudioObject& a = *rig.audio();
    Bits stream;
    std::vector<size_t> ends;
    std::vector<size_t> trailer;
    // A separate engine for filler extension bits and forced escapes. It is seeded from the
    // parameters, so the same frames give the same bytes.
    std::mt19937 random(params.seed * 7 + 3);
    for (ProFrame& f : frames) {
        // The frame is collected apart from the stream, since its length goes in front and is
        // known only at the end.
        Bits body;
        putTiles(body,
                 Layout{a.frameSize,
                        a.maxSubframes,
                        a.minSubframeSize,
                        a.packetOffsetBits,
                        a.packetBitsWidth,
                        0,
                        {},
                        nullptr},
                 f);
        // A single channel has no matrix field. Otherwise 0 means none, 10 is type 1, and 11 is
        // type 2 with its own four-bit fields in two's complement, so -8 is written as 8.
        if (params.channels > 1) {
            body.put(f.postMatrix != 0 ? 1 : 0, 1);
            if (f.postMatrix != 0) {
                body.put(f.postMatrix == 2 ? 1 : 0, 1);
                if (f.postMatrix == 2) {
                    for (int32_t v : f.matrixFields) body.put(static_cast<uint32_t>(v) & 15u, 4);
                }
            }
        }
        if (a.dynamicRangeControl != 0) body.put(static_cast<uint32_t>(f.drc), 8);
        const int32_t trimBits = wma_bit_length(static_cast<uint32_t>(a.windowLength));
        // A negative trim means absent, while 0 is a trim that is present and written. If both are
        // absent, one 0 bit covers them.
        body.put(f.startTrim >= 0 || f.endTrim >= 0 ? 1 : 0, 1);
        if (f.startTrim >= 0 || f.endTrim >= 0) {
            body.put(f.startTrim >= 0 ? 1 : 0, 1);
            if (f.startTrim >= 0) body.put(static_cast<uint32_t>(f.startTrim), trimBits);
            body.put(f.endTrim >= 0 ? 1 : 0, 1);
            if (f.endTrim >= 0) body.put(static_cast<uint32_t>(f.endTrim), trimBits);
        }
        // The length prefix is not yet in body, so it is added to the end bits below, which count
        // from the start of the frame.
        const size_t lengthField = a.frameLengthPrefix != 0 ? static_cast<size_t>(a.packetBitsWidth) : 0;
        for (ProSubframe& s : f.subframes) {
            // Given data decides the length over extensionBits; without data the bits are random
            // filler.
            if (!s.extensionData.empty()) s.extensionBits = static_cast<int32_t>(s.extensionData.size());
            const int32_t e = s.extensionBits;
            body.put(e > 0 ? 1 : 0, 1);
            if (e > 0) {
                // Lengths 1 to 3 fit the two-bit field. Longer ones put 0 there, then the width in
                // four bits and the length less one: 300 is stored as 299.
                if (e <= 3) {
                    body.put(static_cast<uint32_t>(e), 2);
                } else {
                    const int32_t n = wma_bit_length(static_cast<uint32_t>(e - 1)) + 1;
                    body.put(0, 2);
                    body.put(static_cast<uint32_t>(n), 4);
                    body.put(static_cast<uint32_t>(e - 1), n);
                }
                for (int32_t i = 0; i < e; ++i)
                    body.put(
                        s.extensionData.empty() ? random() & 1u : s.extensionData[static_cast<size_t>(i)], 1);
            }
            if (!s.pureLosslessBits.empty()) {
                body.put(1, 1);
                // The ready-made bits replace everything else in the subframe, so groups, steps,
                // scale factors and levels of this subframe are skipped.
                body.v.insert(body.v.end(), s.pureLosslessBits.begin(), s.pureLosslessBits.end());
                s.endBit = static_cast<int32_t>(lengthField + body.size());
                continue;
            }
            body.put(0, 1);  // not pure-lossless
            std::vector<int32_t> list;
            for (const ProChannel& ch : s.channels) list.push_back(ch.index);
            if (params.channels > 1) putGroups(body, s, list);
            bool anyCoded = false;
            for (const ProChannel& ch : s.channels) {
                body.put(ch.coded ? 1 : 0, 1);
                anyCoded = anyCoded || ch.coded;
            }
            // A subframe with no coded channel ends right after the coded flags, so its end is
            // noted before leaving. For the others it is set again after the levels.
            s.endBit = static_cast<int32_t>(lengthField + body.size());
            if (!anyCoded) continue;
            body.put(s.vectorCountCoded ? 1 : 0, 1);
            if (s.vectorCountCoded) {
                const int32_t bits = wma_bit_length(static_cast<uint32_t>((s.size + 3) / 4)) + 1;
                // The count is written for every channel in the subframe, also for those that are
                // not coded.
                for (const ProChannel& ch : s.channels) body.put(static_cast<uint32_t>(ch.vectorLimit), bits);
            }
            // quantStep is absolute in the structure, while the stream holds the distance from a
            // base that depends on the sample size: for 16 bits the base is 90, so 95 is written
            // as 5.
            putQuantStep(body, s.quantStep - ((params.bitsPerSample * 90) >> 4));
            if (s.channels.size() > 1) {
                body.put(static_cast<uint32_t>(s.modifierBits), 3);
                for (const ProChannel& ch : s.channels) {
                    body.put(ch.modifier != 0 ? 1 : 0, 1);
                    // Modifiers 1 to 2^modifierBits are stored less one. With modifierBits 0 the
                    // flag alone means 1.
                    if (ch.modifier != 0 && s.modifierBits > 0)
                        body.put(static_cast<uint32_t>(ch.modifier - 1), s.modifierBits);
                }
            }
            for (const ProChannel& ch : s.channels) {
                // The first subframe of a channel in a frame has no flag, because its factors are
                // implied to follow. scaleSent must be true there whenever the subframe has a
                // coded channel.
                if (ch.subframeIndexInFrame > 0) body.put(ch.scaleSent ? 1 : 0, 1);
                if (!ch.scaleSent) continue;
                // The step is sent with the difference form only; the run-level form changes
                // earlier factors and goes on with their step.
                if (!ch.runLevelScale) body.put(static_cast<uint32_t>(ch.scaleStep - 1), 2);
                putScaleFactors(body, ch, ch.carried);
            }
            for (const ProChannel& ch : s.channels) {
                // A callback can write the levels in place of putCoefficients. It gets the band
                // edges of this subframe size, one more than there are bands, and appends to the
                // same bit vector. Either way, levels follow after the scale factors of all
                // channels.
                if (ch.coded && params.bandAdaptiveCoefficients) {
                    const int32_t level = wma_bit_length(static_cast<uint32_t>(a.frameSize / s.size));
                    const int32_t* e = a.levelBandEdges.data() + level * kWmaMaxBandEdges;
                    params.bandAdaptiveCoefficients(
                        body.v, ch.levels, std::vector<int32_t>(e, e + a.levelBandCounts.data()[level] + 1),
                        wma_run_bits(static_cast<int32_t>(ch.levels.size())));
                } else if (ch.coded) {
                    putCoefficients(body, ch, s.vectorCountCoded, params.escapes, random);
                }
            }
            s.endBit = static_cast<int32_t>(lengthField + body.size());
        }
        const size_t lengthBits = a.frameLengthPrefix != 0 ? static_cast<size_t>(a.packetBitsWidth) : 0;
        // The length counts its own field, the body and the two closing bits. With a 12-bit field
        // a frame of 4095 bits still fits and one of 4096 is refused.
        if (lengthBits > 0 && lengthBits + body.size() + 2 >= (size_t{1} << lengthBits)) {
            error = "a frame of " + std::to_string(body.size()) + " bits does not fit its length field";
            return false;
        }
        f.bits = static_cast<int32_t>(lengthBits + body.size() + 2);
        if (lengthBits > 0) stream.put(static_cast<uint64_t>(f.bits), static_cast<int>(lengthBits));
        stream.v.insert(stream.v.end(), body.v.begin(), body.v.end());
        stream.put(1, 1);  // end marker
        // The trailer position lies after the end marker and before the last bit, so it is one
        // less than the frame's entry in ends.
        trailer.push_back(stream.size());
        stream.put(0, 1);
        ends.push_back(stream.size());
    }
    const std::vector<std::vector<uint8_t>> blocks =
        packWmaFrames(stream.v, trailer, ends, params.blockAlign, a.packetOffsetBits);
    for (const std::vector<uint8_t>& block : blocks)
        out.bytes.insert(out.bytes.end(), block.begin(), block.end());
    out.params = params;
    out.frames = std::move(frames);
    out.levelShift = a.pureLosslessShift;
    AsfAudioStream asf;
    asf.number = 1;
    asf.formatTag = 0x162;
    asf.channels = params.channels;
    asf.sampleRate = params.sampleRate;
    asf.avgBytesPerSec = params.bytesPerSecond;
    asf.blockAlign = static_cast<uint16_t>(params.blockAlign);
    asf.bitsPerSample = params.bitsPerSample;
    asf.extradata = proExtradata(params);
    out.asf = asfFileOfBlocks(asf, blocks);
    // The head record is made from the file as read back, not from the parameters, so it agrees
    // with what the container really holds.
    AsfFile file;
    if (!readAsf(out.asf, file, error)) return false;
    out.head = headRecordFor(file, *file.firstAudio());
    return true;
}

bool writeProStream(const ProStreamParams& params, ProStream& out, std::string& error) {
    CoreRig rig(proFormat(params), params.tables);
    if (const int32_t rc = rig.build(); rc != kWmaOk) {
        error = "no decoder for the layout: " + std::to_string(rc);
        return false;
    }
    WmaAudioObject& a = *rig.audio();
    // The band counts are added on the next line, one for each subframe size level, and
    // Layout::bands() looks them up there.
    Layout l{a.frameSize, a.maxSubframes, a.minSubframeSize, a.packetOffsetBits, a.packetBitsWidth, 0, {},
             &rig};
    l.bandCounts.assign(a.levelBandCounts.data(), a.levelBandCounts.data() + a.sizeLevelCount);
    Maker make{params, l, std::mt19937(params.seed)};
    const int32_t channels = params.channels;
    std::vector<ProFrame> frames;
    for (int32_t fi = 0; fi < params.frames; ++fi) {
        ProFrame f;
        f.shared = params.sharedTiles || make.random() % 4 == 0;
        // The common tiles are drawn even when each channel then gets its own.
        const std::vector<int32_t> common = randomTiles(l, make.random);
        for (int32_t c = 0; c < channels; ++c)
            f.tiles.push_back(f.shared ? common : randomTiles(l, make.random));
        if (params.postMatrix && channels > 1 && params.spectra) {
            // One matrix for the whole stream: the default of 5.1, else near the identity.
            if (fi > 0) {
                f.postMatrix = frames.front().postMatrix;
                f.matrixFields = frames.front().matrixFields;
            } else if (channels == 6 && params.channelMask == 0x3F) {
                f.postMatrix = 1;
            } else {
                f.postMatrix = 2;
                // i % (channels + 1) is zero exactly on the diagonal: entries 0 and 3 for two
                // channels. The others stay between -1 and 1.
                for (int32_t i = 0; i < channels * channels; ++i)
                    f.matrixFields.push_back(i % (channels + 1) == 0 ? -8 : make.pick(-1, 1));
            }
        } else if (params.postMatrix && channels > 1) {
            f.postMatrix = make.pick(0, 2);
            if (f.postMatrix == 2) {
                for (int32_t i = 0; i < channels * channels; ++i) f.matrixFields.push_back(make.pick(-8, 7));
            }
        }
        f.drc = make.pick(0, 255);
        if (fi == 0) f.startTrim = make.pick(0, 2 * l.frameSize - 1);
        if (fi + 1 == params.frames) f.endTrim = make.pick(0, l.frameSize / 2);
        // The decoder's subframe order: the lowest position first, its first channel's size.
        std::vector<int32_t> pos(static_cast<size_t>(channels), 0), next(static_cast<size_t>(channels), 0);
        std::vector<bool> hasScale(static_cast<size_t>(channels), false);
        std::vector<std::vector<int32_t>> lastScale(static_cast<size_t>(channels));
        std::vector<int32_t> lastScaleSize(static_cast<size_t>(channels), 0);
        std::vector<int32_t> step(static_cast<size_t>(channels), 1);
        for (;;) {
            int32_t lowest = l.frameSize, size = 0;
            for (int32_t c = 0; c < channels; ++c) {
                // The strict comparison lets the first of several channels at the same position
                // decide the size, which matches the choice in putTiles. If every channel is
                // finished, size stays 0 and ends the loop.
                if (next[static_cast<size_t>(c)] <
                        static_cast<int32_t>(f.tiles[static_cast<size_t>(c)].size()) &&
                    pos[static_cast<size_t>(c)] < lowest) {
                    lowest = pos[static_cast<size_t>(c)];
                    size = f.tiles[static_cast<size_t>(c)][static_cast<size_t>(next[static_cast<size_t>(c)])];
                }
            }
            if (size == 0) break;
            ProSubframe s;
            s.size = size;
            const int32_t bands = l.bands(size);
            s.bands = bands;
            std::vector<int32_t> list;
            for (int32_t c = 0; c < channels; ++c) {
                if (next[static_cast<size_t>(c)] <
                        static_cast<int32_t>(f.tiles[static_cast<size_t>(c)].size()) &&
                    pos[static_cast<size_t>(c)] == lowest &&
                    f.tiles[static_cast<size_t>(c)][static_cast<size_t>(next[static_cast<size_t>(c)])] ==
                        size)
                    list.push_back(c);
            }
            s.extensionBits = params.extension && make.random() % 3 != 0 ? make.pick(1, 300) : 0;
            s.layered = params.layered && list.size() > 1 && make.random() % 2 == 0;
            if (channels > 1) {
                s.groups = make.groups(list, bands, s.layered);
                // Two layers together can have more groups than channels. One layer cannot, since
                // each group takes at least one channel, so the second attempt always fits.
                if (static_cast<int32_t>(s.groups.size()) > channels) {  // more groups than channels
                    s.layered = false;
                    s.groups = make.groups(list, bands, false);
                }
            }
            s.vectorCountCoded = params.vectorCounts && make.random() % 2 == 0;
            const int32_t base = (params.bitsPerSample * 90) >> 4;
            // The plain range is what six bits hold directly. With escapes, a quarter of the steps
            // lie outside it: for 16 bits the base is 90, so delta is 31 to 77 or -89 to -32, and
            // quantStep stays at 1 or above.
            int32_t delta = params.spectra ? make.pick(-4, 8) : make.pick(-31, 30);
            // Upward escapes stop where the largest band step still has fraction bits (the decoder
            // refuses a step of more than about 180 dB).
            if (params.escapes && make.random() % 4 == 0)
                delta = make.random() % 2 != 0 ? make.pick(31, std::max(31, 167 - base))
                                               : -make.pick(32, base - 1 < 32 ? 32 : base - 1);
            s.quantStep = base + delta;
            s.modifierBits = make.pick(0, 3);
            // The flags are drawn for the whole list first, because whether a channel sends scale
            // factors depends on any channel of the subframe being coded.
            std::vector<bool> coded;
            for (size_t k = 0; k < list.size(); ++k) coded.push_back(make.random() % 8 != 0);
            const bool anyCoded = std::find(coded.begin(), coded.end(), true) != coded.end();
            for (size_t k = 0; k < list.size(); ++k) {
                const int32_t c = list[k];
                ProChannel ch;
                ch.index = c;
                ch.coded = coded[k];
                ch.modifier =
                    list.size() > 1 && make.random() % 2 == 0 ? make.pick(1, 1 << s.modifierBits) : 0;
                ch.subframeIndexInFrame = next[static_cast<size_t>(c)];
                // A channel sends scale factors before its first coded subframe uses them.
                ch.scaleSent = anyCoded && (ch.subframeIndexInFrame == 0 ||
                                            !hasScale[static_cast<size_t>(c)] || make.random() % 2 == 0);
                if (ch.scaleSent) {
                    if (hasScale[static_cast<size_t>(c)]) {
                        ch.runLevelScale = true;
                        // The last factors are mapped onto the bands of the current size. The
                        // result is kept in the channel, because putScaleFactors needs the same
                        // base to form its differences.
                        ch.carried.assign(static_cast<size_t>(bands), 0);
                        wma_map_bands(a, lastScale[static_cast<size_t>(c)].data(),
                                      lastScaleSize[static_cast<size_t>(c)], ch.carried.data(), size, bands);
                        ch.scaleFactors = ch.carried;
                        for (int32_t& v : ch.scaleFactors) {
                            const int r = static_cast<int>(make.random() % 10);
                            if (r < 2) v += make.pick(-4, 4);
                            // A drop this large is tried only at step 1, where keepSpread allows
                            // 120. At step 2 the floor is 60 below the top, and the drop would be
                            // pulled back.
                            if (r == 2 && params.escapes && step[static_cast<size_t>(c)] == 1)
                                v -= make.pick(100, 115);
                        }
                        keepSpread(ch.scaleFactors, step[static_cast<size_t>(c)]);
                    } else if (params.spectra) {
                        // Band steps falling by up to 3 dB a band from the top band's.
                        ch.scaleStep = make.pick(1, 2);
                        step[static_cast<size_t>(c)] = ch.scaleStep;
                        int32_t v = 40;
                        for (int32_t b = 0; b < bands; ++b) {
                            ch.scaleFactors.push_back(v);
                            // The integer division gives the fall per band: up to 3 at step 1, up
                            // to 1 at step 2.
                            v -= make.pick(0, 3 / ch.scaleStep);
                        }
                    } else {
                        ch.scaleStep = make.pick(1, 4);
                        step[static_cast<size_t>(c)] = ch.scaleStep;
                        // Starts from the value putScaleFactors starts from, so the first
                        // difference is within the -8 to 8 drawn for it, unless keepSpread raises
                        // the band.
                        int32_t v = 45 / ch.scaleStep;
                        for (int32_t b = 0; b < bands; ++b) {
                            v += make.pick(-8, 8);
                            ch.scaleFactors.push_back(v);
                        }
                        keepSpread(ch.scaleFactors, ch.scaleStep);
                    }
                    hasScale[static_cast<size_t>(c)] = true;
                    lastScale[static_cast<size_t>(c)] = ch.scaleFactors;
                    // Padded with zeros to 28 entries, so the pointer given to wma_map_bands later
                    // covers the same count whatever the band count was. The size is stored beside
                    // it, since the mapping needs to know which bands these were.
                    lastScale[static_cast<size_t>(c)].resize(28, 0);
                    lastScaleSize[static_cast<size_t>(c)] = size;
                }
                if (ch.coded) {
                    ch.table = make.pick(0, 1);
                    // The low-frequency channel carries nothing above 220 Hz.
                    const bool lfe = c == make.lfeChannel();
                    // A bin is sampleRate / (2 * size) wide. For size 2048 at 48000 the result is
                    // 18. The 64-bit factor avoids overflow in the product, and at least four bins
                    // are kept.
                    const int32_t bins = static_cast<int32_t>(2LL * size * 220 / params.sampleRate);
                    ch.levels = make.levels(size, lfe ? std::max(bins, 4) : size);
                }
                // Drawn from both extremes: 0 sends the whole channel as run-level symbols, size /
                // 4 sends it all as vectors.
                ch.vectorLimit = s.vectorCountCoded ? make.pick(0, size / 4) : 0;
                s.channels.push_back(ch);
            }
            // Positions move on only after all channels of the subframe are built, because next
            // also supplies the subframe index and the tile size above.
            for (int32_t c : list) {
                pos[static_cast<size_t>(c)] += size;
                ++next[static_cast<size_t>(c)];
            }
            f.subframes.push_back(std::move(s));
        }
        frames.push_back(std::move(f));
    }
    return writeProFrames(params, std::move(frames), out, error);
}

}  // namespace codecpack::wma::test
