/*
 * Tests the engine's step from I/Q samples to linear power per bin: DC removal, I/Q correction,
 * window, FFT and scaling. A slow double-precision copy of the same steps serves as the reference,
 * and known signals check the level and the bin order independently of it. The low-level kernels
 * are then compared with their scalar twins bit for bit, which means that a change in the order of
 * float operations in one must be repeated in the other.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "lumetra_dsp.h"
#include "spectrum/power_stage.h"
#include "spectrum/window.h"
#include "tests/spectrum/dft_reference.h"

namespace {

namespace pk = lmx::power_kernels;

constexpr int32_t kWindows[] = {LMX_WIN_HANN, LMX_WIN_BLACKMAN_HARRIS, LMX_WIN_FLATTOP, LMX_WIN_KAISER};
constexpr double kBeta = 9.0;

// Builds a new stage for each call, so no result depends on an earlier frame. The output starts at
// -1, which no power can be, so an element left unwritten does not pass as a result.
std::vector<float> run_iq8(uint32_t n, int32_t window, const std::vector<int8_t>& iq, const lmx::CorrectionRecord& c) {
    lmx::PowerStage stage(n, window, kBeta);
    std::vector<float> out(n, -1.0f);
    stage.run_iq8(iq.data(), c, out.data());
    return out;
}

// The stage in double precision: correction, window, DFT, |X|² / S².
std::vector<double> reference_power(uint32_t n, int32_t window, const std::vector<int8_t>& iq,
                                    const lmx::CorrectionRecord& c) {
    // The window comes from the same fill function in float, so the comparison measures the
    // arithmetic of the stage and not differences between two windows.
    std::vector<float> w(n);
    lmx::window_fill(window, kBeta, w.data(), n);
    // The given DC is a fraction of full scale and is brought to int8 units here: 0.5 becomes 64.
    // The variable sum collects S, the total of the window weights.
    double sum = 0.0, dc_i = 128.0 * c.dc_i, dc_q = 128.0 * c.dc_q;
    for (float v : w) sum += v;
    if (c.subtract_frame_mean) {
        dc_i = dc_q = 0.0;
        for (uint32_t j = 0; j < n; ++j) dc_i += iq[2 * j], dc_q += iq[2 * j + 1];
        dc_i /= n, dc_q /= n;
    }
    std::vector<std::complex<double>> x(n);
    for (uint32_t j = 0; j < n; ++j) {
        const double i = iq[2 * j] - dc_i, q = iq[2 * j + 1] - dc_q;
        x[j] = std::complex<double>(i, c.gain * q + c.cross * i) * (w[j] / 128.0);
    }
    const auto X = lmx_test::centred(lmx_test::dft(x));
    std::vector<double> p(n);
    // Dividing by the squared window sum makes a tone on a bin read its amplitude squared whatever
    // the window, so the levels of different windows can be compared.
    for (uint32_t k = 0; k < n; ++k) p[k] = std::norm(X[k]) / (sum * sum);
    return p;
}

// The tolerance follows the strongest bin, since float FFT errors scale with the whole signal: a
// peak of 0.25 allows 5e-6 at each bin. The small constant keeps the limit above zero for an
// all-zero reference. A failed assertion leaves only this helper, and the calling loop goes on.
void expect_close_to_reference(const std::vector<float>& got, const std::vector<double>& want, const char* what) {
    double peak = 0.0;
    for (double v : want) peak = std::max(peak, v);
    for (std::size_t k = 0; k < want.size(); ++k)
        ASSERT_NEAR(got[k], want[k], 2e-5 * peak + 1e-12) << what << " n=" << want.size() << " k=" << k;
}

// Sizes on both FFT paths (48 on PFFFT; 40, 112 and the odd ones on
// pocketfft), with and without correction, against the double reference.
TEST(PowerStage, MatchesTheDoubleReferenceOnBothFftPaths) {
    // The fields are dc_i, dc_q, cross, gain and the frame mean switch, in that order; cross comes
    // before gain.
    const lmx::CorrectionRecord records[] = {
        lmx::neutral_correction(false),
        lmx::neutral_correction(true),
        {0.05f, -0.1f, 0.0f, 1.0f, false},
        {0.02f, 0.03f, -0.2f, 1.1f, false},
        {0.9f, 0.9f, 0.3f, 0.8f, true},  // the frame mean overrides the given DC
    };
    for (uint32_t n : {16u, 17u, 40u, 48u, 112u, 256u}) {
        EXPECT_EQ(lmx::PowerStage(n, LMX_WIN_HANN, 0).has_fast_fft(), lmx::is_fast_fft_size(n));
        for (int32_t window : kWindows) {
            const auto iq = lmx_test::random_iq(n, n * 7 + window);
            for (const auto& c : records)
                expect_close_to_reference(run_iq8(n, window, iq, c), reference_power(n, window, iq, c), "iq8");
        }
    }
}

TEST(PowerStage, ToneOnABinReadsItsAmplitudeForEveryWindow) {
    const double want_db = 20.0 * std::log10(127.0 / 128.0);
    for (uint32_t n : {48u, 112u, 1024u}) {
        for (long bin : {5L, -13L}) {
            const auto iq = lmx_test::tone_iq(n, bin, 127.0);
            for (int32_t window : kWindows) {
                const auto out = run_iq8(n, window, iq, lmx::neutral_correction(false));
                // 10 * log10 of a power equals 20 * log10 of its amplitude, so this can be held
                // against the amplitude level above.
                const double got_db = 10.0 * std::log10(out[lmx_test::centred_position(n, bin)]);
                EXPECT_NEAR(got_db, want_db, lmx_test::kToneRoundingDb) << "n=" << n << " bin=" << bin << " window=" << window;
            }
        }
    }
}

TEST(PowerStage, OddLengthPutsDcInTheMiddle) {
    const uint32_t n = 17;
    // Bin 9 is frequency -8 bins: the first output position.
    const auto out = run_iq8(n, LMX_WIN_HANN, lmx_test::tone_iq(n, 9, 127.0), lmx::neutral_correction(false));
    EXPECT_EQ(std::max_element(out.begin(), out.end()) - out.begin(), 0);
    const auto dc = run_iq8(n, LMX_WIN_HANN, lmx_test::tone_iq(n, 0, 127.0), lmx::neutral_correction(false));
    EXPECT_EQ(std::max_element(dc.begin(), dc.end()) - dc.begin(), 8);
}

TEST(PowerStage, DcBlock) {
    const uint32_t n = 64;
    std::vector<int8_t> iq(2 * n, 0);
    // Every sample is exactly 64, so the mean is exactly 64 and a given DC of 0.5 * 128 is as
    // well. Both subtractions give true zeros, which is why the check below can ask for exactly 0.
    for (uint32_t j = 0; j < n; ++j) iq[2 * j] = 64;
    for (int32_t window : kWindows) {
        const auto kept = run_iq8(n, window, iq, lmx::neutral_correction(false));
        EXPECT_NEAR(10.0 * std::log10(kept[n / 2]), 20.0 * std::log10(0.5), 1e-4) << window;

        // Removed by the frame's own mean or by a given DC of half full scale: nothing left.
        for (const auto& c : {lmx::neutral_correction(true), lmx::CorrectionRecord{0.5f, 0.0f, 0.0f, 1.0f, false}})
            for (float p : run_iq8(n, window, iq, c)) ASSERT_EQ(p, 0.0f) << window;
    }
}

// gain == 1 and cross == 0 take the uncorrected path; NaN in either is a
// correction (and shows as NaN rather than being skipped).
TEST(PowerStage, CorrectionPathSelection) {
    const uint32_t n = 48;
    const auto iq = lmx_test::random_iq(n, 3);
    const auto plain = run_iq8(n, LMX_WIN_HANN, iq, lmx::neutral_correction(false));
    // -0.0f compares equal to 0, so it counts as no correction and the output must be identical.
    EXPECT_EQ(run_iq8(n, LMX_WIN_HANN, iq, {0.0f, 0.0f, -0.0f, 1.0f, false}), plain);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN equals nothing, so a test for exactly 1 and 0 sends it down the corrected path. The DFT
    // mixes every sample into every bin, so the NaN reaches the whole output.
    for (const auto& c : {lmx::CorrectionRecord{0, 0, nan, 1.0f, false}, lmx::CorrectionRecord{0, 0, 0.0f, nan, false}})
        for (float p : run_iq8(n, LMX_WIN_HANN, iq, c)) ASSERT_TRUE(std::isnan(p));
    // The smallest float above 1 must already change the result, so the path may not be chosen
    // with a tolerance.
    EXPECT_NE(run_iq8(n, LMX_WIN_HANN, iq, {0.0f, 0.0f, 0.0f, std::nextafter(1.0f, 2.0f), false}), plain);
}

// run_complex of v/128 forms exactly the windowed values run_iq8 forms from v.
TEST(PowerStage, ComplexInputMatchesInt8InputExactly) {
    for (uint32_t n : {17u, 48u, 112u}) {
        const auto iq = lmx_test::random_iq(n, 11 * n);
        std::vector<std::complex<float>> samples(n);
        // Dividing an int8 value by 128, a power of two, is exact in float. No rounding enters
        // here, so the two outputs can be required to be equal rather than close.
        for (uint32_t j = 0; j < n; ++j) samples[j] = {iq[2 * j] / 128.0f, iq[2 * j + 1] / 128.0f};
        lmx::PowerStage stage(n, LMX_WIN_BLACKMAN_HARRIS, 0);
        std::vector<float> from_iq8(n), from_complex(n);
        stage.run_iq8(iq.data(), lmx::neutral_correction(false), from_iq8.data());
        stage.run_complex(samples.data(), from_complex.data());
        EXPECT_EQ(from_complex, from_iq8) << n;
    }
}

TEST(PowerStage, FullScaleComplexToneReadsOne) {
    const uint32_t n = 256;
    std::vector<std::complex<float>> tone(n);
    // Ten full turns over the frame put the tone on bin +10, which is position 128 + 10 = 138 in
    // the centred output. Amplitude 1 gives power 1.
    for (uint32_t j = 0; j < n; ++j) tone[j] = std::polar(1.0, 2.0 * std::numbers::pi * 10.0 * j / n);
    lmx::PowerStage stage(n, LMX_WIN_FLATTOP, 0);
    std::vector<float> out(n);
    stage.run_complex(tone.data(), out.data());
    EXPECT_NEAR(out[n / 2 + 10], 1.0f, 1e-5f);
}

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

// Compares bit patterns, so even a zero of the wrong sign fails. As above, a failed assertion ends
// only this helper and not the calling test.
void expect_bit_identical(const std::vector<float>& a, const std::vector<float>& b, const char* what, std::size_t n) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << what << " n=" << n << " i=" << i;
}

std::vector<float> random_floats(std::size_t count, uint32_t seed, float lo, float hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    std::vector<float> v(count);
    for (auto& x : v) x = u(rng);
    return v;
}

// Lengths just below, on and just above 8 and 16, plus longer ones that are not multiples of 16,
// so block loops are tested together with their leftovers.
constexpr std::size_t kAwkwardLengths[] = {1, 7, 8, 9, 15, 16, 17, 31, 1000, 4099};

TEST(PowerStage, VectorKernelsEqualTheirScalarTwins) {
    const pk::IqConversion conversions[] = {{0.0f, 0.0f, 1.0f, 0.0f}, {-3.25f, 1.7f, 1.0f, 0.0f}, {0.4f, -2.0f, 1.13f, -0.27f}};
    for (std::size_t n : kAwkwardLengths) {
        const auto iq = lmx_test::random_iq(n, static_cast<uint32_t>(n));
        // Two table values for each I/Q pair. They are random rather than a real window, which is
        // enough because the twins are compared only with each other.
        const auto table = random_floats(2 * n, static_cast<uint32_t>(n) + 1, -0.01f, 0.01f);
        for (const auto& k : conversions) {
            std::vector<float> vec(2 * n), sca(2 * n);
            pk::window_iq8(iq.data(), n, k, table.data(), vec.data());
            pk::window_iq8_scalar(iq.data(), n, k, table.data(), sca.data());
            expect_bit_identical(vec, sca, "window_iq8", n);
        }

        const auto samples = random_floats(2 * n, static_cast<uint32_t>(n) + 2, -1.5f, 1.5f);
        std::vector<float> vec(2 * n), sca(2 * n);
        pk::window_complex(samples.data(), n, table.data(), vec.data());
        pk::window_complex_scalar(samples.data(), n, table.data(), sca.data());
        expect_bit_identical(vec, sca, "window_complex", n);

        // bin_powers reads n pairs of floats and writes n powers, so these outputs are half as
        // long as the windowed ones.
        std::vector<float> pvec(n), psca(n);
        pk::bin_powers(samples.data(), n, 3.7e-5f, pvec.data());
        pk::bin_powers_scalar(samples.data(), n, 3.7e-5f, psca.data());
        expect_bit_identical(pvec, psca, "bin_powers", n);
    }
}

// The sums are integers, so the vector and scalar forms must agree exactly at every length, with
// no tolerance for the order of addition.
TEST(PowerStage, FrameSumsAreExact) {
    for (std::size_t n : {1ul, 7ul, 15ul, 16ul, 17ul, 31ul, 1000ul, 4099ul, 100000ul}) {
        const auto iq = lmx_test::random_iq(n, static_cast<uint32_t>(n) + 5);
        const auto vec = pk::iq8_sums(iq.data(), n), sca = pk::iq8_sums_scalar(iq.data(), n);
        EXPECT_EQ(vec.i, sca.i) << n;
        EXPECT_EQ(vec.q, sca.q) << n;
    }
    // Extremes on both components, enough pairs to fill many SAD rounds.
    for (int8_t v : {int8_t{-128}, int8_t{127}}) {
        // With every byte at -128, each component must sum to 4099 * -128 = -524672, far outside
        // 16 bits, so a running total that is too narrow would show. The odd count also leaves
        // samples over after full blocks.
        const std::vector<int8_t> iq(2 * 4099, v);
        const auto s = pk::iq8_sums(iq.data(), 4099);
        EXPECT_EQ(s.i, 4099 * int64_t{v});
        EXPECT_EQ(s.q, 4099 * int64_t{v});
    }
}

TEST(PowerStage, RefusesWindowArgumentsThatWereNotValidated) {
    // The stage reports bad arguments by throwing, unlike the C function, which returns a code.
    // Window 7 is no valid id, and 701 lies beyond the Kaiser limit of 700.
    EXPECT_THROW(lmx::PowerStage(64, 7, 0), std::invalid_argument);
    EXPECT_THROW(lmx::PowerStage(64, LMX_WIN_KAISER, 701.0), std::invalid_argument);
}

}  // namespace
