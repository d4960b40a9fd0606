// SBR QMF banks in fixed point: prototype windowing with the Q31 window, then the modulation as a
// direct complex matrix product with Q31 cosine/sine tables and 64-bit accumulation.
#include "AacSbrQmf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AacSbrTables.h"

namespace codecpack::aac {
namespace {

// Modulation matrices, filled once on first use and only read afterwards.
struct QmfTables {
    int32_t aCos[32][64], aSin[32][64];    // exp(i pi/64 (k + 1/2)(2n - 1/2)), Q31
    int32_t sCos[128][64], sSin[128][64];  // exp(i pi/128 (k + 1/2)(2n - 255)), Q31
    QmfTables() {
        const double pi = 3.14159265358979323846;
        auto q31 = [](double v) { return static_cast<int32_t>(std::clamp(std::lround(v * 2147483648.0), -2147483647L, 2147483647L)); };
        for (int k = 0; k < 32; ++k)
            for (int n = 0; n < 64; ++n) {
                const double a = pi / 64.0 * (k + 0.5) * (2.0 * n - 0.5);
                aCos[k][n] = q31(std::cos(a));
                aSin[k][n] = q31(std::sin(a));
            }
        for (int n = 0; n < 128; ++n)
            for (int k = 0; k < 64; ++k) {
                const double a = pi / 128.0 * (k + 0.5) * (2.0 * n - 255.0);
                sCos[n][k] = q31(std::cos(a));
                sSin[n][k] = q31(std::sin(a));
            }
    }
};

const QmfTables& tables() {
    static const QmfTables t;
    return t;
}

int32_t saturate(int64_t v, int32_t limit) { return static_cast<int32_t>(std::clamp<int64_t>(v, -limit, limit)); }

// Filter bank unit (8 x PCM) to Q14 PCM, saturating values that need more than 20 bits.
int32_t toQ14(int32_t y) { return saturate(static_cast<int64_t>(y) * 2048, (1 << 30) - 1); }

}  // namespace

uint32_t sbr_qmf_analysis(SbrQmfAnalysis& a, const int32_t* in, int32_t kx, int32_t* re, int32_t* im) {
    const QmfTables& t = tables();
    std::memmove(a.x + 32, a.x, 288 * sizeof(int32_t));
    for (int n = 0; n < 32; ++n) a.x[31 - n] = toQ14(in[n]);
    int32_t u[64];
    for (int n = 0; n < 64; ++n) {
        int64_t acc = 0;
        for (int j = 0; j < 5; ++j) acc += (static_cast<int64_t>(a.x[n + 64 * j]) * kSbrQmfPrototypeQ31[2 * (n + 64 * j)]) >> 31;
        u[n] = saturate(acc, 0x7FFFFFFF);
    }
    kx = std::clamp(kx, 0, 32);
    uint32_t orMag = 0;
    for (int k = 0; k < 32; ++k) {
        if (k >= kx) {
            re[k] = im[k] = 0;
            continue;
        }
        int64_t r = 0, i = 0;
        for (int n = 0; n < 64; ++n) {
            r += (static_cast<int64_t>(u[n]) * t.aCos[k][n]) >> 31;
            i += (static_cast<int64_t>(u[n]) * t.aSin[k][n]) >> 31;
        }
        // The analysis gain of 2 and the subband scale in one shift.
        re[k] = saturate(r >> (kSbrQmfScaleShift - 1), 0x7FFFFFFF);
        im[k] = saturate(i >> (kSbrQmfScaleShift - 1), 0x7FFFFFFF);
        orMag |= static_cast<uint32_t>(re[k] < 0 ? -static_cast<int64_t>(re[k]) : re[k]);
        orMag |= static_cast<uint32_t>(im[k] < 0 ? -static_cast<int64_t>(im[k]) : im[k]);
    }
    return orMag;
}

void sbr_qmf_synthesis(SbrQmfSynthesis& s, const int32_t* re, const int32_t* im, int32_t bands, int32_t* out) {
    const QmfTables& t = tables();
    bands = std::clamp(bands, 0, 64);
    std::memmove(s.v + 128, s.v, 1152 * sizeof(int32_t));
    for (int n = 0; n < 128; ++n) {
        int64_t acc = 0;
        for (int k = 0; k < bands; ++k)
            acc += (static_cast<int64_t>(re[k]) * t.sCos[n][k] - static_cast<int64_t>(im[k]) * t.sSin[n][k]) >> 31;
        // The synthesis gain of 1/64, undoing the subband scale.
        s.v[n] = saturate(acc << kSbrQmfScaleShift >> 6, 0x7FFFFFFF);
    }
    for (int n = 0; n < 64; ++n) {
        int64_t acc = 0;
        for (int i = 0; i < 5; ++i) {
            acc += (static_cast<int64_t>(s.v[256 * i + n]) * kSbrQmfPrototypeQ31[128 * i + n]) >> 31;
            acc += (static_cast<int64_t>(s.v[256 * i + 192 + n]) * kSbrQmfPrototypeQ31[128 * i + 64 + n]) >> 31;
        }
        // Q14 PCM back to the filter bank unit.
        out[n] = saturate(acc >> 11, 0x7FFFFFFF);
    }
}

}  // namespace codecpack::aac
