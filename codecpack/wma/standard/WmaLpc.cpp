// LSP to LPC and the LPC envelope.
#include "WmaLpc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaKernels.h"
#include "WmaRoots.h"

namespace codecpack::wma {

const int32_t kWmaLspCodebook[10][16] = {
    {-2133878016, -2125413247, -2117194368, -2107331584, -2094208640, -2075930752, -2047832191, -1999215104},
    {-2118063103, -2105426944, -2093609599, -2080977792, -2067131392, -2050956416, -2031866623, -2009505791,
     -1981749631, -1947317375, -1907180927, -1860421632, -1802896895, -1728284927, -1619521023, -1429368704},
    {-2041281024, -2002339839, -1969453695, -1934544000, -1896766208, -1855601151, -1809283968, -1758126079,
     -1701897728, -1629888383, -1542751232, -1438283392, -1333331839, -1205390335, -1038841663, -795087167},
    {-1899920256, -1801980031, -1717411071, -1648844159, -1583455616, -1516232576, -1444285183, -1367297536,
     -1281014912, -1178594559, -1061057920, -936726400, -798532927, -641755968, -463519648, -193026799},
    {-1540050175, -1417751039, -1300023040, -1187322111, -1079773568, -969974591, -863690943, -759239296,
     -648834240, -534874272, -413493024, -291057056, -154698448, -2361270, 179584831, 396598208},
    // Entry 10 breaks the row's order; it is kept as the codebook has it.
    {-1072621759, -903963519, -759712511, -621767295, -505255263, -396929759, -288048927, -184290399,
     -77399512, 32888021, 1503639936, 269820255, 399581600, 548420607, 696724351, 862300928},
    {-284705663, -67791240, 95263239, 226597615, 333608128, 426064223, 507058208, 581615168, 659757888,
     740273536, 822273728, 914506816, 1023158527, 1143692928, 1293973888, 1477659264},
    // The row starts over after entry 7; kept as the codebook has it.
    {579179583, 792109311, 949454847, 1085745536, 1217506047, 1361827583, 1525164287, 1739825920, 1182821248,
     1251044095, 1324322304, 1400313983, 1478148608, 1576831103, 1692494079, 1792006783},
    {414485791, 601395840, 719175999, 816349504, 900290239, 975688639, 1045919871, 1113416192},
    {1676594048, 1781810431, 1854241408, 1909732991, 1956389887, 1999522816, 2043158656, 2091868928},
};

namespace {

constexpr int32_t kOneQ27 = 0x8000000;
constexpr int32_t kOneQ25 = 0x2000000;

int32_t saturate(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// (x * t) >> 30 for t in Q30.
int64_t mulQ30(int64_t x, int32_t t) { return (x * t) >> 30; }

// The symmetric product; coefficients the factors could grow past 32 bits are held at its limits.
void polyMul(int32_t* count, int32_t* list, int32_t t) {
    const int32_t n = *count;
    int32_t out[12] = {};
    for (int32_t k = 0; k < n + 2; ++k) {
        int64_t v = 0;
        if (k - 2 >= 0) v += list[k - 2];
        if (k < n) v += list[k];
        if (k - 1 >= 0 && k - 1 < n) v += mulQ30(list[k - 1], t);
        out[k] = saturate(v);
    }
    for (int32_t k = 0; k < n + 2; ++k) list[k] = out[k];
    *count = n + 2;
}

// polyMul's first six coefficients of a product of a list of N, in place (each is written after the
// three it takes are read, the highest first).
template <int N>
inline void polyMulHead(int32_t* list, int32_t t) {
#pragma GCC unroll 6
    for (int k = std::min(N + 1, 5); k >= 0; --k) {
        int64_t v = 0;
        if (k >= 2) v += list[k - 2];
        if (k < N) v += list[k];
        if (k >= 1 && k - 1 < N) v += mulQ30(list[k - 1], t);
        list[k] = saturate(v);
    }
}

// cos(i w) and sin(i w) for i = 1..10 of the angles w = pi k / n, k = 0..n/4, for every envelope size
// n = 64..4096, as rows over k (wma_lpc_tables).
constexpr int kMinLog2 = 6;
constexpr int kMaxLog2 = 12;
constexpr int kHarmonicRows = 20;

// A size's row length: its n/4 + 1 angles, rounded up to eight words.
constexpr int32_t rowStride(int log2n) { return (((1 << log2n) / 4 + 1) + 7) & ~7; }

constexpr size_t harmonicWords() {
    size_t words = 0;
    for (int log2n = kMinLog2; log2n <= kMaxLog2; ++log2n)
        words += kHarmonicRows * static_cast<size_t>(rowStride(log2n));
    return words;
}

struct AngleTable {
    std::array<int32_t, harmonicWords()> harmonics{};
    std::array<size_t, kMaxLog2 + 1> offset{};
};

// cos(i w) and sin(i w) for i = 1..10 from cos w and sin w by the two-term recurrence in Q30, as the
// envelope uses them (they depend on the angle alone, so they are made once), into the rows at angle k.
// The recurrence's values stay within a few units of +-2^30, so 32 bits hold them exactly.
void fillHarmonics(int64_t c1, int64_t s1, int32_t* rows, int32_t stride, int32_t k) {
    int64_t ci[11];
    int64_t si[11];
    ci[0] = 1 << 30;
    si[0] = 0;
    ci[1] = c1;
    si[1] = s1;
    for (int i = 2; i <= 10; ++i) {
        ci[i] = ((2 * c1 * ci[i - 1]) >> 30) - ci[i - 2];
        si[i] = ((2 * c1 * si[i - 1]) >> 30) - si[i - 2];
    }
    for (int i = 1; i <= 10; ++i) {
        rows[static_cast<ptrdiff_t>(2 * (i - 1)) * stride + k] = static_cast<int32_t>(ci[i]);
        rows[static_cast<ptrdiff_t>(2 * (i - 1) + 1) * stride + k] = static_cast<int32_t>(si[i]);
    }
}

const AngleTable& angles() {
    static const AngleTable table = [] {
        AngleTable t;
        size_t at = 0;
        for (int log2n = kMinLog2; log2n <= kMaxLog2; ++log2n) {
            const int n = 1 << log2n;
            const int32_t stride = rowStride(log2n);
            t.offset[static_cast<size_t>(log2n)] = at;
            for (int k = 0; k <= n / 4; ++k) {
                const double w = std::numbers::pi * k / n;
                fillHarmonics(std::lround(std::cos(w) * 1073741824.0),
                              std::lround(std::sin(w) * 1073741824.0), t.harmonics.data() + at, stride, k);
            }
            at += kHarmonicRows * static_cast<size_t>(stride);
        }
        return t;
    }();
    return table;
}

// 2^32 * (1 + j/256)^(-1/4) (the first entry held at 2^32 - 1) and 2^31 * 2^(-e/4).
struct FourthRootTables {
    std::array<uint32_t, 257> mantissa{};
    std::array<uint32_t, 64> exponent{};
};

const FourthRootTables& fourthRoots() {
    static const FourthRootTables table = [] {
        FourthRootTables t;
        for (int j = 0; j <= 256; ++j) {
            const double v = std::ldexp(std::pow(1.0 + j / 256.0, -0.25), 32);
            t.mantissa[static_cast<size_t>(j)] =
                v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v + 0.5);
        }
        for (int e = 0; e < 64; ++e) {
            t.exponent[static_cast<size_t>(e)] =
                static_cast<uint32_t>(std::ldexp(std::pow(2.0, -e / 4.0), 31) + 0.5);
        }
        return t;
    }();
    return table;
}

// (x^2 + y^2)^(-1/4) of a nonzero sum of squares s: the mantissa table interpolated on the top bits of
// s once normalised, then the exponent's fourth root.
inline uint32_t fourthRootOfSum(uint64_t s, const FourthRootTables& t) {
    const int zeros = std::countl_zero(s);
    const uint32_t m = static_cast<uint32_t>((s << zeros) >> 32);
    const uint32_t j = (m >> 23) & 0xFFu;
    const uint32_t r = m & 0x7FFFFFu;
    const uint32_t a = t.mantissa[j];
    const uint32_t b = t.mantissa[j + 1];
    const uint64_t root = a - ((static_cast<uint64_t>(a - b) * r) >> 23);
    return static_cast<uint32_t>((root * t.exponent[static_cast<size_t>(63 - zeros)]) >> 32);
}

inline uint32_t fourthRoot(int32_t x, int32_t y, const FourthRootTables& t) {
    const uint64_t s = static_cast<uint64_t>(static_cast<int64_t>(x) * x) +
                       static_cast<uint64_t>(static_cast<int64_t>(y) * y);
    return s == 0 ? 0xFFFFFFFFu : fourthRootOfSum(s, t);
}

bool validEnvelopeSize(int32_t n) { return n >= 64 && n <= 4096 && (n & (n - 1)) == 0; }

}  // namespace

void poly_mul_even(int32_t* count, int32_t* list, int32_t t) { polyMul(count, list, t); }
void poly_mul_odd(int32_t* count, int32_t* list, int32_t t) { polyMul(count, list, t); }

void lsp_to_polynomials(const uint8_t indices[10], int32_t p[5], int32_t q[5]) {
    auto value = [&](int j) { return kWmaLspCodebook[j][indices[j] & ((1 << wma_lsp_index_bits(j)) - 1)]; };
    // Only coefficients 0..5 of the products are used, and a product's coefficient k takes the
    // factor's coefficients k - 2..k alone: the lists are kept to their first six.
    int32_t pList[6] = {kOneQ27, kOneQ27};
    polyMulHead<2>(pList, value(0));
    polyMulHead<4>(pList, value(2));
    polyMulHead<6>(pList, value(4));
    polyMulHead<8>(pList, value(6));
    polyMulHead<10>(pList, value(8));
    int32_t qList[6] = {kOneQ27, value(1) >> 3, kOneQ27};
    polyMulHead<3>(qList, value(3));
    polyMulHead<5>(qList, value(5));
    polyMulHead<7>(qList, value(7));
    polyMulHead<9>(qList, value(9));
    for (int k = 1; k <= 5; ++k) {
        p[k - 1] = pList[k];
        q[k - 1] = saturate(static_cast<int64_t>(qList[k]) - qList[k - 1]);
    }
}

void lpc_from_polynomials(const int32_t p[5], const int32_t q[5], int32_t a[10]) {
    for (int k = 1; k <= 5; ++k) {
        const int32_t ph = p[k - 1] >> 1;
        const int32_t qh = q[k - 1] >> 1;
        a[k - 1] = saturate(-(static_cast<int64_t>(ph) + qh));
        a[10 - k] = saturate(static_cast<int64_t>(qh) - ph);
    }
}

uint32_t inverse_fourth_root(int32_t x, int32_t y) { return fourthRoot(x, y, fourthRoots()); }

WmaLpcTables wma_lpc_tables(int32_t n) {
    const int log2n = wma_bit_length(static_cast<uint32_t>(n));
    const FourthRootTables& roots = fourthRoots();
    return {angles().harmonics.data() + angles().offset[static_cast<size_t>(log2n)], rowStride(log2n),
            roots.mantissa.data(), roots.exponent.data()};
}

uint32_t wma_lpc_envelope_range(uint32_t* w, int32_t n, const int32_t b[10], int32_t from, int32_t to) {
    const WmaLpcTables t = wma_lpc_tables(n);
    const FourthRootTables& roots = fourthRoots();
    const int32_t quarter = n / 4;
    const int32_t half = n / 2;
    uint32_t largest = 0;
    for (int32_t k = from; k < to; ++k) {
        // cos(i w) and sin(i w) for i = 1..10, in Q30.
        auto cosine = [&](int i) { return t.harmonics[static_cast<ptrdiff_t>(2 * (i - 1)) * t.stride + k]; };
        auto sine = [&](int i) {
            return t.harmonics[static_cast<ptrdiff_t>(2 * (i - 1) + 1) * t.stride + k];
        };
        // Sums over the coefficients by i mod 4: the four bins k, n/2 - k, n/2 + k and n - k share them.
        int64_t cs[4] = {};
        int64_t sn[4] = {};
        for (int i = 1; i <= 10; ++i) {
            cs[i & 3] += (static_cast<int64_t>(b[i - 1]) * cosine(i)) >> 30;
            sn[i & 3] += (static_cast<int64_t>(b[i - 1]) * sine(i)) >> 30;
        }
        auto weight = [&](int64_t re, int64_t im) {
            const uint32_t v = fourthRoot(saturate(kOneQ25 + re), saturate(im), roots);
            largest = std::max(largest, v);
            return v;
        };
        w[k] = weight(cs[0] + cs[1] + cs[2] + cs[3], -(sn[0] + sn[1] + sn[2] + sn[3]));
        if (k > 0 && k < quarter) {
            w[n - k] = weight(cs[0] - cs[1] + cs[2] - cs[3], sn[0] - sn[1] + sn[2] - sn[3]);
        }
        if (k < quarter) {
            w[half - k] = weight(cs[0] + sn[1] - cs[2] - sn[3], sn[0] - cs[1] - sn[2] + cs[3]);
            w[half + k] = weight(cs[0] - sn[1] - cs[2] + sn[3], -sn[0] - cs[1] + sn[2] + cs[3]);
        } else {
            w[half + k] = weight(cs[0] - sn[1] - cs[2] + sn[3], -sn[0] - cs[1] + sn[2] + cs[3]);
        }
    }
    return largest;
}

uint32_t wma_lpc_envelope_plain(uint32_t* w, int32_t n, const int32_t b[10]) {
    return wma_lpc_envelope_range(w, n, b, 0, n / 4 + 1);
}

int32_t lpc_envelope(const WmaAudioObject& audio, const int32_t a[10], WmaChannelState& channel) {
    const int32_t n = audio.lpcPerSubframe != 0 ? channel.subframeSize : audio.frameSize;
    if (!validEnvelopeSize(n) || n > audio.frameSize || channel.envelope == nullptr) return kWmaFail;
    // The predictor's inverse filter A(w) = 1 - sum a_i e^(-j i w), here as 1 + sum b_i e^(-j i w)
    // with b_i = -a_i in Q25 (a_i >> 2 leaves 30 bits, so its negation fits 32).
    int32_t b[10];
    for (int i = 0; i < 10; ++i) b[i] = -(a[i] >> 2);
    uint32_t* w = channel.envelope;
    const uint32_t largest =
        audio.kernels != nullptr ? audio.kernels->lpcEnvelope(w, n, b) : wma_lpc_envelope_plain(w, n, b);
    if (largest == 0) return kWmaFail;
    channel.maxWeight = largest;
    return kWmaOk;
}

}  // namespace codecpack::wma
