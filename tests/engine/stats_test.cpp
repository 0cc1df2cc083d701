// The clip meter, the statistics readout and the front-end state.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/clip_meter.h"
#include "engine/stats.h"
#include "tests/sweep/live_engine.h"

namespace lmx_test {
namespace {

// Checks the input-level measurements from the inside out. The vector clip meter is compared with
// its scalar twin on random input and then with hand-worked samples; frontend_state() is given
// made-up configurations and statistics; last, a live engine is fed a known number of frames with
// clipped samples at chosen places, drained, and its statistics compared with both the expected
// counts and the shared header.
TEST(ClipMeter, VectorAndScalarGiveTheSameCountAndPeak) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> byte(-128, 127);
    std::uniform_int_distribution<int> pick(0, 9);
    for (std::size_t n : {1, 7, 8, 9, 15, 16, 17, 31, 48, 1000, 4099}) {
        // The share is out of ten values of pick: 0 plants no full-scale values, 3 makes about
        // three in ten, 10 makes all of them so.
        for (int full_scale_share : {0, 3, 10}) {
            std::vector<int8_t> iq(2 * n);
            for (auto& v : iq) {
                const int p = pick(rng);
                // With share 3, p = 0, 1 and 2 give -128, 127 and -127, so all three clipping
                // values occur. The rest are halved to -64..63, which cannot clip and leaves the
                // planted values to decide the count.
                v = static_cast<int8_t>(p < full_scale_share ? (p % 3 == 0 ? -128 : p % 3 == 1 ? 127 : -127) : byte(rng) / 2);
            }
            const lmx::ClipReading fast = lmx::clip_meter(iq.data(), n);
            const lmx::ClipReading plain = lmx::clip_meter_scalar(iq.data(), n);
            EXPECT_EQ(fast.clipped, plain.clipped) << n << " " << full_scale_share;
            EXPECT_EQ(fast.peak, plain.peak) << n << " " << full_scale_share;
        }
    }
}

TEST(ClipMeter, ASampleClipsWhenItsLargerMagnitudeReaches127) {
    struct Case {
        int8_t i, q;
        uint64_t clipped;
        uint32_t peak;
    };
    // The edge lies between 126 and 127 on either component and either sign. The magnitude of -128
    // is 128, which does not fit in an int8_t, so a peak of 128 also shows that the magnitude is
    // taken in a wider or unsigned form.
    const Case cases[] = {{-127, 0, 1, 127}, {126, -126, 0, 126}, {-128, 0, 1, 128},
                          {0, 127, 1, 127},  {0, 0, 0, 0},        {-1, 1, 0, 1}};
    for (const Case& c : cases) {
        // The sample alone, and as the last of 17 (the vector path takes 16, the rest one by one).
        std::vector<int8_t> one = {c.i, c.q};
        std::vector<int8_t> seventeen(34, 0);
        seventeen[32] = c.i;
        seventeen[33] = c.q;
        for (const auto& iq : {one, seventeen}) {
            const lmx::ClipReading r = lmx::clip_meter(iq.data(), iq.size() / 2);
            EXPECT_EQ(r.clipped, c.clipped) << int(c.i) << "," << int(c.q) << " of " << iq.size() / 2;
            EXPECT_EQ(r.peak, c.peak) << int(c.i) << "," << int(c.q) << " of " << iq.size() / 2;
        }
    }
    std::vector<int8_t> all(34, -128);
    // Both components of all 17 samples are at full scale, yet the answer is 17 and not 34:
    // samples are counted, not components.
    EXPECT_EQ(lmx::clip_meter(all.data(), 17).clipped, 17u);
    // More samples than the vector path counts in one go, every one clipped.
    std::vector<int8_t> many(2 * 1100001, 127);
    EXPECT_EQ(lmx::clip_meter(many.data(), 1100001).clipped, 1100001u);
}

TEST(FrontEndState, ReportsTheCorrectionOfTheConfigurationInForce) {
    struct Case {
        const char* name;
        uint32_t dc_mode, iq_mode;
        double gain, phase;
        bool swept;
        // Leaves the readout at its defaults when false, which must be reported as the neutral
        // gain 1 and phase 0.
        bool estimates;  // the copy holds converged adaptive statistics
        double want_gain, want_phase;
        uint32_t correcting, tracking;
    };
    const double rho = 0.1;
    // A fixed correction counts as correcting only when it changes something, so gain 1 with phase
    // 0 gives 0. With a sweep in force the configured gain and phase are still reported, but both
    // indicators are 0 even though DC tracking is configured.
    const Case cases[] = {
        {"all off", LMX_DC_OFF, LMX_IQ_OFF, 1.0, 0.0, false, false, 1.0, 0.0, 0, 0},
        {"fixed", LMX_DC_OFF, LMX_IQ_FIXED, 1.1, 0.1, false, false, 1.1, 0.1, 1, 0},
        {"fixed and neutral", LMX_DC_FRAME, LMX_IQ_FIXED, 1.0, 0.0, false, false, 1.0, 0.0, 0, 0},
        {"tracked DC", LMX_DC_TRACK, LMX_IQ_OFF, 1.0, 0.0, false, false, 1.0, 0.0, 0, 1},
        {"adaptive, no estimates yet", LMX_DC_OFF, LMX_IQ_ADAPTIVE, 1.0, 0.0, false, false, 1.0, 0.0, 0, 1},
        {"adaptive, converged", LMX_DC_OFF, LMX_IQ_ADAPTIVE, 1.0, 0.0, false, true, 1.2, std::asin(rho), 1, 1},
        {"a sweep in force", LMX_DC_TRACK, LMX_IQ_FIXED, 1.1, 0.1, true, false, 1.1, 0.1, 0, 0},
    };
    for (const Case& c : cases) {
        lmx_config config = valid_config();
        config.dc_mode = c.dc_mode;
        config.iq_mode = c.iq_mode;
        config.iq_gain = c.gain;
        config.iq_phase_rad = c.phase;
        lmx::CorrectionReadout copy;
        copy.frames = 12;
        if (c.estimates) {
            copy.var_i = 1e-3;
            copy.var_q = 1.44e-3;
            // The gain follows from the variances, sqrt(1.44e-3 / 1e-3) = 1.2. The covariance is
            // 0.1 x 1.2e-3 = 1.2e-4, which normalises back to a correlation of 0.1, and the
            // expected phase is its arcsine, about 0.1002 rad.
            copy.cov_iq = rho * std::sqrt(1e-3 * 1.44e-3);
            copy.weight = 0.97;
        }
        const lmx_frontend_state s = lmx::frontend_state(config, c.swept, copy);
        EXPECT_NEAR(s.iq_gain, c.want_gain, 1e-12) << c.name;
        EXPECT_NEAR(s.iq_phase_rad, c.want_phase, 1e-12) << c.name;
        EXPECT_EQ(s.correcting, c.correcting) << c.name;
        EXPECT_EQ(s.tracking, c.tracking) << c.name;
        EXPECT_EQ(s.frames, 12u) << c.name;
    }
}

using StatsThreads = LiveEngine;

TEST_F(StatsThreads, StatsMirrorTheHeaderAndFrontEndStateCountsFrames) {
    lmx_stats stats{};
    // With both pointers null the output is the one named, so it is checked before the engine. The
    // front-end call keeps the same order.
    EXPECT_EQ(lmx_engine_stats(nullptr, nullptr), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "stats: null output");
    EXPECT_EQ(lmx_engine_stats(nullptr, &stats), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "stats: null engine");
    lmx_frontend_state state{};
    EXPECT_EQ(lmx_engine_frontend_state(nullptr, nullptr), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "frontend state: null output");
    EXPECT_EQ(lmx_engine_frontend_state(nullptr, &state), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "frontend state: null engine");

    start(valid_config());
    // 100 frames; samples counted into spectra are each frame's first hop:
    // [0, 51200). Clipped ones inside: 3; the one in the last frame's second
    // half is never counted.
    std::vector<int8_t> iq = noise(samples_for_frames(100, 1024, 512), 100, 5);
    // Index 2 * sample + 1 is the Q component. Sample 51,199 is the last one counted and 51,200
    // the first left out, so an error of one in the range changes the 3 expected below.
    for (uint64_t sample : {0u, 777u, 51199u, 51200u}) iq[2 * sample + 1] = 127;
    feed(iq);
    drain();

    ASSERT_EQ(lmx_engine_stats(handle_, &stats), LMX_OK);
    const lmx_shm_header& h = header();
    EXPECT_EQ(stats.spectra, 100u);
    EXPECT_EQ(stats.samples_in, 100u * 512u);
    EXPECT_EQ(stats.clipped_samples, 3u);
    // Bytes are counted as they are fed, so this covers the whole input, including the half frame
    // that samples_in leaves out.
    EXPECT_EQ(stats.bytes_fed, iq.size());
    // The counters were compared with known values first; now they must equal the header's words.
    // The drain has left the engine with no input to process, so they do not move between the two
    // reads.
    EXPECT_EQ(stats.spectra, load_word(h.spectra));
    EXPECT_EQ(stats.samples_in, load_word(h.samples_in));
    EXPECT_EQ(stats.clipped_samples, load_word(h.clipped_samples));
    EXPECT_EQ(stats.bytes_fed, load_word(h.bytes_fed));
    EXPECT_EQ(stats.transfers, load_word(h.transfers));
    EXPECT_EQ(stats.dropped_transfers, load_word(h.dropped_transfers));
    EXPECT_EQ(stats.engine_state, LMX_ENGINE_STREAMING);
    EXPECT_EQ(stats.ui_gone, 0u);

    const auto traces = newest(LMX_SHM_SLOT_TRACE);
    EXPECT_EQ(slot_header(traces).flags & LMX_FLAG_CLIP, LMX_FLAG_CLIP);
    // The planted 127s stand above the noise, so they alone set the peak.
    EXPECT_NEAR(load_word(h.peak_dbfs), dbfs(127), 1e-4);

    ASSERT_EQ(lmx_engine_frontend_state(handle_, &state), LMX_OK);
    EXPECT_EQ(state.frames, 100u);
    EXPECT_EQ(state.iq_gain, 1.0);
    EXPECT_EQ(state.iq_phase_rad, 0.0);
    EXPECT_EQ(state.dc_i, 0.0);
    EXPECT_EQ(state.correcting, 0u);
    EXPECT_EQ(state.tracking, 0u);

    ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);
    // The record is read again after the stop, so the new state and the kept counters come from a
    // fresh readout and not from the earlier copy.
    ASSERT_EQ(lmx_engine_stats(handle_, &stats), LMX_OK);
    EXPECT_EQ(stats.engine_state, LMX_ENGINE_STOPPED);
    EXPECT_EQ(stats.spectra, 100u) << "the counters live as long as the mapping";
}

}  // namespace
}  // namespace lmx_test
