/*
 * Checks how the settings of six traces turn rows of spectrum values into published curves, first
 * through free functions and then through lmx::DisplayReducer. A row reaches the update rule
 * together with the number of updates made before it: at 0 it replaces the stored value,
 * afterwards it is combined with it. The reducer tests feed frames of four powers, close a period
 * after a set number of frames, and read back six rows in dB with one descriptor per trace. The
 * last test varies valid default settings and compares the return code and the stored error text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "spectrum/display_reducer.h"
#include "spectrum/trace_validation.h"
#include "spectrum/traces.h"

namespace {

// A trace that holds no update renders as exactly this value, so the tests compare it with
// EXPECT_EQ. It stays distinct from a measured power of zero, which converts to a finite level
// near -300 dB.
constexpr float kMinusInf = -std::numeric_limits<float>::infinity();

// The detector argument reaches trace 0 alone. The literal 120 pins the size of the struct, so a
// change of its layout fails here.
TEST(Traces, DefaultsWriteTraceZeroWithTheConfiguredDetector) {
    const lmx_traces t = lmx::default_traces(LMX_DET_RMS);
    EXPECT_EQ(t.struct_size, 120u);
    EXPECT_EQ(t.traces_id, 0u);
    EXPECT_EQ(t.avg_type, LMX_AVG_POWER);
    EXPECT_EQ(t.vbw_hz, 0.0);
    EXPECT_EQ(t.traces[0].mode, LMX_TRACE_WRITE);
    EXPECT_EQ(t.traces[0].detector, LMX_DET_RMS);
    // Traces that are off still carry a legal detector and avg_count, because validate_traces
    // checks the entries of off traces too and would otherwise reject the defaults.
    for (uint32_t i = 1; i < 6; ++i) {
        EXPECT_EQ(t.traces[i].mode, LMX_TRACE_OFF);
        EXPECT_EQ(t.traces[i].detector, LMX_DET_PEAK);
        EXPECT_EQ(t.traces[i].avg_count, 10u);
        EXPECT_EQ(t.traces[i].clear_seq, 0u);
    }
    EXPECT_EQ(lmx::validate_traces(t), LMX_OK);
}

// Feeds one-point rows through the update rule of a mode; returns the stored value after each.
std::vector<float> run_mode(uint32_t mode, uint32_t avg_count, std::vector<float> rows, uint32_t first_count = 0) {
    const lmx_trace_entry entry{mode, LMX_DET_PEAK, avg_count, 0};
    float stored = 123.0f;  // whatever a restarted trace still holds
    // The count decides whether 123 is discarded or takes part. From 0 the first row replaces it;
    // from 0xFFFFFFFF it is a real earlier value, so averaging 8 over 4 gives 123 + (8 - 123) / 4
    // = 94.25, then 94.25 + (8 - 94.25) / 4 = 72.6875.
    uint32_t updates = first_count;
    std::vector<float> seen;
    for (float r : rows) {
        // The count passed is the one before this row, so it must be advanced after the call. The
        // same address serves as held value and as result: the update has to work in place.
        lmx::trace_update_row(entry, updates, &r, &stored, &stored, 1);
        updates = lmx::next_update_count(updates);
        seen.push_back(stored);
    }
    return seen;
}

TEST(Traces, ModeUpdateRules) {
    // The weight is 1 / min(updates + 1, avg_count), a plain mean until the length is reached and
    // an exponential one after it: 0, 0 + 4/2 = 2, 2 + 6/3 = 4, 4 + 8/4 = 6, then 6 + 10/4 = 8.5.
    EXPECT_EQ(run_mode(LMX_TRACE_AVERAGE, 4, {0, 4, 8, 12, 16}), (std::vector<float>{0, 2, 4, 6, 8.5f}));
    // A length of 1 gives each row the full weight, so averaging behaves like plain writing.
    EXPECT_EQ(run_mode(LMX_TRACE_AVERAGE, 1, {3, 9, 5}), (std::vector<float>{3, 9, 5}));
    EXPECT_EQ(run_mode(LMX_TRACE_WRITE, 10, {3, 9, 5}), (std::vector<float>{3, 9, 5}));
    EXPECT_EQ(run_mode(LMX_TRACE_MAX_HOLD, 10, {200, 9, 500}), (std::vector<float>{200, 200, 500}));
    EXPECT_EQ(run_mode(LMX_TRACE_MIN_HOLD, 10, {-5, 9, -7}), (std::vector<float>{-5, -5, -7}));
    // A count held at its top keeps averaging with weight 1/avg_count.
    EXPECT_EQ(run_mode(LMX_TRACE_AVERAGE, 4, {8, 8}, 0xFFFFFFFFu), (std::vector<float>{94.25f, 72.6875f}));
    // The count saturates instead of wrapping, since a wrap to 0 would make the next row replace a
    // long-running average or hold.
    EXPECT_EQ(lmx::next_update_count(0xFFFFFFFEu), 0xFFFFFFFFu);
    EXPECT_EQ(lmx::next_update_count(0xFFFFFFFFu), 0xFFFFFFFFu);
}

// Compares two settings and tells which traces must drop what they hold. A change that touches the
// shared domain or smoothing invalidates all six; a change inside one entry affects that trace
// alone, and only if its mode uses the changed field.
TEST(Traces, RestartRules) {
    // One trace writes, one holds its maximum, one averages and three are off, so the same
    // avg_count change can be tried on modes that use the length and modes that ignore it.
    const lmx_traces base = [] {
        lmx_traces t = lmx::default_traces(LMX_DET_PEAK);
        t.avg_type = LMX_AVG_LOG;
        t.vbw_hz = 100.0;
        t.traces[1] = lmx_trace_entry{LMX_TRACE_MAX_HOLD, LMX_DET_PEAK, 10, 0};
        t.traces[2] = lmx_trace_entry{LMX_TRACE_AVERAGE, LMX_DET_AVERAGE, 10, 0};
        return t;
    }();
    using Change = std::function<void(lmx_traces&)>;
    const std::vector<bool> none(6, false), all(6, true);
    auto only = [](uint32_t t) {
        std::vector<bool> v(6, false);
        v[t] = true;
        return v;
    };
    struct Case {
        const char* what;
        Change change;
        // Set for shared changes. The per-trace flags are expected to be true as well in that
        // case, so a caller may look at either.
        bool everything;
        std::vector<bool> restarted;
    } cases[] = {
        {"nothing", [](lmx_traces&) {}, false, none},
        {"traces_id", [](lmx_traces& t) { t.traces_id = 9; }, false, none},
        {"vbw_hz", [](lmx_traces& t) { t.vbw_hz = 200.0; }, true, all},
        {"vbw_hz NaN", [](lmx_traces& t) { t.vbw_hz = std::nan(""); }, true, all},
        {"avg_type", [](lmx_traces& t) { t.avg_type = LMX_AVG_POWER; }, true, all},
        {"clear_seq of trace 2", [](lmx_traces& t) { t.traces[2].clear_seq = 1; }, false, only(2)},
        {"avg_count of a max hold", [](lmx_traces& t) { t.traces[1].avg_count = 50; }, false, none},
        {"avg_count of an average", [](lmx_traces& t) { t.traces[2].avg_count = 50; }, false, only(2)},
        {"avg_count of an off trace", [](lmx_traces& t) { t.traces[4].avg_count = 50; }, false, none},
        {"mode of trace 1", [](lmx_traces& t) { t.traces[1].mode = LMX_TRACE_MIN_HOLD; }, false, only(1)},
        {"detector of trace 0", [](lmx_traces& t) { t.traces[0].detector = LMX_DET_SAMPLE; }, false, only(0)},
        {"trace 1 to averaging, same count", [](lmx_traces& t) { t.traces[1].mode = LMX_TRACE_AVERAGE; }, false, only(1)},
    };
    for (const auto& c : cases) {
        // Each case edits a fresh copy, so changes do not pile up and base stays the "before" side
        // of the comparison.
        lmx_traces next = base;
        c.change(next);
        const lmx::TraceRestarts r = lmx::traces_restarts(base, next);
        EXPECT_EQ(r.everything, c.everything) << c.what;
        EXPECT_EQ(std::vector<bool>(r.trace.begin(), r.trace.end()), c.restarted) << c.what;
    }
}

// The values fit 1 - exp(-2 * pi * vbw * time). A bandwidth of 0 would give 0 by that formula,
// which would freeze the filter; it means "no filter" instead and yields 1. With vbw * time = 1 /
// (2 * pi) the result is 1 - 1/e = 0.632.
TEST(Traces, VideoFilterCoefficient) {
    EXPECT_EQ(lmx::vbw_coefficient(0.0, 1e-3), 1.0f);
    EXPECT_EQ(lmx::vbw_coefficient(1.0e9, 1e-3), 1.0f);  // rounds to 1: no smoothing
    EXPECT_FLOAT_EQ(lmx::vbw_coefficient(1.0 / (2.0 * 3.14159265358979323846), 1.0), 0.63212056f);
}

// Power converts as 10 * log10 and voltage as 20 * log10, while log values are in dB already and
// pass through unchanged: power 100 and voltage 10 both read 20 dB.
TEST(Traces, DecibelsFromEachDomain) {
    const float power[] = {100.0f, 0.0f};
    const float log[] = {-37.5f, 2.0f};
    const float volts[] = {0.1f, 10.0f};
    float out[2];
    lmx::domain_to_db(LMX_AVG_POWER, power, out, 2);
    EXPECT_NEAR(out[0], 20.0f, 1e-3f);
    // Zero power ends at a finite floor rather than at minus infinity, the value that marks a
    // trace with nothing in it.
    EXPECT_NEAR(out[1], -300.0f, 1e-2f);
    lmx::domain_to_db(LMX_AVG_LOG, log, out, 2);
    EXPECT_EQ(out[0], -37.5f);
    EXPECT_EQ(out[1], 2.0f);
    lmx::domain_to_db(LMX_AVG_VOLTAGE, volts, out, 2);
    EXPECT_NEAR(out[0], -20.0f, 1e-3f);
    EXPECT_NEAR(out[1], 20.0f, 1e-3f);
}

// ---- Traces on the reducer ---------------------------------------------------

struct Rendered {
    // Six rows of n_points values, one trace after another; at() relies on this order.
    std::vector<float> values;
    lmx::TraceDescriptor descriptors[6];
    float at(uint32_t trace, uint32_t point, uint32_t n_points) const { return values[trace * n_points + point]; }
};

Rendered render(const lmx::DisplayReducer& reducer) {
    Rendered r;
    // Room is needed for all six traces, as rows of traces that are off are filled too.
    r.values.resize(6 * reducer.n_points());
    reducer.traces_render(r.values.data(), r.descriptors);
    return r;
}

// Four bins are reduced to two points, so bins 0 and 1 feed point 0 and bins 2 and 3 feed point 1.
lmx::ReducerGeometry small_geometry(uint32_t frames_per_period) {
    return lmx::ReducerGeometry{4, 0, 4, 2, frames_per_period, 1e-3};
}

// The id 77 and the clear_seq 5 are distinctive values, so a descriptor that mixes up its fields
// shows. Averaging runs in the log domain, on dB values.
lmx_traces log_traces() {
    lmx_traces t = lmx::default_traces(LMX_DET_PEAK);
    t.traces_id = 77;
    t.avg_type = LMX_AVG_LOG;
    t.traces[1] = lmx_trace_entry{LMX_TRACE_MAX_HOLD, LMX_DET_PEAK, 10, 5};
    t.traces[2] = lmx_trace_entry{LMX_TRACE_AVERAGE, LMX_DET_AVERAGE, 4, 0};
    return t;
}

// With equal bins the peak and average detectors agree and both points read the same level, which
// leaves the trace mode as the sole difference.
std::vector<float> flat(float power) { return std::vector<float>(4, power); }

TEST(TracesOnReducer, PublishedTracesAndDescriptors) {
    lmx::DisplayReducer reducer(small_geometry(1), log_traces());
    Rendered before = render(reducer);
    for (float v : before.values) EXPECT_EQ(v, kMinusInf);  // nothing held yet
    EXPECT_EQ(before.descriptors[1].updates, 0u);

    // One frame makes a whole period here, so these are three updates, at 0, 40 and 20 dB.
    for (float p : {1.0f, 10000.0f, 100.0f}) reducer.reducer_add_frame(flat(p).data());
    const Rendered r = render(reducer);
    EXPECT_NEAR(r.at(0, 0, 2), 20.0f, 1e-3f);            // write: the last period
    EXPECT_NEAR(r.at(1, 1, 2), 40.0f, 1e-3f);            // max hold
    // Averaging the powers instead would give (1 + 10000 + 100) / 3 = 3367, or about 35.3 dB, so
    // this value also proves the log domain.
    EXPECT_NEAR(r.at(2, 0, 2), 20.0f, 1e-3f);            // mean of 0, 40, 20 dB
    for (uint32_t t = 3; t < 6; ++t) EXPECT_EQ(r.at(t, 0, 2), kMinusInf);
    const lmx::TraceDescriptor expected_1{LMX_TRACE_MAX_HOLD, LMX_DET_PEAK, 3, 10, 5, 77};
    // Comparing the bytes checks the layout of the descriptor along with its values.
    EXPECT_EQ(std::memcmp(&r.descriptors[1], &expected_1, sizeof expected_1), 0);
    EXPECT_EQ(r.descriptors[4].mode, LMX_TRACE_OFF);
    EXPECT_EQ(r.descriptors[4].updates, 0u);
    EXPECT_EQ(r.descriptors[4].traces_id, 77u);
}

TEST(TracesOnReducer, OnlyVideoBandwidthOrDomainChangesRestartEverything) {
    lmx::DisplayReducer reducer(small_geometry(2), log_traces());
    // Two frames per period, so four frames make two updates and leave no period open.
    for (int f = 0; f < 4; ++f) reducer.reducer_add_frame(flat(10.0f).data());
    lmx_traces next = log_traces();
    next.traces[1].avg_count = 99;  // a max hold ignores its averaging length
    next.traces[2].clear_seq = 3;   // restarts trace 2 only
    reducer.traces_apply(next);
    EXPECT_EQ(reducer.trace_updates(0), 2u);
    EXPECT_EQ(reducer.trace_updates(1), 2u);
    EXPECT_EQ(reducer.trace_updates(2), 0u);
    Rendered r = render(reducer);
    EXPECT_NEAR(r.at(1, 0, 2), 10.0f, 1e-3f);
    EXPECT_EQ(r.at(2, 0, 2), kMinusInf);

    // Settings are compared with those applied just before, so the avg_count and clear_seq edits
    // still in next are no longer changes; the bandwidth alone causes this restart.
    next.vbw_hz = 5.0;
    reducer.traces_apply(next);
    r = render(reducer);
    for (float v : r.values) EXPECT_EQ(v, kMinusInf);
    reducer.reducer_add_frame(flat(10.0f).data());
    // The return value tells that this frame closed a period.
    EXPECT_TRUE(reducer.reducer_add_frame(flat(10.0f).data()));
    r = render(reducer);
    // The level is right after a single period, so the restarted smoother begins at the first
    // frame's value and does not climb towards it.
    EXPECT_NEAR(r.at(0, 0, 2), 10.0f, 1e-3f);
    EXPECT_EQ(r.descriptors[0].updates, 1u);
}

TEST(TracesOnReducer, RenderWithFrameShowsThePendingUpdate) {
    lmx::DisplayReducer reducer(small_geometry(3), log_traces());
    for (int f = 0; f < 3; ++f) reducer.reducer_add_frame(flat(100.0f).data());  // one period at 20 dB
    // Point 0 takes the larger of 1 and 1e6, which is 60 dB; point 1 takes the larger of 1000 and
    // 10, which is 30 dB.
    const std::vector<float> trigger_frame = {1.0f, 1.0e6f, 1000.0f, 10.0f};
    std::vector<float> values(12);
    lmx::TraceDescriptor descriptors[6];

    // An empty period: the writing trace shows the frame's peaks, the others what they hold.
    reducer.traces_render_with_frame(trigger_frame.data(), values.data(), descriptors);
    EXPECT_NEAR(values[0], 60.0f, 1e-3f);
    EXPECT_NEAR(values[1], 30.0f, 1e-3f);
    // The max hold stays at 20 dB although the frame reaches 60 dB: the extra frame does not enter
    // the holding trace.
    EXPECT_NEAR(values[2], 20.0f, 1e-3f);
    EXPECT_EQ(descriptors[1].updates, 1u);

    // Inside a period: each trace shows the update the period would make, unstored.
    reducer.reducer_add_frame(flat(1.0e4f).data());
    reducer.traces_render_with_frame(trigger_frame.data(), values.data(), descriptors);
    EXPECT_NEAR(values[0], 60.0f, 1e-3f);
    EXPECT_NEAR(values[2], 40.0f, 1e-3f);               // max hold of 20 and 40 dB
    EXPECT_NEAR(values[4], 30.0f, 1e-3f);               // average: 20 + (40 - 20) / 2
    EXPECT_EQ(values[6], kMinusInf);
    // One stored update plus the pending one. Trace 3 is off and has nothing pending, so its count
    // stays 0.
    EXPECT_EQ(descriptors[0].updates, 2u);
    EXPECT_EQ(descriptors[2].updates, 2u);
    EXPECT_EQ(descriptors[3].updates, 0u);
    // The preview must not advance the reducer: the stored count is still 1, and a normal render
    // below still shows 20 dB, not the previewed 40.
    EXPECT_EQ(reducer.trace_updates(1), 1u);
    const Rendered stored = render(reducer);
    EXPECT_NEAR(stored.at(1, 0, 2), 20.0f, 1e-3f);
}

// ---- Validation of lmx_traces -------------------------------------------------

TEST(TraceValidation, FirstBrokenRuleInOrder) {
    using Change = std::function<void(lmx_traces&)>;
    // Several cases break two rules at once to fix the order: struct_size, avg_type, vbw_hz, then
    // mode, detector and avg_count of each entry. The size must match exactly, while the reserved
    // field may hold any value.
    struct Case {
        Change change;
        const char* message;  // nullptr: valid
    } cases[] = {
        {[](lmx_traces&) {}, nullptr},
        {[](lmx_traces& t) { t.struct_size = 119; t.avg_type = 9; }, "set_traces: struct_size is not sizeof(lmx_traces) of this library"},
        {[](lmx_traces& t) { t.struct_size = 121; }, "set_traces: struct_size is not sizeof(lmx_traces) of this library"},
        {[](lmx_traces& t) { t.avg_type = 3; t.vbw_hz = -1; }, "set_traces: avg_type must be a LMX_AVG_* id"},
        {[](lmx_traces& t) { t.vbw_hz = -1.0; t.traces[0].mode = 7; }, "set_traces: vbw_hz must be finite and >= 0"},
        {[](lmx_traces& t) { t.vbw_hz = std::nan(""); }, "set_traces: vbw_hz must be finite and >= 0"},
        {[](lmx_traces& t) { t.vbw_hz = std::numeric_limits<double>::infinity(); }, "set_traces: vbw_hz must be finite and >= 0"},
        {[](lmx_traces& t) { t.vbw_hz = 1e9; t.avg_type = 2; t.reserved = 0xDEAD; }, nullptr},
        {[](lmx_traces& t) { t.traces[5].mode = 5; }, "set_traces: mode must be a LMX_TRACE_* id"},
        {[](lmx_traces& t) { t.traces[3].detector = 6; }, "set_traces: detector must be a LMX_DET_* id"},  // an off trace
        {[](lmx_traces& t) { t.traces[0].avg_count = 0; }, "set_traces: avg_count must be in 1..100000"},
        {[](lmx_traces& t) { t.traces[2].avg_count = 100001; }, "set_traces: avg_count must be in 1..100000"},
        {[](lmx_traces& t) { t.traces[2].avg_count = 100000; t.traces[1].avg_count = 1; }, nullptr},
        // Entries are checked one after another: trace 1's avg_count before trace 2's mode.
        {[](lmx_traces& t) { t.traces[1].avg_count = 0; t.traces[2].mode = 9; }, "set_traces: avg_count must be in 1..100000"},
        {[](lmx_traces& t) { t.traces[1].detector = 6; t.traces[1].avg_count = 0; }, "set_traces: detector must be a LMX_DET_* id"},
    };
    for (const auto& c : cases) {
        lmx_traces t = lmx::default_traces(LMX_DET_PEAK);
        c.change(t);
        // Seeding the error text shows that a successful validation leaves the last error alone.
        lmx::set_last_error(LMX_OK, "untouched");
        const int32_t code = lmx::validate_traces(t);
        if (c.message == nullptr) {
            EXPECT_EQ(code, LMX_OK);
            EXPECT_STREQ(lmx::last_error_text(), "untouched");
        } else {
            EXPECT_EQ(code, LMX_ERR_INVALID) << c.message;
            EXPECT_STREQ(lmx::last_error_text(), c.message);
        }
    }
}

}  // namespace
