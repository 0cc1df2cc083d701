// Zero span and triggers on the live engine: the setters' rules, the
// re-check at configure, a pulsed carrier through consumer B into the
// zero-span ring with the video trigger on it, pausing the zero-span thread,
// and IF power events across a gap, a reconfiguration and a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "sweep/aggregator.h"
#include "tests/engine/engine_fixture.h"
#include "tests/timedomain/zero_span_test_support.h"

namespace {

using lmx_test::EngineTest;
using lmx_test::fast_config;
using lmx_test::kDrainMs;

constexpr double kRate = 2e6;  // fast_config's rate
// At 2 MS/s one turn of this carrier takes 10 samples, so burst lengths that are multiples of 10
// hold whole turns.
constexpr double kOffset = 200e3;

// The defaults give points of 200 samples (1e-4 s at 2 MS/s) and pass the setter's rules, so a
// test that changes one field knows which rule it is exercising.
lmx_zero_span zero_span(double rbw_hz = 10e3, double point_s = 1e-4) {
    return lmx::testing::zero_span_record(kOffset, rbw_hz, point_s, LMX_ZS_PEAK);
}

using lmx::testing::trigger_record;

// A carrier at +kOffset of `amplitude` counts, on during [on, off) of every
// `period` samples, from stream sample `first`.
std::vector<int8_t> pulsed_carrier(uint64_t first, uint64_t n, uint64_t period, uint64_t on, uint64_t off,
                                   double amplitude) {
    std::vector<int8_t> iq(2 * n, 0);
    for (uint64_t k = 0; k < n; ++k) {
        // Both the gating and the carrier phase come from the stream index, not from k, so a
        // buffer with a later `first` continues the same waveform without a phase jump.
        const uint64_t s = first + k;
        const uint64_t phase = s % period;
        if (phase < on || phase >= off) continue;
        // fmod keeps only the fraction of a turn, so the angle stays small and exact enough late
        // in the stream. Sample 5 gives 200e3 * 5 / 2e6 = 0.5 turn, hence I = -amplitude and Q =
        // 0.
        const double turn = 2.0 * std::numbers::pi * std::fmod(kOffset * static_cast<double>(s) / kRate, 1.0);
        // The rounded value must fit int8_t, so the amplitude may not exceed 127.
        iq[2 * k] = static_cast<int8_t>(std::lround(amplitude * std::cos(turn)));
        iq[2 * k + 1] = static_cast<int8_t>(std::lround(amplitude * std::sin(turn)));
    }
    return iq;
}

std::vector<int8_t> constant(uint64_t n, int8_t i) {
    std::vector<int8_t> iq(2 * n, 0);
    for (uint64_t k = 0; k < n; ++k) iq[2 * k] = i;
    return iq;
}

struct ZsPoint {
    uint64_t position;  // stream sample index of the point's start
    float db;
};

class ZeroSpanEngineTest : public EngineTest {
protected:
    // Feeds in pieces of at most 1 MiB and returns the first code that is not zero, leaving the
    // rest unfed. The piece size is even, so an I/Q pair is not split between calls.
    int32_t feed(const std::vector<int8_t>& iq) {
        for (std::size_t done = 0; done < iq.size();) {
            const std::size_t len = std::min<std::size_t>(iq.size() - done, 1 << 20);
            if (const int32_t code = lmx_engine_feed(handle_, iq.data() + done, static_cast<uint32_t>(len))) return code;
            done += len;
        }
        return LMX_OK;
    }

    const uint8_t* base() { return engine().publisher().base(); }
    // `k` counts entries from the first one written, and the table is a ring: an entry more than
    // LMX_SHM_ZS_TABLE_COUNT behind the newest has been overwritten. The reference points into the
    // live mapping, so tests drain or stop the engine before they read.
    const lmx_shm_zs_entry& zs_entry(uint64_t k) {
        return *reinterpret_cast<const lmx_shm_zs_entry*>(base() + LMX_SHM_ZS_TABLE_OFFSET +
                                                          (k % LMX_SHM_ZS_TABLE_COUNT) * LMX_SHM_ZS_TABLE_STRIDE);
    }
    // Positions sit in their own array of 8-byte slots, indexed by the same entry number and
    // wrapping at 4096.
    uint64_t zs_position(uint64_t k) {
        return *reinterpret_cast<const uint64_t*>(base() + LMX_SHM_ZS_POSITIONS_OFFSET + (k % 4096) * 8);
    }
    uint64_t zs_entries() { return lmx::mapped_word(engine().publisher().header().zs_entries).load(); }

    // Flattens the entries into single points. An entry at position 6000 with three 200-sample
    // points yields 6000, 6200 and 6400. It starts from entry 0, so it suits only runs short
    // enough that the rings have not wrapped.
    std::vector<ZsPoint> zs_points() {
        std::vector<ZsPoint> points;
        for (uint64_t k = 0; k < zs_entries(); ++k) {
            const lmx_shm_zs_entry& e = zs_entry(k);
            const auto* values = reinterpret_cast<const float*>(base() + LMX_SHM_ZS_VALUES_OFFSET +
                                                                (k % 4096) * LMX_SHM_ZS_VALUES_STRIDE);
            // Rounded, not truncated: the product of two doubles may land just under the whole
            // number, and 199 in place of 200 would shift each later point of the entry.
            const auto samples = static_cast<uint64_t>(std::llround(e.point_seconds * kRate));
            for (uint32_t v = 0; v < e.count; ++v) points.push_back({zs_position(k) + v * samples, values[v]});
        }
        return points;
    }

    // Returns one element for each event counted, although the log is a ring. After more than
    // LMX_SHM_TRIGGER_LOG_COUNT events the early elements repeat newer ones that took their slots,
    // and only the last LMX_SHM_TRIGGER_LOG_COUNT are the events their index names.
    std::vector<lmx_shm_trigger_event> events() {
        std::vector<lmx_shm_trigger_event> out;
        const uint64_t n = lmx::mapped_word(engine().publisher().header().trigger_events).load();
        for (uint64_t e = 0; e < n; ++e) {
            out.push_back(*reinterpret_cast<const lmx_shm_trigger_event*>(
                base() + LMX_SHM_TRIGGER_LOG_OFFSET + (e % LMX_SHM_TRIGGER_LOG_COUNT) * LMX_SHM_TRIGGER_LOG_STRIDE));
        }
        return out;
    }

    // The record as the setters and configure last left it. The generation that read() returns is
    // dropped here; the setter test checks it.
    lmx_zero_span published_record() {
        lmx_zero_span zs{};
        engine().zero_span().read(zs);
        return zs;
    }
};

// Adds nothing to the fixture. Tests under this name stream samples through a running engine,
// while those under ZeroSpanEngineTest only call setters and configure.
class ZeroSpanEngineThreads : public ZeroSpanEngineTest {};

// The order of the checks shows in the unconfigured cases: a wrong size and on = 2 are reported as
// such, although the missing configuration would also refuse them.
TEST_F(ZeroSpanEngineTest, SetterRulesInTheirOrder) {
    // At 2 MS/s, 0.999 us is 1.998 samples, so the general rule of at least one sample is met and
    // only the live stream's own limit can refuse it.
    const std::string live = "set_zero_span: point_s must be at least 1 us on the live stream (RQ-DSP-15's budget)";
    struct Case {
        const char* name;
        bool configured;
        // Applied to a valid record, so each refusal comes from the one field changed.
        std::function<void(lmx_zero_span&)> change;
        int32_t code;
        std::string message;
    } cases[] = {
        {"size before state", false, [](lmx_zero_span& z) { z.struct_size = 39; }, LMX_ERR_INVALID,
         "zero span: struct_size is not sizeof(lmx_zero_span) of this library"},
        {"on needs a configuration", false, [](lmx_zero_span&) {}, LMX_ERR_STATE,
         "set_zero_span: configure the engine first"},
        {"off needs none, its fields unread", false, [](lmx_zero_span& z) { z.on = 0; z.rbw_hz = NAN; }, LMX_OK, ""},
        {"on 2", false, [](lmx_zero_span& z) { z.on = 2; }, LMX_ERR_INVALID, "zero span: on must be 0 or 1"},
        {"offset beyond half the rate", true, [](lmx_zero_span& z) { z.offset_hz = 1.0000001e6; }, LMX_ERR_INVALID,
         "zero span: offset_hz must be finite and within +-sample_rate_hz/2"},
        {"offset of exactly half the rate", true, [](lmx_zero_span& z) { z.offset_hz = -1e6; }, LMX_OK, ""},
        {"NaN rbw", true, [](lmx_zero_span& z) { z.rbw_hz = NAN; }, LMX_ERR_INVALID,
         "zero span: rbw_hz must be finite, from 1 Hz to sample_rate_hz/4"},
        {"infinite point", true, [](lmx_zero_span& z) { z.point_s = INFINITY; }, LMX_ERR_INVALID,
         "zero span: point_s must be finite, at most 60 s and at least one sample"},
        {"detector 3", true, [](lmx_zero_span& z) { z.detector = 3; }, LMX_ERR_INVALID,
         "zero span: detector must be a LMX_ZS_* id"},
        {"points under 1 us", true, [](lmx_zero_span& z) { z.point_s = 0.999e-6; }, LMX_ERR_INVALID, live},
        {"points of 1 us", true, [](lmx_zero_span& z) { z.point_s = 1e-6; }, LMX_OK, ""},
    };
    const lmx_config config = fast_config();
    for (const auto& c : cases) {
        // Each case has its own engine, because the generation check below counts from an engine
        // on which nothing has been published.
        lmx_engine* e = lmx_engine_create((lmx_test::unique_mapping_name() + c.name).c_str(), 0);
        ASSERT_NE(e, nullptr);
        if (c.configured) ASSERT_EQ(lmx_engine_configure(e, &config, 1), LMX_OK);
        lmx_zero_span zs = zero_span();
        c.change(zs);
        EXPECT_EQ(lmx_engine_set_zero_span(e, &zs), c.code) << c.name;
        if (c.code != LMX_OK) EXPECT_EQ(lmx_last_error(), c.message) << c.name;
        lmx_zero_span stored{};
        // The generation is 0 until a record is accepted and 1 after the first. Turning zero span
        // off is an accepted record too, so that case also expects 1.
        const uint64_t generation = lmx::engine_from(e)->zero_span().read(stored);
        EXPECT_EQ(generation, c.code == LMX_OK ? 1u : 0u) << c.name << ": a refusal publishes nothing";
        lmx_engine_destroy(e);
    }
}

// The chain is allocated in two places, in the setter and on the zero-span thread. The setter
// reports a failure to its caller and leaves zero span off; the thread carries on and tries again
// with a later block.
TEST_F(ZeroSpanEngineThreads, AllocationFaultRefusesTheSetterAndTheChainRetriesOnTheThread) {
    start_with(fast_config());
    const lmx_zero_span zs = zero_span();
    // The count of 1 is used up by one failed allocation: the same setter call succeeds below
    // without the fault being cleared.
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_ZS_ALLOC, 1), LMX_OK);
    EXPECT_EQ(lmx_engine_set_zero_span(handle_, &zs), LMX_ERR_NOMEM);
    EXPECT_STREQ(lmx_last_error(), "set_zero_span: out of memory for the zero-span chain");
    EXPECT_EQ(published_record().on, 0u);

    // Set before the fault is armed again, or the setter would use it up. No samples have been fed
    // yet, so the thread has had no block to build a chain for.
    ASSERT_EQ(lmx_engine_set_zero_span(handle_, &zs), LMX_OK);
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_ZS_ALLOC, 1), LMX_OK);  // the thread's first build fails
    ASSERT_EQ(feed(constant(200000, 10)), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, kDrainMs), LMX_OK) << lmx_last_error();
    ASSERT_GT(zs_entries(), 0u);
    EXPECT_GT(zs_position(0), 0u) << "the first block ran without a chain; the next one built it";
    EXPECT_EQ(zs_entry(0).flags, 1u);
    // The fault takes no engine handle, so one left armed could reach another test in the same
    // process.
    lmx_test_fault(LMX_FAULT_ZS_ALLOC, 0);
}

// The bandwidth limit is a quarter of the sample rate: 500 kHz at 2 MS/s, 1 MHz at 4 MS/s and 250
// kHz at 1 MS/s. The 200 kHz offset fits at all three rates, so the 400 kHz bandwidth alone
// decides.
TEST_F(ZeroSpanEngineTest, ConfigureTurnsOffWhatNoLongerFits) {
    lmx_config config = fast_config();
    ASSERT_EQ(lmx_engine_configure(handle_, &config, 1), LMX_OK);
    const lmx_zero_span zs = zero_span(400e3);  // rbw within 2 MHz / 4
    ASSERT_EQ(lmx_engine_set_zero_span(handle_, &zs), LMX_OK);
    config.sample_rate_hz = 4e6;
    ASSERT_EQ(lmx_engine_configure(handle_, &config, 2), LMX_OK);
    EXPECT_EQ(published_record().on, 1u);
    config.sample_rate_hz = 1e6;  // 400 kHz is above a quarter of 1 MHz
    ASSERT_EQ(lmx_engine_configure(handle_, &config, 3), LMX_OK);
    EXPECT_EQ(published_record().on, 0u);
    // Only `on` is cleared; the refused bandwidth can still be read back.
    EXPECT_EQ(published_record().rbw_hz, 400e3);
}

TEST_F(ZeroSpanEngineTest, NullArguments) {
    const lmx_zero_span zs = zero_span();
    // Left zeroed, struct_size included: a null engine has to be reported before the record itself
    // is judged.
    const lmx_trigger simple{};
    const lmx_trigger_ex full{};
    uint64_t skips = 0;
    struct Case {
        int32_t code;
        const char* message;
    } cases[] = {
        {lmx_engine_set_zero_span(handle_, nullptr), "set_zero_span: null engine or zero span"},
        {lmx_engine_set_zero_span(nullptr, &zs), "set_zero_span: null engine"},
        {lmx_engine_set_trigger(handle_, nullptr), "set_trigger: null engine or trigger"},
        {lmx_engine_set_trigger(nullptr, &simple), "set_trigger: null engine"},
        {lmx_engine_set_trigger_ex(handle_, nullptr), "set_trigger_ex: null engine or trigger"},
        {lmx_engine_set_trigger_ex(nullptr, &full), "set_trigger_ex: null engine"},
        {lmx_engine_set_trigger_mask(handle_, nullptr, 3), "set_trigger_mask: null engine or levels"},
        {lmx_engine_set_trigger_mask(nullptr, nullptr, 0), "set_trigger_mask: null engine"},
        {lmx_test_zero_span_skips(handle_, nullptr), "test zero span skips: null output"},
        {lmx_test_zero_span_skips(nullptr, &skips), "test zero span skips: null engine"},
        {lmx_test_pause_zero_span(nullptr, 1), "test pause zero span: null engine"},
    };
    // The calls ran while the table was initialised and each error replaced the last, so here the
    // messages serve only as labels for the codes.
    for (const auto& c : cases) EXPECT_EQ(c.code, LMX_ERR_NULL) << c.message;
    // The messages are the calling thread's, checked one call at a time.
    EXPECT_EQ(lmx_engine_set_trigger_mask(handle_, nullptr, 3), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "set_trigger_mask: null engine or levels");
    EXPECT_EQ(lmx_engine_set_zero_span(nullptr, &zs), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "set_zero_span: null engine");
    // With the same null levels a count of 3 is a null error and a count of 0 an invalid one, so
    // the count is checked before the pointer.
    EXPECT_EQ(lmx_engine_set_trigger_mask(handle_, nullptr, 0), LMX_ERR_INVALID);
    EXPECT_STREQ(lmx_last_error(), "set_trigger_mask: 1 to 65536 levels");
}

TEST_F(ZeroSpanEngineTest, SimpleTriggerDropsAFullOneAndBothReachTheDisplayView) {
    const lmx_trigger_ex full = trigger_record(LMX_TRIG_IF_POWER, -20.0f);
    ASSERT_EQ(lmx_engine_set_trigger_ex(handle_, &full), LMX_OK) << lmx_last_error();  // needs no configuration
    EXPECT_TRUE(engine().triggers().if_power_on());
    lmx_trigger simple{};
    simple.struct_size = sizeof simple;
    simple.mode = LMX_TRIG_VIDEO;
    // The simple setter does not take the video kind. Its refusal must leave the IF power trigger
    // armed, so a host that gets an error knows the former trigger is still in force.
    EXPECT_EQ(lmx_engine_set_trigger(handle_, &simple), LMX_ERR_INVALID);
    EXPECT_TRUE(engine().triggers().if_power_on()) << "a refused record changes nothing";
    simple.mode = LMX_TRIG_OFF;
    // Both setters write the same trigger, so switching off through the simple one also ends a
    // trigger armed through the full one.
    ASSERT_EQ(lmx_engine_set_trigger(handle_, &simple), LMX_OK);
    EXPECT_FALSE(engine().triggers().if_power_on());
}

// The frame kinds are taken by both setters, after the record's own rules.
TEST_F(ZeroSpanEngineTest, FrameKindsAreAcceptedAfterTheirRules) {
    lmx_trigger simple{};
    simple.struct_size = sizeof simple;
    simple.mode = LMX_TRIG_LEVEL;
    simple.level_dbfs = -40.0f;
    EXPECT_EQ(lmx_engine_set_trigger(handle_, &simple), LMX_OK) << lmx_last_error();
    for (uint32_t mode : {LMX_TRIG_LEVEL, LMX_TRIG_MASK}) {
        lmx_trigger_ex t = trigger_record(mode, -40.0f);
        EXPECT_EQ(lmx_engine_set_trigger_ex(handle_, &t), LMX_OK) << mode << lmx_last_error();
        // The same record was accepted one line earlier, so the refusal can come only from the
        // hysteresis.
        t.hysteresis_db = 31.0f;
        EXPECT_EQ(lmx_engine_set_trigger_ex(handle_, &t), LMX_ERR_INVALID) << mode;
    }
}

// A carrier at the zero-span offset, on for 20 ms of every 50 ms, reads its
// level in the on stretches and the floor in the off ones, with edges where
// the bursts begin and end; the video trigger fires once per burst.
TEST_F(ZeroSpanEngineThreads, PulsedCarrierEndToEnd) {
    start_with(fast_config());
    const lmx_zero_span zs = zero_span(10e3, 1e-4);  // 200 samples a point
    ASSERT_EQ(lmx_engine_set_zero_span(handle_, &zs), LMX_OK) << lmx_last_error();
    const lmx_trigger_ex video = trigger_record(LMX_TRIG_VIDEO, -20.0f);
    ASSERT_EQ(lmx_engine_set_trigger_ex(handle_, &video), LMX_OK) << lmx_last_error();

    // In time: 50 ms a period, on from 10 ms to 30 ms. All are multiples of the 200-sample point,
    // so the edges fall on point boundaries, and the silence at the start gives the first burst a
    // rising edge.
    constexpr uint64_t kPeriod = 100000, kOn = 20000, kOff = 60000, kTotal = 3 * kPeriod;
    const double amplitude = 64.0;  // -6.02 dBFS
    ASSERT_EQ(feed(pulsed_carrier(0, kTotal, kPeriod, kOn, kOff, amplitude)), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, kDrainMs), LMX_OK) << lmx_last_error();

    const lmx_shm_zs_entry& first = zs_entry(0);
    EXPECT_EQ(first.flags, 1u);
    EXPECT_DOUBLE_EQ(first.point_seconds, 1e-4);
    EXPECT_NEAR(first.center_hz, 100e6 + kOffset, 1e-3);
    EXPECT_EQ(first.tag, 7u);
    EXPECT_EQ(zs_position(0), 0u);

    const auto points = zs_points();
    // 300,000 samples make 1500 points; up to 70 of them may still sit in a batch that has not
    // been published.
    ASSERT_GE(points.size(), kTotal / 200 - 70) << "all but the last batch's tail";
    // 64 of 128 counts is -6.02 dBFS.
    const double on_db = 20.0 * std::log10(amplitude / 128.0);
    constexpr uint64_t kSettle = 1000;  // a few RBW time constants (about 35 us each) and one point
    for (std::size_t k = 0; k < points.size(); ++k) {
        const uint64_t phase = points[k].position % kPeriod;
        // The whole point, not just its start, must be clear of both edges by kSettle. That checks
        // phases 21,000 to 58,800 as on, and up to 18,800 or from 61,000 as off; points in between
        // are still settling and are not judged.
        if (phase >= kOn + kSettle && phase + 200 + kSettle <= kOff) {
            ASSERT_NEAR(points[k].db, on_db, 0.1) << "point " << k << " at " << points[k].position;
        } else if (phase + 200 + kSettle <= kOn || phase >= kOff + kSettle) {
            ASSERT_LT(points[k].db, on_db - 60.0) << "point " << k << " at " << points[k].position;
        }
        // The edge checks below rely on this too: with the first point at 0 and no break, a
        // point's index is its position divided by 200.
        if (k > 0) ASSERT_EQ(points[k].position, points[k - 1].position + 200) << "one chain, no restart";
    }
    // Edges: the half-level crossing lies in the point holding the burst's start (and end).
    for (uint64_t burst = 0; burst * kPeriod < points.back().position; ++burst) {
        for (uint64_t edge : {burst * kPeriod + kOn, burst * kPeriod + kOff}) {
            // Keeps `at + 1` inside the vector.
            if (edge + 400 > points.back().position) continue;
            // The edge at 120,000 gives index 600. That point holds the transition and is not
            // checked, only its two neighbours.
            const std::size_t at = edge / 200;
            const bool rising = edge % kPeriod == kOn;
            // 6 dB under the carrier is half its amplitude. On a falling edge both comparisons
            // must be false, so one pair of checks covers both directions.
            EXPECT_EQ(points[at - 1].db < on_db - 6.0, rising) << "the point before the edge at " << edge;
            EXPECT_EQ(points[at + 1].db > on_db - 6.0, rising) << "the point after the edge at " << edge;
        }
    }

    const auto got = events();
    ASSERT_EQ(got.size(), 3u) << "one event per burst";
    for (uint64_t b = 0; b < got.size(); ++b) {
        EXPECT_EQ(got[b].kind, LMX_TRIG_VIDEO);
        // The tolerance is one point, the finest step at which the video trigger sees the level.
        EXPECT_NEAR(static_cast<double>(got[b].start), static_cast<double>(b * kPeriod + kOn), 200.0) << b;
        EXPECT_GT(got[b].peak_dbfs, -20.0f);
    }
}

// A tag changed while streaming (lmx_engine_set_display) reaches the mapping
// header with the display's next frame; the zero-span entries follow it.
TEST_F(ZeroSpanEngineThreads, ANewTagBeginsANewEntry) {
    lmx_engine* e = lmx_engine_create(lmx_test::unique_mapping_name("_tag").c_str(), 0);
    ASSERT_NE(e, nullptr);
    const lmx_config config = fast_config();
    ASSERT_EQ(lmx_engine_configure(e, &config, 7), LMX_OK);
    ASSERT_EQ(lmx_engine_start(e), LMX_OK);
    const lmx_zero_span zs = zero_span(10e3, 1e-3);
    ASSERT_EQ(lmx_engine_set_zero_span(e, &zs), LMX_OK);
    const auto steady = constant(100000, 20);
    // Drained before the tag changes, so entry 0 is certain to carry the configured tag 7.
    ASSERT_EQ(lmx_engine_feed(e, steady.data(), static_cast<uint32_t>(steady.size())), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(e, kDrainMs), LMX_OK);
    lmx_display display{};
    display.struct_size = sizeof display;
    display.persist_range_db = 100.0f;
    display.spectro_row_s = 0.1;
    display.tag = 99;
    ASSERT_EQ(lmx_engine_set_display(e, &display), LMX_OK);
    // The tag takes two steps, first to the header with a display frame and then to a later
    // zero-span entry, so several rounds of input are fed.
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(lmx_engine_feed(e, steady.data(), static_cast<uint32_t>(steady.size())), LMX_OK);
        ASSERT_EQ(lmx_engine_drain(e, kDrainMs), LMX_OK);
    }
    // Stopped before the mapping is read: zs_entries and the entries below are read as plain
    // memory, which must not change meanwhile.
    ASSERT_EQ(lmx_engine_stop(e), LMX_OK);
    const uint8_t* base = lmx::engine_from(e)->publisher().base();
    auto entry = [&](uint64_t k) {
        return *reinterpret_cast<const lmx_shm_zs_entry*>(base + LMX_SHM_ZS_TABLE_OFFSET + k * LMX_SHM_ZS_TABLE_STRIDE);
    };
    const uint64_t entries = lmx::engine_from(e)->publisher().header().zs_entries;
    ASSERT_GE(entries, 2u);
    EXPECT_EQ(entry(0).tag, 7u);
    EXPECT_EQ(entry(entries - 1).tag, 99u);
    EXPECT_EQ(entry(entries - 1).flags, 0u) << "a new tag is no restart";
    lmx_engine_destroy(e);
}

TEST_F(ZeroSpanEngineThreads, PausingMakesSkipsAndResumingStartsAFreshEntry) {
    start_with(fast_config());
    const lmx_zero_span zs = zero_span(10e3, 1e-3);
    ASSERT_EQ(lmx_engine_set_zero_span(handle_, &zs), LMX_OK);
    ASSERT_EQ(feed(constant(200000, 20)), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, kDrainMs), LMX_OK) << lmx_last_error();
    const uint64_t entries_before = zs_entries();
    // Also guards the `k - 1` in the loop at the end.
    ASSERT_GT(entries_before, 0u);

    ASSERT_EQ(lmx_test_pause_zero_span(handle_, 1), LMX_OK);
    const uint32_t pool = engine().chain()->zs_pool().entries();
    const uint32_t per_batch = engine().chain()->zs_pool().entry_samples();
    // More batches than the pool has entries. With the thread paused nothing returns an entry, so
    // the pool runs dry and the remaining batches are skipped.
    ASSERT_EQ(feed(constant(uint64_t{pool + 4} * per_batch, 20)), LMX_OK);
    // Skips are counted on the engine's side after feed has returned, so the count is polled.
    // Resuming before one is seen could let the thread catch up with no gap at all.
    ASSERT_TRUE(lmx_test::eventually([&] {
        uint64_t skips = 0;
        lmx_test_zero_span_skips(handle_, &skips);
        return skips > 0;
    }));
    ASSERT_EQ(lmx_test_pause_zero_span(handle_, 0), LMX_OK);
    // The restarted chain needs new samples before it can publish an entry.
    ASSERT_EQ(feed(constant(200000, 20)), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, kDrainMs), LMX_OK) << lmx_last_error();

    bool restarted = false;
    for (uint64_t k = entries_before; k < zs_entries(); ++k) {
        if (zs_entry(k).flags == 1u) {
            restarted = true;
            // A 1 ms point is 2000 samples: an entry at 10,000 with 3 points ends at 16,000. A
            // restart exactly there would mean that nothing had been skipped, hence the strict
            // comparison.
            const uint64_t previous_end = zs_position(k - 1) + zs_entry(k - 1).count * uint64_t{2000};
            EXPECT_GT(zs_position(k), previous_end) << "the stream position jumps over the skips";
        }
    }
    EXPECT_TRUE(restarted);
}

class TriggerEngineThreads : public ZeroSpanEngineTest {};

// The view of the trigger in force reaches the running display (pending bit 8).
TEST_F(TriggerEngineThreads, TheDisplayTakesTheTriggerView) {
    lmx_engine* e = lmx_engine_create(lmx_test::unique_mapping_name("_display").c_str(), 0);
    ASSERT_NE(e, nullptr);
    const lmx_config config = fast_config();
    ASSERT_EQ(lmx_engine_configure(e, &config, 1), LMX_OK);
    ASSERT_EQ(lmx_engine_start(e), LMX_OK);
    lmx_trigger_ex t = trigger_record(LMX_TRIG_IF_POWER, -20.0f);
    // A value other than zero, so that finding it in the display's view proves that this record
    // arrived.
    t.arm_id = 9;
    ASSERT_EQ(lmx_engine_set_trigger_ex(e, &t), LMX_OK);
    // Silence keeps the trigger from firing; the samples are there to make the display run and
    // take up the pending change.
    const auto quiet = constant(100000, 0);
    ASSERT_EQ(lmx_engine_feed(e, quiet.data(), static_cast<uint32_t>(quiet.size())), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(e, kDrainMs), LMX_OK);
    ASSERT_EQ(lmx_engine_stop(e), LMX_OK);  // the display thread has ended: its view can be read
    lmx::Engine& engine = *lmx::engine_from(e);
    // The cast is to a reference, so a sink of another type throws and fails the test rather than
    // giving a null pointer.
    const auto& display = dynamic_cast<const lmx::Aggregator&>(engine.chain()->sink());
    EXPECT_EQ(display.trigger_view().arm_id, 9u);
    EXPECT_EQ(display.trigger_view().seq, 1u);
    // The view holds a pointer into the engine, so it may be used only until the engine is
    // destroyed.
    EXPECT_EQ(display.trigger_view().triggers, &engine.triggers());
    lmx_engine_destroy(e);
}

// IF power at -20 dBFS on a steady level above it: one event at the start,
// one where the stream resumes after a gap, one at the first sample the
// reconfigured chain sees; a stop disarms the trigger.
TEST_F(TriggerEngineThreads, IfPowerEventsAcrossAGapAndAReconfiguration) {
    start_with(fast_config());
    const lmx_trigger_ex t = trigger_record(LMX_TRIG_IF_POWER, -20.0f);
    ASSERT_EQ(lmx_engine_set_trigger_ex(handle_, &t), LMX_OK);
    // The leading silence puts the first crossing at sample 1000, so the event's start is tested
    // against something other than the start of the stream.
    ASSERT_EQ(feed(constant(1000, 0)), LMX_OK);
    ASSERT_EQ(feed(constant(9000, 20)), LMX_OK);
    ASSERT_EQ(lmx_engine_mark_gap(handle_), LMX_OK);  // at sample 10,000
    // The level is the same on both sides of the gap. An event at 10,000 can therefore come only
    // from the gap restarting the trigger, not from a new crossing.
    ASSERT_EQ(feed(constant(50000, 20)), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, kDrainMs), LMX_OK);

    lmx_config other = fast_config();
    other.fft_size = 2048;
    other.bin_hi = 2048;
    ASSERT_EQ(lmx_engine_configure(handle_, &other, 8), LMX_OK) << lmx_last_error();
    // read_pos counts bytes, two a sample. It is taken after configure and before the next feed,
    // because the dispatcher may have left a tail short of a frame, so the position need not be
    // 60,000.
    const uint64_t resumes_at = stream().ring.read_pos() / 2;
    ASSERT_EQ(feed(constant(50000, 20)), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, kDrainMs), LMX_OK);

    const auto got = events();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].start, 1000u);
    EXPECT_EQ(got[1].start, 10000u);
    EXPECT_EQ(got[2].start, resumes_at);
    // An IF power event marks the single sample at which the level was met, not the length of the
    // burst.
    for (const auto& e : got) EXPECT_EQ(e.end, e.start + 1);

    ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);
    EXPECT_FALSE(engine().triggers().if_power_on());
    EXPECT_EQ(engine().triggers().view(0).mode, LMX_TRIG_OFF);
}

// Re-arming while the dispatcher writes events: every entry the log still
// holds is whole and numbered, and the header counts them all.
TEST_F(TriggerEngineThreads, ReArmingWhileEventsAreWrittenLosesNothing) {
    start_with(fast_config());
    const lmx_trigger_ex t = trigger_record(LMX_TRIG_IF_POWER, -20.0f);
    ASSERT_EQ(lmx_engine_set_trigger_ex(handle_, &t), LMX_OK);
    std::atomic<bool> done{false};
    // Sets the same record again and again, so each call re-arms the trigger without changing what
    // it should detect. The thread borrows `t` and `done` and must be joined before they go.
    std::thread host([&] {
        while (!done.load()) lmx_engine_set_trigger_ex(handle_, &t);
    });
    std::vector<int8_t> bursts;
    // 2000 bursts of 50 samples on and 50 off make 200,000 samples; the five feeds below bring
    // that to 10,000 bursts.
    for (int b = 0; b < 2000; ++b) {
        const auto on = constant(50, 20);
        const auto off = constant(50, 0);
        bursts.insert(bursts.end(), on.begin(), on.end());
        bursts.insert(bursts.end(), off.begin(), off.end());
    }
    for (int r = 0; r < 5; ++r) ASSERT_EQ(feed(bursts), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, kDrainMs), LMX_OK);
    done = true;
    host.join();
    // The trigger sees the bytes the dispatcher has taken as whole frames;
    // the input's tail short of a frame waits for more input.
    const uint64_t scanned = stream().ring.read_pos() / 2;
    // Rounded up, since a burst counts once its first sample is scanned: 250 samples hold the
    // starts at 0, 100 and 200, and (250 + 99) / 100 = 3.
    const uint64_t bursts_seen = std::min<uint64_t>(10000, (scanned + 99) / 100);
    ASSERT_GT(bursts_seen, 9900u);
    const auto got = events();
    EXPECT_EQ(got.size(), engine().triggers().events_written());
    EXPECT_GE(got.size(), bursts_seen) << "at least one per burst: re-arming may restart a burst, never loses one";
    // Starts one past the oldest event still in the log, so that `got[e - 1]` is also a surviving
    // entry. The subtraction is unsigned and needs at least as many events as the log has slots.
    for (std::size_t e = got.size() - LMX_SHM_TRIGGER_LOG_COUNT + 1; e < got.size(); ++e) {
        // Each entry carries its own number, so a slot left over from an earlier lap of the ring
        // would show here.
        ASSERT_EQ(got[e].number_plus_one, e + 1);
        ASSERT_EQ(got[e].kind, LMX_TRIG_IF_POWER);
        // Strictly rising starts also rule out one sample being reported twice when a re-arm falls
        // inside a burst.
        ASSERT_GT(got[e].start, got[e - 1].start) << e;
    }
}

}  // namespace
