// Triggers: the IF power trigger on hand-built bursts with event lists
// derived by hand (levels, hysteresis, holdoff, duration rules, both slopes,
// gaps), the video trigger through its sink, the event log in the mapping
// and the hand-off of an arming's first event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "api/call_frame.h"
#include "shm/shm_publisher.h"
#include "tests/shm/shm_test_support.h"
#include "tests/timedomain/zero_span_test_support.h"
#include "timedomain/triggers.h"

namespace lmx {
namespace {

constexpr double kRate = 1000.0;           // positions are samples; 1 ms each
// Stream time runs at 1000000 / 1000 = 1000 ticks per sample. That ratio is written out as 1000 in
// feed() and in the expected ticks below, so changing one constant means changing those too.
constexpr int64_t kTicksPerSecond = 1000000;  // 1000 ticks a sample
constexpr uint64_t kBlockTime = 5;           // time of a block's first sample, plus its offset

// Amplitudes (I only) against a level of -20 dBFS with 3 dB hysteresis:
// p = a^2 against 16384 * 10^(-2) = 163.8 (enter at 164) and 16384 * 10^(-2.3) = 82.1 (leave below 83).
constexpr int8_t kHigh = 13;  // 169: at or above the level (-19.87 dBFS)
constexpr int8_t kDip = 11;   // 121: below the level, above the exit
constexpr int8_t kLow = 0;
constexpr int8_t kLoud = 20;  // 400: above the falling slope's exit (327)
constexpr float kHighDb = -19.8659f;
// Zero power has no finite logarithm, so it reads as this floor. The falling cases expect it as
// their peak because kLow is 0.
constexpr float kLowDb = -300.0f;

// A stretch of equal samples with I = amplitude and Q = 0, so the power is amplitude squared.
struct Run {
    uint32_t samples;
    int8_t amplitude;
};

// Joins the runs into interleaved I/Q, two bytes a sample. Expected positions in the tests are
// therefore prefix sums of the run lengths: after {100, kLow}, {50, kHigh}, {30, kDip}, {20,
// kHigh}, {100, kLow}, the next run starts at 300.
std::vector<int8_t> bursts(std::initializer_list<Run> runs) {
    std::vector<int8_t> iq;
    for (const Run& r : runs) {
        for (uint32_t k = 0; k < r.samples; ++k) {
            iq.push_back(r.amplitude);
            iq.push_back(0);
        }
    }
    return iq;
}

// One event as a half-open range of stream samples. Without a duration rule an event covers a
// single sample, so end is start + 1; with a rule, end is where the rule was decided.
struct Expected {
    uint64_t start, end;
    float peak_db;
    // Set to 1 in the table for a single event, the first one of the holdoff case, and 0
    // elsewhere.
    uint32_t first_flag;
};

// The base record from the shared test support. The level and hysteresis constants above are
// worked out for it, so a change of its defaults would invalidate the hand-made event lists.
lmx_trigger_ex if_power_record() { return testing::trigger_record(); }

class TriggersTest : public ::testing::Test {
protected:
    // Builds a fresh mapping and Triggers for each test, so event numbers and arming generations
    // can be checked from their starting values. The mapping name is unique so that tests running
    // side by side do not share a log. The stream is set before any arming because times given in
    // seconds turn into sample counts at its rate.
    void SetUp() override {
        ASSERT_EQ(ShmPublisher::create(testing::unique_mapping_name().c_str(), publisher_), LMX_OK)
            << last_error_text();
        triggers_ = std::make_unique<Triggers>(*publisher_, kTicksPerSecond);
        StreamParams stream;
        stream.sample_rate_hz = stream.frame_rate_hz = kRate;
        triggers_->set_stream(stream);
    }

    // The second argument says whether the engine sweeps; true is refused for this trigger. A
    // failed ASSERT here leaves only this helper, and the test that called it goes on.
    void arm(const lmx_trigger_ex& record) { ASSERT_EQ(triggers_->set(record, false), LMX_OK) << last_error_text(); }

    // Feeds `iq` from stream sample `first` in blocks of `block` samples,
    // with `gaps` (stream byte positions) in the list of every block.
    void feed(const std::vector<int8_t>& iq, uint32_t block, uint64_t first = 0, std::vector<uint64_t> gaps = {}) {
        const auto n = static_cast<uint32_t>(iq.size() / 2);
        for (uint32_t done = 0; done < n;) {
            const uint32_t len = std::min(block, n - done);
            GapList list;
            // Drops gaps that lie before the block but keeps later ones, even past the block's
            // end. With a gap at byte 60 and blocks of 7, the blocks starting at samples 0 to 28
            // list it and the one at sample 35 (byte 70) does not.
            for (uint64_t g : gaps) {
                if (g >= 2 * (first + done)) list.add(g);
            }
            const uint64_t position = first + done;
            // The time is derived from the position, so a sample has the same tick however the
            // input is cut into blocks.
            triggers_->on_iq_block(iq.data() + 2 * done, len, position, kBlockTime + position * 1000, list);
            done += len;
        }
    }

    // Copies the slot that event number n maps to. The log is a ring, so the slot may already hold
    // a later event; number_plus_one tells which one it is.
    lmx_shm_trigger_event entry(uint64_t n) const {
        return *reinterpret_cast<const lmx_shm_trigger_event*>(publisher_->base() + LMX_SHM_TRIGGER_LOG_OFFSET +
                                                               (n % LMX_SHM_TRIGGER_LOG_COUNT) * LMX_SHM_TRIGGER_LOG_STRIDE);
    }

    // Reads from event `from` up to the last one written. This holds as long as no more than
    // LMX_SHM_TRIGGER_LOG_COUNT events came since `from`; beyond that the oldest slots would show
    // newer events.
    std::vector<lmx_shm_trigger_event> events_since(uint64_t from) const {
        std::vector<lmx_shm_trigger_event> out;
        for (uint64_t n = from; n < triggers_->events_written(); ++n) out.push_back(entry(n));
        return out;
    }

    // Declared before triggers_ so that it is destroyed after it: Triggers is built on this
    // publisher.
    std::unique_ptr<ShmPublisher> publisher_;
    std::unique_ptr<Triggers> triggers_;
};

TEST_F(TriggersTest, IfPowerEventListsForBursts) {
    // `change` edits a copy of the base record, `gaps` are byte positions and `events` is the
    // complete list expected. For the longer-than rule the second burst starts at 10 + 99 + 10 =
    // 119 and its 100th sample ends at 219, so the event is reported before the burst is over. For
    // the falling slope kHigh (169) does not pass the exit at 327; the kLoud run does, and the
    // fall at 150 counts.
    struct Case {
        const char* name;
        std::function<void(lmx_trigger_ex&)> change;
        std::vector<int8_t> iq;
        std::vector<uint64_t> gaps;
        std::vector<Expected> events;
    } cases[] = {
        {"a dip above the exit level starts no second event", [](lmx_trigger_ex&) {},
         bursts({{100, kLow}, {50, kHigh}, {30, kDip}, {20, kHigh}, {100, kLow}, {10, kHigh}, {10, kLow}}),
         {},
         {{100, 101, kHighDb, 0}, {300, 301, kHighDb, 0}}},
        {"holdoff 100 samples: a long condition inside it is never reported",
         [](lmx_trigger_ex& t) { t.holdoff_s = 0.1; },
         bursts({{10, kLow}, {10, kHigh}, {40, kLow}, {200, kHigh}, {41, kLow}, {5, kHigh}, {5, kLow}}),
         {},
         {{10, 11, kHighDb, 1}, {301, 302, kHighDb, 0}}},
        {"longer than 100: reported at its 100th sample; 99 never",
         [](lmx_trigger_ex& t) { t.duration_rule = LMX_DURATION_LONGER; t.t1_s = 0.1; },
         bursts({{10, kLow}, {99, kHigh}, {10, kLow}, {150, kHigh}, {10, kLow}}),
         {},
         {{119, 219, kHighDb, 0}}},
        {"shorter than 100: 40 reported when it ends, 150 not",
         [](lmx_trigger_ex& t) { t.duration_rule = LMX_DURATION_SHORTER; t.t1_s = 0.1; },
         bursts({{10, kLow}, {40, kHigh}, {10, kLow}, {150, kHigh}, {10, kLow}}),
         {},
         {{10, 50, kHighDb, 0}}},
        {"between 30 and 60: only the 40-sample burst",
         [](lmx_trigger_ex& t) { t.duration_rule = LMX_DURATION_BETWEEN; t.t1_s = 0.03; t.t2_s = 0.06; },
         bursts({{10, kLow}, {20, kHigh}, {10, kLow}, {40, kHigh}, {10, kLow}, {80, kHigh}, {10, kLow}}),
         {},
         {{40, 80, kHighDb, 0}}},
        {"falling, below from the first sample: only after rising past the exit",
         [](lmx_trigger_ex& t) { t.slope = LMX_SLOPE_FALLING; },
         bursts({{50, kLow}, {50, kHigh}, {50, kLoud}, {20, kLow}, {10, kLoud}}),
         {},
         {{150, 151, kLowDb, 0}}},
        {"falling, above at first: the first fall is an event",
         [](lmx_trigger_ex& t) { t.slope = LMX_SLOPE_FALLING; },
         bursts({{10, kLoud}, {10, kLow}, {10, kLoud}}),
         {},
         {{10, 11, kLowDb, 0}}},
        {"a level of +4 dBFS is never reached", [](lmx_trigger_ex& t) { t.level_dbfs = 4.0f; },
         bursts({{100, 127}, {10, -128}}),
         {},
         {}},
        {"a gap inside a shorter-than condition: not reported, the next one is",
         [](lmx_trigger_ex& t) { t.duration_rule = LMX_DURATION_SHORTER; t.t1_s = 0.1; },
         bursts({{10, kLow}, {40, kHigh}, {30, kLow}, {20, kHigh}, {10, kLow}}),
         {60},  // byte 60 = sample 30
         {{80, 100, kHighDb, 0}}},
        {"a gap ends a rising condition: the same burst starts again after it", [](lmx_trigger_ex&) {},
         bursts({{10, kLow}, {40, kHigh}, {10, kLow}}),
         {60},
         {{10, 11, kHighDb, 0}, {30, 31, kHighDb, 0}}},
    };
    for (const auto& c : cases) {
        // 4096 takes any of these inputs in one block, while 64 and 7 cut through conditions,
        // holdoffs and durations. The same list must come out, which shows that the state carries
        // over from block to block.
        for (uint32_t block : {4096u, 64u, 7u}) {
            lmx_trigger_ex t = if_power_record();
            c.change(t);
            arm(t);
            // The log goes on across cases and block sizes, so the events of this run are counted
            // from here.
            const uint64_t before = triggers_->events_written();
            feed(c.iq, block, 0, c.gaps);
            const auto got = events_since(before);
            // Must stop the test on a mismatch, because the loop below indexes both lists by the
            // same e.
            ASSERT_EQ(got.size(), c.events.size()) << c.name << ", blocks of " << block;
            for (std::size_t e = 0; e < got.size(); ++e) {
                const Expected& x = c.events[e];
                SCOPED_TRACE(::testing::Message() << c.name << ", blocks of " << block << ", event " << e);
                EXPECT_EQ(got[e].start, x.start);
                EXPECT_EQ(got[e].end, x.end);
                EXPECT_EQ(got[e].kind, LMX_TRIG_IF_POWER);
                EXPECT_EQ(got[e].first_flag, x.first_flag);
                EXPECT_NEAR(got[e].peak_dbfs, x.peak_db, 1e-3);
                EXPECT_DOUBLE_EQ(got[e].duration_s, static_cast<double>(x.end - x.start) / kRate);
                // The tick belongs to the event's start, not to the moment it was decided: the
                // event from 119 to 219 carries 5 + 119 * 1000.
                EXPECT_EQ(got[e].ticks, kBlockTime + x.start * 1000);
                // An entry holds its index in the log plus one, so the first event ever written
                // has number 1.
                EXPECT_EQ(got[e].number_plus_one, before + e + 1);
            }
        }
    }
}

// A block that does not follow the last one is a jump: the condition is
// dropped and a rising level starts a new event.
TEST_F(TriggersTest, AJumpInPositionsResetsTheCondition) {
    arm(if_power_record());
    const auto high = bursts({{20, kHigh}});
    feed(high, 4096, 0);
    feed(high, 4096, 20);    // contiguous: still the same condition
    feed(high, 4096, 1000);  // a jump
    const auto got = events_since(0);
    // A third event, at 20, would mean that a plain block boundary had ended the condition.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].start, 0u);
    EXPECT_EQ(got[1].start, 1000u);
}

// Arms at 1 kHz, where 0.1 s is 100 samples, and then doubles the rate without arming again. The
// duration has to be converted anew from the seconds in the record; a kept count would end the
// event at 100.
TEST_F(TriggersTest, ANewStreamRecompilesAtItsRate) {
    lmx_trigger_ex t = if_power_record();
    t.duration_rule = LMX_DURATION_LONGER;
    t.t1_s = 0.1;
    arm(t);
    StreamParams faster;
    faster.sample_rate_hz = 2 * kRate;
    triggers_->set_stream(faster);
    feed(bursts({{300, kHigh}}), 4096);
    const auto got = events_since(0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].end, 200u);  // 0.1 s is 200 samples now
    EXPECT_DOUBLE_EQ(got[0].duration_s, 0.1);
}

// Follows two counters. The generation in the view goes up with each arming, even with an
// unchanged record, while the settings generation must stay put when a call is refused or has
// nothing to do.
TEST_F(TriggersTest, SettersKeepTheirGenerationsAndViews) {
    // Before the first arming the view carries no Triggers pointer, and freeze reads 1.
    EXPECT_EQ(triggers_->view(1).triggers, nullptr);
    EXPECT_EQ(triggers_->view(1).freeze, 1);
    lmx_trigger_ex t = if_power_record();
    t.arm_id = 77;
    arm(t);
    EXPECT_TRUE(triggers_->if_power_on());
    const TriggerView first = triggers_->view(5);
    EXPECT_EQ(first.triggers, triggers_.get());
    EXPECT_EQ(first.arm_id, 77u);
    EXPECT_EQ(first.generation, 1u);
    arm(t);
    EXPECT_EQ(triggers_->view(6).generation, 2u);

    // Taken after two good armings, so the two refusals that follow can be shown to leave it
    // alone.
    const uint64_t settings = triggers_->settings_generation();
    lmx_trigger_ex bad = t;
    bad.hysteresis_db = 31.0f;
    EXPECT_EQ(triggers_->set(bad, false), LMX_ERR_INVALID);
    EXPECT_STREQ(last_error_text(), "set_trigger_ex: hysteresis_db must be finite, 0 to 30 dB");
    // The record itself is valid here; it is the sweeping engine that makes this a state error and
    // not an invalid argument.
    EXPECT_EQ(triggers_->set(t, true), LMX_ERR_STATE);
    EXPECT_STREQ(last_error_text(),
                 "set_trigger_ex: the IF power trigger needs a real-time span (the engine sweeps)");
    EXPECT_EQ(triggers_->settings_generation(), settings);  // refusals change nothing
    EXPECT_EQ(triggers_->view(7).generation, 2u);

    triggers_->disarm();
    EXPECT_FALSE(triggers_->if_power_on());
    EXPECT_EQ(triggers_->view(8).mode, LMX_TRIG_OFF);
    EXPECT_EQ(triggers_->settings_generation(), settings + 1);
    triggers_->disarm();  // already off: nothing happens
    EXPECT_EQ(triggers_->settings_generation(), settings + 1);
}

TEST_F(TriggersTest, MaskLevelsAndTheirTables) {
    EXPECT_EQ(triggers_->set_mask(nullptr, 0), LMX_ERR_INVALID);
    EXPECT_STREQ(last_error_text(), "set_trigger_mask: 1 to 65536 levels");
    const float bad[] = {-10.0f, NAN};
    EXPECT_EQ(triggers_->set_mask(bad, 2), LMX_ERR_INVALID);
    EXPECT_STREQ(last_error_text(), "set_trigger_mask: the mask's levels must be finite");
    // Read after the two refused masks, so exactly one step up is expected from the good one.
    const uint64_t generation = triggers_->mask_generation();
    const float levels[] = {-10.0f, 0.0f};
    ASSERT_EQ(triggers_->set_mask(levels, 2), LMX_OK);
    EXPECT_EQ(triggers_->mask_generation(), generation + 1);
    lmx_trigger_ex t = if_power_record();
    t.mode = LMX_TRIG_MASK;
    t.hysteresis_db = 10.0f;
    t.slope = LMX_SLOPE_FALLING;
    arm(t);  // the slope and hysteresis rebuild the tables
    const MaskTables& m = triggers_->mask_tables();
    ASSERT_EQ(m.count, 2u);
    // Levels become linear power: 10^(-10/10) = 0.1. For the falling slope the exit lies above the
    // entry by the hysteresis, 0.1 * 10^(10/10) = 1.0, and the inverse is 1 / 0.1 = 10. `level`
    // stays in dB, so the second one reads 0 and not 1.
    EXPECT_FLOAT_EQ(m.enter[0], 0.1f);
    EXPECT_FLOAT_EQ(m.exit[0], 1.0f);
    EXPECT_FLOAT_EQ(m.inverse[0], 10.0f);
    EXPECT_DOUBLE_EQ(m.level[1], 0.0);
}

TEST_F(TriggersTest, TheLogKeepsTheNewest4096) {
    // Emits straight into the log, four events more than it has slots. The last has n = 4099 and
    // lands in slot 4099 - 4096 = 3; slot 4 still holds the event with n = 4, numbered 5. The
    // header's count is the total written and does not stop at the size of the ring.
    for (uint64_t n = 0; n < 4100; ++n) triggers_->emit(TriggerEvent{n, n + 1, 0, LMX_TRIG_VIDEO, -1.0f, 0.0, 0});
    EXPECT_EQ(testing::load_word(publisher_->header().trigger_events), 4100u);
    const lmx_shm_trigger_event e = entry(3);
    EXPECT_EQ(e.number_plus_one, 4100u);
    EXPECT_EQ(e.start, 4099u);
    EXPECT_EQ(entry(4).number_plus_one, 5u);  // not yet overwritten
}

TEST_F(TriggersTest, OnlyAnArmingsFirstEventWaitsForTheCapture) {
    lmx_trigger_ex t = if_power_record();
    t.freeze = 1;
    arm(t);
    // Gives two events in one feed, at 0 and 20. The hand-off must keep the position of the first.
    const auto two_bursts = bursts({{10, kHigh}, {10, kLow}, {10, kHigh}});
    feed(two_bursts, 4096);
    PendingHandOff p = triggers_->pending();
    EXPECT_TRUE(p.pending);
    EXPECT_EQ(p.generation, 1u);
    EXPECT_EQ(p.position, 0u);
    // Consuming names the generation it was for. Later events of that arming leave nothing
    // pending; it takes a new arming to open the hand-off again.
    triggers_->consume(p.generation);
    feed(two_bursts, 4096, 100);
    EXPECT_FALSE(triggers_->pending().pending);  // the same arming, consumed
    arm(t);
    feed(two_bursts, 4096, 200);
    p = triggers_->pending();
    EXPECT_TRUE(p.pending);
    EXPECT_EQ(p.generation, 2u);
    EXPECT_EQ(p.position, 200u);
}

// The video trigger through the sink the zero-span thread calls: the first
// 32 samples after an anchor are skipped, positions count from the anchor,
// a repeated anchor changes nothing and a new one resets the state.
TEST_F(TriggersTest, VideoEventsThroughTheSink) {
    lmx_trigger_ex t = if_power_record();
    t.mode = LMX_TRIG_VIDEO;
    arm(t);
    // The sink is published only while the video trigger is armed; after disarm() at the end the
    // same load gives null.
    ZsSampleSink* sink = triggers_->video_sink().load();
    ASSERT_NE(sink, nullptr);
    // Sample k of `values` at input offset 4 (first + k) from the anchor.
    auto run = [&](uint64_t anchor, uint64_t anchor_time, const std::vector<float>& values, uint64_t first = 0) {
        sink->restart(anchor, anchor_time);
        const float q = 0.0f;
        // Passes the samples one at a time, four input positions apart, as a chain decimating by 4
        // would. Q is 0, so the power is the value squared.
        for (std::size_t k = 0; k < values.size(); ++k) sink->samples(&values[k], &q, 1, 4 * (first + k));
    };
    std::vector<float> values(40, 0.0f);
    values.resize(50, 0.2f);  // 0.04 = -13.98 dBFS from sample 40 on
    values[10] = 1.0f;        // inside the settling samples: ignored
    run(1000, 0, values);
    // Continues at sample 50, offset 200 from the anchor. Were the repeated restart() to reset the
    // state, the level would count as a new event after the settling samples.
    run(1000, 0, std::vector<float>(50, 0.2f), 50);  // the same anchor: the condition goes on
    run(5000, 700, values);   // a new anchor
    const auto got = events_since(0);
    ASSERT_EQ(got.size(), 2u);
    // Sample 40 lies 4 * 40 = 160 input samples after the anchor. The event is one input sample
    // long, not one decimated sample.
    EXPECT_EQ(got[0].start, 1000u + 160u);
    EXPECT_EQ(got[0].end, 1000u + 161u);
    EXPECT_EQ(got[0].kind, LMX_TRIG_VIDEO);
    EXPECT_NEAR(got[0].peak_dbfs, -13.979f, 1e-3);
    // With an anchor time of 0 the event's ticks stay 0 and are not extrapolated to 160 * 1000.
    // The second anchor has a time, 700, and there the offset is added.
    EXPECT_EQ(got[0].ticks, 0u);
    EXPECT_EQ(got[1].start, 5160u);
    EXPECT_EQ(got[1].ticks, 700u + 160u * 1000u);

    triggers_->disarm();
    EXPECT_EQ(triggers_->video_sink().load(), nullptr);
}

}  // namespace
}  // namespace lmx
