// The lossy subframes' inverse transform: the fixed-point FFT and the DCT-IV through it, with their
// rotation tables built once per process.
#include "WmaTransform.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "fixed_point.h"

namespace codecpack::wma {
namespace {

constexpr int32_t kMaxTableLog2 = 13;               // DCT-IV sizes up to 8192, FFTs up to 4096 points
constexpr int32_t kMaxFftLog2 = kMaxTableLog2 + 1;  // larger FFTs compute their factors as they go
constexpr double kTransformPi = 3.14159265358979323846;

int32_t roundToInt(double v) {
    const double r = std::floor(v + 0.5);
    if (r >= 2147483647.0) return 2147483647;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

// Q30 and Q32 products on the exact 64-bit product, shifted arithmetically (as C++20 defines >> of
// a negative value); the result is the low 32 bits (a modular conversion since C++20).
inline int32_t transformMul30(int32_t x, int32_t w) {
    return static_cast<int32_t>((static_cast<int64_t>(x) * w) >> 30);
}
inline int32_t mul32(int32_t x, int32_t w) {
    return static_cast<int32_t>((static_cast<int64_t>(x) * w) >> 32);
}
inline int32_t transformWrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t dbl(int32_t a) { return transformWrapAdd(a, a); }
inline uint32_t magnitudeOf(int32_t v) {
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// b = (scale / 2^30) * n * 2^29 in 31 bits, the shortfall made up by a final left shift.
int32_t rotationScaleOf(int32_t scale, int32_t n, int32_t* extraShift) {
    double b = static_cast<double>(static_cast<float>(scale * (1.0 / 1073741824.0) * n)) * 536870911.75;
    int32_t shift = 0;
    while (std::fabs(b) > 2147483647.0) {
        b *= 0.5;
        ++shift;
    }
    *extraShift = shift;
    return roundToInt(b);
}

// The tables live in the library's static storage and are never torn down: a player's decoding threads
// may still read them while the process ends (after static destructors have run), and the library may
// be unloaded, with nothing of it left on the heap. Their rows come from this arena, each row once (the
// constructor sizes every row before it fills it), on a cache line of its own so that the vector forms'
// whole-register reads of a row never straddle two lines.
constexpr size_t lineBytes(size_t words) { return (words * sizeof(int32_t) + 63) / 64 * 64; }
// The point pairs of an FFT of 2^m points that the bit-reversed order swaps: all points but the 2^ceil(m/2)
// that read the same both ways, in pairs.
constexpr size_t swapPairs(int32_t m) { return ((size_t{1} << m) - (size_t{1} << ((m + 1) / 2))) / 2; }
constexpr size_t arenaBytes() {
    size_t bytes = 0;
    for (int32_t q = 1; q <= kMaxTableLog2; ++q) bytes += 2 * lineBytes(size_t{1} << q);  // stage, its sines
    // pre, post, unitPre and the sines of post and unitPre.
    for (int32_t l = 4; l <= kMaxTableLog2; ++l) bytes += 5 * lineBytes(size_t{1} << l);
    for (int32_t m = 1; m <= kMaxTableLog2; ++m) bytes += lineBytes(swapPairs(m));
    return bytes;
}

void* fromArena(size_t bytes) {
    alignas(64) static unsigned char arena[arenaBytes()];
    // Taken from only while the tables are built, once, under their static's guard.
    static size_t used = 0;
    const size_t taken = (bytes + 63) / 64 * 64;
    if (taken > sizeof arena - used) throw std::bad_alloc();
    void* block = arena + used;
    used += taken;
    return block;
}

template <typename T>
struct InArena {
    using value_type = T;
    InArena() = default;
    template <typename U>
    InArena(const InArena<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(fromArena(n * sizeof(T))); }
    void deallocate(T*, size_t) {}  // the arena is never given back
    friend bool operator==(const InArena&, const InArena&) { return true; }
};
using Row = std::vector<int32_t, InArena<int32_t>>;

// The sines of a row of interleaved factors in the even words (the odd words 0): what the vector
// forms' products read as the factors' second words.
Row sinesOf(const Row& factors) {
    Row r(factors.size());
    for (size_t i = 0; i + 1 < factors.size(); i += 2) r[i] = factors[i + 1];
    return r;
}

// The scale the subframes pass for a transform of n words: 2^31 / n.
constexpr int32_t unitScaleOf(int32_t n) { return ((1 << 30) / n) * 2; }

struct TransformTables {
    // Per FFT stage of span 2^q points: exp(-2 pi i j / 2^q) for j < 2^(q-1), Q30, interleaved
    // (cos, sin), each row contiguous so that a stage reads its factors in order.
    std::array<Row, kMaxTableLog2 + 1> stage;
    // Per DCT-IV size 2^l: pre-rotation exp(-i pi (k + 1/4) / N) and post-rotation exp(-i pi k / N)
    // for k < N/2, Q31, interleaved.
    std::array<Row, kMaxTableLog2 + 1> pre;
    std::array<Row, kMaxTableLog2 + 1> post;
    // Per FFT size 2^m: the point pairs (i, j), i < j, that the bit-reversed order swaps, as
    // i | j << 16.
    std::array<std::vector<uint32_t, InArena<uint32_t>>, kMaxTableLog2 + 1> swaps;
    // Per DCT-IV size 2^l, for the scale unitScaleOf(2^l): the rotation's scale word, its shift, and
    // the pre-rotation's factors times that word (2 high32(w u), as the transform forms them).
    std::array<int32_t, kMaxTableLog2 + 1> unitWord{};
    std::array<int32_t, kMaxTableLog2 + 1> unitShift{};
    std::array<Row, kMaxTableLog2 + 1> unitPre;
    // The sines of the stage, post-rotation and scaled pre-rotation rows, as sinesOf gives them.
    std::array<Row, kMaxTableLog2 + 1> stageSines;
    std::array<Row, kMaxTableLog2 + 1> postSines;
    std::array<Row, kMaxTableLog2 + 1> unitPreSines;

    TransformTables() {
        for (int32_t m = 1; m <= kMaxTableLog2; ++m) {
            const int32_t points = 1 << m;
            swaps[static_cast<size_t>(m)].reserve(swapPairs(m));
            for (int32_t i = 0; i < points; ++i) {
                int32_t j = 0;
                for (int32_t b = 0; b < m; ++b) j |= ((i >> b) & 1) << (m - 1 - b);
                if (i < j)
                    swaps[static_cast<size_t>(m)].push_back(static_cast<uint32_t>(i) |
                                                            static_cast<uint32_t>(j) << 16);
            }
        }
        for (int32_t q = 1; q <= kMaxTableLog2; ++q) {
            const int32_t span = 1 << q;
            Row& w = stage[static_cast<size_t>(q)];
            w.resize(static_cast<size_t>(span));
            for (int32_t j = 0; j < span / 2; ++j) {
                // The angle as the full circle of 2^kMaxTableLog2 steps gives it, so every stage
                // rounds the same values.
                const double a = -2.0 * kTransformPi * (j << (kMaxTableLog2 - q)) / (1 << kMaxTableLog2);
                w[2 * static_cast<size_t>(j)] = roundToInt(std::cos(a) * 1073741824.0);
                w[2 * static_cast<size_t>(j) + 1] = roundToInt(std::sin(a) * 1073741824.0);
            }
            stageSines[static_cast<size_t>(q)] = sinesOf(w);
        }
        for (int32_t l = 4; l <= kMaxTableLog2; ++l) {
            const int32_t n = 1 << l;
            Row& a = pre[static_cast<size_t>(l)];
            Row& b = post[static_cast<size_t>(l)];
            a.resize(static_cast<size_t>(n));
            b.resize(static_cast<size_t>(n));
            for (int32_t k = 0; k < n / 2; ++k) {
                const double p = -kTransformPi * (k + 0.25) / n;
                const double q = -kTransformPi * k / n;
                a[2 * static_cast<size_t>(k)] = roundToInt(std::cos(p) * 2147483648.0);
                a[2 * static_cast<size_t>(k) + 1] = roundToInt(std::sin(p) * 2147483648.0);
                b[2 * static_cast<size_t>(k)] = roundToInt(std::cos(q) * 2147483648.0);
                b[2 * static_cast<size_t>(k) + 1] = roundToInt(std::sin(q) * 2147483648.0);
            }
            const auto at = static_cast<size_t>(l);
            const int32_t u = rotationScaleOf(unitScaleOf(n), n, &unitShift[at]);
            unitWord[at] = u;
            unitPre[at].resize(a.size());
            for (size_t i = 0; i < a.size(); ++i) unitPre[at][i] = dbl(mul32(a[i], u));
            postSines[at] = sinesOf(b);
            unitPreSines[at] = sinesOf(unitPre[at]);
        }
    }
};

const TransformTables& transformTables() {
    // Built once, thread-safe, read-only afterwards, never destroyed.
    alignas(TransformTables) static unsigned char storage[sizeof(TransformTables)];
    static const TransformTables* t = new (storage) TransformTables;
    return *t;
}

}  // namespace

const int32_t* wma_fft_stage_factors(int32_t log2Span) {
    if (log2Span < 1 || log2Span > kMaxTableLog2) return nullptr;
    return transformTables().stage[static_cast<size_t>(log2Span)].data();
}

const int32_t* wma_dct_pre_rotation(int32_t log2Size) {
    if (log2Size < 4 || log2Size > kMaxTableLog2) return nullptr;
    return transformTables().pre[static_cast<size_t>(log2Size)].data();
}

const int32_t* wma_dct_post_rotation(int32_t log2Size) {
    if (log2Size < 4 || log2Size > kMaxTableLog2) return nullptr;
    return transformTables().post[static_cast<size_t>(log2Size)].data();
}

const int32_t* wma_fft_stage_sines(int32_t log2Span) {
    if (log2Span < 1 || log2Span > kMaxTableLog2) return nullptr;
    return transformTables().stageSines[static_cast<size_t>(log2Span)].data();
}

const int32_t* wma_dct_post_rotation_sines(int32_t log2Size) {
    if (log2Size < 4 || log2Size > kMaxTableLog2) return nullptr;
    return transformTables().postSines[static_cast<size_t>(log2Size)].data();
}

const int32_t* wma_dct_scaled_pre_rotation_sines(int32_t log2Size, int32_t word) {
    if (log2Size < 4 || log2Size > kMaxTableLog2) return nullptr;
    const TransformTables& t = transformTables();
    const auto l = static_cast<size_t>(log2Size);
    return t.unitWord[l] == word ? t.unitPreSines[l].data() : nullptr;
}

int32_t wma_dct_log2_size(int32_t n) {
    const int32_t l = static_cast<int32_t>(wma_bit_length(static_cast<uint32_t>(n)));
    if (n < 16 || l > kMaxTableLog2 || (1 << l) != n) return -1;
    return l;
}

int32_t wma_dct_rotation_scale(int32_t scale, int32_t n, int32_t* extraShift) {
    const auto u = static_cast<uint32_t>(n);
    if (std::has_single_bit(u) && n >= 16 && std::countr_zero(u) <= kMaxTableLog2 &&
        scale == unitScaleOf(n)) {
        const auto l = static_cast<size_t>(std::countr_zero(u));
        *extraShift = transformTables().unitShift[l];
        return transformTables().unitWord[l];
    }
    return rotationScaleOf(scale, n, extraShift);
}

const int32_t* wma_dct_scaled_pre_rotation(int32_t log2Size, int32_t word) {
    if (log2Size < 4 || log2Size > kMaxTableLog2) return nullptr;
    const TransformTables& t = transformTables();
    const auto l = static_cast<size_t>(log2Size);
    return t.unitWord[l] == word ? t.unitPre[l].data() : nullptr;
}

void wma_fft_bit_reverse(int32_t* data, int32_t points) {
    const int32_t m = static_cast<int32_t>(wma_bit_length(static_cast<uint32_t>(points)));
    if (points >= 2 && m <= kMaxTableLog2) {
        // Both words of a point move together.
        for (const uint32_t pair : transformTables().swaps[static_cast<size_t>(m)]) {
            int32_t* a = data + 2 * (pair & 0xFFFF);
            int32_t* b = data + 2 * (pair >> 16);
            uint64_t x;
            uint64_t y;
            std::memcpy(&x, a, sizeof x);
            std::memcpy(&y, b, sizeof y);
            std::memcpy(a, &y, sizeof y);
            std::memcpy(b, &x, sizeof x);
        }
        return;
    }
    for (int32_t i = 1, j = 0; i < points; ++i) {
        int32_t bit = points >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
    }
}

void wma_fft_last_stage(int32_t* data, int32_t points) {
    for (int32_t g = 0; g < points; g += 2) {
        int32_t* a = data + 2 * g;
        const int32_t ar = a[0];
        const int32_t ai = a[1];
        a[0] = transformWrapAdd(ar, a[2]);
        a[1] = transformWrapAdd(ai, a[3]);
        a[2] = wrapSub(ar, a[2]);
        a[3] = wrapSub(ai, a[3]);
    }
}

void fft_complex(int32_t, int32_t* data, int32_t m, int32_t direction) {
    if (data == nullptr || m < 1 || m > kMaxFftLog2) return;
    const int32_t points = 1 << m;
    const bool inverse = direction == 1;
    // Stages of span p = 2^q points (butterfly distance p/2), all but the last with halving. The
    // twiddle is the same for butterfly j of every group, so groups run inside.
    for (int32_t q = m; q > 1; --q) {
        const int32_t p = 1 << q;
        const int32_t half = p / 2;
        const int32_t* factors = wma_fft_stage_factors(q);
        for (int32_t j = 0; j < half; ++j) {
            int32_t c;
            int32_t s;
            if (factors != nullptr) {
                c = factors[2 * j];
                s = factors[2 * j + 1];
            } else {
                c = roundToInt(std::cos(-2.0 * kTransformPi * j / p) * 1073741824.0);
                s = roundToInt(std::sin(-2.0 * kTransformPi * j / p) * 1073741824.0);
            }
            if (inverse) s = -s;
            for (int32_t g = 0; g < points; g += p) {
                int32_t* a = data + 2 * (g + j);
                int32_t* b = a + 2 * half;
                const int32_t ar = a[0] >> 1;
                const int32_t ai = a[1] >> 1;
                const int32_t br = b[0] >> 1;
                const int32_t bi = b[1] >> 1;
                a[0] = ar + br;
                a[1] = ai + bi;
                const int32_t dr = ar - br;
                const int32_t di = ai - bi;
                b[0] = wrapSub(transformMul30(dr, c), transformMul30(di, s));
                b[1] = transformWrapAdd(transformMul30(dr, s), transformMul30(di, c));
            }
        }
    }
    wma_fft_last_stage(data, points);
    wma_fft_bit_reverse(data, points);
    if (inverse) {
        for (int32_t i = 0; i < 2 * points; ++i) data[i] /= points;
    }
}

uint32_t dct_iv(int32_t* data, int32_t scale, uint32_t* magnitude, int32_t n, WmaFftFn fft, int32_t passed) {
    const int32_t l = wma_dct_log2_size(n);
    if (data == nullptr || l < 0) {
        if (magnitude != nullptr) *magnitude = 0;
        return 0;
    }
    // The rotation carries the scale.
    int32_t extraShift = 0;
    const int32_t u = wma_dct_rotation_scale(scale, n, &extraShift);
    const int32_t* pre = wma_dct_pre_rotation(l);
    const int32_t* post = wma_dct_post_rotation(l);
    const int32_t half = n / 2;
    // Pre-rotation in place: z_k = (x[2k] + i x[n-1-2k]) * w_k lands on words 2k, 2k+1. Points k and
    // half-1-k read and write the same four words, so they are done together.
    auto rotateIn = [&](int32_t k, int32_t xr, int32_t xi) {
        const int32_t wr = dbl(mul32(pre[2 * k], u));
        const int32_t wi = dbl(mul32(pre[2 * k + 1], u));
        data[2 * k] = dbl(wrapSub(mul32(xr, wr), mul32(xi, wi)));
        data[2 * k + 1] = dbl(transformWrapAdd(mul32(xr, wi), mul32(xi, wr)));
    };
    for (int32_t k = 0; k < n / 4; ++k) {
        const int32_t k2 = half - 1 - k;
        const int32_t a0 = data[2 * k];
        const int32_t a1 = data[2 * k + 1];
        const int32_t b0 = data[2 * k2];
        const int32_t b1 = data[2 * k2 + 1];
        rotateIn(k, a0, b1);
        rotateIn(k2, b0, a1);
    }
    (fft != nullptr ? fft : fft_complex)(passed, data, l - 1, 0);
    // Post-rotation: Z_k * v_k gives out[2k] (real part) and out[n-1-2k] (minus the imaginary part).
    uint32_t bits = 0;
    auto rotateOut = [&](int32_t k, int32_t zr, int32_t zi, int32_t& re, int32_t& im) {
        const int32_t cr = post[2 * k];
        const int32_t ci = post[2 * k + 1];
        re = shl32(dbl(wrapSub(mul32(zr, cr), mul32(zi, ci))), extraShift);
        im = shl32(wrapSub(0, dbl(transformWrapAdd(mul32(zr, ci), mul32(zi, cr)))), extraShift);
        bits |= magnitudeOf(re) | magnitudeOf(im);
    };
    for (int32_t k = 0; k < n / 4; ++k) {
        const int32_t k2 = half - 1 - k;
        int32_t re1, im1, re2, im2;
        rotateOut(k, data[2 * k], data[2 * k + 1], re1, im1);
        rotateOut(k2, data[2 * k2], data[2 * k2 + 1], re2, im2);
        data[2 * k] = re1;
        data[n - 1 - 2 * k] = im1;
        data[2 * k2] = re2;
        data[n - 1 - 2 * k2] = im2;
    }
    if (magnitude != nullptr) *magnitude = bits;
    return bits;
}

void wma_dct_iv_shifted(int32_t* data, int32_t scale, int32_t n, WmaFftFn fft, int32_t passed, int32_t e) {
    dct_iv(data, scale, nullptr, n, fft, passed);
    // A size the transform refuses leaves the words as they were; they are shifted all the same.
    if (data == nullptr || e == 0) return;
    if (e >= 32) {
        std::fill(data, data + n, 0);
    } else if (e > 0) {
        for (int32_t i = 0; i < n; ++i) data[i] = shl32(data[i], e);
    } else {
        const int32_t r = e < -31 ? 31 : -e;
        for (int32_t i = 0; i < n; ++i) data[i] >>= r;
    }
}

}  // namespace codecpack::wma
