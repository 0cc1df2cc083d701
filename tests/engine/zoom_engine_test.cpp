// A zoomed engine end to end: frames cut from the mixed and decimated
// stream, stamped, flagged and published at the zoom's centre and rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

#include "spectrum/zoom_chain.h"
#include "spectrum/zoom_geometry.h"
#include "tests/engine/engine_fixture.h"
#include "tests/sweep/live_engine.h"

namespace lmx_test {
namespace {

// Feeds synthetic 8-bit I/Q into a zoomed engine and compares what it publishes with values worked
// out from lmx::zoom_geometry and lmx::ZoomChain::delay_out. input_for_frames turns a wanted frame
// count into an input length, so that counts, stamps and flags can be predicted exactly. The
// LiveEngine tests read published slots and counters, for the level, axis and DC checks. The
// EngineTest tests read the frames recorded in log_, for stamps, gap and clip flags and changes of
// configuration. Each check follows a drain, since the fed input must be worked off first.
constexpr double kAmplitude = 64.0;  // counts: -6.02 dBFS

// A complex tone at `hz` from the tuned centre, phase kept exact over long runs.
std::vector<int8_t> tone_at(uint64_t n, double hz, double rate, double amplitude) {
    std::vector<int8_t> iq(2 * n);
    const double turns = hz / rate;
    for (uint64_t k = 0; k < n; ++k) {
        // fmod keeps only the fraction of a turn, so cos and sin get a small angle even for a
        // large k. A negative hz gives a negative fraction and the tone turns the other way.
        const double phase = 2.0 * std::numbers::pi * std::fmod(turns * static_cast<double>(k), 1.0);
        iq[2 * k] = static_cast<int8_t>(std::lround(amplitude * std::cos(phase)));
        iq[2 * k + 1] = static_cast<int8_t>(std::lround(amplitude * std::sin(phase)));
    }
    return iq;
}

// Setting bin_hi and display_points to the FFT size gives one display point per bin, so a single
// index serves for both the trace and the bins. A log2 of 0 gives a plain engine without zoom.
lmx_config zoomed_config(uint32_t log2, double offset_hz, uint32_t fft_size) {
    lmx_config c = valid_config();
    c.publish_hz = 120;
    c.fft_size = fft_size;
    c.bin_hi = fft_size;
    c.display_points = fft_size;
    c.zoom_log2 = log2;
    c.zoom_offset_hz = offset_hz;
    return c;
}

// Input samples that give `frames` zoomed frames of `config`: the
// dispatcher leaves up to one raw frame in the ring, which the zoom then
// has not seen.
uint64_t input_for_frames(const lmx_config& c, uint64_t frames) {
    const lmx::ZoomChain chain(c.zoom_log2, c.sample_rate_hz, c.zoom_offset_hz);
    // Frames overlap by half, so each frame after the first needs only half an FFT more of
    // decimated samples. For 12 frames of 256 that is 256 + 11 * 128 = 1664 on top of the chain's
    // delay; the shift turns decimated samples into input samples.
    const uint64_t hop = c.fft_size / 2;
    return ((chain.delay_out() + c.fft_size + (frames - 1) * hop + 1) << c.zoom_log2) + c.fft_size;
}

using ZoomEngineThreads = LiveEngine;

TEST_F(ZoomEngineThreads, AZoomedToneShowsAtItsPointAndLevel) {
    const double fs = valid_config().sample_rate_hz;
    struct Case {
        const char* name;
        uint32_t log2;
        double offset_hz;
        uint32_t fft_size;
        int tone_bin;     // zoomed bins from the zoomed centre
        uint64_t frames;  // at least one display period
        double amplitude = kAmplitude;
    };
    const Case cases[] = {
        {"S=1 at the centre", 1, 0.0, 1024, 100, 40},
        {"S=6 near the upper edge", 6, 0.49 * fs, 256, -30, 12},
        {"S=6 at +rate/2 (wraps to -rate/2)", 6, 0.5 * fs, 256, 20, 12},
        {"S=12 at -rate/2", 12, -0.5 * fs, 64, -8, 12},
        {"S=12 inside", 12, -0.3 * fs, 64, 5, 12},
        {"S=6, a full-scale tone (clipping)", 6, -0.1 * fs, 256, 40, 12, 127.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarting the fixture by hand gives each case its own engine. The frame and sample
        // counts below are totals for one case and would not match if they carried on from the
        // previous one.
        TearDown();
        SetUp();
        const lmx_config config = zoomed_config(c.log2, c.offset_hz, c.fft_size);
        const lmx::ZoomGeometry zoom = lmx::zoom_geometry(config);
        const double bin_hz = zoom.sample_rate_hz / c.fft_size;
        start(config, 5);
        const uint64_t frames = c.frames;
        // tone_at measures from the tuned centre, so the zoom's own shift is added to the wanted
        // bin. At the band edges the sum may pass half the sample rate; sampling then wraps the
        // tone to the other edge, where the zoomed band continues.
        const double tone_hz = zoom.center_hz - config.center_hz + c.tone_bin * bin_hz;
        feed(tone_at(input_for_frames(config, frames), tone_hz, fs, c.amplitude));
        drain();

        EXPECT_EQ(spectra(), frames);
        // The multiplication binds before the shift: S=1 gives 40 * 512 = 20480 decimated samples,
        // or 40960 input samples. Only one hop per frame is counted, not the chain's delay or the
        // unused tail of the input.
        EXPECT_EQ(load_word(header().samples_in), frames * (c.fft_size / 2) << c.log2);
        const auto traces = newest(LMX_SHM_SLOT_TRACE);
        const lmx_shm_slot_header& h = slot_header(traces);
        // The trace axis starts half a bin below the centre of bin 0, while the bins slot checked
        // further down starts at the centre itself.
        EXPECT_DOUBLE_EQ(h.start_hz, zoom.center_hz - zoom.sample_rate_hz / 2 - bin_hz / 2);
        EXPECT_DOUBLE_EQ(h.step_hz, bin_hz);
        const float* write = trace(traces, 0);
        // The sum is done in signed arithmetic because tone_bin may be negative: 256 points and
        // bin -30 give 128 - 30 = 98.
        const uint32_t point = static_cast<uint32_t>(static_cast<int>(c.fft_size / 2) + c.tone_bin);
        EXPECT_EQ(std::max_element(write, write + c.fft_size) - write, point);
        EXPECT_NEAR(write[point], dbfs(c.amplitude), 0.1);
        const bool clipping = c.amplitude >= 127.0;
        // Masking leaves the clip bit alone, so other flags on the newest trace do not matter
        // here. Only the 127-count case reaches the end of the sample range.
        EXPECT_EQ(h.flags & LMX_FLAG_CLIP, clipping ? LMX_FLAG_CLIP : 0u);
        EXPECT_EQ(load_word(header().clipped_samples) > 0, clipping);

        const auto bins = newest(LMX_SHM_SLOT_BINS);
        EXPECT_DOUBLE_EQ(slot_header(bins).start_hz, zoom.center_hz - zoom.sample_rate_hz / 2);
        EXPECT_DOUBLE_EQ(slot_header(bins).step_hz, bin_hz);
        const float* db = reinterpret_cast<const float*>(bins.data() + LMX_SHM_SLOT_PAYLOAD);
        EXPECT_NEAR(db[point], dbfs(c.amplitude), 0.1);
    }
}

TEST_F(ZoomEngineThreads, FrameDcRemovalOnlyWhereTheTunerDcIsInTheZoomedBand) {
    // A constant offset of 20 counts on I and Q: the tuner's DC sits at
    // -offset in the zoomed frames.
    const double fs = valid_config().sample_rate_hz;
    struct Case {
        const char* name;
        double offset_hz;
        uint32_t dc_mode;
        bool spike;
    };
    const Case cases[] = {
        {"inside, frame DC removed", 5e3, LMX_DC_FRAME, false},
        {"inside, DC off", 5e3, LMX_DC_OFF, true},
        {"inside, tracked DC removed before mixing", 5e3, LMX_DC_TRACK, false},
        {"outside the band, nothing to remove", 0.25 * fs, LMX_DC_FRAME, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        lmx_config config = zoomed_config(4, c.offset_hz, 1024);
        config.dc_mode = c.dc_mode;
        start(config);
        const uint64_t n = input_for_frames(config, 10);
        std::vector<int8_t> iq = noise(n, 30, 3);
        for (int8_t& v : iq) v = static_cast<int8_t>(v + 20);
        feed(iq);
        drain();
        const lmx::ZoomGeometry zoom = lmx::zoom_geometry(config);
        const auto bins = newest(LMX_SHM_SLOT_BINS);
        const float* db = reinterpret_cast<const float*>(bins.data() + LMX_SHM_SLOT_PAYLOAD);
        // The tuned centre as a distance from the zoomed centre, in zoomed bins. It need not be
        // whole, so the bin read below may lie up to half a bin from the DC.
        const double dc_bin = -(zoom.center_hz - config.center_hz) / (zoom.sample_rate_hz / 1024);
        float strongest = -1000.0f;
        for (int b = 0; b < 1024; ++b) strongest = std::max(strongest, db[b]);
        if (c.spike) {
            const int at = static_cast<int>(std::lround(512 + dc_bin));
            EXPECT_NEAR(db[at], dbfs(20 * std::sqrt(2.0)), 0.5);
        } else {
            // An offset left in place would stand near -13 dBFS, far above this limit.
            EXPECT_LT(strongest, -40.0f) << "only the noise is left";
        }
    }
}

using ZoomFramesEngineThreads = EngineTest;

TEST_F(ZoomFramesEngineThreads, StampsFlagsAndRestartsAtGaps) {
    // Eight zoomed frames per batch: the batches go to three workers in turn.
    lmx_config config = zoomed_config(3, 0.1e6, 256);
    // With several workers, frames can be finished out of turn. The checks below index the log by
    // k, so they also require it to be in stream order.
    config.fft_threads = 3;
    constexpr uint64_t kFrames = 30;
    const lmx::ZoomChain chain(3, config.sample_rate_hz, config.zoom_offset_hz);
    const uint64_t d = chain.delay_out();
    start_with(config);
    const uint64_t n = input_for_frames(config, kFrames);
    std::vector<int8_t> iq(2 * n);
    for (uint64_t i = 0; i < iq.size(); ++i) iq[i] = stream_byte(i);
    // One full-scale sample in the step of frame 2 (input from origin + 2 hops).
    const uint64_t clipped_at = ((d + 2 * 128) << 3) + 5;
    iq[2 * clipped_at] = 127;
    ASSERT_EQ(lmx_engine_feed(handle_, iq.data(), static_cast<uint32_t>(iq.size())), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, kDrainMs), LMX_OK);
    auto frames = log_->snapshot();
    ASSERT_EQ(frames.size(), kFrames);
    for (uint64_t k = 0; k < kFrames; ++k) {
        // Stamps count input samples, so they advance by 1024 per frame, and the first one lies
        // the chain's delay after the start.
        EXPECT_EQ(frames[k].sample_index, (d + 128 * k) << 3) << k;
        const uint32_t want = (k == 0 ? LMX_FLAG_GAP : 0u) | (k == 2 ? LMX_FLAG_CLIP : 0u);
        EXPECT_EQ(frames[k].flags, want) << k;
    }

    // A gap restarts the chain: the next frame is stamped from the gap on and flagged.
    log_->clear();
    ASSERT_EQ(lmx_engine_mark_gap(handle_), LMX_OK);
    ASSERT_EQ(lmx_engine_feed(handle_, iq.data(), static_cast<uint32_t>(iq.size())), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, kDrainMs), LMX_OK);
    frames = log_->snapshot();
    ASSERT_GE(frames.size(), kFrames);
    EXPECT_EQ(frames[0].flags & LMX_FLAG_GAP, LMX_FLAG_GAP);
    // The stream position runs on across the gap instead of returning to zero; only the chain's
    // delay is counted afresh, from n.
    for (uint64_t k = 0; k < kFrames; ++k) EXPECT_EQ(frames[k].sample_index, n + ((d + 128 * k) << 3)) << k;
}

TEST_F(ZoomFramesEngineThreads, ConfigureChecksTheOffsetAndReconfiguresIntoAndOutOfAZoom) {
    lmx_config outside = zoomed_config(2, 1.5e6, 256);
    EXPECT_EQ(lmx_engine_configure(handle_, &outside, 0), LMX_ERR_INVALID);
    EXPECT_STREQ(lmx_last_error(), "configure: zoom_offset_hz must be within +-sample_rate_hz/2 with a zoom");

    lmx_config plain = zoomed_config(0, 0.0, 256);
    start_with(plain);
    ASSERT_EQ(feed_ramp(2 * 4096), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, kDrainMs), LMX_OK);
    const uint64_t plain_frames = log_->snapshot().size();
    // 4096 samples give 3840 / 128 + 1 = 31 raw frames.
    EXPECT_EQ(plain_frames, (4096 - 256) / 128 + 1);

    const lmx_config zoomed = zoomed_config(2, -0.2e6, 256);
    ASSERT_EQ(lmx_engine_configure(handle_, &zoomed, 0), LMX_OK) << lmx_last_error();
    {
        // p refers to the triggers' own settings, so the lock is held while it is read. The block
        // ends before more input is fed, which releases the lock first.
        std::lock_guard<std::mutex> hold(engine().triggers().settings_lock());
        const lmx::StreamParams& p = engine().triggers().stream();
        const lmx::ZoomGeometry g = lmx::zoom_geometry(zoomed);
        EXPECT_EQ(p.sample_rate_hz, zoomed.sample_rate_hz) << "the triggers see the stream and the zoom's frames";
        EXPECT_EQ(p.frame_rate_hz, g.sample_rate_hz);
        EXPECT_EQ(p.frame_center_hz, g.center_hz);
        EXPECT_EQ(p.zoom_log2, 2u);
    }
    // ramp_position_ counts single bytes, two per sample. After 4096 samples this gives 3968,
    // which is also 31 hops of 128, the point up to which the raw frames have used the stream.
    const uint64_t from = ramp_position_ / 2 - 128;  // the raw frame left in the ring
    ASSERT_EQ(feed_ramp(2 * input_for_frames(zoomed, 3)), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, kDrainMs), LMX_OK);
    const auto frames = log_->snapshot();
    ASSERT_GE(frames.size(), plain_frames + 3);
    const lmx::ZoomChain chain(2, zoomed.sample_rate_hz, zoomed.zoom_offset_hz);
    // The log was not cleared, so the first zoomed frame comes right after the raw ones.
    EXPECT_EQ(frames[plain_frames].sample_index, from + (chain.delay_out() << 2));
    EXPECT_EQ(frames[plain_frames].flags, LMX_FLAG_GAP) << "a new zoom starts with a gap";
    EXPECT_EQ(frames[plain_frames + 1].sample_index, from + ((chain.delay_out() + 128) << 2));

    // Held input after a settle is skipped; the fresh zoom starts at held-until.
    const uint64_t held = ramp_position_ + 4000;
    ASSERT_EQ(lmx_engine_settle(handle_, 4000), LMX_OK);
    log_->clear();
    ASSERT_EQ(feed_ramp(4000 + 2 * input_for_frames(zoomed, 2)), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, kDrainMs), LMX_OK);
    const auto after = log_->snapshot();
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0].sample_index, held / 2 + (chain.delay_out() << 2));
    EXPECT_EQ(after[0].flags, LMX_FLAG_GAP);

    ASSERT_EQ(lmx_engine_configure(handle_, &plain, 0), LMX_OK) << "and back to the raw stream";
    // Without a zoom, frames run at the full sample rate again.
    EXPECT_EQ(engine().chain()->geometry().frame_rate_hz, plain.sample_rate_hz);
}

}  // namespace
}  // namespace lmx_test
