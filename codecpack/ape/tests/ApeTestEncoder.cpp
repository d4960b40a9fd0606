// The test-side APE encoder. Every stage mirrors the decoder's state machine and solves it for its
// input, so a file decodes back to exactly the samples it was made from.
#include "ApeTestEncoder.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace codecpack::ape::test {
namespace {

// ---- range encoder -------------------------------------------------------------------------------
// Keeps the decoder's range and, for the code value, a window of up to 4 bytes of the byte stream
// (the decoder's `low` is that window shifted right by one bit). Bytes leave the window at the top
// and take carries afterwards.
class RangeEncoder {
public:
    // Brings the range above 2^23. From the starting range of 128 three steps run (2^15, 2^23,
    // 2^31), which only widen the window from 1 to 4 bytes; later steps push out the top byte. It
    // must run before encode, since a small range could give a zero divisor.
    void normalise() {
        while (range_ <= (1u << 23)) {
            if (window_ < 4) {
                ++window_;
                low_ <<= 8;
            } else {
                out_.push_back(static_cast<uint8_t>(low_ >> 24));
                low_ = (low_ << 8) & 0xFFFFFFFFull;
            }
            range_ <<= 8;
        }
    }
    // The decoder, after normalising, divides by `divisor` and reads `value`; the interval is
    // [value, value + width) in units of the divisor.
    void encode(uint32_t divisor, uint32_t value, uint32_t width) {
        if (divisor == 0) throw std::logic_error("range encoder: zero divisor");
        // Doubled because the window holds the decoder's value shifted left by one bit.
        low_ += 2ull * divisor * value;
        range_ = divisor * width;
        const uint64_t limit = 1ull << (8 * window_);
        if (low_ >= limit) {
            low_ -= limit;
            carry();
        }
    }
    // Codes a `value` below 2^shift, each with equal probability. A shift of 0 codes nothing but
    // still normalises.
    void encodeShift(unsigned shift, uint32_t value) {
        normalise();
        encode(range_ >> shift, value, 1);
    }
    void encodeFreq(uint32_t total, uint32_t value) {
        normalise();
        encode(range_ / total, value, 1);
    }
    uint32_t range() const { return range_; }
    // Writes out the window and the byte positions the decoder passes at the frame's end.
    std::vector<uint8_t> finish() {
        // High byte first. For a silent frame nothing has been encoded, so this writes one zero
        // byte and the loop below three more. out_ is moved away at the end, so a coder can be
        // finished only once.
        for (int i = window_ - 1; i >= 0; --i) out_.push_back(static_cast<uint8_t>(low_ >> (8 * i)));
        while (range_ <= (1u << 23)) {
            range_ <<= 8;
            out_.push_back(0);
        }
        return std::move(out_);
    }

private:
    // Adds one to the bytes already written, from the last backwards: a byte that wraps from FF to
    // 00 passes the carry on, so 12 FF FF becomes 13 00 00.
    void carry() {
        for (size_t i = out_.size(); i-- > 0;) {
            if (++out_[i] != 0) return;
        }
        throw std::logic_error("range encoder: carry out of the stream");
    }

    uint64_t low_ = 0;
    uint32_t range_ = 128;
    int window_ = 1;
    std::vector<uint8_t> out_;
};

// ---- residual coders -------------------------------------------------------------------------------
struct Model {
    std::array<uint32_t, 64> cumulative;
    std::array<uint32_t, 64> frequency;
};

// Extends the 22 listed starts to 64 symbols on a scale of 65536. Symbols 22 to 63 have a width of
// one: 22 starts at 65494, which the last listed start must stay below, and 63 at 65535.
Model makeModel(const std::array<uint32_t, 22>& cum) {
    Model m{};
    for (int s = 0; s < 64; ++s) {
        m.cumulative[s] = s < 22 ? cum[s] : 65472u + static_cast<uint32_t>(s);
        const uint32_t next = s + 1 < 22 ? cum[s + 1] : 65472u + static_cast<uint32_t>(s + 1);
        m.frequency[s] = next - m.cumulative[s];
    }
    return m;
}

const Model& modern() {
    static const Model m =
        makeModel({0,     19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351,
                   65416, 65447, 65466, 65476, 65482, 65485, 65488, 65490, 65491, 65492, 65493});
    return m;
}

const Model& older() {
    static const Model m =
        makeModel({0,     14824, 28224, 39348, 47855, 53994, 58171, 60926, 62682, 63786, 64463,
                   64878, 65126, 65276, 65365, 65419, 65450, 65469, 65480, 65487, 65491, 65493});
    return m;
}

// Adaptive measure of one channel's residual size. kSum settles near 16 times the mean value, and
// k follows it by at most one step per update, aiming at 2^(k+4) <= kSum < 2^(k+5). encode3990
// takes its scale from kSum, encodeBefore3990 from k.
struct Rice {
    uint32_t k = 10;
    uint32_t kSum = 16384;
    void update(uint32_t v) {
        // From the start state a zero gives 16384 - 512 = 15872, which is below 2^14, so k falls
        // from 10 to 9.
        kSum += (v + 1) / 2 - ((kSum + 16) >> 5);
        const uint32_t lower = k == 0 ? 0 : 1u << (k + 4);
        if (kSum < lower) {
            --k;
        } else if (k < 27 && kSum >= (1u << (k + 5))) {
            ++k;
        }
    }
};

// The range is cut into 65536 parts, the model's total. Normalising first keeps the divisor at 128
// or more.
void encodeSymbol(RangeEncoder& rc, const Model& m, int s) {
    rc.normalise();
    const uint32_t d = rc.range() >> 16;
    rc.encode(d, m.cumulative[s], m.frequency[s]);
}

// Interleaves the signs so that small residuals stay small: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4.
uint32_t unsignedResidual(int32_t r) {
    return r > 0 ? 2u * static_cast<uint32_t>(r) - 1u : 0u - 2u * static_cast<uint32_t>(r);
}

// Codes the value as quotient and remainder of a pivot, kSum divided by 32. At the start the pivot
// is 512, so a residual of -650 becomes 1300 and is sent as 2 and 276. The Rice state is updated
// last, because the decoder knows the value only after reading it.
void encode3990(RangeEncoder& rc, Rice& rice, int32_t residual) {
    const uint32_t v = unsignedResidual(residual);
    const uint32_t pivot = rice.kSum < 32 ? 1u : rice.kSum >> 5;
    const uint32_t overflow = v / pivot;
    const uint32_t base = v % pivot;
    if (overflow < 63) {
        encodeSymbol(rc, modern(), static_cast<int>(overflow));
    } else {
        encodeSymbol(rc, modern(), 63);
        rc.encodeShift(16, overflow >> 16);
        rc.encodeShift(16, overflow & 0xFFFFu);
    }
    if (pivot < 65536u) {
        rc.encodeFreq(pivot, base);
    } else {
        unsigned bits = 17;
        while ((static_cast<uint64_t>(pivot) >> bits) != 0) ++bits;
        // A pivot above 16 bits is split so that the first total fits the range. The extra one is
        // needed because the upper parts of remainder and pivot can be equal: for pivot 100001 and
        // remainder 100000 the shift is 1 and both give 50000.
        const unsigned shift = bits - 16;
        rc.encodeFreq((pivot >> shift) + 1, base >> shift);
        rc.encodeShift(shift, base & ((1u << shift) - 1));
    }
    rice.update(v);
}

// More than 16 bits are sent in two parts, the low half first, since a single large shift could
// reduce the range to a zero divisor.
void encodeBits(RangeEncoder& rc, unsigned bits, uint32_t value) {
    if (bits > 16) {
        rc.encodeShift(16, value & 0xFFFFu);
        rc.encodeShift(bits - 16, value >> 16);
    } else {
        rc.encodeShift(bits, value);
    }
}

// Splits the value by a power of two instead of a pivot. With k at 10 the low 9 bits are sent
// plainly, so 1300 becomes symbol 2 and remainder 276.
void encodeBefore3990(RangeEncoder& rc, Rice& rice, int32_t residual) {
    const uint32_t v = unsignedResidual(residual);
    const unsigned n = rice.k == 0 ? 0 : rice.k - 1;
    const uint32_t s = v >> n;
    if (s < 63) {
        encodeSymbol(rc, older(), static_cast<int>(s));
        if (rice.k == 0) {
            rc.encodeShift(0, 0);
        } else {
            encodeBits(rc, n, v & ((1u << n) - 1));
        }
    } else {
        // Escape: the bit length of the value, then its bits. With k at 10, 40000 would need
        // symbol 78, so it is sent as length 16 and the value itself.
        encodeSymbol(rc, older(), 63);
        unsigned bits = 0;
        while (bits < 32 && (static_cast<uint64_t>(v) >> bits) != 0) ++bits;
        rc.encodeShift(5, bits);
        encodeBits(rc, bits, v);
    }
    rice.update(v);
}

// ---- filters and predictor ---------------------------------------------------------------------------
inline int32_t add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// Goes through unsigned arithmetic because signed overflow is undefined, while the wrap-around
// here has to cancel out on decoding.
inline int32_t sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// The sign is reversed: 5 gives -1 and -5 gives 1. The predictor's updates multiply it by a
// direction that is reversed too, so the two cancel.
inline int32_t sgn(int32_t v) { return v < 0 ? 1 : (v > 0 ? -1 : 0); }

// One adaptive filter run backwards: from the wanted output to the input that yields it.
class FilterEncoder {
public:
    FilterEncoder(int order, int shift, bool runningAverage)
        : order_(order),
          shift_(shift),
          runningAverage_(runningAverage),
          coeffs_(order, 0),
          history_(order, 0),
          steps_(order, 0) {}

    // The decoder adds the prediction to its input, so the input is the wanted output minus a
    // prediction made from earlier outputs. Coefficients and histories then change as in the
    // decoder, so calls must follow sample order. The constructor's zeros let the first samples
    // look back `order_` entries.
    int32_t inputFor(int32_t y) {
        const size_t t = history_.size();
        uint32_t dot = 0;
        for (int i = 0; i < order_; ++i) dot += static_cast<uint32_t>(coeffs_[i] * history_[t - order_ + i]);
        const int32_t prediction = static_cast<int32_t>(
            (static_cast<int64_t>(static_cast<int32_t>(dot)) + (int64_t{1} << (shift_ - 1))) >> shift_);
        const int32_t x = sub32(y, prediction);
        const int sign = x < 0 ? 1 : (x > 0 ? -1 : 0);
        // Has to run before the steps are halved below, because it reads entries that the halving
        // changes.
        for (int i = 0; i < order_; ++i)
            coeffs_[i] = static_cast<int16_t>(coeffs_[i] + sign * steps_[t - order_ + i]);
        history_.push_back(static_cast<int16_t>(std::clamp<int32_t>(y, -32768, 32767)));
        int16_t step;
        if (runningAverage_) {
            const uint32_t a = y < 0 ? 0u - static_cast<uint32_t>(y) : static_cast<uint32_t>(y);
            step = 0;
            if (a != 0) {
                const int64_t avg = average_;
                // Outputs larger than usual teach faster. With an average of 300, a magnitude of
                // 1000 gives 32, 500 gives 16 and 400 gives 8. The average moves only afterwards,
                // by a sixteenth of the difference.
                const int16_t m =
                    static_cast<int64_t>(a) > 3 * avg ? 32 : (3 * static_cast<int64_t>(a) > 4 * avg ? 16 : 8);
                step = y < 0 ? m : static_cast<int16_t>(-m);
            }
            average_ += static_cast<int32_t>(a - static_cast<uint32_t>(average_)) / 16;
            steps_.push_back(step);
            const size_t now = steps_.size() - 1;
            // Steps fade with age: 32 becomes 16 after one sample, 8 after two and 4 after eight.
            // Looking back 8 entries needs an order of at least 8, which filtersFor keeps.
            steps_[now - 1] = static_cast<int16_t>(steps_[now - 1] >> 1);
            steps_[now - 2] = static_cast<int16_t>(steps_[now - 2] >> 1);
            steps_[now - 8] = static_cast<int16_t>(steps_[now - 8] >> 1);
        } else {
            step = y == 0 ? 0 : (y < 0 ? 4 : -4);
            steps_.push_back(step);
            const size_t now = steps_.size() - 1;
            steps_[now - 4] = static_cast<int16_t>(steps_[now - 4] >> 1);
            steps_[now - 8] = static_cast<int16_t>(steps_[now - 8] >> 1);
        }
        return x;
    }

private:
    int order_;
    int shift_;
    bool runningAverage_;
    int32_t average_ = 0;
    std::vector<int16_t> coeffs_;
    std::vector<int16_t> history_;
    std::vector<int16_t> steps_;
};

// State of one channel's predictor. ma weights the channel's own past, mb the other channel's.
// `output` holds the last target, which the stereo code also reads as the other channel's cross
// input.
struct PredictorChannel {
    int32_t ma[4] = {360, 317, -109, 98};
    int32_t mb[5] = {0, 0, 0, 0, 0};
    int32_t stageOne = 0;
    int32_t output = 0;
    int32_t crossMemory = 0;
    int32_t previousA0 = 0;
    int32_t aHistory[2] = {0, 0};
    int32_t previousE0 = 0;
    int32_t eHistory[3] = {0, 0, 0};

    // The residual that makes the decoder's predictor output `target`.
    int32_t residualFor(int32_t target, const int32_t* cross) {
        const int32_t a0 = stageOne;
        const int32_t a1 = sub32(a0, previousA0);
        const int32_t a[4] = {a0, a1, aHistory[0], aHistory[1]};
        int32_t pa = 0;
        for (int i = 0; i < 4; ++i) pa = add32(pa, mul32(a[i], ma[i]));
        int32_t e[5] = {0, 0, 0, 0, 0};
        int32_t prediction;
        if (cross != nullptr) {
            e[0] = sub32(*cross, mul32(crossMemory, 31) >> 5);
            crossMemory = *cross;
            e[1] = sub32(e[0], previousE0);
            e[2] = eHistory[0];
            e[3] = eHistory[1];
            e[4] = eHistory[2];
            int32_t pb = 0;
            for (int i = 0; i < 5; ++i) pb = add32(pb, mul32(e[i], mb[i]));
            prediction = add32(pa, pb >> 1) >> 10;
        } else {
            prediction = pa >> 10;
        }
        // The decoder adds the subtracted term back. With a previous output of 320 and a target of
        // 330 the stage value is 330 - 310 = 20.
        const int32_t newStageOne = sub32(target, mul32(output, 31) >> 5);
        const int32_t residual = sub32(newStageOne, prediction);
        output = target;
        // A zero residual leaves the weights alone; otherwise each weight with a nonzero input
        // moves by one in the direction that shrinks the error.
        if (residual != 0) {
            const int32_t direction = residual < 0 ? 1 : -1;
            for (int i = 0; i < 4; ++i) ma[i] = add32(ma[i], direction * sgn(a[i]));
            if (cross != nullptr) {
                for (int i = 0; i < 5; ++i) mb[i] = add32(mb[i], direction * sgn(e[i]));
            }
        }
        previousA0 = a0;
        aHistory[1] = aHistory[0];
        aHistory[0] = a1;
        if (cross != nullptr) {
            previousE0 = e[0];
            eHistory[2] = eHistory[1];
            eHistory[1] = eHistory[0];
            eHistory[0] = e[1];
        }
        stageOne = newStageOne;
        return residual;
    }
};

struct FilterShape {
    int order;
    int shift;
};

// Listed in the order the decoder applies them. Other levels, 1000 among them, get no filter, and
// unfilter then passes its values through.
std::vector<FilterShape> filtersFor(uint16_t level) {
    switch (level) {
        case 2000:
            return {{16, 11}};
        case 3000:
            return {{64, 11}};
        case 4000:
            return {{32, 10}, {256, 13}};
        case 5000:
            return {{16, 11}, {256, 13}, {1280, 15}};
        default:
            return {};
    }
}

// Turns one channel's wanted filter-cascade outputs into residuals: the decoder applies the filters
// first to last, so the encoder undoes them last to first.
std::vector<int32_t> unfilter(const std::vector<int32_t>& values, uint16_t level, bool runningAverage) {
    const std::vector<FilterShape> shapes = filtersFor(level);
    std::vector<FilterEncoder> filters;
    for (const FilterShape& f : shapes) filters.emplace_back(f.order, f.shift, runningAverage);
    std::vector<int32_t> out(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        int32_t v = values[i];
        for (size_t f = filters.size(); f-- > 0;) v = filters[f].inputFor(v);
        out[i] = v;
    }
    return out;
}

// ---- frames and file ---------------------------------------------------------------------------------
void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t crcUpdate(uint32_t crc, uint8_t byte) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return (crc >> 8) ^ table[(crc ^ byte) & 0xFF];
}

// Bytes of one frame in reading order (each group of four is later stored as a little-endian word).
std::vector<uint8_t> encodeFrame(const std::vector<int32_t>& interleaved, size_t firstBlock, size_t blocks,
                                 const ApeEncodeOptions& o) {
    const int channels = o.channels;
    std::vector<int32_t> ch[2];
    for (int c = 0; c < channels; ++c) {
        ch[c].resize(blocks);
        for (size_t i = 0; i < blocks; ++i) ch[c][i] = interleaved[(firstBlock + i) * channels + c];
    }

    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < blocks; ++i) {
        for (int c = 0; c < channels; ++c) {
            const uint32_t u = static_cast<uint32_t>(ch[c][i]);
            // 8-bit samples are summed as unsigned bytes, so 0 counts as 128; wider ones go low
            // byte first.
            if (o.bits == 8) {
                crc = crcUpdate(crc, static_cast<uint8_t>(u + 128u));
            } else {
                for (int b = 0; b < o.bits / 8; ++b) crc = crcUpdate(crc, static_cast<uint8_t>(u >> (8 * b)));
            }
        }
    }
    // The shift frees the top bit, which marks that a flags word follows.
    crc = (~crc) >> 1;

    auto allZero = [](const std::vector<int32_t>& v) {
        return std::all_of(v.begin(), v.end(), [](int32_t s) { return s == 0; });
    };
    uint32_t flags = 0;
    if (o.specialFrames) {
        if (channels == 1 && allZero(ch[0])) {
            flags = 1;
        } else if (channels == 2 && allZero(ch[0]) && allZero(ch[1])) {
            flags = 3;
        } else if (channels == 2 && ch[0] == ch[1]) {
            flags = 4;
        }
    }

    std::vector<uint8_t> frame;
    putBe32(frame, flags != 0 ? (crc | 0x80000000u) : crc);
    if (flags != 0) putBe32(frame, flags);
    frame.push_back(0);  // the byte the decoder skips before priming its range decoder

    // The coding state is made anew for each frame, so a frame depends on no earlier one.
    RangeEncoder rc;
    // Two separate thresholds: versions 3980 to 3989 pair the running-average steps with the older
    // residual coding.
    const bool runningAverage = o.version >= 3980;
    const bool modernCoding = o.version >= 3990;
    Rice rice[2];
    auto code = [&](Rice& r, int32_t v) { modernCoding ? encode3990(rc, r, v) : encodeBefore3990(rc, r, v); };

    if (flags == 1 || flags == 3) {
        // Silence: no residuals at all.
    } else if (channels == 1 || flags == 4) {
        PredictorChannel p;
        std::vector<int32_t> filtered(blocks);
        for (size_t i = 0; i < blocks; ++i) filtered[i] = p.residualFor(ch[0][i], nullptr);
        const std::vector<int32_t> residuals = unfilter(filtered, o.level, runningAverage);
        for (int32_t r : residuals) code(rice[0], r);
    } else {
        PredictorChannel px;
        PredictorChannel py;
        std::vector<int32_t> fx(blocks);
        std::vector<int32_t> fy(blocks);
        for (size_t i = 0; i < blocks; ++i) {
            const int32_t left = ch[0][i];
            const int32_t right = ch[1][i];
            const int32_t x = sub32(right, left);
            // Left 100 and right 103 give x = 3 and y = 101; taking x / 2 off y returns 100, and
            // adding x returns 103. The halving loses nothing, because x itself is sent too.
            const int32_t y = add32(left, x / 2);
            // x is predicted from the previous block's y, but y from this block's x, because
            // residualFor has just stored it in px.output. Swapping the two calls would break
            // decoding.
            const int32_t crossX = py.output;
            fx[i] = px.residualFor(x, &crossX);
            const int32_t crossY = px.output;
            fy[i] = py.residualFor(y, &crossY);
        }
        const std::vector<int32_t> rx = unfilter(fx, o.level, runningAverage);
        const std::vector<int32_t> ry = unfilter(fy, o.level, runningAverage);
        for (size_t i = 0; i < blocks; ++i) {
            code(rice[0], rx[i]);
            code(rice[1], ry[i]);
        }
    }
    const std::vector<uint8_t> coded = rc.finish();
    frame.insert(frame.end(), coded.begin(), coded.end());
    return frame;
}

void putLe16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    putLe16(out, v & 0xFFFFu);
    putLe16(out, v >> 16);
}

}  // namespace

// Encodes the frames back to back, then writes header, seek table and frame data. Throws for a
// channel count other than 1 or 2, for no samples and for a partial last block; blocksPerFrame
// must not be zero.
std::vector<uint8_t> encodeApeFile(const std::vector<int32_t>& interleaved, const ApeEncodeOptions& o) {
    if (o.channels < 1 || o.channels > 2 || interleaved.empty() || interleaved.size() % o.channels != 0) {
        throw std::invalid_argument("encodeApeFile: bad channel layout");
    }
    const bool descriptor = o.version >= 3980;
    const uint32_t blocksPerFrame = descriptor ? o.blocksPerFrame : kOldBlocksPerFrame;
    const size_t totalBlocks = interleaved.size() / o.channels;
    // Rounded up: 10 blocks at 4 per frame make 3 frames with 2 blocks in the last, while 8 blocks
    // make 2 full frames.
    const uint32_t totalFrames = static_cast<uint32_t>((totalBlocks + blocksPerFrame - 1) / blocksPerFrame);
    const uint32_t finalFrameBlocks =
        static_cast<uint32_t>(totalBlocks - size_t{blocksPerFrame} * (totalFrames - 1));

    std::vector<uint8_t> stream;
    std::vector<uint32_t> starts;
    for (uint32_t f = 0; f < totalFrames; ++f) {
        starts.push_back(static_cast<uint32_t>(stream.size()));
        const size_t first = size_t{f} * blocksPerFrame;
        const size_t blocks = f + 1 == totalFrames ? finalFrameBlocks : blocksPerFrame;
        const std::vector<uint8_t> frame = encodeFrame(interleaved, first, blocks, o);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    while (stream.size() % 4 != 0) stream.push_back(0);
    // The bytes 1 2 3 4 are stored as 4 3 2 1. The starts keep counting in reading order: start 5
    // means the second byte of the word at 4, which is stored at 6.
    for (size_t i = 0; i < stream.size(); i += 4) {
        std::swap(stream[i], stream[i + 3]);
        std::swap(stream[i + 1], stream[i + 2]);
    }

    std::vector<uint8_t> file = {'M', 'A', 'C', ' '};
    putLe16(file, o.version);
    uint32_t headerBytes;
    if (descriptor) {
        // Must equal the bytes written in this branch, descriptor plus header, because the seek
        // table's offsets are built on it.
        headerBytes = 52 + 24;
        putLe16(file, 0);
        putLe32(file, 52);
        putLe32(file, 24);
        putLe32(file, 4 * totalFrames);
        putLe32(file, 0);  // no stored WAV header
        putLe32(file, static_cast<uint32_t>(stream.size()));
        putLe32(file, 0);
        putLe32(file, 0);                // no WAV tail
        file.insert(file.end(), 16, 0);  // MD5 left empty
        putLe16(file, o.level);
        putLe16(file, 0);
        putLe32(file, blocksPerFrame);
        putLe32(file, finalFrameBlocks);
        putLe32(file, totalFrames);
        putLe16(file, static_cast<uint32_t>(o.bits));
        putLe16(file, static_cast<uint32_t>(o.channels));
        putLe32(file, o.sampleRate);
    } else {
        headerBytes = 32;
        uint32_t formatFlags = 2 | 32;  // frames carry CRCs; the WAV header is made on decoding
        if (o.bits == 8) formatFlags |= 1;
        if (o.bits == 24) formatFlags |= 8;
        putLe16(file, o.level);
        putLe16(file, formatFlags);
        putLe16(file, static_cast<uint32_t>(o.channels));
        putLe32(file, o.sampleRate);
        putLe32(file, 0);
        putLe32(file, 0);
        putLe32(file, totalFrames);
        putLe32(file, finalFrameBlocks);
    }
    // The seek table, one 4-byte entry per frame, lies between header and frames: with a
    // descriptor and 3 frames this is 76 + 12 = 88. Being a multiple of four, it keeps the word
    // alignment of the starts.
    const uint32_t firstFrame = headerBytes + 4 * totalFrames;
    for (uint32_t start : starts) putLe32(file, firstFrame + start);
    file.insert(file.end(), stream.begin(), stream.end());
    return file;
}

}  // namespace codecpack::ape::test
