// The real-time display seen from a user interface: an engine fed through the
// C interface, read back through the mapping reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <thread>
#include <vector>

#include "tests/sweep/live_engine.h"

namespace lmx_test {
namespace {

// Drives a streaming engine through its C calls and compares what it publishes in the mapping with
// values worked out by hand. A typical test configures and starts the engine, feeds synthetic
// tone, noise or silence, drains, and only then reads the newest trace, bin or persistence slot or
// the spectrogram rows. Expected numbers rest on frame counts: a new frame completes every half
// frame length, so feed sizes are chosen to end exactly on a display period, a row or a change of
// signal. Most tests do not depend on real time, but the pacing tests at the end and the
// pending-gap test measure the steady clock. Table-driven tests that stream rebuild the engine for
// each case, so no state passes between cases.
constexpr float kFloorDb = -250.0f;  // anything below reads as "no signal" (zero power is about -300 dB)
constexpr double kAmplitude = 64.0;  // counts: -6.02 dBFS

using DisplayEndToEndThreads = LiveEngine;

// The tone sits on a whole bin, so its level can be compared closely with dbfs(kAmplitude). The
// cases vary how bins map to points, which checks the frequency axis, the peak's position and the
// level together.
TEST_F(DisplayEndToEndThreads, AToneAppearsAtItsPointAndLevelInTracesAndBins) {
    struct Case {
        const char* name;
        uint32_t fft_size, bin_lo, bin_hi, points;
        int tone_bin;      // bins from the centre
        // Worked out as (fft_size / 2 + tone_bin - bin_lo) divided by the bins per point: (2048 +
        // 400 - 0) / 4 = 612 in the second case, 512 - 100 - 256 = 156 in the third, and 500 + 50
        // = 550 for the odd length, where 1001 / 2 rounds down.
        uint32_t point;    // where it must show
    };
    const Case cases[] = {
        {"one bin per point", 1024, 0, 1024, 1024, 100, 612},
        {"four bins per point", 4096, 0, 4096, 1024, 400, 612},
        {"a shown part of the bins", 1024, 256, 768, 512, -100, 156},
        {"odd frame length", 1001, 0, 1001, 1001, 50, 550},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture has already set up one engine before the body runs and tears one down after
        // it, so tearing down first keeps the two calls paired.
        TearDown();
        SetUp();
        lmx_config config = valid_config();
        config.fft_size = c.fft_size;
        config.bin_lo = c.bin_lo;
        config.bin_hi = c.bin_hi;
        config.display_points = c.points;
        start(config, 11);
        const uint32_t hop = c.fft_size / 2;
        const uint64_t n = samples_for_frames(200, c.fft_size, hop);
        feed(tone(0, n, c.tone_bin, c.fft_size, kAmplitude));
        drain();

        const double rate = config.sample_rate_hz;
        const double bin_hz = rate / c.fft_size;
        // Both terms become double before the subtraction because they are unsigned: 0 - 512 would
        // wrap. The halving stays an integer division on purpose, so the centre of a 1001-bin
        // frame is bin 500.
        const double first_bin_hz = config.center_hz + (double(c.bin_lo) - double(c.fft_size / 2)) * bin_hz;
        const auto traces = newest(LMX_SHM_SLOT_TRACE);
        const lmx_shm_slot_header& h = slot_header(traces);
        EXPECT_EQ(h.tag, 11u);
        EXPECT_EQ(h.n_points, c.points);
        EXPECT_EQ(h.n_traces, 6u);
        EXPECT_EQ(h.spectra, 200u);
        // A trace starts at the lower edge of its first bin, half a bin below that bin's centre,
        // while the bins slot checked further down starts at the centre itself.
        EXPECT_DOUBLE_EQ(h.start_hz, first_bin_hz - bin_hz / 2);
        // The shown span divided by the points: 4096 bins on 1024 points make a step of four bin
        // widths, 512 bins on 512 points a step of one.
        EXPECT_DOUBLE_EQ(h.step_hz, double(c.bin_hi - c.bin_lo) / c.fft_size * rate / c.points);
        const float* write = trace(traces, 0);
        EXPECT_EQ(std::max_element(write, write + c.points) - write, c.point);
        EXPECT_NEAR(write[c.point], dbfs(kAmplitude), 0.05);
        EXPECT_EQ(trace(traces, 1)[c.point], -std::numeric_limits<float>::infinity()) << "traces that are off";
        const uint32_t* d0 = descriptor(traces, 0);
        EXPECT_EQ(d0[0], LMX_TRACE_WRITE);
        EXPECT_EQ(d0[1], config.detector);
        EXPECT_GE(d0[2], 1u);
        EXPECT_EQ(descriptor(traces, 3)[3], 10u);

        const auto bins = newest(LMX_SHM_SLOT_BINS);
        const lmx_shm_slot_header& b = slot_header(bins);
        EXPECT_EQ(b.n_points, c.bin_hi - c.bin_lo);
        EXPECT_EQ(b.n_traces, 1u);
        EXPECT_DOUBLE_EQ(b.start_hz, first_bin_hz);
        EXPECT_DOUBLE_EQ(b.step_hz, bin_hz);
        const float* db = reinterpret_cast<const float*>(bins.data() + LMX_SHM_SLOT_PAYLOAD);
        // Signed arithmetic, because tone_bin may be negative. The bins slot is indexed from
        // bin_lo and is not reduced to points, so the second case looks at index 2448 here but at
        // point 612 in the trace.
        const int tone_index = int(c.fft_size / 2) + c.tone_bin - int(c.bin_lo);
        EXPECT_NEAR(db[tone_index], dbfs(kAmplitude), 0.05);
        EXPECT_LT(db[tone_index + 3], dbfs(kAmplitude) - 50.0) << "far from the tone: quantisation noise only";

        // 200 half-overlapping frames of 1024 span 201 hops, yet the expected count is one hop per
        // frame: the second half of the last frame is still waiting to become the first half of
        // the next.
        EXPECT_EQ(load_word(header().samples_in), 200u * hop);
        EXPECT_EQ(load_word(header().clipped_samples), 0u);
        EXPECT_NEAR(load_word(header().peak_dbfs), dbfs(kAmplitude), 1e-4);
        const float fill = load_word(header().ring_fill);
        EXPECT_GT(fill, 0.0f);
        EXPECT_LE(fill, 1.0f);
        EXPECT_EQ(load_word(header().display_points), c.points);
    }
}

// Runs three trace modes side by side on the same input, a tone followed by noise, so that they
// can be told apart: the live trace forgets the tone, the max hold keeps it, and the average
// settles on the noise level with less scatter.
TEST_F(DisplayEndToEndThreads, MaxHoldKeepsAToneThatHasGoneAndAverageConverges) {
    lmx_config config = valid_config();
    // 2e6 / 512 / 120 = 32.55 frames, rounded to the nearest whole frame.
    config.publish_hz = 120;  // 33 frames a period
    lmx_traces traces = traces_with({{LMX_TRACE_WRITE, LMX_DET_AVERAGE, 1, 0},
                                     {LMX_TRACE_MAX_HOLD, LMX_DET_PEAK, 1, 0},
                                     {LMX_TRACE_AVERAGE, LMX_DET_AVERAGE, 40, 0}});
    ASSERT_EQ(lmx_engine_set_traces(handle_, &traces), LMX_OK) << lmx_last_error();
    start(config);

    uint64_t fed = samples_for_frames(100, 1024, 512);
    feed(tone(0, fed, 100, 1024, kAmplitude));
    drain();
    // Noise of variance 140 counts^2 per component: Hann bins of mean power
    // 2 * 140 / 128^2 * 1.5 / 1024.
    const uint64_t noisy = 80 * 33 * 512;
    feed(noise(noisy, 20, 3));
    fed += noisy;
    drain();

    const auto slot = newest(LMX_SHM_SLOT_TRACE);
    EXPECT_NEAR(trace(slot, 1)[612], dbfs(kAmplitude), 0.05) << "the max hold keeps the tone";
    // The noise lies near -46 dB and the tone at -6 dB, so the 20 dB margin still holds when this
    // one point happens to be high.
    EXPECT_LT(trace(slot, 0)[612], dbfs(kAmplitude) - 20.0) << "the live trace shows the noise";

    // Mean and spread over the points away from the tone's.
    auto spread = [](const float* v) {
        // Leaves out points 560 to 659 around the tone at 612, where the average may still carry
        // some of it, and 16 points at either end.
        std::vector<double> away(v + 16, v + 560);
        away.insert(away.end(), v + 660, v + 1008);
        const double mean = std::accumulate(away.begin(), away.end(), 0.0) / away.size();
        double sq = 0.0;
        for (double x : away) sq += (x - mean) * (x - mean);
        return std::make_pair(mean, std::sqrt(sq / away.size()));
    };
    // 280 / 16384 is the noise power relative to full scale, 1.5 the Hann window's noise bandwidth
    // in bins and 1024 the number of bins it spreads over: about 2.5e-5, or -46.0 dB.
    const double expected_db = 10.0 * std::log10(2.0 * 140.0 / 16384.0 * 1.5 / 1024.0);
    const auto [live_mean, live_spread] = spread(trace(slot, 0));
    const auto [avg_mean, avg_spread] = spread(trace(slot, 2));
    EXPECT_NEAR(avg_mean, expected_db, 0.3);
    // A plain mean of 40 independent values would narrow the spread by about sqrt(40) = 6.3, so a
    // factor of three leaves ample room for chance.
    EXPECT_LT(avg_spread, live_spread / 3.0) << "averaging 40 periods narrows the noise";
    EXPECT_GE(descriptor(slot, 2)[2], 80u) << "one update per display period";
}

// Counts hits in one column of the persistence image, once without fading and once with a time
// constant of 100 frames, and compares the cells with sums worked out frame by frame.
TEST_F(DisplayEndToEndThreads, PersistenceHitsLandInTheTonesColumnAndFade) {
    // 200 frames of tone, one frame half tone, 100 frames of zeros; frames
    // are 256 us apart.
    struct Case {
        float decay_s;
        double tone_weight;     // published weight of the tone's cell
        double silence_weight;  // of the bottom level
    };
    // Sums the weight left of `count` successive frames, the newest of them `first_age` frames
    // old, when a hit shrinks by a factor of e every `frames_per_tau` frames.
    auto faded = [](int first_age, int count, double frames_per_tau) {
        double w = 0.0;
        for (int a = first_age; a < first_age + count; ++a) w += std::exp(-a / frames_per_tau);
        return w;
    };
    // 0.0256 s is 100 frames of 256 us. The last frame has age 0, so the zeros have ages 0 to 99,
    // the half-tone frame 100 and the tone 101 to 300. The faded weights come to about 31.7 and
    // 63.5, which round to 32 and 64.
    const Case cases[] = {{0.0f, 200.0, 100.0}, {0.0256f, faded(101, 200, 100.0), faded(0, 100, 100.0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decay_s);
        TearDown();
        SetUp();
        lmx_config config = valid_config();
        config.persist_top_dbfs = 0.0f;
        config.persist_range_db = 100.0f;
        config.persist_decay_s = c.decay_s;
        start(config);
        const uint64_t tone_samples = samples_for_frames(200, 1024, 512);
        feed(tone(0, tone_samples, 100, 1024, kAmplitude));
        // Feeds only the difference, 101 hops, so that the total ends on frame 301. The first of
        // those frames still has tone in its first half.
        feed(silence(samples_for_frames(301, 1024, 512) - tone_samples));
        drain();
        ASSERT_EQ(spectra(), 301u);

        const auto image = newest(LMX_SHM_SLOT_PERSIST);
        const lmx_shm_slot_header& h = slot_header(image);
        EXPECT_EQ(h.n_points, 1024u);
        EXPECT_EQ(h.rows, 512u);
        EXPECT_EQ(h.aux0, 0.0f);
        EXPECT_EQ(h.aux1, 100.0f);
        // Level 0 is the top of the range and 511 the bottom. 6.02 * 512 / 100 = 30.8, cut down to
        // 30.
        const uint32_t tone_level = 30;  // (0 - -6.02 dB) * 512 / 100
        EXPECT_NEAR(cell(image, 612, tone_level), std::floor(c.tone_weight + 0.5), 1.0);
        // Silence lies far below the range of 100 dB and is counted in the bottom level instead of
        // being dropped, which is why the loop below stops before 511.
        EXPECT_NEAR(cell(image, 612, 511), std::floor(c.silence_weight + 0.5), 1.0);
        uint32_t elsewhere = 0;
        for (uint32_t level = 0; level < 511; ++level) {
            if (level != tone_level) elsewhere += cell(image, 612, level);
        }
        EXPECT_LE(elsewhere, 1u) << "only the half-tone frame lands elsewhere in the column";
    }
}

// 390 frames make exactly ten rows of 39. The rows are checked against the trace slot's frequency
// axis, and their ticks may repeat but not go back.
TEST_F(DisplayEndToEndThreads, SpectrogramRowsArriveAtTheConfiguredRate) {
    lmx_config config = valid_config();
    config.spectro_row_s = 0.01;  // 2e6 * 0.01 / 512 = 39.06: 39 frames a row
    start(config, 21);
    feed(tone(0, samples_for_frames(390, 1024, 512), 100, 1024, kAmplitude));
    drain();
    ASSERT_EQ(rows(), 10u);
    const auto traces = newest(LMX_SHM_SLOT_TRACE);
    for (uint64_t r = 0; r < 10; ++r) {
        const lmx_shm_spectro_row& h = row_header(r);
        EXPECT_EQ(h.tag, 21u) << r;
        EXPECT_EQ(h.count, 1024u) << r;
        EXPECT_EQ(h.flags, 0u) << r;
        EXPECT_DOUBLE_EQ(h.start_hz, slot_header(traces).start_hz);
        EXPECT_DOUBLE_EQ(h.step_hz, slot_header(traces).step_hz);
        EXPECT_NEAR(row_values(r)[612], dbfs(kAmplitude), 0.05) << r;
        if (r > 0) EXPECT_GE(h.ticks, row_header(r - 1).ticks);
    }

    // A gap marked before the next input flags the row whose frame found it.
    ASSERT_EQ(lmx_engine_mark_gap(handle_), LMX_OK);
    // The half frame left over from the first feed supplies the start of the next frame, so 39
    // hops give 39 frames and exactly one more row.
    feed(tone(0, 39 * 512, 100, 1024, kAmplitude));
    drain();
    ASSERT_EQ(rows(), 11u);
    EXPECT_EQ(row_header(10).flags, LMX_FLAG_GAP);
}

// Applies one change after another to a single running engine, and each step relies on what the
// steps before it left in the traces, the image and the row under way. Draining before a change
// fixes which frames fall on which side of it.
TEST_F(DisplayEndToEndThreads, ChangesWhileStreamingFollowTheRestartRules) {
    lmx_config config = valid_config();
    config.persist_decay_s = 0.0f;
    // A row of one second takes about 3906 frames. The 401 fed before the row time changes
    // therefore stay in one unfinished row.
    config.spectro_row_s = 1.0;
    lmx_traces traces = traces_with({{LMX_TRACE_WRITE, LMX_DET_PEAK, 1, 0},
                                     {LMX_TRACE_MAX_HOLD, LMX_DET_PEAK, 1, 0},
                                     {LMX_TRACE_MAX_HOLD, LMX_DET_PEAK, 1, 0}});
    ASSERT_EQ(lmx_engine_set_traces(handle_, &traces), LMX_OK);
    start(config, 7);
    const uint64_t tone_samples = samples_for_frames(200, 1024, 512);
    feed(tone(0, tone_samples, 100, 1024, kAmplitude));
    // Without this hop, the frame with tone in its first half would complete after the clear, and
    // the restarted trace 2 would hold the tone again.
    feed(silence(512));  // the frame that is half tone goes in before the change
    drain();

    // A new clear_seq restarts trace 2 alone; trace 1 keeps holding the tone.
    traces.traces[2].clear_seq = 5;
    ASSERT_EQ(lmx_engine_set_traces(handle_, &traces), LMX_OK);
    feed(silence(200 * 512));
    drain();
    auto slot = newest(LMX_SHM_SLOT_TRACE);
    EXPECT_NEAR(trace(slot, 1)[612], dbfs(kAmplitude), 0.05);
    EXPECT_LT(trace(slot, 2)[612], kFloorDb);
    EXPECT_EQ(descriptor(slot, 2)[4], 5u);
    EXPECT_EQ(descriptor(slot, 2)[5], 31u);

    auto image = newest(LMX_SHM_SLOT_PERSIST);
    // 200 tone frames were counted here and nothing fades yet, so 100 separates a kept image from
    // a cleared one by a wide margin.
    ASSERT_GT(cell(image, 612, 30), 100);
    EXPECT_EQ(rows(), 0u) << "rows of one second";

    // Only the decay changes: the image stays. A shorter row publishes the
    // row under way at once, with the tag it was collected under.
    lmx_display display{sizeof(lmx_display), 0.0f, 100.0f, 5.0f, 0.01, 99};
    ASSERT_EQ(lmx_engine_set_display(handle_, &display), LMX_OK) << lmx_last_error();
    feed(silence(39 * 512));
    drain();
    EXPECT_EQ(rows(), 2u) << "the partial row, then one of 39 frames";
    EXPECT_EQ(row_header(0).tag, 7u);
    EXPECT_EQ(row_header(1).tag, 99u);
    EXPECT_EQ(load_word(header().tag), 99u);
    image = newest(LMX_SHM_SLOT_PERSIST);
    EXPECT_EQ(slot_header(image).tag, 99u);
    EXPECT_GT(cell(image, 612, 30), 100);

    // A new range clears it: the column holds the frames since, faded by
    // at most 0.3 % (50 frames of 256 us, 5 s time constant).
    display.persist_range_db = 60.0f;
    ASSERT_EQ(lmx_engine_set_display(handle_, &display), LMX_OK);
    // Taken while the engine is drained, so the difference later counts only frames that came
    // after the range change.
    uint64_t before = spectra();
    feed(silence(50 * 512));
    drain();
    image = newest(LMX_SHM_SLOT_PERSIST);
    EXPECT_EQ(slot_header(image).aux1, 60.0f);
    // Exact despite the fading: 50 hits lose well under half a hit in total and still round to 50.
    EXPECT_EQ(cell(image, 612, 511), spectra() - before);
    uint32_t above_bottom = 0;
    for (uint32_t level = 0; level < 511; ++level) above_bottom += cell(image, 612, level);
    EXPECT_EQ(above_bottom, 0u) << "the tone's hits are gone";

    // Clearing leaves exactly the frames that came after it.
    display.persist_decay_s = 0.0f;
    // Fading is switched off before the clear so that the 64 frames that follow can be compared as
    // whole hits.
    ASSERT_EQ(lmx_engine_set_display(handle_, &display), LMX_OK);
    ASSERT_EQ(lmx_engine_clear_persistence(handle_), LMX_OK) << lmx_last_error();
    before = spectra();
    feed(silence(64 * 512));
    drain();
    image = newest(LMX_SHM_SLOT_PERSIST);
    EXPECT_EQ(cell(image, 612, 511), spectra() - before);

    ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);
    EXPECT_EQ(lmx_engine_clear_persistence(handle_), LMX_ERR_STATE);
    EXPECT_STREQ(lmx_last_error(), "clear_persistence: the engine is not streaming");
}

// Each case breaks a good record in one field, except the second, which breaks two to show that
// the earlier check decides the message.
TEST_F(DisplayEndToEndThreads, DisplayAndTraceRecordsAreValidatedInOrder) {
    const lmx_display good{sizeof(lmx_display), 0.0f, 100.0f, 1.0f, 0.1, 0};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::function<void(lmx_display&)> breaks;
        const char* message;
    };
    const Case cases[] = {
        {[](lmx_display& d) { d.struct_size = 31; }, "set_display: struct_size is not sizeof(lmx_display) of this library"},
        {[&](lmx_display& d) { d.persist_top_dbfs = nan; d.persist_range_db = 0; }, "set_display: persist_top_dbfs must be finite"},
        {[](lmx_display& d) { d.persist_range_db = 0.0f; }, "set_display: persist_range_db must be finite and > 0"},
        {[](lmx_display& d) { d.persist_decay_s = -1.0f; }, "set_display: persist_decay_s must be finite and >= 0 (0 = infinite)"},
        {[](lmx_display& d) { d.spectro_row_s = 3600.5; }, "set_display: spectro_row_s must be finite, > 0 and <= 3600"},
        {[](lmx_display& d) { d.spectro_row_s = 0.0; }, "set_display: spectro_row_s must be finite, > 0 and <= 3600"},
    };
    for (const Case& c : cases) {
        lmx_display d = good;
        c.breaks(d);
        EXPECT_EQ(lmx_engine_set_display(handle_, &d), LMX_ERR_INVALID) << c.message;
        EXPECT_STREQ(lmx_last_error(), c.message);
    }
    EXPECT_EQ(lmx_engine_set_display(handle_, &good), LMX_OK) << "needs no lifecycle state";

    lmx_traces traces = traces_with({});
    // Detector ids are checked in every trace slot that this call reaches, even where the trace's
    // mode would not use them.
    traces.traces[4].detector = 6;  // in a trace that is off
    EXPECT_EQ(lmx_engine_set_traces(handle_, &traces), LMX_ERR_INVALID);
    EXPECT_STREQ(lmx_last_error(), "set_traces: detector must be a LMX_DET_* id");
}

// The record is checked before the engine, and a record's own rules only
// once there is an engine: a null engine with a broken record is still -1.
using DisplayCallFrame = LiveEngine;  // an engine that is never started

// The message tells which check fired: a missing record gives the wording that names both
// arguments, a missing engine with a record present gives "null engine". Both records have a wrong
// struct_size, so a size check made too early would show as a different code.
TEST_F(DisplayCallFrame, NullRecordFirstThenNullEngine) {
    lmx_display display{sizeof(lmx_display), 0.0f, 100.0f, 1.0f, 0.1, 0};
    display.struct_size = 31;
    lmx_traces traces = traces_with({});
    traces.struct_size = 119;
    lmx_engine* const engine = handle_;
    struct Case {
        std::function<int32_t()> call;
        const char* message;
    };
    const Case cases[] = {
        {[&] { return lmx_engine_set_traces(nullptr, nullptr); }, "set_traces: null engine or traces"},
        {[&] { return lmx_engine_set_traces(engine, nullptr); }, "set_traces: null engine or traces"},
        {[&] { return lmx_engine_set_traces(nullptr, &traces); }, "set_traces: null engine"},
        {[&] { return lmx_engine_set_display(nullptr, nullptr); }, "set_display: null engine or display"},
        {[&] { return lmx_engine_set_display(engine, nullptr); }, "set_display: null engine or display"},
        {[&] { return lmx_engine_set_display(nullptr, &display); }, "set_display: null engine"},
        {[&] { return lmx_engine_clear_persistence(nullptr); }, "clear_persistence: null engine"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), LMX_ERR_NULL) << c.message;
        EXPECT_STREQ(lmx_last_error(), c.message);
    }
}

// Tells a continued average from a restarted one by its update count. Changes to persistence,
// threads or row time must leave the count running, while a new frame length or publication rate
// must start it afresh.
TEST_F(DisplayEndToEndThreads, ReconfiguringOnlyDisplayOrThreadsKeepsTheAveragedTraces) {
    struct Case {
        const char* name;
        std::function<void(lmx_config&)> change;
        bool keeps;
    };
    const Case cases[] = {
        {"persistence range and FFT threads", [](lmx_config& c) { c.persist_range_db = 60.0f; c.fft_threads = 2; }, true},
        {"spectrogram row time", [](lmx_config& c) { c.spectro_row_s = 0.5; }, true},
        {"frame length", [](lmx_config& c) { c.fft_size = 2048; c.bin_hi = 2048; }, false},
        {"publication rate", [](lmx_config& c) { c.publish_hz = 20; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        lmx_traces traces = traces_with({{LMX_TRACE_AVERAGE, LMX_DET_PEAK, 1000, 0}});
        ASSERT_EQ(lmx_engine_set_traces(handle_, &traces), LMX_OK);
        lmx_config config = valid_config();  // 130 frames a period
        start(config);
        // 800 frames complete six periods of 130 and leave 20 frames of a seventh.
        feed(tone(0, samples_for_frames(6 * 130 + 20, 1024, 512), 100, 1024, kAmplitude));
        drain();
        const uint32_t before = descriptor(newest(LMX_SHM_SLOT_TRACE), 0)[2];
        ASSERT_EQ(before, 6u);

        c.change(config);
        ASSERT_EQ(lmx_engine_configure(handle_, &config, 8), LMX_OK) << lmx_last_error();
        feed(tone(0, 3 * 130 * 512, 100, 1024, kAmplitude));
        drain();
        const auto slot = newest(LMX_SHM_SLOT_TRACE);
        const uint32_t after = descriptor(slot, 0)[2];
        if (c.keeps) {
            // With the 20 frames carried over, 410 frames complete three more periods, giving 9.
            // Accepting 8 allows for one lost period and stays well clear of the 3 that a
            // restarted average can reach.
            EXPECT_GE(after, before + 2) << "the average goes on";
        } else {
            EXPECT_LE(after, 3u) << "the average starts again";
        }
        EXPECT_EQ(slot_header(slot).tag, 8u);
    }
}

// publish_hz 1 at 50 kHz with 128-sample hops: 391 frames a period.
lmx_config slow_config() {
    lmx_config c = valid_config();
    c.sample_rate_hz = 50000.0;
    c.fft_size = 256;
    c.bin_hi = 256;
    c.display_points = 256;
    c.publish_hz = 1;
    return c;
}

// A gap that the display has taken but not yet published goes on across a
// reconfiguration; a settle starts the new display without it. The slow
// configuration keeps the case short, well inside the two seconds after which
// a stalled display publishes what it has.
TEST_F(DisplayEndToEndThreads, APendingGapSurvivesAReconfigurationButNotASettle) {
    struct Case {
        const char* name;
        std::function<int32_t(lmx_engine*, lmx_config&)> change;
        uint64_t then_samples;  // one display period of frames after the change
        uint32_t flags;
    };
    const Case cases[] = {
        // The traces and their display period under way (10 frames) carry
        // over, and so does the half frame left in the ring ...
        {"reconfiguration", [](lmx_engine* e, lmx_config& c) { c.persist_range_db = 60.0f; return lmx_engine_configure(e, &c, 7); },
         381 * 128, LMX_FLAG_GAP},
        // ... while a settle restarts both.
        {"settle", [](lmx_engine* e, lmx_config&) { return lmx_engine_settle(e, 0); }, samples_for_frames(391, 256, 128), 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A machine too loaded to finish a case within those two seconds
        // publishes early; such a try is repeated.
        for (int attempt = 1;; ++attempt) {
            TearDown();
            SetUp();
            const auto began = std::chrono::steady_clock::now();
            lmx_config config = slow_config();
            start(config);
            ASSERT_EQ(lmx_engine_mark_gap(handle_), LMX_OK);
            feed(tone(0, samples_for_frames(10, 256, 128), 20, 256, kAmplitude));
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (spectra() < 10 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
            ASSERT_EQ(spectra(), 10u);
            ASSERT_EQ(slot_header(newest(LMX_SHM_SLOT_TRACE)).seq, 0u) << "the gap is still pending";

            ASSERT_EQ(c.change(handle_, config), LMX_OK) << lmx_last_error();
            feed(tone(0, c.then_samples, 20, 256, kAmplitude));
            drain();
            const auto slot = newest(LMX_SHM_SLOT_TRACE);
            // Checked before the expectations, so that a publication forced by the stall timer is
            // retried and not reported as a failure. 1800 ms stays below the two seconds of that
            // timer.
            if (std::chrono::steady_clock::now() - began > std::chrono::milliseconds(1800)) {
                if (attempt < 5) continue;
                // GTEST_SKIP returns from the test body, so the cases after this one do not run
                // either.
                GTEST_SKIP() << "every try took longer than the stalled display's two seconds";
            }
            // The sequence is 0 before anything is published and 2 after the first time, so a
            // higher value would mean that the flags belong to a later publication.
            EXPECT_EQ(slot_header(slot).seq, 2u) << "the first publication";
            EXPECT_EQ(slot_header(slot).flags, c.flags);
            break;
        }
    }
}

using DisplayPacingThreads = LiveEngine;

// Feeds at the stream's real rate, 500 samples every 10 ms for 50 kHz. A period of 391 * 128
// samples lasts 1.001 s, so two periods complete within 2.3 s and the third does not.
TEST_F(DisplayPacingThreads, OnePublicationPerSecondEachWithOneCompletedPeriod) {
    start(slow_config());
    using clock = std::chrono::steady_clock;
    const auto begin = clock::now();
    std::vector<uint32_t> updates_seen;
    uint64_t last_ticks = 0;
    uint64_t fed = 0;
    for (int tick = 0; tick < 230; ++tick) {  // 2.3 s of input in 10 ms pieces, at its own pace
        // Starting each piece at `fed` keeps the tone's phase continuous across pieces.
        feed(tone(fed, 500, 10, 256, kAmplitude));
        fed += 500;
        // Sleeps until a time counted from the start, so that late wake-ups do not add up and slow
        // the input down.
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(10 * (tick + 1)));
        const auto slot = newest(LMX_SHM_SLOT_TRACE);
        if (slot_header(slot).ticks != last_ticks) {  // each slot's seq counts only its own publications
            last_ticks = slot_header(slot).ticks;
            updates_seen.push_back(descriptor(slot, 0)[2]);
        }
    }
    EXPECT_EQ(updates_seen, (std::vector<uint32_t>{1, 2}));
}

// Covers the other reason to publish: input stops in the middle of a period, and the display must
// bring out what it has after a wait, without counting the period as completed.
TEST_F(DisplayPacingThreads, AStalledInputStillPublishesWithinTwoSeconds) {
    start(slow_config());
    feed(tone(0, 10000, 10, 256, kAmplitude));  // 0.2 s: no period completes
    const auto fed_at = std::chrono::steady_clock::now();
    std::vector<uint8_t> slot;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Stops at the first publication or after three seconds, so a display that never publishes
        // fails the upper bound below instead of hanging the test.
        slot = newest(LMX_SHM_SLOT_TRACE);
    } while (slot_header(slot).seq == 0 && std::chrono::steady_clock::now() - fed_at < std::chrono::seconds(3));
    const auto waited = std::chrono::steady_clock::now() - fed_at;
    // Two periods after the last publication, plus room for a loaded machine's
    // late wake-up; a third period (3 s) or none at all fails.
    EXPECT_LE(waited, std::chrono::milliseconds(2500));
    EXPECT_GE(waited, std::chrono::milliseconds(1500)) << "it waits two periods for more input first";
    // 9744 / 128 rounds down to 76, plus the first frame: 77 frames, far short of the 391 of a
    // period, yet present in the publication.
    EXPECT_EQ(slot_header(slot).spectra, (10000u - 256u) / 128u + 1u);
    EXPECT_EQ(descriptor(slot, 0)[2], 0u) << "no period completed";
}

}  // namespace
}  // namespace lmx_test
