// Triggered Single seen from a user interface: the display freezes on the
// frame that holds the first event, the status block tells which, and
// setting the trigger again re-arms it.
#include <gtest/gtest.h>

#include "tests/sweep/live_engine.h"
#include "tests/timedomain/zero_span_test_support.h"

namespace lmx_test {
namespace {

// valid_config: 1024-point frames every 512 samples. A tone that starts at
// sample 512 k first shows in frame k - 1, whose second half it fills
// (half the window's sum: 6 dB under the tone's level).
constexpr uint32_t kN = 1024;
constexpr uint32_t kHop = 512;
constexpr double kAmplitude = 64.0;  // -6.02 dBFS

struct Status {
    uint32_t arm_id, armed;
    uint64_t time, frame;
    uint32_t column;
    float level;
};

class TriggeredSingleThreads : public LiveEngine {
protected:
    Status status() const {
        const lmx_shm_header& h = header();
        return Status{load_word(h.status_arm_id), load_word(h.status_armed),  load_word(h.status_time),
                      load_word(h.status_frame),  load_word(h.status_column), load_word(h.status_level_dbfs)};
    }
    // Silence for `quiet` hops, then the tone for `loud` hops.
    void feed_burst(uint64_t& at, uint64_t quiet, uint64_t loud) {
        feed(silence(quiet * kHop));
        feed(tone(at + quiet * kHop, loud * kHop, 100, kN, kAmplitude));
        at += (quiet + loud) * kHop;
    }
    // One more hop of silence and a drain: every frame that holds the tone is done.
    void settle(uint64_t& at) {
        feed(silence(kHop));
        at += kHop;
        drain();
    }
};

lmx_trigger_ex level_single(uint32_t arm_id) {
    lmx_trigger_ex t = lmx::testing::trigger_record(LMX_TRIG_LEVEL, -20.0f);
    t.arm_id = arm_id;
    t.freeze = 1;
    return t;
}

TEST_F(TriggeredSingleThreads, FreezesOnTheFirstEventsFrameAndRearms) {
    const lmx_trigger_ex first = level_single(5);
    ASSERT_EQ(lmx_engine_set_trigger_ex(handle_, &first), LMX_OK) << lmx_last_error();
    start(valid_config());
    EXPECT_EQ(status().armed, 1u);
    EXPECT_EQ(status().arm_id, 5u);

    uint64_t at = 0;
    feed(silence(kHop));  // the first frame's first half
    at += kHop;
    feed_burst(at, 100, 40);
    feed_burst(at, 60, 40);
    settle(at);
    const Status s = status();
    EXPECT_EQ(s.armed, 0u);
    EXPECT_EQ(s.arm_id, 5u);
    EXPECT_EQ(s.frame, 100u) << "the frame whose second half holds the tone's start";
    EXPECT_NEAR(s.level, -12.04, 0.2);
    EXPECT_NE(s.time, 0u);
    EXPECT_EQ(s.column, kN / 2 + 100);

    // The display holds the captured frame: no publication after it.
    const auto held = newest(LMX_SHM_SLOT_TRACE);
    EXPECT_EQ(slot_header(held).spectra, 101u);
    EXPECT_NE(slot_header(held).flags & LMX_FLAG_TRIGGERED, 0u);
    EXPECT_NEAR(trace(held, 0)[kN / 2 + 100], -12.04, 0.2);
    // Both bursts are logged: the trigger keeps logging after the shot.
    EXPECT_EQ(load_word(header().trigger_events), 2u);

    // Setting it again re-arms it and releases the display.
    const lmx_trigger_ex again = level_single(6);
    ASSERT_EQ(lmx_engine_set_trigger_ex(handle_, &again), LMX_OK) << lmx_last_error();
    const uint64_t first_of_third = at / kHop + 50 - 1;
    feed_burst(at, 50, 10);
    drain();
    EXPECT_EQ(status().arm_id, 6u);
    EXPECT_EQ(status().armed, 0u);
    EXPECT_EQ(status().frame, first_of_third);
    EXPECT_GT(slot_header(newest(LMX_SHM_SLOT_TRACE)).spectra, 101u);
}

// The simple record: captured at once, then off; a window of n frames
// captures the strongest of n + 1 frames, but reports the trigger frame.
TEST_F(TriggeredSingleThreads, SimpleTriggerAndWindow) {
    start(valid_config());
    lmx_trigger simple{};
    simple.struct_size = sizeof simple;
    simple.mode = LMX_TRIG_LEVEL;
    simple.arm_id = 9;
    simple.level_dbfs = -30.0f;
    ASSERT_EQ(lmx_engine_set_trigger(handle_, &simple), LMX_OK) << lmx_last_error();
    uint64_t at = 0;
    feed(silence(kHop));
    at += kHop;
    feed_burst(at, 20, 5);
    settle(at);
    EXPECT_EQ(status().armed, 0u);
    EXPECT_EQ(status().arm_id, 9u);
    EXPECT_EQ(status().frame, 20u);
    EXPECT_GE(status().level, -30.0f);

    // Ten frames (2.56 ms at 256 us a frame) after the trigger frame: the
    // strongest is a whole-tone frame.
    simple.arm_id = 10;
    simple.window_s = 10 * 256e-6f;
    ASSERT_EQ(lmx_engine_set_trigger(handle_, &simple), LMX_OK) << lmx_last_error();
    const uint64_t trigger_frame = at / kHop + 20 - 1;
    feed_burst(at, 20, 20);
    drain();
    EXPECT_EQ(status().arm_id, 10u);
    EXPECT_EQ(status().frame, trigger_frame);
    EXPECT_NEAR(status().level, -6.02, 0.2);
}

TEST_F(TriggeredSingleThreads, StopWhileArmedClearsTheStatus) {
    start(valid_config());
    const lmx_trigger_ex t = level_single(3);
    ASSERT_EQ(lmx_engine_set_trigger_ex(handle_, &t), LMX_OK) << lmx_last_error();
    feed(silence(20 * kHop));
    drain();
    EXPECT_EQ(status().armed, 1u);
    ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);
    const Status s = status();
    EXPECT_EQ(s.armed, 0u);
    EXPECT_EQ(s.arm_id, 3u);
    EXPECT_EQ(s.frame, 0u);
    EXPECT_EQ(s.level, 0.0f);
    // The next start runs with no trigger.
    start(valid_config());
    uint64_t at = 0;
    feed_burst(at, 4, 10);
    drain();
    EXPECT_EQ(status().armed, 0u);
    EXPECT_EQ(load_word(header().trigger_events), 0u);
}

}  // namespace
}  // namespace lmx_test
