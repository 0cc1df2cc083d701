/*
 * Measures a window's -3 dB width numerically: it evaluates the window's response at fractional
 * bin offsets, steps outward to the first crossing, then bisects it.
 */
#include "timedomain/window_rbw.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>
#include <vector>

#include "spectrum/window.h"

namespace lmx {
namespace {

// |sum_k w_k e^(-2 pi i c k / n)|, the phasor re-seeded exactly every 1024 points.
double response(const std::vector<float>& w, double c) {
    const auto n = static_cast<double>(w.size());
    const double step = -2.0 * std::numbers::pi * c / n;
    const std::complex<double> turn(std::cos(step), std::sin(step));
    std::complex<double> phasor;
    std::complex<double> sum;
    for (std::size_t k = 0; k < w.size(); ++k) {
        // Taken at k = 0 too, which gives the zero-initialised phasor its first value; later
        // re-seeds discard accumulated rounding error.
        if (k % 1024 == 0) phasor = std::polar(1.0, step * static_cast<double>(k));
        sum += static_cast<double>(w[k]) * phasor;
        phasor *= turn;
    }
    return std::abs(sum);
}

}  // namespace

double window_rbw_bins(int32_t window, double kaiser_beta, uint32_t n) {
    std::vector<float> w(std::min<uint32_t>(n, 4096));
    window_fill(window, kaiser_beta, w.data(), static_cast<uint32_t>(w.size()));
    const double total = std::accumulate(w.begin(), w.end(), 0.0);
    auto below = [&](double c) { return 20.0 * std::log10(response(w, c) / total) < -3.0; };
    double lo = 0.0;
    double hi = 64.0;
    // Scanning upward from the centre brackets the first crossing, not one among the side lobes: a
    // flat window gives [0.4375, 0.5].
    for (int k = 1; k < 64 * 16; ++k) {
        const double c = k / 16.0;
        if (below(c)) {
            hi = c;
            break;
        }
        lo = c;
    }
    for (int i = 0; i < 40; ++i) {
        const double mid = 0.5 * (lo + hi);
        (below(mid) ? hi : lo) = mid;
    }
    // Twice the bracket's midpoint, since the response to real weights is symmetric about zero:
    // about 0.88 bins for the flat window.
    return lo + hi;
}

}  // namespace lmx
