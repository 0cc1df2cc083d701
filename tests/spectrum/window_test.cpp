/*
 * Checks lmx_window_fill and the Bessel function behind its Kaiser shape against known points,
 * means and failure codes. Successful fills go through one helper, while the failure test calls
 * the function directly to watch its buffer. The windows are periodic: point i of n lies at i / n
 * of a full turn, so the peak sits at n / 2 and the first value is not repeated at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "lumetra_dsp.h"
#include "spectrum/window.h"

namespace {

std::vector<float> fill(int32_t id, double beta, uint32_t n) {
    // The buffer starts at a value far outside the shapes tested here, so a point left unwritten
    // fails the comparisons.
    std::vector<float> w(n, -99.0f);
    EXPECT_EQ(lmx_window_fill(id, beta, w.data(), n), LMX_OK);
    return w;
}

// Two points tell periodic from symmetric: a periodic Hann gives 0 and 1, a symmetric one 0 and 0.
// Kaiser with beta 0 is flat.
TEST(Window, TwoPointShapes) {
    EXPECT_EQ(fill(LMX_WIN_HANN, 0, 2), (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(fill(LMX_WIN_KAISER, 0, 2), (std::vector<float>{1.0f, 1.0f}));
}

TEST(Window, KaiserIsEvenInBetaAndPeaksAtCentre) {
    const auto positive = fill(LMX_WIN_KAISER, 8, 64);
    EXPECT_EQ(fill(LMX_WIN_KAISER, -8, 64), positive);
    EXPECT_FLOAT_EQ(positive[32], 1.0f);
    // At the first point the root is 0, so the shape is I0(0) / I0(beta) with I0(0) = 1.
    EXPECT_FLOAT_EQ(positive[0], static_cast<float>(1.0 / lmx::bessel_i0(8.0)));
    // A beta of exactly 700 is still accepted. The temporary vector lives until the call has
    // returned.
    EXPECT_EQ(lmx_window_fill(LMX_WIN_KAISER, 700.0, fill(0, 0, 16).data(), 16), LMX_OK);
}

TEST(Window, FlatTopPeakAndFirstPoint) {
    const auto w = fill(LMX_WIN_FLATTOP, 0, 1024);
    // At the centre all cosine terms add up: 1 + 1.9383379 + 1.3045202 + 0.402827 + 0.0350665. At
    // the first point their signs alternate, which leaves a slightly negative value.
    EXPECT_FLOAT_EQ(w[512], 4.6807516f);
    EXPECT_NEAR(w[0], -0.0015782, 1e-7);
}

// Points where the cosines take simple values, and the Kaiser shape against the
// standard library's I0, on even and odd lengths.
TEST(Window, KnownPoints) {
    const auto kaiser = [](double beta, uint32_t i, uint32_t n) {
        // Maps i = 0 to -1 and i = n / 2 to 0. As i stays below n, t never reaches 1 and the root
        // stays real.
        const double t = 2.0 * i / n - 1.0;
        return std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - t * t)) / std::cyl_bessel_i(0.0, beta);
    };
    // At i = 2 of 8 the angle is a quarter turn, so the odd cosine terms vanish and the second one
    // changes sign: 0.35875 - 0.14128 for Blackman-Harris.
    struct Case { int32_t id; double beta; uint32_t n, i; double value; } cases[] = {
        {LMX_WIN_HANN, 0, 8, 2, 0.5},
        {LMX_WIN_HANN, 0, 7, 0, 0.0},
        {LMX_WIN_BLACKMAN_HARRIS, 0, 8, 4, 1.0},
        {LMX_WIN_BLACKMAN_HARRIS, 0, 8, 2, 0.35875 - 0.14128},
        {LMX_WIN_BLACKMAN_HARRIS, 0, 8, 0, 0.35875 - 0.48829 + 0.14128 - 0.01168},
        {LMX_WIN_FLATTOP, 0, 8, 2, 1.0 - 1.3045202 + 0.0350665},
        {LMX_WIN_FLATTOP, 0, 8, 4, 1.0 + 1.9383379 + 1.3045202 + 0.402827 + 0.0350665},
        {LMX_WIN_KAISER, 5.0, 8, 2, kaiser(5.0, 2, 8)},
        {LMX_WIN_KAISER, 5.0, 7, 3, kaiser(5.0, 3, 7)},
        {LMX_WIN_KAISER, 30.0, 7, 6, kaiser(30.0, 6, 7)},
    };
    for (const auto& c : cases) {
        const auto w = fill(c.id, c.beta, c.n);
        EXPECT_FLOAT_EQ(w[c.i], static_cast<float>(c.value)) << c.id << " n=" << c.n << " i=" << c.i;
    }
}

TEST(Window, PeriodicMeans) {
    const uint32_t n = 1000;
    struct Case { int32_t id; double mean; } cases[] = {
        {LMX_WIN_HANN, 0.5}, {LMX_WIN_BLACKMAN_HARRIS, 0.35875}, {LMX_WIN_FLATTOP, 1.0}};
    for (const auto& c : cases) {
        // The cosines cancel over a full period, leaving the constant term as the mean; a
        // symmetric Hann of 1000 points would average 0.4995. The NaN beta must be ignored, since
        // none of these shapes uses it.
        const auto w = fill(c.id, std::numeric_limits<double>::quiet_NaN(), n);
        const double sum = std::accumulate(w.begin(), w.end(), 0.0);
        EXPECT_NEAR(sum / n, c.mean, 1e-6) << c.id;
    }
}

TEST(Window, BesselSeries) {
    EXPECT_EQ(lmx::bessel_i0(0.0), 1.0);
    EXPECT_NEAR(lmx::bessel_i0(1.0), 1.2660658777520082, 1e-15);
    // Large values are compared as ratios, because an absolute tolerance would mean little at this
    // size.
    EXPECT_NEAR(lmx::bessel_i0(10.0) / 2815.716628466254, 1.0, 1e-14);
    for (double x : {0.5, 3.0, 25.0, 120.0})
        EXPECT_NEAR(lmx::bessel_i0(x) / std::cyl_bessel_i(0.0, x), 1.0, 1e-13) << x;
    // I0(700) stays below e^700, about 1e304, and so inside the range of a double.
    EXPECT_TRUE(std::isfinite(lmx::bessel_i0(700.0)));
}

TEST(Window, FailuresInOrderAndWriteNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Cases with several faults fix the order: pointer and length first, then the id, then beta,
    // which is checked for Kaiser. A length below 2 shares the code of a null output.
    struct Case { int32_t id; double beta; bool null_out; uint32_t n; int32_t code; const char* message; } cases[] = {
        {9, nan, true, 8, LMX_ERR_NULL, "window fill: null output or n < 2"},
        {LMX_WIN_HANN, 0, false, 1, LMX_ERR_NULL, "window fill: null output or n < 2"},
        {4, nan, false, 8, LMX_ERR_INVALID, "window fill: invalid window id"},
        {-1, 0, false, 8, LMX_ERR_INVALID, "window fill: invalid window id"},
        {LMX_WIN_KAISER, 700.0000001, false, 8, LMX_ERR_UNAVAILABLE, "window fill: kaiser_beta must be finite with |beta| <= 700"},
        {LMX_WIN_KAISER, inf, false, 8, LMX_ERR_UNAVAILABLE, "window fill: kaiser_beta must be finite with |beta| <= 700"},
        {LMX_WIN_KAISER, nan, false, 8, LMX_ERR_UNAVAILABLE, "window fill: kaiser_beta must be finite with |beta| <= 700"},
    };
    for (const auto& c : cases) {
        std::vector<float> w(8, -99.0f);
        EXPECT_EQ(lmx_window_fill(c.id, c.beta, c.null_out ? nullptr : w.data(), c.n), c.code);
        EXPECT_STREQ(lmx_last_error(), c.message);
        // A rejected call must leave the caller's buffer as it was.
        EXPECT_EQ(w, std::vector<float>(8, -99.0f));
    }
}

}  // namespace
