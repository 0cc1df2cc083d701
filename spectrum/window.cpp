/*
 * Fills FFT windows of the periodic kind, whose step is 1/n of a turn. window_fill checks the
 * arguments and picks the shape: a cosine sum from a coefficient table, or Kaiser, which takes
 * both its points and its divisor from bessel_i0.
 */
#include "spectrum/window.h"

#include <cmath>
#include <span>

#include "lumetra_dsp.h"

namespace lmx {
namespace {

constexpr double kTwoPi = 6.283185307179586;
// bessel_i0 grows roughly as e^beta; e^700 is near 1e304, still below the double limit of about
// 1.8e308.
constexpr double kMaxKaiserBeta = 700.0;

constexpr double kHann[] = {0.5, -0.5};
constexpr double kBlackmanHarris[] = {0.35875, -0.48829, 0.14128, -0.01168};
// The centre value is about 4.68, not 1. PowerStage divides by the squared window sum, which
// cancels the height.
constexpr double kFlatTop[] = {1.0, -1.9383379, 1.3045202, -0.402827, 0.0350665};

void fill_cosine_sum(std::span<const double> coefficients, float* out, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const double c = static_cast<double>(i) * kTwoPi / static_cast<double>(n);
        double sum = 0.0;
        for (size_t k = 0; k < coefficients.size(); ++k) sum += coefficients[k] * std::cos(static_cast<double>(k) * c);
        out[i] = static_cast<float>(sum);
    }
}

void fill_kaiser(double beta, float* out, uint32_t n) {
    const double d = bessel_i0(beta);
    for (uint32_t i = 0; i < n; ++i) {
        // t runs from -1 at i = 0 to 1 - 2/n; for even n the centre i = n/2 has t = 0 and weight
        // 1.
        const double t = (2.0 * static_cast<double>(i)) / static_cast<double>(n) - 1.0;
        const double s = std::sqrt(std::fmax(1.0 - t * t, 0.0));
        out[i] = static_cast<float>(bessel_i0(s * beta) / d);
    }
}

}  // namespace

double bessel_i0(double x) {
    const double y = (x * x) * 0.25;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 499; ++k) {
        const double kd = static_cast<double>(k);
        // Builds (x²/4)^k / (k!)² from the previous term, avoiding huge factorials. For x = 2 the
        // terms are 1, 1, 0.25, 0.028, summing to about 2.28.
        term *= y / (kd * kd);
        sum += term;
        if (sum * 1e-17 > term) break;
    }
    return sum;
}

int32_t window_fill(int32_t id, double kaiser_beta, float* out, uint32_t n) {
    if (out == nullptr || n < 2) return LMX_ERR_NULL;
    switch (id) {
        case LMX_WIN_HANN: fill_cosine_sum(kHann, out, n); return LMX_OK;
        case LMX_WIN_BLACKMAN_HARRIS: fill_cosine_sum(kBlackmanHarris, out, n); return LMX_OK;
        case LMX_WIN_FLATTOP: fill_cosine_sum(kFlatTop, out, n); return LMX_OK;
        case LMX_WIN_KAISER:
            if (!std::isfinite(kaiser_beta) || std::fabs(kaiser_beta) > kMaxKaiserBeta) return LMX_ERR_UNAVAILABLE;
            fill_kaiser(kaiser_beta, out, n);
            return LMX_OK;
        default: return LMX_ERR_INVALID;
    }
}

}  // namespace lmx
