// Windows and folding of the extension-tile path: the sine window of a tile's block before its
// forward transform, the folding butterflies that turn the windowed block into the DCT-IV input, the
// overlap-add of an inverse-transformed tile with its predecessor's saved half, and the shift that
// undoes a block's headroom.
#include <algorithm>
#include <cmath>

#include "WmaExt.h"
#include "WmaOverlap.h"

namespace codecpack::wma {
namespace {

// The sine recurrence of a transition of n samples (theta = pi / (2n)): step k yields
// sin((k + 1/2) theta) and cos((k + 1/2) theta) in Q30.
struct Recurrence {
    int64_t s, c, sp, cp, step;
    explicit Recurrence(int32_t n) {
        const double theta = 1.5707963267948966 / std::max(n, 1);
        const int64_t s0 = std::llround(std::sin(theta / 2) * 2147483648.0) >> 1;
        const int64_t c0 = std::llround(std::cos(theta / 2) * 2147483648.0) >> 1;
        s = s0;
        c = c0;
        sp = -s0;
        cp = c0;
        step = std::llround(std::sin(theta) * 2147483648.0);
    }
    void advance() {
        const int64_t ns = sp + ((step * c) >> 30);
        const int64_t nc = cp - ((step * s) >> 30);
        sp = s;
        cp = c;
        s = ns;
        c = nc;
    }
};

int32_t mulQ30(int64_t a, int64_t w) { return static_cast<int32_t>((a * w) >> 30); }

}  // namespace

void wma_window_block(const WmaAudioObject& audio, int32_t* b, int32_t p, int32_t q, int32_t r,
                      int32_t flag) {
    int32_t c;
    int32_t e;
    if (flag != 0) {
        int32_t start = 0;
        int32_t end = 0;
        wma_overlap_left_bounds(audio, p, q, &start, &end);
        c = (end - start) / 2;
        wma_overlap_right_bounds(audio, 1, q, r, q, &start, &end);
        e = (end - start) / 2;
    } else {
        c = std::min(p, q) / 2;
        e = std::min(q, r) / 2;
    }
    c = std::clamp(c, 0, q / 2);
    e = std::clamp(e, 0, q / 2);
    std::fill(b, b + (q / 2 - c), 0);
    Recurrence left(2 * c);
    for (int32_t k = 0; k < c; ++k) {
        b[q / 2 - c + k] = mulQ30(b[q / 2 - c + k], left.s);
        b[q / 2 + c - 1 - k] = mulQ30(b[q / 2 + c - 1 - k], left.c);
        left.advance();
    }
    Recurrence right(2 * e);
    for (int32_t k = 0; k < e; ++k) {
        b[3 * q / 2 - e + k] = mulQ30(b[3 * q / 2 - e + k], right.c);
        b[3 * q / 2 + e - 1 - k] = mulQ30(b[3 * q / 2 + e - 1 - k], right.s);
        right.advance();
    }
    std::fill(b + 3 * q / 2 + e, b + 2 * q, 0);
}

void wma_window_overlap_inplace(const WmaAudioObject&, const int32_t* prev, int32_t p, int32_t* cur,
                                int32_t q, int32_t* out, int32_t) {
    std::reverse(cur, cur + q);
    const int32_t h = std::min(p, q) / 2;
    std::copy(prev, prev + (p / 2 - h), out);
    Recurrence rot(2 * h);
    for (int32_t k = 0; k < h; ++k) {
        const int64_t pv = prev[p / 2 - h + k];
        const int64_t qv = cur[h - 1 - k];
        out[p / 2 - h + k] = mulQ30(-qv, rot.s) + mulQ30(pv, rot.c);
        out[p / 2 + h - 1 - k] = mulQ30(pv, rot.s) + mulQ30(qv, rot.c);
        rot.advance();
    }
    std::copy(cur + h, cur + q / 2, out + p / 2 + h);
}

void wma_fold_block(int32_t* x, int32_t n) {
    const int32_t q = n / 4;
    for (int32_t i = 0; i < q / 2; ++i) {
        const int32_t a0 = x[i], a1 = x[q - 1 - i];
        const int32_t b0 = x[q + i], b1 = x[2 * q - 1 - i];
        const int32_t c0 = x[2 * q + i], c1 = x[3 * q - 1 - i];
        const int32_t d0 = x[3 * q + i], d1 = x[4 * q - 1 - i];
        x[3 * q + i] = b1 + a0;
        x[4 * q - 1 - i] = b0 + a1;
        x[q + i] = b1 - a0;
        x[2 * q - 1 - i] = b0 - a1;
        x[i] = d0 + c1;
        x[q - 1 - i] = c0 + d1;
        x[2 * q + i] = c1 - d0;
        x[3 * q - 1 - i] = c0 - d1;
    }
}

void wma_restore_headroom_shift(int32_t* x, int32_t count, int32_t s) {
    if (s == 0) return;
    if (s >= 32 || s <= -32) {
        std::fill(x, x + count, 0);
        return;
    }
    if (s > 0) {
        for (int32_t i = 0; i < count; ++i) x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) << s);
    } else {
        for (int32_t i = 0; i < count; ++i) x[i] >>= -s;
    }
}

}  // namespace codecpack::wma
