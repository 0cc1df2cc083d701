// DC and I/Q correction in a streaming engine: the centre spike and the
// image of a receiver's imbalance in the published spectrum, and what the
// front-end report says in every mode.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tests/sweep/live_engine.h"

namespace lmx_test {
namespace {

// A whole number of cycles per 1024-sample frame, so the tone sits exactly on a bin. In the
// published row it is at 512 + 100 = 612 and its image at 412.
constexpr int kBin = 100;
// Both values lie inside the limits for fixed I/Q (gain 0.5..2, phase +-0.5 rad), so the test can
// also pass them as iq_gain and iq_phase_rad.
constexpr double kR = 1.15, kPhi = 0.12;      // Q = r (cos phi Q0 + sin phi I0)
constexpr double kDcI = 12.0, kDcQ = -7.0;    // counts

// A tone on bin kBin of 1024 through an imperfect receiver, samples [0, n).
std::vector<int8_t> impaired_tone(uint64_t n) {
    std::vector<int8_t> iq(2 * n);
    for (uint64_t k = 0; k < n; ++k) {
        // The phase index is reduced in integers before the conversion, which keeps the angle
        // exact for large k: sample 11 gives 1100 % 1024 = 76.
        const double theta = 2.0 * std::numbers::pi * static_cast<double>((k * kBin) % 1024) / 1024.0;
        // By the angle-sum identity this is kR * 80 * sin(theta + kPhi), with a peak of 92 counts.
        // With the offset of -7 it reaches -99 at most, so the int8_t casts below do not overflow.
        const double q = kR * 80.0 * (std::cos(kPhi) * std::sin(theta) + std::sin(kPhi) * std::cos(theta));
        iq[2 * k] = static_cast<int8_t>(std::lround(80.0 * std::cos(theta) + kDcI));
        iq[2 * k + 1] = static_cast<int8_t>(std::lround(q + kDcQ));
    }
    return iq;
}

using CorrectionEngineThreads = LiveEngine;

TEST_F(CorrectionEngineThreads, SpikeAndImageGoAndTheReportFollowsTheMode) {
    // Power of the image relative to the tone for gain r and phase phi. Here it is 0.0390 / 4.606,
    // or about -20.7 dB, far above the -45 dB limit for a corrected spectrum.
    const double image_db = 10 * std::log10((1 - 2 * kR * std::cos(kPhi) + kR * kR) / (1 + 2 * kR * std::cos(kPhi) + kR * kR));
    const double dc_db = dbfs(std::hypot(kDcI, kDcQ));
    struct Case {
        const char* name;
        uint32_t dc_mode, iq_mode;
        bool spike, image;
        // With a tolerance of 0 the report must equal the value exactly: the neutral 1 and 0, or
        // the configured pair. Only the adaptive estimate gets 0.01.
        double gain, phase, tolerance;  // reported
        // correcting stands for the I/Q correction alone: tracked DC without I/Q reports 0 there
        // and 1 for tracking.
        uint32_t correcting, tracking;
        uint32_t zoom_log2 = 0;  // the zoom applies the correction before its mixer
    };
    const Case cases[] = {
        {"all off", LMX_DC_OFF, LMX_IQ_OFF, true, true, 1.0, 0.0, 0.0, 0, 0},
        {"tracked DC", LMX_DC_TRACK, LMX_IQ_OFF, false, true, 1.0, 0.0, 0.0, 0, 1},
        {"fixed I/Q", LMX_DC_FRAME, LMX_IQ_FIXED, false, false, kR, kPhi, 0.0, 1, 0},
        {"adaptive I/Q with tracked DC", LMX_DC_TRACK, LMX_IQ_ADAPTIVE, false, false, kR, kPhi, 0.01, 1, 1},
        {"zoomed, all off", LMX_DC_OFF, LMX_IQ_OFF, true, true, 1.0, 0.0, 0.0, 0, 0, 1},
        {"zoomed, adaptive I/Q with tracked DC", LMX_DC_TRACK, LMX_IQ_ADAPTIVE, false, false, kR, kPhi, 0.01, 1, 1, 1},
    };
    // At a hop of 512 samples this is about 0.1 s of signal at 2 MS/s, ten of the 0.01 s time
    // constants set below, so the estimates have settled.
    const uint64_t frames = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest calls SetUp once per test, not per loop pass. Renewing the fixture by hand
        // keeps estimates and frame counts of one case out of the next.
        TearDown();
        SetUp();
        lmx_config config = valid_config();
        config.publish_hz = 120;
        config.dc_mode = c.dc_mode;
        config.iq_mode = c.iq_mode;
        config.dc_tau_s = 0.01;
        config.iq_tau_s = 0.01;
        config.iq_gain = kR;
        config.iq_phase_rad = kPhi;
        config.zoom_log2 = c.zoom_log2;
        start(config);
        feed(impaired_tone(samples_for_frames(frames, 1024, 512)));
        // The newest slot is read below, so the last frame has to be published first.
        drain();

        const auto bins = newest(LMX_SHM_SLOT_BINS);
        const float* db = reinterpret_cast<const float*>(bins.data() + LMX_SHM_SLOT_PAYLOAD);
        // One zoom step halves the bin width, which moves the tone from offset 100 to 200 and the
        // image to -200. The centre stays at 512.
        const int bin = kBin << c.zoom_log2;  // the tone's bin in the (zoomed) frames
        const double tone = db[512 + bin];
        if (c.spike) {
            EXPECT_NEAR(db[512], dc_db, 0.3) << "the centre spike";
        } else {
            EXPECT_LT(db[512], -60.0) << "no centre spike";
        }
        if (c.image) {
            EXPECT_NEAR(db[512 - bin] - tone, image_db, 0.3) << "the image at its analytic level";
        } else {
            EXPECT_LT(db[512 - bin] - tone, -45.0) << "no image";
        }

        lmx_frontend_state s{};
        ASSERT_EQ(lmx_engine_frontend_state(handle_, &s), LMX_OK);
        EXPECT_EQ(s.frames, frames);
        EXPECT_NEAR(s.iq_gain, c.gain, c.tolerance);
        EXPECT_NEAR(s.iq_phase_rad, c.phase, c.tolerance);
        EXPECT_EQ(s.correcting, c.correcting);
        EXPECT_EQ(s.tracking, c.tracking);
        if (c.dc_mode == LMX_DC_TRACK) {
            // The report is in units of full scale, 128 counts: 12 becomes 0.09375 and -7 about
            // -0.0547.
            EXPECT_NEAR(s.dc_i, kDcI / 128, 1e-3);
            EXPECT_NEAR(s.dc_q, kDcQ / 128, 1e-3);
        } else {
            EXPECT_EQ(s.dc_i, 0.0);
        }
        // Compares two truth values, so it tests both directions: the weight must pass 0.95 in
        // adaptive mode and must not in the others.
        EXPECT_EQ(s.weight > 0.95, c.iq_mode == LMX_IQ_ADAPTIVE);

        // A settle restarts the tracked means and keeps the second moments.
        ASSERT_EQ(lmx_engine_settle(handle_, 0), LMX_OK);
        lmx_frontend_state settled{};
        ASSERT_EQ(lmx_engine_frontend_state(handle_, &settled), LMX_OK);
        EXPECT_EQ(settled.dc_i, 0.0);
        EXPECT_EQ(settled.dc_q, 0.0);
        // No samples are fed between the two reports, so exact equality is the right test.
        EXPECT_EQ(settled.weight, s.weight);
        EXPECT_EQ(settled.iq_gain, s.iq_gain);
    }
}

TEST_F(CorrectionEngineThreads, EstimatorsStayFiniteOnSilenceAndFullScale) {
    // Full scale: I flips every sample, Q every second one (uncorrelated, equal power).
    std::vector<int8_t> full_scale(2 * 20000);
    // The pairs repeat every four samples: (-128, 127), (127, 127), (-128, -128), (127, -128).
    // Both means are -0.5, and without them the products cancel, so the true gain is 1 and the
    // phase 0.
    for (std::size_t k = 0; k < 20000; ++k) {
        full_scale[2 * k] = k % 2 ? 127 : -128;
        full_scale[2 * k + 1] = k % 4 < 2 ? 127 : -128;
    }
    struct Case {
        const char* name;
        std::vector<int8_t> input;
        double tolerance;  // of gain 1 and phase 0; 0: exactly neutral, nothing corrected
    };
    const Case cases[] = {{"silence", silence(20000), 0.0}, {"full scale", full_scale, 0.01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        lmx_config config = valid_config();
        config.dc_mode = LMX_DC_TRACK;
        config.iq_mode = LMX_IQ_ADAPTIVE;
        config.iq_tau_s = 0.01;
        config.dc_tau_s = 0.001;
        start(config);
        feed(c.input);
        drain();
        lmx_frontend_state s{};
        ASSERT_EQ(lmx_engine_frontend_state(handle_, &s), LMX_OK);
        EXPECT_NEAR(s.iq_gain, 1.0, c.tolerance);
        EXPECT_NEAR(s.iq_phase_rad, 0.0, c.tolerance);
        if (c.tolerance == 0.0) EXPECT_EQ(s.correcting, 0u);
        EXPECT_EQ(s.tracking, 1u);
        EXPECT_TRUE(std::isfinite(s.dc_i) && std::isfinite(s.dc_q) && std::isfinite(s.weight));
        const auto bins = newest(LMX_SHM_SLOT_BINS);
        const float* db = reinterpret_cast<const float*>(bins.data() + LMX_SHM_SLOT_PAYLOAD);
        // Only NaN is refused: a bin without power may be minus infinity.
        for (uint32_t b = 0; b < 1024; ++b) ASSERT_FALSE(std::isnan(db[b])) << b;
    }
}

}  // namespace
}  // namespace lmx_test
