// Swept analysis end to end: a plan configured through the C interface, tagged
// blocks fed into a running engine, and what a user interface reads from the
// mapping: sweep, trace, persistence, bin slots and spectrogram rows; bad
// blocks; reconfiguration, settle, pause and thread-start failure in swept mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "lumetra_dsp.h"
#include "lumetra_shm.h"
#include "tests/sweep/live_engine.h"
#include "tests/sweep/sweep_test_support.h"

namespace {

using lmx::testing::load_word;
using lmx_test::RfTone;
using lmx_test::TestPlan;

class SweptEngineThreads : public lmx_test::LiveEngine {
protected:
    void start_sweep(uint64_t tag = 9) {
        t_.plan.publish_hz = 120;
        ASSERT_EQ(lmx_engine_configure_sweep(handle_, &t_.record(), tag), LMX_OK) << lmx_last_error();
        const lmx_traces traces = lmx_test::traces_with(
            {{LMX_TRACE_WRITE, LMX_DET_PEAK, 10, 0}, {LMX_TRACE_MAX_HOLD, LMX_DET_PEAK, 10, 0}});
        ASSERT_EQ(lmx_engine_set_traces(handle_, &traces), LMX_OK) << lmx_last_error();
        ASSERT_EQ(lmx_engine_start(handle_), LMX_OK) << lmx_last_error();
    }
    void feed_bytes(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(lmx_engine_feed(handle_, reinterpret_cast<const int8_t*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size())),
                  LMX_OK)
            << lmx_last_error();
    }
    void feed_sweeps(int sweeps, const std::vector<RfTone>& tones) {
        for (int k = 0; k < sweeps; ++k)
            for (uint32_t s = 0; s < t_.headers.size(); ++s) feed_bytes(t_.block(s, tones));
    }
    uint32_t point_of(double f) const {
        return static_cast<uint32_t>(std::lround((f - t_.plan.points_start_hz) / t_.plan.points_step_hz));
    }
    // Statistics of the newest sweep slot: the six 8-byte values and the four words.
    struct Statistics {
        uint64_t missing, stray, start, end;
        double duration_s, progress_hz;
        uint32_t steps, done, passes, sweeps;
    };
    static Statistics statistics(const std::vector<uint8_t>& slot) {
        Statistics s{};
        std::memcpy(&s.missing, slot.data() + LMX_SHM_SWEEP_STATISTICS, 48);
        std::memcpy(&s.steps, slot.data() + LMX_SHM_SWEEP_STATISTICS_WORDS, 16);
        return s;
    }

    TestPlan t_;
};

TEST_F(SweptEngineThreads, PublishesStitchedSweepsThroughTheMapping) {
    start_sweep();
    feed_sweeps(3, {{130e3, 60}, {171e3, 30}});
    drain();
    EXPECT_EQ(load_word(header().swept), 1u);
    EXPECT_EQ(load_word(header().tag), 9u);
    EXPECT_EQ(load_word(header().display_points), 64u);
    EXPECT_EQ(spectra(), 12u);

    const std::vector<uint8_t> sweep = newest(LMX_SHM_SLOT_SWEEP);
    const lmx_shm_slot_header& h = slot_header(sweep);
    EXPECT_EQ(h.tag, 9u);
    EXPECT_EQ(h.n_points, t_.plan.n_points);
    EXPECT_EQ(h.flags & (LMX_FLAG_GAP | LMX_FLAG_SWEEP_PARTIAL), 0u);
    EXPECT_NEAR(trace(sweep, 0)[point_of(130e3)], lmx_test::dbfs(60), 0.05);
    EXPECT_NEAR(trace(sweep, 1)[point_of(171e3)], lmx_test::dbfs(30), 0.1);
    const Statistics st = statistics(sweep);
    EXPECT_EQ(st.steps, 4u);
    EXPECT_EQ(st.done, 4u);
    EXPECT_EQ(st.sweeps, 3u);
    EXPECT_EQ(st.missing, 0u);
    EXPECT_EQ(st.stray, 0u);
    EXPECT_DOUBLE_EQ(st.progress_hz, t_.rf[3] + t_.plan.clean_outer_hz);
    EXPECT_GE(st.duration_s, 4 * 104 / 64e3);
    uint32_t write_descriptor[6];
    std::memcpy(write_descriptor, sweep.data() + LMX_SHM_SWEEP_DESCRIPTORS, sizeof write_descriptor);
    EXPECT_EQ(write_descriptor[2], 3u) << "three sweeps counted";

    const std::vector<uint8_t> traces = newest(LMX_SHM_SLOT_TRACE);
    EXPECT_EQ(slot_header(traces).n_points, 64u);
    EXPECT_EQ(rows(), 3u) << "one spectrogram row per sweep";
    EXPECT_EQ(row_header(2).count, 64u);
    const std::vector<uint8_t> bins = newest(LMX_SHM_SLOT_BINS);
    EXPECT_NEAR(reinterpret_cast<const float*>(bins.data() + LMX_SHM_SLOT_PAYLOAD)[point_of(130e3)],
                lmx_test::dbfs(60), 0.05);
    const std::vector<uint8_t> persistence = newest(LMX_SHM_SLOT_PERSIST);
    uint64_t hits = 0;
    for (uint32_t level = 0; level < 512; ++level) hits += cell(persistence, 0, level);
    EXPECT_EQ(hits, 3u) << "a persistence hit per sweep and column";
    EXPECT_EQ(lmx_engine_stop(handle_), LMX_OK);
}

TEST_F(SweptEngineThreads, BadBlocksAreCountedAndFlaggedNeverTakenForAStep) {
    t_.untrusted[2] = LMX_STEP_UNTRUSTED;
    start_sweep();
    feed_sweeps(1, {{130e3, 60}});
    // Another plan's header, an all-zero block and a full-scale block of the
    // untrusted step, inside one sweep.
    feed_bytes(t_.block(0, {{130e3, 60}}));
    feed_bytes(t_.block_with_header(4242, t_.rf[1], {{130e3, 120}}));
    feed_bytes(t_.block(1, {}));
    std::vector<uint8_t> loud = t_.block(2, {});
    std::fill(loud.begin() + t_.plan.header_bytes, loud.end(), 0x80);
    feed_bytes(loud);
    feed_bytes(t_.block(3, {{130e3, 60}}));
    drain();
    std::vector<uint8_t> sweep = newest(LMX_SHM_SLOT_SWEEP);
    Statistics st = statistics(sweep);
    EXPECT_EQ(st.sweeps, 2u);
    EXPECT_EQ(st.stray, 1u);
    EXPECT_EQ(st.missing, 1u) << "the stray block stands for a missing step";
    EXPECT_NE(slot_header(sweep).flags & LMX_FLAG_GAP, 0u);
    EXPECT_NEAR(trace(sweep, 1)[point_of(130e3)], lmx_test::dbfs(60), 0.05) << "the stray block's tone is not taken";
    EXPECT_EQ(load_word(header().clipped_untrusted), uint64_t{t_.samples()});
    EXPECT_EQ(load_word(header().clipped_samples), 0u);

    // A block shorter than the plan's pushes the stream off the block grid
    // (positions counted from the start): what follows names no step.
    std::vector<uint8_t> short_block = t_.block(0, {});
    short_block.resize(short_block.size() - 20);
    feed_bytes(short_block);
    feed_sweeps(2, {{130e3, 60}});
    drain();
    st = statistics(newest(LMX_SHM_SLOT_SWEEP));
    EXPECT_EQ(st.sweeps, 2u) << "no sweep out of misaligned blocks";
    EXPECT_GE(st.stray, 8u);
    // A restart puts the stream back on the grid.
    ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);
    ASSERT_EQ(lmx_engine_start(handle_), LMX_OK);
    feed_sweeps(1, {{130e3, 60}});
    drain();
    sweep = newest(LMX_SHM_SLOT_SWEEP);
    EXPECT_EQ(statistics(sweep).sweeps, 1u);
    EXPECT_NEAR(trace(sweep, 0)[point_of(130e3)], lmx_test::dbfs(60), 0.05);
}

TEST_F(SweptEngineThreads, ReconfigurationKeepsTheSamePlanAndSwitchesModes) {
    start_sweep();
    feed_sweeps(2, {{130e3, 60}});
    drain();
    // The same plan with other persistence levels: only the display changes, the sweep count goes on.
    t_.plan.persist_range_db = 80.0f;
    ASSERT_EQ(lmx_engine_configure_sweep(handle_, &t_.record(), 10), LMX_OK) << lmx_last_error();
    feed_sweeps(1, {{130e3, 60}});
    drain();
    std::vector<uint8_t> sweep = newest(LMX_SHM_SLOT_SWEEP);
    EXPECT_EQ(statistics(sweep).sweeps, 3u);
    EXPECT_EQ(slot_header(sweep).tag, 10u);
    // The same plan on fewer display points takes the running sweep along.
    t_.plan.display_points = 16;
    ASSERT_EQ(lmx_engine_configure_sweep(handle_, &t_.record(), 11), LMX_OK) << lmx_last_error();
    feed_sweeps(1, {{130e3, 60}});
    drain();
    EXPECT_EQ(statistics(newest(LMX_SHM_SLOT_SWEEP)).sweeps, 4u);
    EXPECT_EQ(slot_header(newest(LMX_SHM_SLOT_TRACE)).n_points, 16u);
    // A real-time configuration while streaming replaces the swept chain.
    const lmx_config config = lmx_test::valid_config();
    ASSERT_EQ(lmx_engine_configure(handle_, &config, 12), LMX_OK) << lmx_last_error();
    EXPECT_EQ(load_word(header().swept), 0u);
    feed(lmx_test::silence(10 * t_.plan.block_bytes));  // ends on the block grid
    drain();
    ASSERT_EQ(lmx_engine_configure_sweep(handle_, &t_.record(), 13), LMX_OK) << lmx_last_error();
    EXPECT_EQ(load_word(header().swept), 1u);
    feed_sweeps(1, {{130e3, 60}});
    drain();
    EXPECT_EQ(statistics(newest(LMX_SHM_SLOT_SWEEP)).sweeps, 1u) << "a new plan chain";
    // A settle discards whole blocks up to the grid past settle_bytes, then a fresh chain starts.
    ASSERT_EQ(lmx_engine_settle(handle_, t_.plan.block_bytes + 1), LMX_OK) << lmx_last_error();
    feed_bytes(t_.block_with_header(4242, 0.0, {}));
    feed_bytes(t_.block_with_header(4243, 0.0, {}));
    feed_sweeps(1, {{130e3, 60}});
    drain();
    const Statistics settled = statistics(newest(LMX_SHM_SLOT_SWEEP));
    EXPECT_EQ(settled.sweeps, 1u);
    EXPECT_EQ(settled.stray, 0u) << "the held blocks were discarded, not counted";
}

TEST_F(SweptEngineThreads, PauseHoldsTheSweepThreadAndFaultSiteZeroStopsTheStart) {
    start_sweep();
    ASSERT_EQ(lmx_test_pause_consumers(handle_, 1), LMX_OK) << lmx_last_error();
    feed_sweeps(1, {{130e3, 60}});
    EXPECT_EQ(lmx_engine_drain(handle_, 200), LMX_ERR_TIMEOUT) << "nothing leaves the ring while paused";
    ASSERT_EQ(lmx_test_pause_consumers(handle_, 0), LMX_OK);
    drain();
    EXPECT_EQ(statistics(newest(LMX_SHM_SLOT_SWEEP)).sweeps, 1u);
    ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);

    ASSERT_EQ(lmx_test_fault(LMX_FAULT_THREAD_START, 1), LMX_OK);
    EXPECT_EQ(lmx_engine_start(handle_), LMX_ERR_NOMEM);
    EXPECT_STREQ(lmx_last_error(), "start: cannot start the engine threads");
    EXPECT_EQ(load_word(header().engine_state), LMX_ENGINE_THREADS_FAILED);
    EXPECT_EQ(lmx_engine_start(handle_), LMX_OK) << lmx_last_error();
}

TEST_F(SweptEngineThreads, ARingTooSmallForTheNewPlanIsRefused) {
    start_sweep();
    TestPlan fast;
    fast.plan.sample_rate_hz = 64e6;
    fast.plan.clean_outer_hz = 28e6;
    fast.plan.clean_inner_hz = 4e6;
    EXPECT_EQ(lmx_engine_configure_sweep(handle_, &fast.record(), 1), LMX_ERR_UNAVAILABLE);
    EXPECT_STREQ(lmx_last_error(),
                 "configure sweep: the IQ ring holds 8388608 bytes and 64000000 Hz needs 256000000 (2 s); stop and "
                 "start to resize the ring");
}

}  // namespace

namespace {

// The mask is tested once per completed sweep: a tone over its mask gives
// one event with sweep numbers and no duration; a quiet sweep leaves it.
TEST_F(SweptEngineThreads, MaskTriggerOncePerSweep) {
    start_sweep();
    lmx_trigger_ex mask{};
    mask.struct_size = sizeof mask;
    mask.mode = LMX_TRIG_MASK;
    mask.hysteresis_db = 3.0f;
    ASSERT_EQ(lmx_engine_set_trigger_ex(handle_, &mask), LMX_OK) << lmx_last_error();
    const std::vector<float> levels(t_.plan.n_points, -30.0f);
    ASSERT_EQ(lmx_engine_set_trigger_mask(handle_, levels.data(), static_cast<int32_t>(levels.size())), LMX_OK);
    feed_sweeps(2, {{130e3, 2}});   // -36 dBFS: under the mask and its hysteresis
    feed_sweeps(2, {{130e3, 60}});  // -6.6 dBFS: over it
    feed_sweeps(1, {{130e3, 2}});
    feed_sweeps(1, {{130e3, 60}});
    drain();
    ASSERT_EQ(load_word(header().trigger_events), 2u);
    const auto* log = reinterpret_cast<const lmx_shm_trigger_event*>(view_.base + LMX_SHM_TRIGGER_LOG_OFFSET);
    EXPECT_EQ(log[0].kind, LMX_TRIG_MASK);
    EXPECT_EQ(log[0].start, 2u);
    EXPECT_EQ(log[0].end, 3u);
    EXPECT_EQ(log[0].duration_s, 0.0);
    EXPECT_NEAR(log[0].peak_dbfs, lmx_test::dbfs(60), 0.2);
    EXPECT_EQ(log[1].start, 5u);
}

}  // namespace
