// lmx_test_detect: the display reduction on caller spectra, end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "lumetra_dsp.h"
#include "spectrum/point_map.h"

namespace {

// Runs the reduction and returns one dB value per point. The frame count comes from an integer
// division, so n_bins must be non-zero and a trailing partial frame would be dropped. The 12345
// fill makes a point that was not written stand out, and a failed call is reported without ending
// the test.
std::vector<float> detect(const std::vector<float>& spectra, uint32_t n_bins, uint32_t n_cols, uint32_t detector,
                          uint32_t avg_type) {
    std::vector<float> out(n_cols, 12345.0f);
    const uint32_t frames = static_cast<uint32_t>(spectra.size() / n_bins);
    EXPECT_EQ(lmx_test_detect(spectra.data(), n_bins, frames, n_cols, detector, avg_type, out.data()), LMX_OK)
        << lmx_last_error();
    return out;
}

// Clamping to 1e-30 keeps log10 away from zero and sets the lowest reading to -300 dB.
double db(double power) { return 10.0 * std::log10(std::max(power, 1e-30)); }

// A ramp of powers 1..B: the peak of a point names its last bin, the minimum its first.
TEST(TestDetect, PointRangesOfTheMap) {
    using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
    // Ranges are half-open bin intervals. With fewer points than bins they join without gap or
    // overlap: 7 bins on 4 points have ideal edges 1.75, 3.5 and 5.25, which land on 2, 3 and 5.
    // With more points than bins, neighbouring points repeat a bin.
    struct Case {
        uint32_t bins, cols;
        Ranges ranges;
    } cases[] = {
        {8, 4, {{0, 2}, {2, 4}, {4, 6}, {6, 8}}},
        {3, 8, {{0, 1}, {0, 1}, {0, 1}, {1, 2}, {1, 2}, {2, 3}, {2, 3}, {2, 3}}},
        {10, 3, {{0, 3}, {3, 7}, {7, 10}}},
        {7, 4, {{0, 2}, {2, 3}, {3, 5}, {5, 7}}},
    };
    for (const auto& c : cases) {
        std::vector<float> ramp(c.bins);
        for (uint32_t b = 0; b < c.bins; ++b) ramp[b] = float(b + 1);
        const auto peak = detect(ramp, c.bins, c.cols, LMX_DET_PEAK, LMX_AVG_POWER);
        const auto auto_ = detect(ramp, c.bins, c.cols, LMX_DET_AUTO, LMX_AVG_POWER);
        const auto min = detect(ramp, c.bins, c.cols, LMX_DET_MIN, LMX_AVG_POWER);
        for (uint32_t i = 0; i < c.cols; ++i) {
            // Bin b holds power b + 1, so the exclusive end of a range equals its largest power.
            // Range {3, 7} holds powers 4 to 7 and must read 8.451 dB for the peak and 6.021 dB
            // for the minimum.
            EXPECT_NEAR(peak[i], db(c.ranges[i].second), 1e-3) << c.bins << "/" << c.cols << " point " << i;
            EXPECT_NEAR(min[i], db(c.ranges[i].first + 1), 1e-3) << c.bins << "/" << c.cols << " point " << i;
        }
        EXPECT_EQ(auto_, peak);
    }
}

// Every detector in every averaging domain against a plain double-precision
// reduction with the exact logarithm.
TEST(TestDetect, DetectorsAgainstExactReference) {
    // 777 does not divide by 100, so points of 7 and of 8 bins both occur and a wrong divisor in a
    // mean would show.
    const uint32_t n_bins = 777, n_cols = 100, frames = 4;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> exponent(-10.0, 2.0);
    std::vector<float> spectra(n_bins * frames);
    for (auto& p : spectra) p = float(std::pow(10.0, exponent(rng)));
    // The ranges come from the library's own map, so this test judges the arithmetic; the literal
    // ranges in the test above pin the mapping itself.
    const lmx::PointMap map(n_bins, n_cols, 0);
    // Both loops rely on the ids being consecutive from 0, with the voltage and average ids the
    // highest.
    for (uint32_t avg_type = 0; avg_type <= LMX_AVG_VOLTAGE; ++avg_type) {
        auto to_domain = [&](double p) { return avg_type == LMX_AVG_LOG ? db(p) : avg_type == LMX_AVG_VOLTAGE ? std::sqrt(p) : p; };
        // Converts a reduced value back to dB. A voltage is squared first because db() expects a
        // power.
        auto domain_db = [&](double v) { return avg_type == LMX_AVG_LOG ? v : avg_type == LMX_AVG_VOLTAGE ? db(v * v) : db(v); };
        for (uint32_t detector = 0; detector <= LMX_DET_AVERAGE; ++detector) {
            const auto out = detect(spectra, n_bins, n_cols, detector, avg_type);
            for (uint32_t i = 0; i < n_cols; ++i) {
                const uint32_t lo = map.lo(i), hi = map.hi(i);
                double top = -1e300, bottom = 1e300, sum = 0.0, power = 0.0;
                for (uint32_t f = 0; f < frames; ++f) {
                    for (uint32_t b = lo; b < hi; ++b) {
                        const double v = to_domain(spectra[f * n_bins + b]);
                        top = std::max(top, v);
                        bottom = std::min(bottom, v);
                        sum += v;
                        // Power is summed beside the domain value because RMS averages power
                        // whatever the averaging type is.
                        power += spectra[f * n_bins + b];
                    }
                }
                const double count = double(hi - lo) * frames;
                double expected = 0.0;
                switch (detector) {
                    case LMX_DET_MIN: expected = domain_db(bottom); break;
                    case LMX_DET_SAMPLE: expected = db(spectra[(frames - 1) * n_bins + (lo + hi) / 2]); break;
                    case LMX_DET_RMS: expected = db(power / count); break;
                    case LMX_DET_AVERAGE: expected = domain_db(sum / count); break;
                    // Auto and peak share this branch; both expect the maximum.
                    default: expected = domain_db(top); break;
                }
                ASSERT_NEAR(out[i], expected, 2e-3) << "avg " << avg_type << " det " << detector << " point " << i;
            }
        }
    }
}

TEST(TestDetect, SampleReadsTheMiddleBinOfTheLastFrame) {
    // 9 bins onto 4 points: point 2 covers bins [4, 7).
    std::vector<float> spectra(2 * 9, 1.0f);
    // The middle of [4, 7) is (4 + 7) / 2 = 5 in integer division. Only the second frame's bin 5
    // gives 30 dB; this value would give 60 dB and the louder neighbour 50 dB.
    spectra[5] = 1.0e6f;      // first frame: not read
    spectra[9 + 5] = 1000.0f;
    spectra[9 + 4] = 1.0e5f;  // a louder neighbour in the same point
    EXPECT_NEAR(detect(spectra, 9, 4, LMX_DET_SAMPLE, LMX_AVG_POWER)[2], 30.0f, 1e-3f);
}

TEST(TestDetect, RmsAndAverageDifferInTheLogDomainOnly) {
    const std::vector<float> two_frames = {1.0f, 100.0f};
    // RMS averages power: (1 + 100) / 2 = 50.5, or 17.03 dB. The average detector takes the mean
    // of 0 dB and 20 dB, which is 10 dB.
    EXPECT_NEAR(detect(two_frames, 1, 1, LMX_DET_RMS, LMX_AVG_LOG)[0], 17.0329f, 1e-3f);
    EXPECT_NEAR(detect(two_frames, 1, 1, LMX_DET_AVERAGE, LMX_AVG_LOG)[0], 10.0f, 1e-3f);

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> level(0.0f, 2.0f);
    std::vector<float> spectra(3 * 500);
    for (auto& p : spectra) p = level(rng);
    // In the power domain both detectors are the mean of the same powers. The comparison has no
    // tolerance, so the two must also round alike.
    EXPECT_EQ(detect(spectra, 500, 37, LMX_DET_RMS, LMX_AVG_POWER), detect(spectra, 500, 37, LMX_DET_AVERAGE, LMX_AVG_POWER));
}

TEST(TestDetect, ZeroPowerReadsTheFloor) {
    const std::vector<float> zero(16, 0.0f);
    for (uint32_t avg_type = 0; avg_type <= LMX_AVG_VOLTAGE; ++avg_type) {
        for (uint32_t detector = 0; detector <= LMX_DET_AVERAGE; ++detector) {
            // Zero power has no logarithm, so the 1e-30 floor must hold in each domain, including
            // the voltage path that takes a root and squares it again.
            for (float v : detect(zero, 16, 4, detector, avg_type)) EXPECT_NEAR(v, -300.0f, 1e-2f);
        }
    }
}

// Several rows break more than one rule at once, and the expected message shows which check wins:
// null buffers, then zero counts, then the detector, then the averaging type, then the allocation.
TEST(TestDetect, ArgumentChecksInOrder) {
    const float spectra[4] = {1, 2, 3, 4};
    float out[2] = {7.0f, 7.0f};
    struct Case {
        const float* spectra;
        uint32_t n_bins, frames, n_cols, detector, avg_type;
        float* out;
        int32_t code;
        const char* message;
    } cases[] = {
        {nullptr, 0, 1, 2, 9, 9, out, LMX_ERR_NULL, "test detect: null buffer"},
        {spectra, 4, 1, 2, 0, 0, nullptr, LMX_ERR_NULL, "test detect: null buffer"},
        {spectra, 0, 1, 2, 9, 9, out, LMX_ERR_INVALID, "test detect: n_bins, frames and n_cols must be >= 1"},
        {spectra, 4, 0, 2, 0, 0, out, LMX_ERR_INVALID, "test detect: n_bins, frames and n_cols must be >= 1"},
        {spectra, 4, 1, 0, 0, 0, out, LMX_ERR_INVALID, "test detect: n_bins, frames and n_cols must be >= 1"},
        {spectra, 4, 1, 2, 6, 9, out, LMX_ERR_INVALID, "test detect: detector must be a LMX_DET_* id"},
        {spectra, 4, 1, 2, 5, 3, out, LMX_ERR_INVALID, "test detect: avg_type must be a LMX_AVG_* id"},
        // Negative counts from a host: ids are checked first, then nothing is sized or read.
        {spectra, 0xFFFFFFFFu, 1, 2, 6, 0, out, LMX_ERR_INVALID, "test detect: detector must be a LMX_DET_* id"},
        {spectra, 0xFFFFFFFFu, 1, 2, 1, 0, out, LMX_ERR_NOMEM, "test detect: out of memory"},
        {spectra, 4, 0x80000000u, 2, 1, 0, out, LMX_ERR_NOMEM, "test detect: out of memory"},
        {spectra, 4, 1, 0xFFFFFFFEu, 1, 0, out, LMX_ERR_NOMEM, "test detect: out of memory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lmx_test_detect(c.spectra, c.n_bins, c.frames, c.n_cols, c.detector, c.avg_type, c.out), c.code);
        // The message is read straight after the failing call, before the next row replaces it.
        EXPECT_STREQ(lmx_last_error(), c.message);
        EXPECT_EQ(out[0], 7.0f);  // nothing written on failure
    }
    // Ids 5 and 2 are the highest accepted; the table shows 6 and 3 being refused.
    EXPECT_EQ(lmx_test_detect(spectra, 4, 1, 2, 5, 2, out), LMX_OK);
    // The expected value is 5.418 dB. Averaging the powers 3 and 4 instead would give 5.441 dB,
    // well outside the tolerance.
    EXPECT_NEAR(out[1], 20.0 * std::log10((std::sqrt(3.0) + 2.0) / 2.0), 1e-3);  // mean voltage of bins 2 and 3
}

}  // namespace
