// The test-side Lossless stream writer: the prediction chain run forward, the tile headers, residues,
// frames, packets and the ASF file around them.
#include "WmaLosslessWriter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <random>

#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"

namespace codecpack::wma::test {
namespace {

// Builds random but repeatable test streams by running the decoder's prediction stages backwards
// over synthetic audio. writeLosslessStream takes the derived sizes from a built decoder, makes
// the source, cuts each frame into subframes and has Writer::tile code them one by one; then it
// packs the frames and wraps them in a file. A tile passes its samples through LPC, step, AC,
// decorrelation, the multichannel filter and the cascade, and codes what is left as Rice residues.
// Filter histories and averages live in Writer and carry over between tiles, so tiles must be
// written in stream order. Sums go through unsigned helpers, which makes overflow wrap instead of
// being undefined.
inline uint32_t losslessWriterU32(int32_t v) { return static_cast<uint32_t>(v); }
inline int32_t losslessWriterS32(uint32_t v) { return static_cast<int32_t>(v); }
// Keeps the low 16 bits, so a coefficient that steps past 32767 wraps to -32768; nothing saturates
// here.
inline int16_t s16(int32_t v) { return static_cast<int16_t>(v); }

// Holds one bit per byte, which lets a frame be measured and spliced into the stream at any bit
// offset before it is packed. size() is therefore a count of bits.
struct LosslessWriterBits {
    std::vector<uint8_t> v;
    // Appends the low n bits, highest first: put(5, 4) adds 0, 1, 0, 1. Higher bits are dropped
    // and n = 0 adds nothing, which the callers rely on for fields whose width comes out as zero.
    void put(uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>((value >> i) & 1u));
    }
    void ones(uint32_t n) { v.insert(v.end(), n, 1); }
    size_t size() const { return v.size(); }
};

// Bits needed to tell n values apart: 8 gives 3, 9 gives 4, and 1 gives 0, so a field with a
// single possible value takes no space.
int32_t ceilLog2(int32_t n) { return n <= 1 ? 0 : std::bit_width(static_cast<uint32_t>(n - 1)); }

// The stored value of a sent coefficient, as the decoder forms it.
int16_t sentValue(uint32_t v, int32_t coefBits, int32_t scaling) {
    // The left shift puts the field's top bit in the sign position, and the arithmetic right shift
    // then extends it. With 3 bits and scaling 4, raw 5 means -3 and becomes -3 * 8 = -24. The
    // callers use coefBits - 2 <= scaling, so no fraction bits are lost.
    return static_cast<int16_t>(static_cast<int32_t>(v << (32 - coefBits)) >> (30 - scaling));
}

// Half of the divisor 2^scaling, for example 16 at scaling 5. Scaling 0 has no fraction to round,
// and a shift by -1 would be undefined.
int32_t rounding(int32_t scaling) { return scaling > 0 ? 1 << (scaling - 1) : 0; }

// One adaptive filter of a channel's cascade. The live window is the `order` entries starting at
// `position`, newest first; the buffers have 512 entries because the window slides down through
// twice the largest order, 256.
struct Cdlms {
    int32_t order = 8, order8 = 1, order16 = 0, scaling = 0, rnd = 0, position = 8, sentCount = 0,
            coefBits = 2;
    // Magnitude given to new update entries: 8 at normal speed, 16 at fast speed.
    int16_t speed = 8;
    std::vector<int32_t> hist = std::vector<int32_t>(512);
    std::vector<int16_t> upd = std::vector<int16_t>(512);
    std::vector<int16_t> coefs = std::vector<int16_t>(256);
    std::vector<int16_t> sent = std::vector<int16_t>(256);
    std::vector<uint32_t> sentRaw;

    // Returns the filter to its start state. Order, scaling and the sent coefficients must be set
    // beforehand. Starting the window at `order` leaves that many free slots in front of it before
    // the first wrap.
    void reset(bool useSent) {
        order16 = order >> 4;
        order8 = order >> 3;
        position = order;
        std::fill(coefs.begin(), coefs.end(), int16_t{0});
        // The array was just cleared, so taps beyond sentCount start at zero.
        if (useSent) std::copy_n(sent.begin(), sentCount, coefs.begin());
        std::fill(hist.begin(), hist.end(), 0);
        std::fill(upd.begin(), upd.end(), int16_t{0});
        speed = 8;
        rnd = rounding(scaling);
    }
    // Changes the step size and rescales updates already stored, so old and new entries share one
    // scale: 8 becomes 16 on the way in and returns to 8 on the way out.
    void setSpeed(bool fast, bool option100) {
        speed = fast ? 16 : 8;
        // With the option the live window is rescaled; without it, the first `order` entries of
        // the buffer are, wherever the window stands. Writer and decoder must pick the same
        // entries or their coefficients drift apart.
        const int32_t from = option100 ? position : 0;
        for (int32_t i = 0; i < order; ++i) {
            int16_t& u = upd[static_cast<size_t>(from + i)];
            u = fast ? s16(u * 2) : s16(u >> 1);
        }
    }
    // The residue that makes the decoder's filter give y.
    int32_t encode(int32_t y, bool narrow) {
        const int32_t p = position;
        // The sum starts from the rounding term, so the shift below rounds to nearest instead of
        // down.
        uint32_t s = losslessWriterU32(rnd);
        for (int32_t k = 0; k < order; ++k)
            s += losslessWriterU32(coefs[static_cast<size_t>(k)]) *
                 losslessWriterU32(hist[static_cast<size_t>(p + k)]);
        // The decoder adds the same prediction back to e and gets y. Both sides then update from y
        // and the sign of e, which keeps their filters identical.
        const int32_t e =
            losslessWriterS32(losslessWriterU32(y) - losslessWriterU32(losslessWriterS32(s) >> scaling));
        // Sign-driven adaptation: only the sign of the residue counts, and a residue of zero
        // leaves the coefficients alone. It has to use the window as it stood for the prediction,
        // before y enters.
        for (int32_t k = 0; k < order; ++k) {
            int16_t& c = coefs[static_cast<size_t>(k)];
            const int16_t u = upd[static_cast<size_t>(p + k)];
            if (e > 0) c = s16(c + u);
            if (e < 0) c = s16(c - u);
        }
        int32_t q = p;
        // No slot is left in front of the window, so it is copied to the upper half first. At
        // order 16 it moves to 16..31, the new sample goes to 15, and the window becomes 15..30,
        // dropping the oldest entry.
        if (q == 0) {
            std::copy_n(hist.begin(), order, hist.begin() + order);
            std::copy_n(upd.begin(), order, upd.begin() + order);
            q = order - 1;
        } else {
            --q;
        }
        // The history is clipped to the sample range although the residue was formed from the
        // unclipped y: with narrow samples 40000 is remembered as 32767.
        hist[static_cast<size_t>(q)] =
            narrow ? std::clamp(y, -32768, 32767) : std::clamp(y, -8388608, 8388607);
        upd[static_cast<size_t>(q)] = y > 0 ? speed : (y < 0 ? s16(-speed) : int16_t{0});
        // Updates lose weight as they age. At order 16 an entry of 8 drops to 2 one sample later
        // and to 1 after two. At order 8, order16 is 0, so the entry just written is quartered at
        // once; the update must therefore be stored before these two lines.
        upd[static_cast<size_t>(q + order16)] = s16(upd[static_cast<size_t>(q + order16)] >> 2);
        upd[static_cast<size_t>(q + order8)] = s16(upd[static_cast<size_t>(q + order8)] >> 1);
        position = q;
        return e;
    }
};

// What one channel carries from tile to tile. A seekable header clears the histories, the average
// and the speed counters through resetFilters.
struct Channel {
    std::array<Cdlms, 4> cdlms;
    int32_t count = 1;
    // Running mean of the mapped residues, scaled up by 2^averageScaling; putResidue derives the
    // Rice parameter from it.
    uint32_t average = 0;
    // Samples still to be filtered at fast speed, counted from the start of the channel's next
    // coded tile.
    int32_t highSpeed = 0;
    int32_t transient = -1;
    // Last outputs of the AC stage, newest first, so ac[0] is the sample just before the tile.
    int32_t ac[4] = {};
    int32_t lpcHistory[40] = {};
    int32_t lpc[40] = {};
};

// The multichannel predictor. All channels share one ring of 128 entries, interleaved by time, so
// order times channels must not exceed 128.
struct Mclms {
    int32_t order = 2, scaling = 0, coefBits = 2, rnd = 0;
    bool send = false;
    // Each channel has a row of order * channels taps in coefs. In crossCoefs it has a row of
    // `channels` entries, of which those for lower-numbered channels are used.
    std::vector<int16_t> coefs, crossCoefs, sent, sentCross;
    std::vector<uint32_t> sentRaw, sentCrossRaw;
    int32_t hist[128] = {};
    int16_t upd[128] = {};
};

// Holds the drawn parameters and the coding state of a whole stream. All choices come from one
// seeded generator, so adding, removing or reordering a draw changes every later choice for the
// same seed.
struct Writer {
    LosslessStreamParams p;
    std::mt19937 random;
    int32_t channels = 2, frameSize = 0, maxSubframes = 1, bps = 16;
    bool option100 = false;
    std::vector<Channel> ch;
    Mclms m;
    // Parameters that last from one seekable tile to the next.
    bool acOn = false, decorrelation = false, mclmsOn = false, cdlmsSend = false;
    int32_t acOrder = 1, acScaling = 0, acCoefs[4] = {1, 1, 1, 1};
    int32_t averageScaling = 0, step = 1;
    // Set once a seekable tile has been written; coded tiles need the parameters such a tile
    // brings.
    bool seekableSeen = false;
    bool usedLpc = false;

    // Both ends are included.
    int32_t draw(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); }
    // True in `percent` cases of a hundred: 0 can never succeed and 100 cannot fail, but either
    // still uses up a draw.
    bool coin(int32_t percent = 50) { return draw(0, 99) < percent; }
    int32_t scaling() { return p.scalingZero ? 0 : draw(0, 12); }

    // Makes a seekable tile independent of everything before it. It must run after the new orders,
    // counts and sent coefficients are in place, since the table sizes and start values come from
    // them.
    void resetFilters() {
        const int32_t c = channels;
        m.coefs.assign(static_cast<size_t>(c * c * m.order), 0);
        m.crossCoefs.assign(static_cast<size_t>(c * c), 0);
        // The sent tables were sized for the same order and channel count, so replacing the zeroed
        // ones keeps their dimensions.
        if (m.send) {
            m.coefs = m.sent;
            m.crossCoefs = m.sentCross;
        }
        std::fill(std::begin(m.hist), std::end(m.hist), 0);
        std::fill(std::begin(m.upd), std::end(m.upd), int16_t{0});
        m.rnd = rounding(m.scaling);
        for (Channel& x : ch) {
            std::fill(std::begin(x.lpcHistory), std::end(x.lpcHistory), 0);
            std::fill(std::begin(x.ac), std::end(x.ac), 0);
            for (int32_t k = 0; k < x.count; ++k) x.cdlms[static_cast<size_t>(k)].reset(cdlmsSend);
            x.average = 0;
            x.highSpeed = 0;
            x.transient = -1;
        }
    }

    // Draws a new parameter set and writes each field as it goes, so the statements follow the bit
    // order of the header. The values stay in force for the following tiles until the next
    // seekable one.
    void seekableHeader(LosslessWriterBits& b) {
        b.put(0, 1);  // no arithmetic coding
        acOn = p.acFilter && coin();
        // Decorrelation works on a pair, so it can be on just for two channels.
        decorrelation = p.decorrelation && channels == 2 && coin(70);
        mclmsOn = p.mclms && coin(70);
        b.put(acOn, 1);
        b.put(decorrelation, 1);
        b.put(mclmsOn, 1);
        if (acOn) {
            acOrder = draw(1, 4);
            acScaling = scaling();
            b.put(static_cast<uint32_t>(acOrder - 1), 4);
            b.put(static_cast<uint32_t>(acScaling), 4);
            for (int32_t k = 0; k < acOrder; ++k) {
                // Coefficients run from 1 to 2^scaling and are sent less one: at scaling 3, 1..8
                // travel as 0..7 in three bits. At scaling 0 the coefficient is 1 and takes no
                // bits.
                acCoefs[k] = draw(1, 1 << acScaling);
                b.put(static_cast<uint32_t>(acCoefs[k] - 1), acScaling);
            }
        }
        if (mclmsOn) {
            // Orders are 2, 4, 6 or 8, drawn again until the taps fit the ring. With 17 channels,
            // order 8 needs 136 entries and is rejected, while order 6 needs 102 and passes.
            do {
                m.order = 2 * draw(0, 3) + 2;
            } while (m.order * channels > 128);
            m.scaling = scaling();
            m.send = coin();
            b.put(static_cast<uint32_t>((m.order - 2) / 2), 4);
            b.put(static_cast<uint32_t>(m.scaling), 4);
            b.put(m.send, 1);
            if (m.send) {
                // The coefficient width is v + 2, with v at most the scaling, so its field needs
                // ceilLog2(scaling + 1) bits: four at scaling 12, none at scaling 0.
                const int32_t v = draw(0, m.scaling);
                m.coefBits = v + 2;
                b.put(static_cast<uint32_t>(v), ceilLog2(m.scaling + 1));
                const size_t total = static_cast<size_t>(channels * channels * m.order);
                m.sent.assign(total, 0);
                for (size_t i = 0; i < total; ++i) {
                    const uint32_t raw = static_cast<uint32_t>(draw(0, (1 << m.coefBits) - 1));
                    b.put(raw, m.coefBits);
                    m.sent[i] = sentValue(raw, m.coefBits, m.scaling);
                }
                m.sentCross.assign(static_cast<size_t>(channels * channels), 0);
                // Cross terms of zero keep a seekable tile's first samples inside their raw width.
                for (int32_t i = 0; i < channels; ++i) {
                    // Only pairs with j below i are sent, because a channel can use the current
                    // samples of just the channels before it.
                    for (int32_t j = 0; j < i; ++j) b.put(0, m.coefBits);
                }
            }
        }
        cdlmsSend = p.cdlmsSent && coin();
        b.put(cdlmsSend, 1);
        for (Channel& x : ch) {
            x.count = draw(1, 4);
            b.put(static_cast<uint32_t>(x.count - 1), 3);
            for (int32_t k = 0; k < x.count; ++k) {
                Cdlms& f = x.cdlms[static_cast<size_t>(k)];
                // The field holds order / 8 - 1, so 256 is sent as 31. One filter in five is given
                // that largest order outright.
                f.order = coin(20) ? 256 : (p.oddOrders ? 8 * draw(1, 32) : 16 * draw(1, 16));
                b.put(static_cast<uint32_t>(f.order / 8 - 1), 7);
            }
            // A second loop, because all orders of a channel come before its scalings in the
            // header.
            for (int32_t k = 0; k < x.count; ++k) {
                Cdlms& f = x.cdlms[static_cast<size_t>(k)];
                f.scaling = scaling();
                b.put(static_cast<uint32_t>(f.scaling), 4);
            }
            if (!cdlmsSend) continue;
            for (int32_t k = 0; k < x.count; ++k) {
                Cdlms& f = x.cdlms[static_cast<size_t>(k)];
                // The count is sent less one: order 256 gives 8 bits for 0..255, and order 24
                // gives 5.
                const int32_t countBits = ceilLog2(f.order);
                f.sentCount = draw(1, std::min(f.order, 1 << countBits));
                b.put(static_cast<uint32_t>(f.sentCount - 1), countBits);
                const int32_t v = draw(0, f.scaling);
                f.coefBits = v + 2;
                b.put(static_cast<uint32_t>(v), ceilLog2(f.scaling + 1));
                std::fill(f.sent.begin(), f.sent.end(), int16_t{0});
                std::vector<uint32_t> raws;
                for (int32_t i = 0; i < f.sentCount; ++i) {
                    // Small coefficients: a filter that starts near silence.
                    const int32_t half = 1 << (f.coefBits - 1);
                    // The mask turns a negative draw into two's complement of the field width.
                    // With 3 bits the draw is -2..2, and -2 is sent as 6, which sentValue extends
                    // back to its sign.
                    const uint32_t raw =
                        static_cast<uint32_t>(draw(-half / 2, half / 2)) & ((1u << f.coefBits) - 1u);
                    raws.push_back(raw);
                    f.sent[static_cast<size_t>(i)] = sentValue(raw, f.coefBits, f.scaling);
                }
                for (uint32_t raw : raws) b.put(raw, f.coefBits);
            }
        }
        averageScaling = draw(0, 7);
        b.put(static_cast<uint32_t>(averageScaling), 3);
        // Steps of 1, 2 or 4 divide the source exactly, since its samples are multiples of 4 when
        // quantStep is set.
        step = p.quantStep ? (1 << draw(0, 2)) : 1;
        b.put(static_cast<uint32_t>(step - 1), 8);
        // Comes last, when every size and start value it reads has been drawn.
        resetFilters();
    }

    // Writes one residue as an adaptive Rice code and then updates the average. The decoder has to
    // find the parameter before it knows the value, so k must come from the average as it was
    // before this residue.
    void putResidue(LosslessWriterBits& b, Channel& x, int32_t e) {
        // Folds the sign into the lowest bit: 0, -1, 1, -2 become 0, 1, 2, 3. The unsigned
        // arithmetic also covers the smallest int32, which maps to 4294967295.
        const uint32_t u = e >= 0 ? 2u * losslessWriterU32(e) : 2u * (0u - losslessWriterU32(e)) - 1u;
        const int32_t s = averageScaling;
        // About half the mean, rounded; k is the number of bits that covers it. With s = 2 and an
        // average of 40, mm is 44 >> 3 = 5 and k is 3.
        const uint32_t mm = ((1u << s) + x.average) >> (s + 1);
        const int32_t k = mm <= 1 ? 0 : std::bit_width(mm - 1);
        const uint32_t q = k < 32 ? u >> k : 0;
        if (q < 32) {
            b.ones(q);
            b.put(0, 1);
        } else {
            // Quotients of 32 and more are escaped: 32 ones and a zero, a five-bit length less
            // one, then q - 32. For q = 40 the remainder 8 takes four bits, so the length field
            // holds 3. For q = 32 one zero bit is still sent.
            b.ones(32);
            b.put(0, 1);
            const int32_t n = std::max(1, static_cast<int32_t>(std::bit_width(q - 32)));
            b.put(static_cast<uint32_t>(n - 1), 5);
            b.put(q - 32, n);
        }
        b.put(k < 32 ? u & ((1u << k) - 1u) : u, k);
        // Moves the average towards u. With s = 2, an average of 40 and u = 6 give 40 + 6 - 10 =
        // 36; with s = 0 the average is simply the last u.
        x.average = x.average + u - (x.average >> s);
    }

    // One tile of `size` samples at `at` of every channel of the frame `src` (per channel).
    bool tile(LosslessWriterBits& b, const std::vector<std::vector<int32_t>>& src, int32_t at, int32_t size,
              bool seekable, std::string& error) {
        b.put(seekable, 1);
        if (seekable) seekableHeader(b);
        // One tile in ten is raw when raw tiles are enabled, whether or not a seekable tile came
        // before; the two branches differ in how many draws they use.
        const bool raw = p.rawTiles && (!seekableSeen || coin(10)) && coin(seekableSeen ? 100 : 10);
        if (seekable) seekableSeen = true;
        // Padding and the step must divide the source (a multiple of 4 when either is on).
        int32_t pad = 0;
        // Padding and step together may remove at most a factor of 4: step 1 allows two padding
        // bits, step 2 one, step 4 none.
        if (p.padding) {
            while (pad < 2 && (step << (pad + 1)) <= 4 && coin()) ++pad;
        }
        // LPC is left out when the step is above 1, because its residues need not be multiples of
        // the step and the division further down would lose data.
        const bool lpcOn = !raw && option100 && p.lpc && step == 1 && coin(60);
        std::vector<std::vector<int32_t>> x(static_cast<size_t>(channels));
        for (int32_t c = 0; c < channels; ++c) {
            x[static_cast<size_t>(c)].resize(static_cast<size_t>(size));
            for (int32_t i = 0; i < size; ++i) {
                x[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                    src[static_cast<size_t>(c)][static_cast<size_t>(at + i)] >> pad;
            }
        }
        b.put(raw, 1);
        // Raw samples bypass the prediction stages, so histories, averages and speed counters stay
        // as they were. The padding field comes before the samples here, not after the LPC fields
        // as in a coded tile.
        if (raw) {
            b.put(pad > 0, 1);
            if (pad > 0) b.put(static_cast<uint32_t>(pad), 5);
            const int32_t bits = bps - pad;
            for (int32_t c = 0; c < channels; ++c) {
                for (int32_t v : x[static_cast<size_t>(c)])
                    b.put(losslessWriterU32(v) & ((bits >= 32 ? 0u : (1u << bits)) - 1u), bits);
            }
            return true;
        }
        if (!seekableSeen) {
            error = "a coded tile before a seekable one";
            return false;
        }
        // LPC: forward, each channel with its own small predictor.
        int32_t lpcOrder = 0, lpcScaling = 0, lpcIntBits = 1;
        if (lpcOn) {
            usedLpc = true;
            lpcOrder = draw(1, 8);
            lpcScaling = draw(0, 12);
            lpcIntBits = draw(3, 8);
            for (int32_t c = 0; c < channels; ++c) {
                Channel& h = ch[static_cast<size_t>(c)];
                // Bounds of a signed field of lpcScaling + lpcIntBits bits. With scaling 4 and 3
                // integer bits the range is -64..63, and the first coefficient, -16, stands for
                // -1.0.
                const int32_t limit = 1 << (lpcScaling + lpcIntBits - 1);
                for (int32_t j = 0; j < lpcOrder; ++j) {
                    h.lpc[j] = j == 0 ? std::clamp(-(1 << lpcScaling), -limit, limit - 1)
                                      : draw(-limit / 8, limit / 8);
                }
                std::vector<int32_t>& v = x[static_cast<size_t>(c)];
                // Predictions read the untouched samples in v, so the residues need a buffer of
                // their own.
                std::vector<int32_t> r(v.size());
                for (int32_t i = 0; i < size; ++i) {
                    // The first lpcOrder samples of a seekable tile have no full history, so fixed
                    // differences replace the predictor: 5, 8, 12 become 5, 3 and 12 - 16 + 5 = 1.
                    if (i < lpcOrder && seekable) {
                        r[static_cast<size_t>(i)] =
                            i == 0
                                ? v[0]
                                : (i == 1
                                       ? losslessWriterS32(losslessWriterU32(v[1]) - losslessWriterU32(v[0]))
                                       : losslessWriterS32(
                                             losslessWriterU32(v[static_cast<size_t>(i)]) -
                                             2u * losslessWriterU32(v[static_cast<size_t>(i - 1)]) +
                                             losslessWriterU32(v[static_cast<size_t>(i - 2)])));
                        continue;
                    }
                    uint32_t s = 0;
                    for (int32_t j = 0; j < lpcOrder; ++j) {
                        const int32_t mIdx = i - 1 - j;
                        // An index before the tile reads the saved history, newest first: sample 0
                        // with j = 2 has mIdx -3 and takes lpcHistory[2].
                        s +=
                            losslessWriterU32(h.lpc[j]) *
                            losslessWriterU32(mIdx >= 0 ? v[static_cast<size_t>(mIdx)] : h.lpcHistory[j - i]);
                    }
                    // The prediction is added because the coefficients carry the opposite sign; a
                    // first coefficient of -1.0 takes away the previous sample.
                    r[static_cast<size_t>(i)] =
                        losslessWriterS32(losslessWriterU32(v[static_cast<size_t>(i)]) +
                                          losslessWriterU32(losslessWriterS32(s) >> lpcScaling));
                }
                // Saved from the samples before v is replaced by the residues, newest first. A
                // tile shorter than 40 samples leaves zeros behind its own, not older history.
                std::fill(std::begin(h.lpcHistory), std::end(h.lpcHistory), 0);
                for (int32_t j = 0; j < std::min(size, 40); ++j)
                    h.lpcHistory[j] = v[static_cast<size_t>(size - 1 - j)];
                v = r;
            }
        }
        // The quantisation step, then the AC filter's inverse.
        for (int32_t c = 0; c < channels; ++c) {
            std::vector<int32_t>& v = x[static_cast<size_t>(c)];
            for (int32_t& s : v) s /= step;
            if (!acOn) continue;
            int32_t* h = ch[static_cast<size_t>(c)].ac;
            std::vector<int32_t> in(v.size());
            for (int32_t j = 0; j < size; ++j) {
                uint32_t s = 0;
                for (int32_t k = 0; k < acOrder; ++k) {
                    const int32_t mIdx = j - k - 1;
                    s += losslessWriterU32(acCoefs[k]) *
                         losslessWriterU32(mIdx >= 0 ? v[static_cast<size_t>(mIdx)] : h[-mIdx - 1]);
                }
                // Inverse of the decoder's recursive filter. With one coefficient of 8 at scaling
                // 3, which is 1.0, the samples 1, 3, 6, 10, 15 become 1, 2, 3, 4, 5.
                in[static_cast<size_t>(j)] =
                    losslessWriterS32(losslessWriterU32(v[static_cast<size_t>(j)]) -
                                      losslessWriterU32(losslessWriterS32(s) >> acScaling));
            }
            // Collected aside, since a tile shorter than the order still needs old entries. With
            // size 2 and order 4, kept[2] comes from h[0], which writing in place would already
            // have overwritten.
            int32_t kept[4];
            for (int32_t k = 0; k < acOrder; ++k) {
                const int32_t mIdx = size - 1 - k;
                kept[k] = mIdx >= 0 ? v[static_cast<size_t>(mIdx)] : h[-mIdx - 1];
            }
            std::copy_n(kept, acOrder, h);
            v = in;
        }
        if (decorrelation && channels == 2) {
            for (int32_t i = 0; i < size; ++i) {
                int32_t& a = x[0][static_cast<size_t>(i)];
                int32_t& bb = x[1][static_cast<size_t>(i)];
                // The difference goes first because the other channel is adjusted with its new
                // value. For 10 and 7, bb becomes -3 and a becomes 10 - 2 = 8; undoing it gives 8
                // + 2 = 10 and -3 + 10 = 7.
                bb = losslessWriterS32(losslessWriterU32(bb) - losslessWriterU32(a));
                a = losslessWriterS32(losslessWriterU32(a) + losslessWriterU32(bb >> 1));
            }
        }
        // Decided before the multichannel filter, which could otherwise predict something nonzero
        // for a silent channel from the others. A channel that is zero throughout gets no
        // residues.
        std::vector<bool> coded(static_cast<size_t>(channels));
        for (int32_t c = 0; c < channels; ++c) {
            const std::vector<int32_t>& v = x[static_cast<size_t>(c)];
            coded[static_cast<size_t>(c)] = std::any_of(v.begin(), v.end(), [](int32_t s) { return s != 0; });
        }
        if (mclmsOn) {
            const int32_t taps = m.order * channels;
            int32_t pos = 0;
            std::vector<int32_t> vv(static_cast<size_t>(channels));
            // Time is the outer loop, so each channel can draw on the current samples of the
            // channels before it.
            for (int32_t t = 0; t < size; ++t) {
                for (int32_t n = 0; n < channels; ++n) {
                    const int32_t v = x[static_cast<size_t>(n)][static_cast<size_t>(t)];
                    int16_t* coefs = m.coefs.data() + static_cast<size_t>(n * taps);
                    int16_t* cross = m.crossCoefs.data() + static_cast<size_t>(n * channels);
                    int32_t in = v;
                    if (coded[static_cast<size_t>(n)]) {
                        uint32_t s = 0;
                        for (int32_t i = 0; i < n; ++i)
                            s += losslessWriterU32(cross[i]) * losslessWriterU32(vv[static_cast<size_t>(i)]);
                        // Walks the ring back from the newest entry; the mask handles the wrap, so
                        // position 0 with j = 0 reads entry 127.
                        for (int32_t j = 0; j < taps; ++j)
                            s += losslessWriterU32(coefs[j]) * losslessWriterU32(m.hist[(pos - 1 - j) & 127]);
                        in = losslessWriterS32(
                            losslessWriterU32(v) -
                            losslessWriterU32(losslessWriterS32(s + losslessWriterU32(m.rnd)) >> m.scaling));
                    }
                    // Keeps the sample itself, not the residue: later channels and the history
                    // must see what the decoder has after reconstruction.
                    vv[static_cast<size_t>(n)] = v;
                    x[static_cast<size_t>(n)][static_cast<size_t>(t)] = in;
                    // As in the cascade, only the sign of the residue drives adaptation. A channel
                    // that is not coded has zeros here and leaves its coefficients unchanged.
                    const int32_t sign = in > 0 ? 1 : (in < 0 ? -1 : 0);
                    if (sign != 0) {
                        for (int32_t j = 0; j < taps; ++j)
                            coefs[j] = s16(coefs[j] + sign * m.upd[(pos - 1 - j) & 127]);
                        for (int32_t i = 0; i < n; ++i) {
                            const int32_t w = vv[static_cast<size_t>(i)];
                            if (w != 0) cross[i] = s16(cross[i] + (w > 0 ? sign : -sign));
                        }
                    }
                }
                // The ring takes the new samples once all channels are done, so every channel
                // predicts from the same past. Values are clipped to 16 or 24 bits, depending on
                // the sample width.
                const int32_t high = (1 << (bps <= 16 ? 15 : 23)) - 1;
                for (int32_t n = 0; n < channels; ++n) {
                    const int32_t v = vv[static_cast<size_t>(n)];
                    m.hist[(pos + n) & 127] = std::clamp(v, -high - 1, high);
                    m.upd[(pos + n) & 127] = v > 0 ? int16_t{1} : (v < 0 ? int16_t{-1} : int16_t{0});
                }
                pos = (pos + channels) & 127;
            }
        }
        for (int32_t c = 0; c < channels; ++c) b.put(coded[static_cast<size_t>(c)], 1);
        if (option100) {
            b.put(lpcOn, 1);
            if (lpcOn) {
                b.put(static_cast<uint32_t>(lpcOrder - 1), 5);
                b.put(static_cast<uint32_t>(lpcScaling), 4);
                b.put(static_cast<uint32_t>(lpcIntBits - 1), 3);
                const int32_t bits = lpcScaling + lpcIntBits;
                for (int32_t c = 0; c < channels; ++c) {
                    for (int32_t j = 0; j < lpcOrder; ++j)
                        b.put(losslessWriterU32(ch[static_cast<size_t>(c)].lpc[j]) & ((1u << bits) - 1u),
                              bits);
                }
            }
        }
        b.put(pad > 0, 1);
        if (pad > 0) b.put(static_cast<uint32_t>(pad), 5);
        // Each coded channel: the cascade's inverse, then its residues.
        for (int32_t c = 0; c < channels; ++c) {
            // A skipped channel's cascade, average and fast-sample counter do not advance with
            // this tile.
            if (!coded[static_cast<size_t>(c)]) continue;
            Channel& h = ch[static_cast<size_t>(c)];
            std::vector<int32_t>& v = x[static_cast<size_t>(c)];
            const bool transient = p.transients && coin(30);
            // The position field holds floor(log2(size)) bits: 8 for 256 samples, 6 for 96. A
            // drawn position therefore falls inside the tile.
            const int32_t tBits = std::bit_width(static_cast<uint32_t>(size)) - 1;
            h.transient = transient ? draw(0, (1 << tBits) - 1) : -1;
            // Fresh filters run the whole first tile at fast speed, so they adapt sooner.
            if (seekable) h.highSpeed = size;
            // Splits the tile into fast [0, cc), normal [cc, bb), fast [bb, dd) and normal [dd,
            // l). A transient starts a fast run of half a tile, and what does not fit is carried
            // over. With l = 256, r = 50 and t = 150 the bounds are 50, 150 and 256, and 22
            // samples carry on.
            const int32_t l = size, r = h.highSpeed, t = h.transient;
            int32_t cc, bb, dd, rest;
            if (t < 0) {
                cc = bb = dd = std::min(r, l);
                rest = r - l;
            } else if (t > r) {
                cc = r;
                bb = t;
                dd = std::min(t + l / 2, l);
                rest = t + l / 2 - l;
            } else {
                // The transient falls within the carried fast run, so the two merge into one that
                // lasts until the later end.
                const int32_t e = std::max(r, t + l / 2);
                cc = bb = dd = std::min(e, l);
                rest = e - l;
            }
            h.highSpeed = std::max(rest, 0);
            const bool narrow = bps <= 16;
            // Each filter processes the whole tile and hands its residues to the next, so
            // reconstruction has to undo them in the opposite order.
            for (int32_t k = 0; k < h.count; ++k) {
                Cdlms& f = h.cdlms[static_cast<size_t>(k)];
                // Runs one stretch and returns the filter to normal speed afterwards. Empty
                // stretches return early and leave the stored updates alone.
                const auto run = [&](int32_t from, int32_t to, bool fast) {
                    if (to <= from) return;
                    if (fast) f.setSpeed(true, option100);
                    for (int32_t i = from; i < to; ++i)
                        v[static_cast<size_t>(i)] = f.encode(v[static_cast<size_t>(i)], narrow);
                    if (fast) f.setSpeed(false, option100);
                };
                run(0, cc, true);
                run(cc, bb, false);
                run(bb, dd, true);
                run(dd, l, false);
            }
            b.put(transient, 1);
            if (transient) b.put(static_cast<uint32_t>(h.transient), tBits);
            int32_t first = 0;
            if (seekable) {
                const uint32_t average =
                    p.averageStart ? static_cast<uint32_t>(draw(0, (1 << std::min(bps, 12)) - 1)) : 0u;
                b.put(average, bps);
                // The start value is scaled by 64, whatever averageScaling is: 100 becomes 6400.
                h.average = average << 6;
                // The difference of two channels needs one bit more than a sample.
                const int32_t width = decorrelation ? bps + 1 : bps;
                // The filters were just reset, so nothing is predicted for this sample: histories
                // and cross terms are zero, and a rounding term alone shifts down to 0. It reaches
                // this point unpredicted and is sent at full width, without touching the average.
                const int32_t e = v[0];
                if (e < -(1 << (width - 1)) || e >= (1 << (width - 1))) {
                    error = "a first sample outside its raw width";
                    return false;
                }
                b.put(losslessWriterU32(e) & ((1u << width) - 1u), width);
                first = 1;
            }
            for (int32_t i = first; i < size; ++i) putResidue(b, h, v[static_cast<size_t>(i)]);
        }
        return true;
    }
};

}  // namespace

FormatParams losslessFormat(const LosslessStreamParams& params) {
    FormatParams f;
    f.tag = 0x163;
    f.channels = params.channels;
    f.sampleRate = params.sampleRate;
    // Half the rate of the uncompressed audio: 44100 Hz, two channels and 16 bits give 88200.
    f.bytesPerSecond = params.sampleRate * params.channels * params.bitsPerSample / 8 / 2;
    f.blockAlign = params.blockAlign;
    f.bitsPerSample = params.bitsPerSample;
    f.channelMask = params.channelMask;
    f.encodeOptions = params.encodeOptions;
    f.outputChannelMask = params.channelMask;
    return f;
}

// Fills `out` with the source, the packed packets, the file and its head record. Pass a fresh
// object: packet bytes are appended to what is there, and a failure part way leaves the source
// already filled. On failure `error` says why.
bool writeLosslessStream(const LosslessStreamParams& params, LosslessStream& out, std::string& error) {
    const FormatParams format = losslessFormat(params);
    // The decoder itself derives the frame size, subframe limit and field widths, so the writer
    // uses the same values without computing them again.
    CoreRig rig(format);
    if (const int32_t rc = rig.build(); rc != kWmaOk) {
        error = "no decoder for the layout: " + std::to_string(rc);
        return false;
    }
    const WmaAudioObject& a = *rig.audio();
    Writer w;
    w.p = params;
    w.random.seed(params.seed * 2654435761u + 17);
    w.channels = params.channels;
    w.frameSize = a.frameSize;
    w.maxSubframes = a.maxSubframes;
    w.bps = params.bitsPerSample;
    w.option100 = a.encodeOption100 != 0;
    w.ch.resize(params.channels);

    // The source: a few tones and noise at half scale per channel, a multiple of 4 when steps or
    // padding are drawn.
    const int32_t total = params.frames * a.frameSize;
    const int32_t unit = params.quantStep || params.padding ? 4 : 1;
    // A quarter of the unsigned range, 16384 for 16 bits. The tones and noise sum to at most 0.9
    // and are scaled by 0.9 again, so peaks stay near 13271.
    const double full = std::ldexp(1.0, params.bitsPerSample - 2);
    out.source.assign(params.channels, std::vector<int32_t>(static_cast<size_t>(total)));
    // A generator of its own, so the audio for a seed does not depend on how many parameters are
    // drawn.
    std::mt19937 losslessWriterNoise(params.seed + 99);
    for (int32_t c = 0; c < params.channels; ++c) {
        if (params.silentChannel && c == params.channels - 1) continue;
        const double f1 = 110.0 * (c + 1), f2 = 1234.5 + 321.0 * c;
        for (int32_t i = 0; i < total; ++i) {
            const double t = i / static_cast<double>(params.sampleRate);
            double v = 0.5 * std::sin(2 * M_PI * f1 * t) + 0.3 * std::sin(2 * M_PI * f2 * t) +
                       0.1 * (std::uniform_real_distribution<double>(-1, 1)(losslessWriterNoise));
            if ((i / 3000) % 5 == 4) v *= 0.01;  // quiet stretches
            const int32_t s = static_cast<int32_t>(std::lround(v * full * 0.9));
            // Rounds down to a multiple of unit, negatives included: -5 with unit 4 has remainder
            // 3 and becomes -8.
            out.source[static_cast<size_t>(c)][static_cast<size_t>(i)] = s - (((s % unit) + unit) % unit);
        }
    }

    // The smallest subframe; all subframe sizes are multiples of it.
    const int32_t d = a.frameSize / a.maxSubframes;
    const int32_t sizeBits =
        a.maxSubframes - 1 <= 1 ? 1 : std::bit_width(static_cast<uint32_t>(a.maxSubframes - 1));
    const int32_t lengthBits = a.frameLengthPrefix != 0 ? a.packetBitsWidth : 0;
    LosslessWriterBits stream;
    std::vector<size_t> ends, trailer;
    for (int32_t fi = 0; fi < params.frames; ++fi) {
        std::vector<int32_t> sizes;
        if (a.maxSubframes == 1) {
            sizes.push_back(a.frameSize);
        } else {
            int32_t left = a.frameSize;
            while (left > 0) {
                // Sizes are 1, 2, 4, 8 or 16 units, sometimes 3 so that lengths other than powers
                // of two occur. The cap below makes the sizes add up to exactly one frame.
                int32_t units = 1 << w.draw(0, 4);
                if (w.coin(15)) units = 3;
                units = std::min(units, left / d);
                sizes.push_back(units * d);
                left -= units * d;
            }
        }
        LosslessWriterBits body;
        if (a.maxSubframes > 1) {
            body.put(1, 1);  // one tiling for every channel
            int32_t remaining = params.channels * a.frameSize;
            for (int32_t s : sizes) {
                // When just one unit is left its size is implied, so no field is written.
                if (remaining / params.channels != d) body.put(static_cast<uint32_t>(s / d - 1), sizeBits);
                remaining -= params.channels * s;
            }
        }
        if (a.dynamicRangeControl != 0) body.put(0, 8);
        body.put(0, 1);  // no trims
        std::vector<std::vector<int32_t>> src(static_cast<size_t>(params.channels));
        for (int32_t c = 0; c < params.channels; ++c) {
            const auto& whole = out.source[static_cast<size_t>(c)];
            src[static_cast<size_t>(c)].assign(whole.begin() + fi * a.frameSize,
                                               whole.begin() + (fi + 1) * a.frameSize);
        }
        int32_t at = 0;
        for (size_t k = 0; k < sizes.size(); ++k) {
            // The very first tile must be seekable, since coded tiles depend on its parameters.
            // Later frames open with one a little more than half of the time, other tiles one time
            // in ten.
            const bool seekable = (fi == 0 && k == 0) || (k == 0 && w.coin(50)) || w.coin(10);
            if (!w.tile(body, src, at, sizes[k], seekable, error)) return false;
            at += sizes[k];
        }
        // The length counts its own field, the body and the closing bit, and has to fit in the
        // field; otherwise the stream is given up.
        if (lengthBits > 0 &&
            static_cast<size_t>(lengthBits) + body.size() + 1 >= (size_t{1} << lengthBits)) {
            error = "a frame of " + std::to_string(body.size()) + " bits does not fit its length field";
            return false;
        }
        if (lengthBits > 0) stream.put(static_cast<uint64_t>(lengthBits) + body.size() + 1, lengthBits);
        stream.v.insert(stream.v.end(), body.v.begin(), body.v.end());
        // Index of the frame's closing bit, while `ends` holds the index just past it. Both are
        // positions in the whole bit stream, which the packing below takes.
        trailer.push_back(stream.size());
        stream.put(0, 1);
        ends.push_back(stream.size());
    }
    const std::vector<std::vector<uint8_t>> blocks =
        packWmaFrames(stream.v, trailer, ends, params.blockAlign, a.packetOffsetBits);
    for (const std::vector<uint8_t>& block : blocks)
        out.bytes.insert(out.bytes.end(), block.begin(), block.end());
    out.params = params;
    out.frameSize = a.frameSize;
    out.usesLpc = w.usedLpc;
    AsfAudioStream asf;
    asf.number = 1;
    asf.formatTag = 0x163;
    asf.channels = params.channels;
    asf.sampleRate = params.sampleRate;
    asf.avgBytesPerSec = format.bytesPerSecond;
    asf.blockAlign = static_cast<uint16_t>(params.blockAlign);
    asf.bitsPerSample = params.bitsPerSample;
    // Layout of the 18 bytes: sample width at 0, channel mask at 2 and encode options at 14, each
    // low byte first; the rest stay zero.
    std::vector<uint8_t> e(18, 0);
    e[0] = static_cast<uint8_t>(params.bitsPerSample);
    e[1] = static_cast<uint8_t>(params.bitsPerSample >> 8);
    for (int i = 0; i < 4; ++i)
        e[static_cast<size_t>(2 + i)] = static_cast<uint8_t>(params.channelMask >> (8 * i));
    e[14] = static_cast<uint8_t>(params.encodeOptions);
    e[15] = static_cast<uint8_t>(params.encodeOptions >> 8);
    asf.extradata = e;
    out.asf = asfFileOfBlocks(asf, blocks);
    // The finished file is parsed again, so the head record comes from what was really written,
    // and a file that cannot be read back fails here.
    AsfFile file;
    if (!readAsf(out.asf, file, error)) return false;
    out.head = headRecordFor(file, *file.firstAudio());
    return true;
}

}  // namespace codecpack::wma::test
