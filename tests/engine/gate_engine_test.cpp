// The gate on a streaming engine: its setter's rules, and a pulsed carrier
// whose bursts an IF power trigger times, read back from the gate slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/engine/engine_fixture.h"
#include "tests/sweep/live_engine.h"
#include "tests/timedomain/zero_span_test_support.h"

namespace lmx_test {
namespace {

using GateEngineThreads = LiveEngine;

// Zero-initialising first leaves every field not named here at zero. The average count of 1000 is
// far above the six bursts the pulsed test feeds, so its expected total of 6 is a plain running
// count.
lmx_gate gate_record(double delay_s, double length_s) {
    lmx_gate g{};
    g.struct_size = sizeof g;
    g.on = 1;
    g.delay_s = delay_s;
    g.length_s = length_s;
    g.avg_count = 1000;
    g.window = LMX_WIN_HANN;
    return g;
}

lmx_trigger_ex if_power(float level_dbfs) { return lmx::testing::trigger_record(LMX_TRIG_IF_POWER, level_dbfs); }

using lmx_test::eventually;

// The calls run in order of need: stream first, then trigger, then the gate. Each message is read
// right after its own failure, before another failing call can replace it.
TEST_F(GateEngineThreads, SetterRules) {
    const lmx_gate gate = gate_record(0.0, 1e-3);
    EXPECT_EQ(lmx_engine_set_gate(handle_, &gate), LMX_ERR_STATE);
    EXPECT_STREQ(lmx_last_error(), "set_gate: the gate runs only while streaming");
    lmx_gate off = gate;
    off.on = 0;
    EXPECT_EQ(lmx_engine_set_gate(handle_, &off), LMX_OK) << "off needs no stream";
    start(valid_config());
    EXPECT_EQ(lmx_engine_set_gate(handle_, &gate), LMX_ERR_INVALID);
    EXPECT_STREQ(lmx_last_error(),
                 "set_gate: the gate takes its times from a video or IF power trigger: set one first");
    const lmx_trigger_ex trigger = if_power(-20.0f);
    ASSERT_EQ(lmx_engine_set_trigger_ex(handle_, &trigger), LMX_OK) << lmx_last_error();
    // Each bad record is a copy of the good gate with one field changed, so with the stream and
    // trigger in place only that field can cause the refusal.
    lmx_gate bad = gate;
    bad.on = 2;
    EXPECT_EQ(lmx_engine_set_gate(handle_, &bad), LMX_ERR_INVALID);
    EXPECT_STREQ(lmx_last_error(), "set_gate: on must be 0 or 1");
    bad = gate;
    bad.length_s = 1e-4;  // 200 samples at 2 MS/s
    EXPECT_EQ(lmx_engine_set_gate(handle_, &bad), LMX_ERR_INVALID);
    EXPECT_STREQ(lmx_last_error(), "set_gate: the gate is shorter than 256 samples: lengthen it");
    // The same record was refused twice above; only the stream and the trigger have changed since.
    EXPECT_EQ(lmx_engine_set_gate(handle_, &gate), LMX_OK) << lmx_last_error();
    EXPECT_EQ(lmx_engine_set_gate(handle_, nullptr), LMX_ERR_NULL);
    EXPECT_EQ(lmx_test_pause_gate(nullptr, 1), LMX_ERR_NULL);
}

// A weak tone always on at bin +100 and a strong one at bin -200 in bursts of
// 4000 samples every 40000: the gated spectrum holds the burst's carrier as
// its strongest bin, and averages one stretch per burst.
TEST_F(GateEngineThreads, PulsedCarrierThroughTheGate) {
    const lmx_config config = valid_config();
    start(config);
    const lmx_trigger_ex trigger = if_power(-20.0f);
    ASSERT_EQ(lmx_engine_set_trigger_ex(handle_, &trigger), LMX_OK) << lmx_last_error();
    // A delay of 100 samples plus 1 ms, or 2000 samples at 2 MS/s, ends about 2100 samples after
    // the trigger, well inside the 4000-sample burst.
    const lmx_gate gate = gate_record(100 / config.sample_rate_hz, 1e-3);
    ASSERT_EQ(lmx_engine_set_gate(handle_, &gate), LMX_OK) << lmx_last_error();
    // Pausing before the feed keeps the gate from working ahead, so the zero count checked below
    // does not depend on thread timing.
    ASSERT_EQ(lmx_test_pause_gate(handle_, 1), LMX_OK);

    constexpr uint64_t kPeriod = 40000, kBurst = 4000, kBursts = 6;
    for (uint64_t b = 0; b < kBursts; ++b) {
        const uint64_t at = b * kPeriod;
        std::vector<int8_t> iq = tone(at, kPeriod, 100, 1024, 5.0);
        const std::vector<int8_t> burst = tone(at + 1000, kBurst, -200, 1024, 80.0);
        for (std::size_t k = 0; k < burst.size(); ++k) iq[2 * 1000 + k] = static_cast<int8_t>(iq[2 * 1000 + k] + burst[k]);
        feed(iq);
    }
    drain();
    EXPECT_EQ(load_word(header().trigger_events), kBursts);
    EXPECT_EQ(load_word(header().gate_spectra), 0u) << "paused";
    ASSERT_EQ(lmx_test_pause_gate(handle_, 0), LMX_OK);
    // The gate catches up on its own thread, hence the polling. The slot is looked at only once a
    // spectrum has been counted.
    ASSERT_TRUE(eventually([&] {
        return load_word(header().gate_spectra) > 0 &&
               slot_header(newest(LMX_SHM_SLOT_GATE_SPECTRUM)).spectra == kBursts;
    }));
    EXPECT_EQ(load_word(header().gate_dropped), 0u);
    const auto slot = newest(LMX_SHM_SLOT_GATE_SPECTRUM);
    const lmx_shm_slot_header& h = slot_header(slot);
    EXPECT_EQ(h.n_points, 1024u);
    EXPECT_DOUBLE_EQ(h.step_hz, config.sample_rate_hz / 1024);
    const float* db = reinterpret_cast<const float*>(slot.data() + LMX_SHM_SLOT_PAYLOAD);
    // The spectrum has zero offset at index 512, so bin -200 lands at 312 and bin +100 at 612.
    EXPECT_EQ(std::max_element(db, db + 1024) - db, 512 - 200);
    EXPECT_NEAR(db[512 - 200], dbfs(80.0), 0.3);
    EXPECT_NEAR(db[512 + 100], dbfs(5.0), 1.0);
    const auto trace = newest(LMX_SHM_SLOT_GATE_TRACE);
    // The trace has the configured number of display points, not one point per gated sample.
    EXPECT_EQ(slot_header(trace).n_points, config.display_points);
}

}  // namespace
}  // namespace lmx_test
