// The Kaiser-windowed sinc that the channel and demodulator filters sample.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

#include "spectrum/window.h"

namespace lmx {

// sinc(u) = sin(pi u) / (pi u), sinc(0) = 1.
inline double sinc(double u) {
    if (u == 0.0) return 1.0;
    const double x = std::numbers::pi * u;
    return std::sin(x) / x;
}

// d sinc(d t) I0(beta sqrt(max(0, 1 - (t / half)^2))) / I0(beta): a low-pass of
// cut-off d / 2 (in cycles per sample) at offset t, with i0_beta = I0(beta).
inline double kaiser_sinc(double t, double half, double d, double beta, double i0_beta) {
    const double x = t / half;
    return d * sinc(d * t) * bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - x * x))) / i0_beta;
}

}  // namespace lmx
