/*
 * Tests the removal of DC offset and I/Q imbalance from int8 samples, from the integer sums up to
 * the effect on a tone's mirror image. A configuration and a hop length become coefficients;
 * correction_for_frame folds one hop at a time into a CorrectionStats and returns a record, which
 * PowerStage applies to a frame. What is learned between hops lives in that stats object, so hops
 * are fed in time order and a new scenario starts with a new object. The inputs are built from
 * known offsets, gains and phases, so results can be compared with closed formulas or with a
 * reference computed alongside.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "lumetra_dsp.h"
#include "spectrum/correction.h"
#include "spectrum/correction_kernels.h"
#include "spectrum/power_stage.h"

namespace {

namespace ck = lmx::correction_kernels;

constexpr double kRate = 1e6;
constexpr uint32_t kHop = 512;

// Fills in every parameter whatever the modes are, so that the tests can show that settings of an
// inactive mode have no effect.
lmx_config config_with(uint32_t dc_mode, uint32_t iq_mode) {
    lmx_config c{};
    c.sample_rate_hz = kRate;
    c.dc_mode = dc_mode;
    c.iq_mode = iq_mode;
    c.dc_tau_s = 0.05;
    c.iq_tau_s = 0.01;
    c.iq_gain = 1.1;
    c.iq_phase_rad = 0.1;
    return c;
}

// Interleaved int8 I/Q of a receiver with gain ratio r and phase phi on Q:
// I = A cos(theta), Q = r A (cos(phi) sin(theta) + sin(phi) cos(theta)), the
// tone `bin` bins of `n` above the centre, plus a DC offset in counts.
std::vector<int8_t> imbalanced_tone(uint64_t first, uint64_t count, double bin, uint32_t n, double amplitude,
                                    double r, double phi, double dc_i = 0.0, double dc_q = 0.0) {
    std::vector<int8_t> iq(2 * count);
    for (uint64_t k = 0; k < count; ++k) {
        // Reducing the phase to a fraction of a turn before scaling keeps precision at large
        // sample numbers. Passing a growing `first` continues the same tone across hops without a
        // jump.
        const double theta = 2.0 * std::numbers::pi * std::fmod(bin * static_cast<double>(first + k) / n, 1.0);
        const double i = amplitude * std::cos(theta);
        const double q = r * amplitude * (std::cos(phi) * std::sin(theta) + std::sin(phi) * std::cos(theta));
        // The rounded value has to fit int8, or the cast would wrap. The strongest call here uses
        // amplitude 80, ratio 1.15 and an offset of -3 on Q, which peaks near 95.
        iq[2 * k] = static_cast<int8_t>(std::lround(i + dc_i));
        iq[2 * k + 1] = static_cast<int8_t>(std::lround(q + dc_q));
    }
    return iq;
}

// Equal lo and hi give a constant signal, which the moments test uses for its extremes.
std::vector<int8_t> noise(uint64_t pairs, int lo, int hi, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(lo, hi);
    std::vector<int8_t> iq(2 * pairs);
    for (int8_t& v : iq) v = static_cast<int8_t>(pick(rng));
    return iq;
}

TEST(CorrectionKernels, MomentsEqualTheScalarTwin) {
    // Lengths just around multiples of 16 exercise both the blocks and the leftover pairs of a
    // vector loop, and 0 covers empty input. 300000 pairs of -128 give a sum of squares of
    // 4915200000, more than 32 bits can hold.
    for (std::size_t pairs : {0u, 1u, 15u, 16u, 17u, 33u, 511u, 1000u, 300000u}) {
        for (auto [lo, hi] : {std::pair{-128, 127}, std::pair{-128, -128}, std::pair{127, 127}}) {
            const auto iq = noise(pairs, lo, hi, static_cast<uint32_t>(pairs));
            const ck::IqMoments v = ck::iq8_moments(iq.data(), pairs);
            const ck::IqMoments s = ck::iq8_moments_scalar(iq.data(), pairs);
            const std::string what = std::to_string(pairs) + " pairs in " + std::to_string(lo) + ".." + std::to_string(hi);
            EXPECT_EQ(v.i, s.i) << what;
            EXPECT_EQ(v.q, s.q) << what;
            EXPECT_EQ(v.ii, s.ii) << what;
            EXPECT_EQ(v.qq, s.qq) << what;
            EXPECT_EQ(v.iq, s.iq) << what;
        }
    }
    // Worked out by hand, so that the two versions cannot merely agree on the same mistake: 128 *
    // 128 = 16384 and -128 * 127 = -16256.
    const int8_t pair[2] = {-128, 127};
    const ck::IqMoments one = ck::iq8_moments_scalar(pair, 1);
    EXPECT_EQ(one.ii, 16384);
    EXPECT_EQ(one.iq, -16256);
}

TEST(Correction, CoefficientsPerMode) {
    struct Case {
        const char* name;
        uint32_t dc_mode, iq_mode;
        // Whether the coefficient is expected to be non-zero; its value is computed in the loop.
        bool dc_alpha, iq_beta;
        double gain, phase;
    };
    const Case cases[] = {
        {"all off", LMX_DC_OFF, LMX_IQ_OFF, false, false, 1.0, 0.0},
        {"frame DC", LMX_DC_FRAME, LMX_IQ_OFF, false, false, 1.0, 0.0},
        {"tracked DC", LMX_DC_TRACK, LMX_IQ_OFF, true, false, 1.0, 0.0},
        {"fixed", LMX_DC_OFF, LMX_IQ_FIXED, false, false, 1.1, 0.1},
        {"adaptive tracks the means too", LMX_DC_OFF, LMX_IQ_ADAPTIVE, true, true, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        const lmx::CorrectionCoefficients k = lmx::correction_coefficients(config_with(c.dc_mode, c.iq_mode), kHop);
        EXPECT_EQ(k.dc_mode, c.dc_mode) << c.name;
        EXPECT_EQ(k.iq_mode, c.iq_mode) << c.name;
        // The weight of one hop is 1 - exp(-hop / (tau * rate)). For DC, 512 / 50000 = 0.01024
        // gives about 0.0102; for I/Q, 512 / 10000 = 0.0512 gives about 0.0499.
        EXPECT_NEAR(k.dc_alpha, c.dc_alpha ? 1.0 - std::exp(-double(kHop) / (0.05 * kRate)) : 0.0, 1e-15) << c.name;
        EXPECT_NEAR(k.iq_beta, c.iq_beta ? 1.0 - std::exp(-double(kHop) / (0.01 * kRate)) : 0.0, 1e-15) << c.name;
        EXPECT_EQ(k.iq_gain, c.gain) << c.name;
        EXPECT_EQ(k.iq_phase, c.phase) << c.name;
        // Fixed I/Q correction counts as needing samples although its gain and phase are
        // constants. The result is false only with I/Q off and DC either off or taken per frame.
        EXPECT_EQ(lmx::correction_needs_samples(k), c.dc_mode == LMX_DC_TRACK || c.iq_mode != LMX_IQ_OFF) << c.name;
    }
    lmx_config slow = config_with(LMX_DC_TRACK, LMX_IQ_OFF);
    slow.dc_tau_s = 60.0;
    slow.sample_rate_hz = 1e9;
    // x is about 2.7e-10, where computing 1 - exp(-x) directly keeps only some six correct digits.
    // The reference therefore uses the series x - x^2 / 2, whose next term is far below the
    // tolerance.
    const double x = 16.0 / (60.0 * 1e9);
    EXPECT_NEAR(lmx::correction_coefficients(slow, 16).dc_alpha / (x * (1 - x / 2)), 1.0, 1e-15)
        << "accurate at small ratios";
}

TEST(Correction, TrackedDcFollowsARunningReference) {
    lmx_config config = config_with(LMX_DC_TRACK, LMX_IQ_OFF);
    const lmx::CorrectionCoefficients k = lmx::correction_coefficients(config, kHop);
    lmx::CorrectionStats stats;
    double mean_i = 0.0, mean_q = 0.0;
    for (uint64_t f = 1; f <= 600; ++f) {
        // The offset steps from (+10, -4) to (-6, +3) counts at frame 150.
        const int off_i = f <= 150 ? 10 : -6, off_q = f <= 150 ? -4 : 3;
        // Noise within 40 counts plus an offset of at most 10 stays inside int8, so the casts
        // below do not wrap.
        const auto iq = noise(kHop, -40, 40, static_cast<uint32_t>(f));
        std::vector<int8_t> shifted(iq);
        for (std::size_t j = 0; j < kHop; ++j) {
            shifted[2 * j] = static_cast<int8_t>(iq[2 * j] + off_i);
            shifted[2 * j + 1] = static_cast<int8_t>(iq[2 * j + 1] + off_q);
        }
        double si = 0.0, sq = 0.0;
        for (std::size_t j = 0; j < kHop; ++j) si += shifted[2 * j], sq += shifted[2 * j + 1];
        // The weight is 1/f, a plain average, until that drops below dc_alpha and the average
        // turns exponential. With an alpha near 0.0102 this happens at frame 99, well before the
        // offset steps.
        const double a = std::max(1.0 / static_cast<double>(f), k.dc_alpha);
        // Dividing by 128 turns counts into fractions of full scale.
        mean_i += a * (si / (kHop * 128.0) - mean_i);
        mean_q += a * (sq / (kHop * 128.0) - mean_q);

        const lmx::CorrectionRecord r = lmx::correction_for_frame(stats, shifted.data(), kHop, k);
        ASSERT_NEAR(stats.mean_i, mean_i, 1e-15) << "frame " << f;
        ASSERT_NEAR(stats.mean_q, mean_q, 1e-15) << "frame " << f;
        ASSERT_EQ(r.dc_i, static_cast<float>(stats.mean_i));
        ASSERT_EQ(r.dc_q, static_cast<float>(stats.mean_q));
        ASSERT_EQ(r.gain, 1.0f);
        ASSERT_EQ(r.cross, 0.0f);
        ASSERT_FALSE(r.subtract_frame_mean);
    }
    EXPECT_EQ(stats.updates, 600u);
    EXPECT_EQ(stats.frames, 600u);
    // The 450 frames after the step leave about 1 % of it, exp(-4.6). That is 0.00125 of the 0.125
    // step, well within the tolerance.
    EXPECT_NEAR(stats.mean_i, -6.0 / 128, 0.01) << "converged on the new offset";

    // A long time constant starts as a plain running average.
    config.dc_tau_s = 60.0;
    lmx::CorrectionStats fresh;
    std::vector<int8_t> constant(2 * kHop, 0);
    for (std::size_t j = 0; j < kHop; ++j) constant[2 * j] = 10;
    const lmx::CorrectionRecord first =
        lmx::correction_for_frame(fresh, constant.data(), kHop, lmx::correction_coefficients(config, kHop));
    // The first hop has weight 1, so the mean is exactly that of the hop. With alpha alone, about
    // 8.5e-6 here, it would hardly have left zero.
    EXPECT_EQ(first.dc_i, 10.0f / 128);

    // Settling clears the means and the update count, so averaging starts over, but keeps the
    // frame count. A reset clears that as well.
    lmx::correction_settle(stats);
    EXPECT_EQ(stats.mean_i, 0.0);
    EXPECT_EQ(stats.updates, 0u);
    EXPECT_EQ(stats.frames, 600u);
    lmx::correction_reset(stats);
    EXPECT_EQ(stats.frames, 0u);
}

// Power at bins +b and -b of one frame corrected by `record`.
std::pair<double, double> tone_and_image(const std::vector<int8_t>& frame, uint32_t n, int b,
                                         const lmx::CorrectionRecord& record) {
    lmx::PowerStage stage(n, LMX_WIN_BLACKMAN_HARRIS, 0.0);
    std::vector<float> out(n);
    stage.run_iq8(frame.data(), record, out.data());
    // The centre frequency lies at n / 2 of the output, so a tone and its image sit equally far to
    // either side; b must stay below n / 2.
    return {out[n / 2 + b], out[n / 2 - b]};
}

TEST(Correction, AdaptiveCorrectionRemovesTheImage) {
    constexpr uint32_t kN = 1024;
    constexpr int kBin = 100;
    const double r = 1.15, phi = 0.12;
    const lmx::CorrectionCoefficients k = lmx::correction_coefficients(config_with(LMX_DC_TRACK, LMX_IQ_ADAPTIVE), kHop);
    lmx::CorrectionStats stats;
    lmx::CorrectionRecord record;
    uint64_t t = 0;
    // The correction may take effect only once the weight reaches 0.95, and until then the record
    // must stay neutral. Advancing t by one hop keeps the tone continuous, and the frame measured
    // afterwards starts where the last hop ended.
    for (; stats.weight < 0.95; t += kHop) {
        const auto hop = imbalanced_tone(t, kHop, kBin, kN, 80.0, r, phi, 6.0, -3.0);
        record = lmx::correction_for_frame(stats, hop.data(), kHop, k);
        if (stats.weight < 0.95) EXPECT_TRUE((lmx::GainCross{record.gain, record.cross}.neutral())) << "until converged";
    }
    const auto frame = imbalanced_tone(t, kN, kBin, kN, 80.0, r, phi, 6.0, -3.0);

    // Keeps the tracked means and neutralises the I/Q part, so the two measurements differ only in
    // the correction under test.
    lmx::CorrectionRecord dc_only = record;
    dc_only.gain = 1.0f;
    dc_only.cross = 0.0f;
    const auto [tone_before, image_before] = tone_and_image(frame, kN, kBin, dc_only);
    // Without correction the image amplitude goes with |1 - r e^(j phi)| and the tone with |1 + r
    // e^(j phi)|. For r = 1.15 and phi = 0.12 the power ratio is about 0.0085, or -20.7 dB.
    const double analytic = (1 - 2 * r * std::cos(phi) + r * r) / (1 + 2 * r * std::cos(phi) + r * r);
    EXPECT_NEAR(10 * std::log10(image_before / tone_before), 10 * std::log10(analytic), 0.1);

    const auto [tone_after, image_after] = tone_and_image(frame, kN, kBin, record);
    EXPECT_LT(10 * std::log10(image_after / tone_after), -50.0) << "the image is gone";
    // The correction adjusts Q to match I, so the tone ends at the level of an ideal pair with I's
    // amplitude. Here that is a change of about -0.6 dB.
    EXPECT_NEAR(10 * std::log10(tone_after / tone_before), 10 * std::log10(4.0 / (1 + 2 * r * std::cos(phi) + r * r)), 0.1)
        << "the tone keeps the level of the I channel";

    const lmx::CorrectionEstimates e = lmx::correction_estimates(stats);
    ASSERT_TRUE(e.available);
    EXPECT_NEAR(e.r, r, 0.01);
    EXPECT_NEAR(std::asin(e.rho), phi, 0.01);
}

TEST(Correction, AdaptiveStaysNeutralOnInputItCannotTrust) {
    struct Case {
        const char* name;
        std::vector<int8_t> hop;  // repeated for every frame
        bool estimates;           // the second moments give estimates at all
    };
    std::vector<int8_t> full_square(2 * kHop);
    for (std::size_t j = 0; j < kHop; ++j) full_square[2 * j] = full_square[2 * j + 1] = j % 2 ? 127 : -128;
    std::vector<int8_t> weak_q = noise(kHop, -100, 100, 9);
    // Dividing Q by 4 brings the gain ratio to about 0.25, below the accepted range.
    for (std::size_t j = 0; j < kHop; ++j) weak_q[2 * j + 1] = static_cast<int8_t>(weak_q[2 * j + 1] / 4);
    const Case cases[] = {
        {"silence", std::vector<int8_t>(2 * kHop, 0), false},
        {"constant full scale", std::vector<int8_t>(2 * kHop, -128), false},
        {"clipped square wave, I = Q (|asin rho| > 0.5)", full_square, true},
        {"gain ratio below 0.5", weak_q, true},
    };
    const lmx::CorrectionCoefficients k = lmx::correction_coefficients(config_with(LMX_DC_OFF, LMX_IQ_ADAPTIVE), kHop);
    for (const Case& c : cases) {
        lmx::CorrectionStats stats;
        lmx::CorrectionRecord record;
        for (int f = 0; f < 200; ++f) record = lmx::correction_for_frame(stats, c.hop.data(), kHop, k);
        // The weight has passed the level at which a good signal would be corrected, so the
        // neutral record comes from rejecting the estimates and not from too little data.
        EXPECT_GT(stats.weight, 0.95) << c.name << ": the statistics keep running";
        EXPECT_EQ(record.gain, 1.0f) << c.name;
        EXPECT_EQ(record.cross, 0.0f) << c.name;
        EXPECT_TRUE(std::isfinite(stats.var_i) && std::isfinite(stats.var_q) && std::isfinite(stats.cov_iq)) << c.name;
        // Available means that the moments yield estimates, not that they are applied: the last
        // two cases have estimates and still stay neutral.
        EXPECT_EQ(lmx::correction_estimates(stats).available, c.estimates) << c.name;
        EXPECT_TRUE(lmx::correction_current(stats, LMX_IQ_ADAPTIVE, 1.0, 0.0).neutral()) << c.name;
    }
}

TEST(Correction, FixedCorrectionUndoesTheModel) {
    const auto stats = lmx::CorrectionStats{};
    const lmx::GainCross neutral = lmx::correction_current(stats, LMX_IQ_FIXED, 1.0, 0.0);
    EXPECT_EQ(neutral.gain, 1.0f);
    EXPECT_EQ(neutral.cross, 0.0f);
    EXPECT_TRUE(neutral.neutral()) << "run_iq8 takes its uncorrected path";

    const double r = 1.3, phi = -0.2;
    const lmx::GainCross gc = lmx::correction_current(stats, LMX_IQ_FIXED, r, phi);
    // Inverts the model used by imbalanced_tone. For r = 1.3 and phi = -0.2 the gain is about
    // 0.785 and the cross term about 0.203.
    EXPECT_FLOAT_EQ(gc.gain, static_cast<float>(1.0 / (std::cos(phi) * r)));
    EXPECT_FLOAT_EQ(gc.cross, static_cast<float>(-std::tan(phi)));
    // Q = r (cos phi Q0 + sin phi I0) with I = I0 gives back Q0.
    const double i0 = 0.3, q0 = -0.7;
    const double q = r * (std::cos(phi) * q0 + std::sin(phi) * i0);
    // gain * q leaves q0 + tan(phi) * i0, and the cross term cancels the second part.
    EXPECT_NEAR(gc.gain * q + gc.cross * i0, q0, 1e-6);

    const lmx::CorrectionCoefficients k = lmx::correction_coefficients(config_with(LMX_DC_FRAME, LMX_IQ_FIXED), kHop);
    lmx::CorrectionStats counted;
    // The constant 5 has an obvious mean, so a dc_i of 0 shows that frame mode does not measure it
    // here but asks for the subtraction through the flag.
    const std::vector<int8_t> hop(2 * kHop, 5);
    const lmx::CorrectionRecord record = lmx::correction_for_frame(counted, hop.data(), kHop, k);
    EXPECT_TRUE(record.subtract_frame_mean);
    EXPECT_EQ(record.dc_i, 0.0f);
    EXPECT_EQ(counted.frames, 1u);
    EXPECT_EQ(counted.updates, 0u) << "nothing tracked";
}

}  // namespace
