/*
 * Tests the C function that turns interleaved int8 I/Q pairs into one spectrum in dB relative to
 * full scale. Known signals such as silence, a constant and single tones check level and bin
 * order, and random input is checked against the separate power stage. The last test covers error
 * codes, messages and the order of the argument checks. A shared helper makes the successful calls
 * and fails the test if an error comes back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "lumetra_dsp.h"
#include "spectrum/power_stage.h"
#include "tests/spectrum/dft_reference.h"

namespace {

constexpr int32_t kWindows[] = {LMX_WIN_HANN, LMX_WIN_BLACKMAN_HARRIS, LMX_WIN_FLATTOP, LMX_WIN_KAISER};
constexpr double kBeta = 7.5;
// No level in these tests comes near this value, so an output element still holding it was not
// written.
constexpr float kUntouched = 12345.0f;

std::vector<float> spectrum_dbfs(const std::vector<int8_t>& iq, int32_t window, int32_t remove_dc) {
    // Two bytes make one sample. If the call fails, the helper records it and still returns the
    // buffer, whose marker values then fail the callers' level checks too.
    const uint32_t n = static_cast<uint32_t>(iq.size() / 2);
    std::vector<float> out(n, kUntouched);
    EXPECT_EQ(lmx_power_spectrum_dbfs(iq.data(), n, window, kBeta, remove_dc, out.data()), LMX_OK) << lmx_last_error();
    return out;
}

TEST(PowerSpectrumDbfs, SilenceReadsTheFloor) {
    // 32 bytes are 16 samples, the shortest length the function accepts.
    for (float v : spectrum_dbfs(std::vector<int8_t>(32, 0), LMX_WIN_HANN, 0)) EXPECT_FLOAT_EQ(v, -300.0f);
}

TEST(PowerSpectrumDbfs, DcBlockWithAndWithoutRemoval) {
    for (uint32_t n : {16u, 17u, 48u}) {
        std::vector<int8_t> iq(2 * n, 0);
        for (uint32_t j = 0; j < n; ++j) iq[2 * j] = 64;
        for (int32_t window : kWindows) {
            EXPECT_NEAR(spectrum_dbfs(iq, window, 0)[n / 2], 20.0 * std::log10(0.5), 1e-4) << n << " " << window;
            for (float v : spectrum_dbfs(iq, window, 1)) ASSERT_FLOAT_EQ(v, -300.0f) << n << " " << window;
        }
    }
}

TEST(PowerSpectrumDbfs, ToneOnABinReadsItsAmplitudeForEveryWindow) {
    const double want = 20.0 * std::log10(127.0 / 128.0);
    for (uint32_t n : {40u, 48u, 112u, 4096u}) {
        // At n = 40, bin -21 lies beyond the lowest bin, -20, and wraps round to +19, so the
        // position has to be worked out modulo n.
        for (long bin : {3L, -21L}) {
            const auto iq = lmx_test::tone_iq(n, bin, 127.0);
            for (int32_t window : kWindows)
                EXPECT_NEAR(spectrum_dbfs(iq, window, 1)[lmx_test::centred_position(n, bin)], want, lmx_test::kToneRoundingDb)
                    << "n=" << n << " bin=" << bin << " window=" << window;
        }
    }
}

TEST(PowerSpectrumDbfs, OddLengthOrder) {
    // With 17 bins the output runs from -8 to +8 with zero at position 8, so bin 8 lands on the
    // last position, 16.
    const uint32_t n = 17;
    const auto out = spectrum_dbfs(lmx_test::tone_iq(n, 9, 100.0), LMX_WIN_HANN, 0);  // bin 9 = -8 bins
    EXPECT_EQ(std::max_element(out.begin(), out.end()) - out.begin(), 0);
    const auto positive = spectrum_dbfs(lmx_test::tone_iq(n, 8, 100.0), LMX_WIN_HANN, 0);
    EXPECT_EQ(std::max_element(positive.begin(), positive.end()) - positive.begin(), 16);
}

// The one-shot export and the engine's stage describe the same spectrum: both
// FFT paths, both DC modes, every window.
TEST(PowerSpectrumDbfs, AgreesWithThePowerStage) {
    for (uint32_t n : {17u, 40u, 48u, 112u, 1024u}) {
        const auto iq = lmx_test::random_iq(n, 3 * n);
        for (int32_t window : kWindows) {
            for (int32_t remove_dc : {0, 1}) {
                const auto db = spectrum_dbfs(iq, window, remove_dc);
                lmx::PowerStage stage(n, window, kBeta);
                std::vector<float> power(n);
                // The stage returns linear power, so 10 * log10 is applied before the comparison.
                // The factor 20 used elsewhere in this test file belongs to amplitudes.
                stage.run_iq8(iq.data(), lmx::neutral_correction(remove_dc != 0), power.data());
                const float peak = *std::max_element(power.begin(), power.end());
                // The gate is 60 dB below the strongest bin; under it, small rounding differences
                // become large ones in dB.
                for (uint32_t k = 0; k < n; ++k)
                    if (power[k] > 1e-6f * peak)  // leave the rounding-noise floor aside
                        ASSERT_NEAR(db[k], 10.0 * std::log10(power[k]), 1e-3) << n << " " << window << " k=" << k;
            }
        }
    }
}

TEST(PowerSpectrumDbfs, FailuresInOrderLeaveTheOutputUntouched) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<int8_t> iq(64, 1);
    // Some cases break several rules at once to fix the order of the checks: a null buffer with
    // window 9 and a NaN beta reports the null, and window 4 with a NaN beta reports the window.
    // Beta is therefore judged last.
    struct Case { bool null_iq, null_out; uint32_t n; int32_t window; double beta; int32_t code; const char* message; };
    const char* const bad_beta = "window fill: kaiser_beta must be finite with |beta| <= 700";
    const Case cases[] = {
        {false, false, 15, LMX_WIN_HANN, 0, LMX_ERR_NULL, "null buffer or n < 16"},
        {false, false, 0, LMX_WIN_HANN, 0, LMX_ERR_NULL, "null buffer or n < 16"},
        {true, false, 16, 9, nan, LMX_ERR_NULL, "null buffer or n < 16"},
        {false, true, 16, 9, nan, LMX_ERR_NULL, "null buffer or n < 16"},
        {false, false, 16, 4, nan, LMX_ERR_INVALID, "window fill: invalid window id"},
        {false, false, 16, -1, 0, LMX_ERR_INVALID, "window fill: invalid window id"},
        {false, false, 16, LMX_WIN_KAISER, nan, LMX_ERR_UNAVAILABLE, bad_beta},
        {false, false, 16, LMX_WIN_KAISER, -inf, LMX_ERR_UNAVAILABLE, bad_beta},
        {false, false, 16, LMX_WIN_KAISER, 700.0000001, LMX_ERR_UNAVAILABLE, bad_beta},
    };
    for (const auto& c : cases) {
        // Longer than any length in the table, as is the input, so a call that wrongly went ahead
        // would overwrite markers here and be noticed.
        std::vector<float> out(32, kUntouched);
        EXPECT_EQ(lmx_power_spectrum_dbfs(c.null_iq ? nullptr : iq.data(), c.n, c.window, c.beta, 0,
                                          c.null_out ? nullptr : out.data()),
                  c.code)
            << c.message;
        EXPECT_STREQ(lmx_last_error(), c.message);
        for (float v : out) ASSERT_EQ(v, kUntouched) << c.message;
    }
    // Beta is ignored outside Kaiser, and 700 itself is accepted.
    std::vector<float> out(16);
    EXPECT_EQ(lmx_power_spectrum_dbfs(iq.data(), 16, LMX_WIN_FLATTOP, nan, 0, out.data()), LMX_OK);
    // The limit applies to the size of beta, not its sign, and includes 700 itself, while
    // 700.0000001 is refused above.
    EXPECT_EQ(lmx_power_spectrum_dbfs(iq.data(), 16, LMX_WIN_KAISER, -700.0, 0, out.data()), LMX_OK);
}

}  // namespace
