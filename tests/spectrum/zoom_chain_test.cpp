// The zoom chain (NCO, half-band cascade, scaling, delay) through
// lmx_test_zoom, against a direct double-precision model of the cascade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "lumetra_dsp.h"
#include "spectrum/zoom_chain.h"
#include "spectrum/zoom_geometry.h"

namespace {

using cd = std::complex<double>;
constexpr double kRate = 2.4e6;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<int8_t> noise_iq(std::size_t pairs, uint32_t seed) {
    std::mt19937 rng(seed);
    // The distribution draws int because the standard does not allow it for 8-bit types; the range
    // covers all int8 values, including -128.
    std::uniform_int_distribution<int> byte(-128, 127);
    std::vector<int8_t> v(2 * pairs);
    for (auto& b : v) b = static_cast<int8_t>(byte(rng));
    return v;
}

// A complex tone of `amplitude` counts at `hz`, rounded to int8.
std::vector<int8_t> tone_iq(std::size_t pairs, double hz, double amplitude) {
    std::vector<int8_t> v(2 * pairs);
    for (std::size_t j = 0; j < pairs; ++j) {
        // Reducing to a fraction of a turn before multiplying by 2 * pi keeps the sine and cosine
        // accurate for millions of samples.
        const double turns = std::fmod(hz / kRate * static_cast<double>(j), 1.0);
        v[2 * j] = static_cast<int8_t>(std::lround(amplitude * std::cos(2 * std::numbers::pi * turns)));
        v[2 * j + 1] = static_cast<int8_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * turns)));
    }
    return v;
}

// Runs the chain over the whole input, fed in pieces when cuts are given, and returns the pairs as
// complex numbers. A failed call is recorded but does not stop the test.
std::vector<cd> run_zoom(const std::vector<int8_t>& iq, uint32_t log2, double offset,
                         const std::vector<uint32_t>& cuts = {}) {
    const auto n = static_cast<uint32_t>(iq.size() / 2);
    // Room for one output per input pair, more than a chain that halves the rate at least once can
    // fill.
    std::vector<float> out(2 * std::size_t{n});
    int32_t written = -1;
    EXPECT_EQ(lmx_test_zoom(iq.data(), n, kRate, log2, offset, cuts.data(), static_cast<uint32_t>(cuts.size()),
                            out.data(), n, &written),
              LMX_OK)
        << lmx_last_error();
    // A negative count, such as the untouched -1, becomes an empty result instead of a huge vector
    // size.
    std::vector<cd> values(std::max(written, 0));
    for (std::size_t j = 0; j < values.size(); ++j) values[j] = {out[2 * j], out[2 * j + 1]};
    return values;
}

// The cascade written out directly: exact NCO, each half-band stage as its
// defining sum over a zero-padded history, Kaiser weights from the standard
// library's Bessel function.
struct Design {
    // Largest odd distance from the centre tap. It is also the delay of the stage, in samples at
    // the stage's own input rate.
    int k;
    double beta;
};

// The table is indexed from the output end: the last stage gets entry 0, and stages four or more
// from the end share entry 3. For log2 = 5 the stages 0 to 4 get offsets 7, 7, 9, 15 and 17. g
// must be below log2, or the unsigned subtraction wraps.
Design design_of(uint32_t log2, uint32_t g) {
    constexpr Design kTable[] = {{17, 11.25}, {15, 11.5}, {9, 10.75}, {7, 9.75}};
    return kTable[std::min<uint32_t>(log2 - 1 - g, 3)];
}

// Returns one side of the filter, for offsets 1, 3, 5 and so on. The even offsets of a half-band
// are zero and the centre tap is 1, so neither is stored.
std::vector<double> odd_taps(const Design& d) {
    std::vector<double> h;
    double sum = 0.0;
    for (int k = 1; k <= d.k; k += 2) {
        // Dividing by k + 1 of the largest offset keeps r below 1, so the outermost tap still has
        // some weight.
        const double r = static_cast<double>(k) / (d.k + 1);
        const double w = std::cyl_bessel_i(0.0, d.beta * std::sqrt(1 - r * r)) / std::cyl_bessel_i(0.0, d.beta);
        h.push_back(w * std::sin(std::numbers::pi * k / 2) / (std::numbers::pi * k));
        sum += h.back();
    }
    // Each side is scaled to sum to 0.5. Both sides plus the centre tap make a DC gain of exactly
    // 2 per stage, which the final scaling relies on.
    for (double& v : h) v *= 0.5 / sum;
    return h;
}

std::vector<cd> reference_zoom(const std::vector<int8_t>& iq, uint32_t log2, double offset) {
    double turns = offset / kRate;
    // An offset of +rate/2 becomes -1/2 turn, the same wrap the chain's signed 64-bit step makes.
    if (turns >= 0.5) turns -= 1.0;
    std::vector<cd> x(iq.size() / 2);
    for (std::size_t n = 0; n < x.size(); ++n) {
        // The negative sign moves the tone at the offset down to zero frequency.
        const double phase = -2 * std::numbers::pi * std::fmod(turns * static_cast<double>(n), 1.0);
        x[n] = cd(iq[2 * n], iq[2 * n + 1]) * std::polar(1.0, phase);
    }
    for (uint32_t g = 0; g < log2; ++g) {
        const Design d = design_of(log2, g);
        const auto c = odd_taps(d);
        // Samples before the start count as zero, as in a chain that begins with an empty history.
        // No upper check is needed: the highest index used is 2 * m, which stays inside x.
        const auto at = [&](long i) { return i < 0 ? cd{} : x[i]; };
        // Outputs sit at even inputs, so an odd length rounds up: 5 samples give 3.
        std::vector<cd> y((x.size() + 1) / 2);
        for (long m = 0; m < static_cast<long>(y.size()); ++m) {
            cd acc = at(2 * m - d.k);
            for (int i = 0, k = 1; k <= d.k; ++i, k += 2) acc += c[i] * (at(2 * m - d.k - k) + at(2 * m - d.k + k));
            y[m] = acc;
        }
        x = std::move(y);
    }
    // 2^-7 maps 128 counts to 1.0, and 2^-log2 undoes the gain of 2 of each stage.
    for (cd& v : x) v *= std::ldexp(1.0, -7 - static_cast<int>(log2));
    return x;
}

// First output index whose whole support lies in the input.
std::size_t settled_from(uint32_t log2) {
    const lmx::ZoomChain chain(log2, kRate, 0.0);
    // An output reaches back over twice the delay in input samples. For log2 = 1 the delay is 17,
    // so 34 >> 1 = 17 and the result is 18; the added 1 covers the remainder the shift drops in
    // deeper chains.
    return static_cast<std::size_t>((2 * chain.delay_in() >> log2) + 1);
}

std::size_t pairs_for(uint32_t log2, std::size_t outputs) {
    // The odd 4099 makes the length no multiple of the decimation unless the cap of 2^22 pairs
    // applies, so the last stage outputs come from uneven lengths.
    return std::min<std::size_t>((outputs << log2) + 4099, std::size_t{1} << 22);
}

TEST(ZoomGeometry, NcoStepCentreAndDelay) {
    struct Case {
        const char* name;
        uint32_t log2;
        double offset;
        // The step is a fraction of a turn in units of 2^-64, so a quarter turn is 2^62. Half a
        // turn would be 2^63, which does not fit, hence the wrap to the minimum.
        int64_t step;
        // The input delay divided by 2^log2 and rounded up: 17 / 2 gives 9, and for five stages
        // 449 / 32 gives 15.
        uint32_t delay_out;
    };
    const Case cases[] = {
        {"no offset, one stage", 1, 0.0, 0, 9},
        {"quarter rate", 5, kRate / 4, int64_t{1} << 62, 15},
        {"minus quarter rate", 3, -kRate / 4, -(int64_t{1} << 62), 14},
        {"+rate/2 wraps to -1/2 turn", 12, kRate / 2, std::numeric_limits<int64_t>::min(), 15},
        {"-rate/2 stays", 2, -kRate / 2, std::numeric_limits<int64_t>::min(), 13},
    };
    for (const Case& c : cases) {
        lmx_config config{};
        config.sample_rate_hz = kRate;
        config.center_hz = 100e6;
        config.zoom_log2 = c.log2;
        config.zoom_offset_hz = c.offset;
        const lmx::ZoomGeometry g = lmx::zoom_geometry(config);
        const lmx::ZoomChain chain(c.log2, kRate, c.offset);
        EXPECT_EQ(chain.nco_step(), c.step) << c.name;
        EXPECT_EQ(chain.delay_out(), c.delay_out) << c.name;
        // The centre follows the step really used, not the requested offset. With +rate/2 the wrap
        // puts it at 98.8 MHz instead of 101.2 MHz.
        EXPECT_DOUBLE_EQ(g.center_hz, 100e6 + static_cast<double>(c.step) * std::ldexp(kRate, -64)) << c.name;
        EXPECT_DOUBLE_EQ(g.sample_rate_hz, kRate / (1 << c.log2)) << c.name;
    }
    // Without zoom the centre and rate must pass through unchanged, so they are compared exactly.
    lmx_config plain{};
    plain.sample_rate_hz = kRate;
    plain.center_hz = 5e6;
    const lmx::ZoomGeometry g = lmx::zoom_geometry(plain);
    EXPECT_EQ(g.center_hz, 5e6);
    EXPECT_EQ(g.sample_rate_hz, kRate);
}

TEST(ZoomGeometry, StagesGetSharperTowardsTheOutput) {
    const lmx::ZoomChain five(5, kRate, 0.0);
    const uint32_t expected[] = {7, 7, 9, 15, 17};
    for (uint32_t g = 0; g < 5; ++g) EXPECT_EQ(five.stage(g).max_odd_offset(), expected[g]) << "stage " << g;
    // Stage g runs at the rate divided by 2^g, so its delay counts 2^g times in input samples: 7 +
    // 14 + 36 + 120 + 272 = 449.
    EXPECT_EQ(five.delay_in(), 7u + 7 * 2 + 9 * 4 + 15 * 8 + 17 * 16);
}

TEST(ZoomGeometry, HalfbandDesignsFollowTheirFormula) {
    // Designs 0..3 are the last stage of S = 1 and the stages 1, 2 and 3
    // before the last of S = 4.
    for (uint32_t g = 0; g < 4; ++g) {
        const uint32_t log2 = g == 0 ? 1 : 4;
        const uint32_t stage = g == 0 ? 0 : 3 - g;
        const Design want = design_of(log2, stage);
        const lmx::ZoomHalfbandDesign got = lmx::zoom_halfband_design(log2, stage);
        EXPECT_EQ(got.max_odd_offset, static_cast<uint32_t>(want.k)) << "design " << g;
        EXPECT_EQ(got.kaiser_beta, want.beta) << "design " << g;
        const std::vector<float> taps = lmx::zoom_halfband_taps(got);
        const std::vector<double> formula = odd_taps(want);
        // The sizes must agree before the loop indexes both vectors.
        ASSERT_EQ(taps.size(), formula.size()) << "design " << g;
        double sum = 0.0;
        for (std::size_t i = 0; i < taps.size(); ++i) {
            // The tolerance is relative, about the rounding of a float, so the small outer taps
            // are held to the same precision as the large ones.
            EXPECT_NEAR(taps[i], formula[i], 1e-7 * std::fabs(formula[i])) << "design " << g << " tap " << 2 * i + 1;
            sum += taps[i];
        }
        EXPECT_NEAR(sum, 0.5, 1e-6) << "design " << g << ": DC gain 2";
    }
}

TEST(ZoomChain, MatchesTheDirectCascade) {
    for (uint32_t log2 : {1u, 2u, 3u, 5u, 8u, 12u}) {
        for (double offset : {0.0, 0.123 * kRate, -0.37 * kRate, kRate / 2}) {
            const auto iq = noise_iq(pairs_for(log2, 300), log2 * 31 + 5);
            const auto got = run_zoom(iq, log2, offset);
            const auto want = reference_zoom(iq, log2, offset);
            ASSERT_EQ(got.size(), want.size()) << "S=" << log2;
            double worst = 0.0;
            // Keeps the largest error of the run, so a mismatch gives one message instead of one
            // per sample.
            for (std::size_t j = 0; j < got.size(); ++j) worst = std::max(worst, std::abs(got[j] - want[j]));
            EXPECT_LT(worst, 2e-6) << "S=" << log2 << " offset=" << offset;
        }
    }
}

TEST(ZoomChain, FullScaleToneAtTheCentreReadsItsAmplitude) {
    // Tones that int8 holds exactly: DC, +-quarter rate and half rate.
    for (uint32_t log2 : {1u, 4u, 9u, 12u}) {
        for (double offset : {0.0, kRate / 4, -kRate / 4, kRate / 2}) {
            const auto out = run_zoom(tone_iq(pairs_for(log2, settled_from(log2) + 40), offset, 127.0), log2, offset);
            ASSERT_GT(out.size(), settled_from(log2)) << "S=" << log2;
            // Earlier outputs still mix in the zeros before the start and would read too low or
            // uneven.
            for (std::size_t j = settled_from(log2); j < out.size(); ++j)
                ASSERT_NEAR(std::abs(out[j]), 127.0 / 128.0, 2e-6) << "S=" << log2 << " offset=" << offset << " j=" << j;
        }
    }
}

TEST(ZoomChain, ResponseAcrossTheZoomedBand) {
    // Tone level relative to full scale at a frequency `rel` effective rates
    // away from the centre: flat in the band, -6 dB at its edge (the
    // half-band's defining point), far down where it would alias.
    struct Case {
        // Beyond half an effective rate a tone folds back: 0.75 would appear at -0.25 and -1.0
        // exactly at the centre, so those levels measure the alias rejection.
        double rel;
        double lo_db;
        double hi_db;
    };
    const Case cases[] = {{0.0, -0.02, 0.02}, {0.3, -0.05, 0.05}, {-0.3, -0.05, 0.05},
                          {0.5, -6.2, -5.85}, {0.75, -200, -80}, {-1.0, -200, -80}};
    const double offset = 0.1 * kRate;
    for (uint32_t log2 : {10u, 12u}) {
        // The output rate of the chain, about 2344 Hz for log2 = 10.
        const double effective = kRate / (1 << log2);
        for (const Case& c : cases) {
            const auto out = run_zoom(tone_iq(pairs_for(log2, 400), offset + c.rel * effective, 127.0), log2, offset);
            double power = 0.0;
            for (std::size_t j = settled_from(log2); j < out.size(); ++j) power += std::norm(out[j]);
            // Mean power of the settled outputs relative to a tone of 127 counts, so that tone
            // reads 0 dB.
            const double db = 10 * std::log10(power / static_cast<double>(out.size() - settled_from(log2)) /
                                              std::pow(127.0 / 128.0, 2));
            EXPECT_GT(db, c.lo_db) << "S=" << log2 << " rel=" << c.rel;
            EXPECT_LT(db, c.hi_db) << "S=" << log2 << " rel=" << c.rel;
        }
    }
}

TEST(ZoomChain, CutsDoNotChangeTheOutput) {
    // The pieces include empty and single-sample ones and lengths just around 4096. Filter
    // history, oscillator phase and the odd or even position of each stage have to carry over
    // between them.
    const std::vector<std::vector<uint32_t>> cut_sets = {
        {1}, {7, 4095, 1, 4097}, {3, 0, 8191, 17}, {4096, 4096}, {1, 1, 1, 1, 1, 1, 1, 1, 9000}};
    for (uint32_t log2 : {1u, 3u, 12u}) {
        for (double offset : {0.0, 0.31 * kRate}) {
            // The extra 20000 pairs make the input longer than the sum of each cut set, the
            // largest being 9008; the part after the last cut is processed as well.
            const auto iq = noise_iq(pairs_for(log2, 20) + 20000, 99 + log2);
            const auto whole = run_zoom(iq, log2, offset);
            for (const auto& cuts : cut_sets) {
                const auto pieces = run_zoom(iq, log2, offset, cuts);
                ASSERT_EQ(pieces.size(), whole.size());
                for (std::size_t j = 0; j < whole.size(); ++j)
                    ASSERT_EQ(pieces[j], whole[j]) << "S=" << log2 << " j=" << j << " first cut " << cuts[0];
            }
        }
    }
}

TEST(ZoomChain, OutputStopsAtMaxOut) {
    const auto iq = noise_iq(10000, 3);
    const auto all = run_zoom(iq, 2, 1000.0);
    // Two stages divide by 4, so 10000 pairs give 2500 outputs.
    ASSERT_EQ(all.size(), 2500u);
    for (uint32_t max_out : {0u, 1u, 77u, 2500u, 9999u}) {
        std::vector<float> out(2 * 10000, -7.0f);
        int32_t written = -1;
        // A null output is legal when max_out is 0.
        ASSERT_EQ(lmx_test_zoom(iq.data(), 10000, kRate, 2, 1000.0, nullptr, 0, max_out ? out.data() : nullptr, max_out,
                                &written),
                  LMX_OK);
        ASSERT_EQ(written, static_cast<int32_t>(std::min<uint32_t>(max_out, 2500)));
        for (int32_t j = 0; j < written; ++j) ASSERT_EQ(cd(out[2 * j], out[2 * j + 1]), all[j]);
        // The value right behind the last written pair must still be the fill value.
        EXPECT_EQ(out[2 * written], -7.0f) << "written past the output";
    }
}

TEST(ZoomTestExport, ChecksInOrder) {
    int8_t iq[10] = {};
    // The sum is 5, so the same cuts are too long for 4 samples and just fit 5.
    uint32_t cuts[2] = {3, 2};
    float out[8];
    // Cases with several faults fix the order of the checks: null pointers, rate, log2, offset,
    // then the cuts. The nextafter inputs are the closest doubles past a limit, while an offset of
    // exactly half the rate is accepted on either side. Null pointers are accepted when their
    // counts are 0.
    struct Case {
        const char* name;
        const int8_t* iq;
        uint32_t n;
        double rate;
        uint32_t log2;
        double offset;
        const uint32_t* cuts;
        uint32_t n_cuts;
        float* out;
        uint32_t max_out;
        int32_t code;
        const char* message;
    };
    const char* kNull = "test zoom: null argument";
    const char* kRateMsg = "test zoom: sample_rate_hz must be finite, > 0 and at most 1 GHz";
    const char* kLog2 = "test zoom: zoom_log2 must be in 1..12";
    const char* kOffset = "test zoom: offset_hz must be finite and within +-sample_rate_hz/2";
    const char* kCuts = "test zoom: the cuts add up to more than n_samples";
    const Case cases[] = {
        {"null iq", nullptr, 4, kRate, 1, 0, cuts, 2, out, 4, LMX_ERR_NULL, kNull},
        {"null cuts", iq, 4, kRate, 1, 0, nullptr, 2, out, 4, LMX_ERR_NULL, kNull},
        {"null out", iq, 4, kRate, 1, 0, cuts, 2, nullptr, 4, LMX_ERR_NULL, kNull},
        {"null before range", nullptr, 4, kNaN, 0, kNaN, cuts, 2, out, 4, LMX_ERR_NULL, kNull},
        {"NaN rate", iq, 4, kNaN, 1, 0, cuts, 2, out, 4, LMX_ERR_INVALID, kRateMsg},
        {"zero rate", iq, 4, 0.0, 1, 0, cuts, 2, out, 4, LMX_ERR_INVALID, kRateMsg},
        {"rate above 1 GHz", iq, 4, std::nextafter(1e9, 2e9), 1, 0, cuts, 2, out, 4, LMX_ERR_INVALID, kRateMsg},
        {"rate before log2", iq, 4, kInf, 13, 0, cuts, 2, out, 4, LMX_ERR_INVALID, kRateMsg},
        {"log2 0", iq, 4, kRate, 0, 0, cuts, 2, out, 4, LMX_ERR_INVALID, kLog2},
        {"log2 13", iq, 4, kRate, 13, 0, cuts, 2, out, 4, LMX_ERR_INVALID, kLog2},
        {"log2 before offset", iq, 4, kRate, 13, kNaN, cuts, 2, out, 4, LMX_ERR_INVALID, kLog2},
        {"NaN offset", iq, 4, kRate, 1, kNaN, cuts, 2, out, 4, LMX_ERR_INVALID, kOffset},
        {"offset past +rate/2", iq, 4, kRate, 1, std::nextafter(kRate / 2, kRate), cuts, 2, out, 4, LMX_ERR_INVALID,
         kOffset},
        {"offset before cuts", iq, 4, kRate, 1, -kInf, cuts, 2, out, 4, LMX_ERR_INVALID, kOffset},
        {"cuts past n", iq, 4, kRate, 1, 0, cuts, 2, out, 4, LMX_ERR_INVALID, kCuts},
        {"cuts equal n", iq, 5, kRate, 1, kRate / 2, cuts, 2, out, 4, LMX_OK, nullptr},
        {"nothing at all", nullptr, 0, kRate, 12, -kRate / 2, nullptr, 0, nullptr, 0, LMX_OK, nullptr},
    };
    for (const Case& c : cases) {
        // Starts at a wrong value, so the test sees that a failing call sets the count to 0.
        int32_t written = 99;
        EXPECT_EQ(lmx_test_zoom(c.iq, c.n, c.rate, c.log2, c.offset, c.cuts, c.n_cuts, c.out, c.max_out, &written),
                  c.code)
            << c.name;
        if (c.message != nullptr) {
            EXPECT_STREQ(lmx_last_error(), c.message) << c.name;
            EXPECT_EQ(written, 0) << c.name;
        }
    }
    // The count pointer is required too; with it null the code and the text are all a caller gets.
    EXPECT_EQ(lmx_test_zoom(iq, 4, kRate, 1, 0, cuts, 0, out, 4, nullptr), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), kNull);
}

TEST(ZoomTestExport, CutsAboveUint32SumIn64Bits) {
    int8_t iq[8] = {};
    // A 32-bit sum of 1 would pass the check against 4 samples and let the first cut run far past
    // the input.
    const uint32_t cuts[2] = {0xFFFFFFFFu, 2};  // wraps to 1 in 32 bits
    float out[8];
    int32_t written = 5;
    EXPECT_EQ(lmx_test_zoom(iq, 4, kRate, 1, 0, cuts, 2, out, 4, &written), LMX_ERR_INVALID);
    EXPECT_STREQ(lmx_last_error(), "test zoom: the cuts add up to more than n_samples");
}

}  // namespace
