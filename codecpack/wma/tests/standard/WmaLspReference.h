// The envelope of ten LSP codebook indices in double precision, straight from the line frequencies
// (independent of the decoder's polynomial arithmetic): |A(w)|^2 = cos^2(w/2) P^2 + sin^2(w/2) Q^2,
// with P and Q the products of 2cos(w) - 2cos(w_j) over the even and the odd lines; the weight of
// bin k (w = pi k / n) is |A(w)|^(-1/2).
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "WmaLpc.h"

namespace codecpack::wma::test {

inline std::vector<double> lspEnvelope(const uint8_t* indices, int32_t n) {
    double lineCos[10];
    for (int j = 0; j < 10; ++j) lineCos[j] = -kWmaLspCodebook[j][indices[j]] / 2147483648.0;
    std::vector<double> w(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        const double omega = std::numbers::pi * k / n;
        double p = 1;
        double q = 1;
        for (int j = 0; j < 10; j += 2) p *= 2 * std::cos(omega) - 2 * lineCos[j];
        for (int j = 1; j < 10; j += 2) q *= 2 * std::cos(omega) - 2 * lineCos[j];
        const double a2 = std::pow(std::cos(omega / 2), 2) * p * p + std::pow(std::sin(omega / 2), 2) * q * q;
        w[static_cast<size_t>(k)] = std::pow(a2, -0.25);
    }
    return w;
}

}  // namespace codecpack::wma::test
