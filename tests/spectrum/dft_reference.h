// Double-precision references for the FFT and power-stage tests.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace lmx_test {

// Forward DFT, unnormalised, natural order; twiddles reduced mod n exactly.
inline std::vector<std::complex<double>> dft(const std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> X(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> acc = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const double angle = -2.0 * std::numbers::pi * static_cast<double>((j * k) % n) / static_cast<double>(n);
            acc += x[j] * std::polar(1.0, angle);
        }
        X[k] = acc;
    }
    return X;
}

// DC-centred order: position k holds bin (k + n - n/2) mod n.
template <typename T>
std::vector<T> centred(const std::vector<T>& bins) {
    const std::size_t n = bins.size();
    std::vector<T> out(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = bins[(k + n - n / 2) % n];
    return out;
}

inline std::vector<int8_t> random_iq(std::size_t pairs, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(-128, 127);
    std::vector<int8_t> v(2 * pairs);
    for (auto& b : v) b = static_cast<int8_t>(byte(rng));
    return v;
}

// Rounding a tone to int8 moves its reading by up to about 0.01 dB.
inline constexpr double kToneRoundingDb = 0.02;

// A complex tone of `amplitude` counts exactly on bin `bin`, rounded to int8.
inline std::vector<int8_t> tone_iq(std::size_t n, long bin, double amplitude) {
    std::vector<int8_t> v(2 * n);
    for (std::size_t j = 0; j < n; ++j) {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>((j * static_cast<std::size_t>(bin + n)) % n) / n;
        v[2 * j] = static_cast<int8_t>(std::lround(amplitude * std::cos(phase)));
        v[2 * j + 1] = static_cast<int8_t>(std::lround(amplitude * std::sin(phase)));
    }
    return v;
}

// Output position of bin `bin` (negative bins count from the top) in DC-centred order.
inline std::size_t centred_position(std::size_t n, long bin) {
    return (static_cast<std::size_t>(bin + static_cast<long>(n)) + n / 2) % n;
}

}  // namespace lmx_test
