// The frame triggers: their scans against the scalar twins, hand-derived
// event lists of the level, mask and density kinds over caller frames, and
// the refusals of lmx_test_trigger_events.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../engine/config_fixture.h"
#include "lumetra_dsp.h"
#include "timedomain/frame_trigger_kernels.h"
#include "timedomain/frame_triggers.h"
#include "timedomain/trigger_settings.h"
#include "zero_span_test_support.h"

namespace {

using namespace lmx::frame_trigger_kernels;
using lmx::testing::tone_iq;
using lmx::testing::trigger_record;
using lmx::testing::zero_span_record;

TEST(FrameTriggerKernels, VectorScansMatchTheirTwins) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 31u, 100u, 1029u}) {
        std::vector<float> x(n), enter(n), exit(n);
        for (uint32_t i = 0; i < n; ++i) {
            x[i] = u(rng);
            enter[i] = u(rng) * 1.5f + 0.5f;
            exit[i] = enter[i] * 0.5f;
        }
        if (n > 3) x[n / 2] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(largest(x.data(), n), largest_scalar(x.data(), n)) << n;
        for (int shift : {0, 1}) {
            if (shift == 1 && n > 0) x[n - 1] = 5.0f;  // one bin over its mask, at the very end
            const MaskCompare v = compare_mask(x.data(), enter.data(), exit.data(), n);
            const MaskCompare s = compare_mask_scalar(x.data(), enter.data(), exit.data(), n);
            EXPECT_EQ(v.over, s.over) << n;
            EXPECT_EQ(v.clear, s.clear) << n;
        }
    }
    const float lone_nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(largest(&lone_nan, 1), 0.0f);
}

// 1024-point Hann frames, no overlap, at 1.024 MS/s: frame k starts at
// sample 1024 k, its centre is 1024 k + 512 and the next centre 1024 later.
constexpr uint32_t kN = 1024;
constexpr double kRate = 1.024e6;
constexpr double kToneHz = 64000.0;  // on bin +64
constexpr double kCentreHz = 100e6;  // the configuration's centre

lmx_config frame_config() {
    lmx_config c = lmx_test::valid_config();
    c.fft_size = kN;
    c.sample_rate_hz = kRate;
    c.overlap_percent = 0;
    c.bin_lo = 0;
    c.bin_hi = kN;
    c.display_points = kN;
    c.center_hz = kCentreHz;
    return c;
}

// One frame per entry: a tone of that amplitude in counts (0: silence).
std::vector<int8_t> frames_of(const std::vector<double>& amplitudes) {
    std::vector<int8_t> iq;
    for (double a : amplitudes) {
        const std::vector<int8_t> frame = tone_iq(kN, kToneHz, kRate, a);
        iq.insert(iq.end(), frame.begin(), frame.end());
    }
    return iq;
}

uint64_t centre(uint64_t frame) { return frame * kN + kN / 2; }

struct Expected {
    uint64_t start;
    uint64_t end;
};

struct EventCase {
    const char* name;
    lmx_trigger_ex trigger;
    std::vector<double> amplitudes;
    std::vector<Expected> events;
};

lmx_trigger_ex with(lmx_trigger_ex t, void (*change)(lmx_trigger_ex&)) {
    change(t);
    return t;
}

constexpr double kOn = 64.0;     // -6 dBFS
constexpr double kWeak = 7.2;    // about -25 dBFS
std::vector<double> two_bursts() { return {0, 0, kOn, kOn, kOn, 0, 0, 0, kOn, 0, 0}; }

std::vector<lmx_trigger_event> run_events(const lmx_trigger_ex& t, const std::vector<double>& amplitudes,
                                          const std::vector<float>& levels = {}) {
    const lmx_config cfg = frame_config();
    const std::vector<int8_t> iq = frames_of(amplitudes);
    std::vector<lmx_trigger_event> events(16);
    int32_t n = -1;
    const int32_t code = lmx_test_trigger_events(iq.data(), static_cast<int32_t>(iq.size() / 2), &cfg, &t,
                                                 levels.empty() ? nullptr : levels.data(),
                                                 static_cast<int32_t>(levels.size()), nullptr, nullptr, 0,
                                                 events.data(), static_cast<int32_t>(events.size()), &n);
    EXPECT_EQ(code, LMX_OK) << lmx_last_error();
    events.resize(static_cast<std::size_t>(std::max(n, 0)));
    return events;
}

TEST(FrameTriggerEvents, HandDerivedEventLists) {
    const lmx_trigger_ex level = trigger_record(LMX_TRIG_LEVEL, -20.0f);
    const lmx_trigger_ex density = with(trigger_record(LMX_TRIG_DENSITY, -20.0f), [](lmx_trigger_ex& t) {
        t.f1_hz = kCentreHz + 60000.0;
        t.f2_hz = kCentreHz + 68000.0;
        t.frames = 10;
        t.share_pct = 50.0f;
    });
    const std::vector<EventCase> cases = {
        // Reported at the condition's first frame: start its centre, end the next centre.
        {"level", level, two_bursts(), {{centre(2), centre(3)}, {centre(8), centre(9)}}},
        // A holdoff of ten frames after the first report swallows the second burst.
        {"level holdoff", with(level, [](lmx_trigger_ex& t) { t.holdoff_s = 0.01; }), two_bursts(),
         {{centre(2), centre(3)}}},
        // A dip to -25 dBFS leaves the condition with 3 dB of hysteresis, not with 10.
        {"level dip, 3 dB", level, {0, 0, kOn, kWeak, kOn, 0}, {{centre(2), centre(3)}, {centre(4), centre(5)}}},
        {"level dip, 10 dB", with(level, [](lmx_trigger_ex& t) { t.hysteresis_db = 10.0f; }),
         {0, 0, kOn, kWeak, kOn, 0}, {{centre(2), centre(3)}}},
        // Falling: the first frame is already under the level and does not count;
        // each return under it after the bursts does.
        {"level falling", with(level, [](lmx_trigger_ex& t) { t.slope = LMX_SLOPE_FALLING; }), two_bursts(),
         {{centre(5), centre(6)}, {centre(9), centre(10)}}},
        // Hits on frames 0..4 of ten at 50 %: entered on the fifth hit, left five misses later.
        {"density", density, {kOn, kOn, kOn, kOn, kOn, 0, 0, 0, 0, 0, 0, 0, kOn, kOn, kOn, kOn, kOn, 0},
         {{centre(4), centre(5)}, {centre(16), centre(17)}}},
        // A box beside the tone is never hit.
        {"density off the tone", with(density, [](lmx_trigger_ex& t) {
             t.f1_hz = kCentreHz + 100000.0;
             t.f2_hz = kCentreHz + 110000.0;
         }),
         {kOn, kOn, kOn, kOn, kOn, kOn}, {}},
    };
    for (const EventCase& c : cases) {
        const std::vector<lmx_trigger_event> got = run_events(c.trigger, c.amplitudes);
        ASSERT_EQ(got.size(), c.events.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].number, i + 1) << c.name;
            EXPECT_EQ(got[i].kind, c.trigger.mode) << c.name;
            EXPECT_EQ(got[i].start, c.events[i].start) << c.name << " event " << i;
            EXPECT_EQ(got[i].end, c.events[i].end) << c.name << " event " << i;
            EXPECT_DOUBLE_EQ(got[i].duration_s, (c.events[i].end - c.events[i].start) / kRate) << c.name;
            EXPECT_EQ(got[i].time, 0u) << c.name;
            EXPECT_EQ(got[i].first_flag, 0u) << c.name;
        }
    }
}

// The mask: one level per shown bin, -20 dBFS around the tone and 0 dBFS
// elsewhere; the level is that of the bin furthest over its mask.
TEST(FrameTriggerEvents, MaskEventsAndTheirLevel) {
    std::vector<float> levels(kN, 0.0f);
    for (uint32_t b = kN / 2 + 60; b < kN / 2 + 68; ++b) levels[b] = -20.0f;
    const lmx_trigger_ex mask = trigger_record(LMX_TRIG_MASK, 0.0f);
    const std::vector<lmx_trigger_event> rising = run_events(mask, two_bursts(), levels);
    ASSERT_EQ(rising.size(), 2u);
    EXPECT_EQ(rising[0].start, centre(2));
    EXPECT_NEAR(rising[0].peak_dbfs, -6.02, 0.1);

    // Longer than two frames: only the three-frame burst, reported when its
    // span reaches 2048 samples.
    lmx_trigger_ex longer = mask;
    longer.duration_rule = LMX_DURATION_LONGER;
    longer.t1_s = 2.0 * kN / kRate;
    const std::vector<lmx_trigger_event> held = run_events(longer, two_bursts(), levels);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].start, centre(2));
    EXPECT_EQ(held[0].end, centre(4));

    // Falling: enters when every bin is under its mask again.
    lmx_trigger_ex falling = mask;
    falling.slope = LMX_SLOPE_FALLING;
    const std::vector<lmx_trigger_event> back = run_events(falling, two_bursts(), levels);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].start, centre(5));
    EXPECT_EQ(back[1].start, centre(9));
}

TEST(FrameTriggerEvents, RefusalsAndModeOff) {
    const lmx_config cfg = frame_config();
    const std::vector<int8_t> iq = frames_of({0, kOn});
    const auto n_samples = static_cast<int32_t>(iq.size() / 2);
    std::vector<lmx_trigger_event> events(4);
    std::vector<float> short_mask(kN - 1, -20.0f);
    std::vector<float> nan_mask(kN, -20.0f);
    nan_mask[5] = std::numeric_limits<float>::quiet_NaN();
    lmx_config zoomed = cfg;
    zoomed.zoom_log2 = 1;
    const uint32_t too_many_cuts[] = {static_cast<uint32_t>(n_samples), 1};
    struct Case {
        const char* name;
        const lmx_config* cfg;
        lmx_trigger_ex trigger;
        const std::vector<float>* levels;
        const uint32_t* cuts;
        uint32_t n_cuts;
        int32_t code;
        std::string message;
    };
    const std::string prefix = "test trigger events: ";
    const std::vector<Case> cases = {
        {"mode 0", &cfg, trigger_record(LMX_TRIG_OFF), nullptr, nullptr, 0, LMX_OK, ""},
        {"short mask", &cfg, trigger_record(LMX_TRIG_MASK), &short_mask, nullptr, 0, LMX_ERR_INVALID,
         prefix + "the mask needs one level per shown bin (1024), got 1023"},
        {"NaN level", &cfg, trigger_record(LMX_TRIG_MASK), &nan_mask, nullptr, 0, LMX_ERR_INVALID,
         prefix + "the mask's levels must be finite"},
        {"zoom", &zoomed, trigger_record(LMX_TRIG_LEVEL), nullptr, nullptr, 0, LMX_ERR_INVALID,
         prefix + "the zoom's frames are not cut here (zoom_log2 0)"},
        {"video without zs", &cfg, trigger_record(LMX_TRIG_VIDEO), nullptr, nullptr, 0, LMX_ERR_INVALID,
         prefix + "video needs zero span's chain (an lmx_zero_span)"},
        {"cuts", &cfg, trigger_record(LMX_TRIG_IF_POWER), nullptr, too_many_cuts, 2, LMX_ERR_INVALID,
         prefix + "the cuts are more than the samples"},
    };
    for (const Case& c : cases) {
        int32_t n = -1;
        const std::vector<float>* levels = c.levels;
        const int32_t code = lmx_test_trigger_events(
            iq.data(), n_samples, c.cfg, &c.trigger, levels ? levels->data() : nullptr,
            levels ? static_cast<int32_t>(levels->size()) : 0, nullptr, c.cuts, c.n_cuts, events.data(),
            static_cast<int32_t>(events.size()), &n);
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(n, 0) << c.name;
        if (c.code != LMX_OK) EXPECT_EQ(lmx_last_error(), c.message) << c.name;
    }
    lmx_config bad = cfg;
    bad.struct_size = 8;
    lmx_trigger_ex level = trigger_record(LMX_TRIG_LEVEL);
    int32_t n = -1;
    EXPECT_EQ(lmx_test_trigger_events(iq.data(), n_samples, &bad, &level, nullptr, 0, nullptr, nullptr, 0,
                                      nullptr, 0, &n),
              LMX_ERR_INVALID);
    EXPECT_EQ(lmx_last_error(), prefix + "struct_size is not sizeof(lmx_config) of this library");
    EXPECT_EQ(lmx_test_trigger_events(nullptr, 4, &cfg, &level, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, &n),
              LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "test trigger events: null argument");
}

// IF power and video run over the same samples as in the engine: one event
// per burst, and a cut that splits a burst changes nothing.
TEST(FrameTriggerEvents, SampleKindsOverCallerSamples) {
    const lmx_config cfg = frame_config();
    const std::vector<int8_t> iq = frames_of(two_bursts());
    const auto n_samples = static_cast<int32_t>(iq.size() / 2);
    const lmx_zero_span zs = zero_span_record(kToneHz, 10e3, 1e-4, LMX_ZS_PEAK);
    const uint32_t cuts[] = {2500, 700};
    for (uint32_t mode : {LMX_TRIG_IF_POWER, LMX_TRIG_VIDEO}) {
        for (uint32_t n_cuts : {0u, 2u}) {
            lmx_trigger_ex t = trigger_record(mode, -20.0f);
            std::vector<lmx_trigger_event> events(8);
            int32_t n = -1;
            ASSERT_EQ(lmx_test_trigger_events(iq.data(), n_samples, &cfg, &t, nullptr, 0, &zs,
                                              n_cuts ? cuts : nullptr, n_cuts, events.data(), 8, &n),
                      LMX_OK)
                << lmx_last_error();
            ASSERT_EQ(n, 2) << mode << " cuts " << n_cuts;
            EXPECT_NEAR(static_cast<double>(events[0].start), 2.0 * kN, 64.0) << mode;
            EXPECT_NEAR(static_cast<double>(events[1].start), 8.0 * kN, 64.0) << mode;
            EXPECT_EQ(events[1].kind, mode);
        }
    }
}

}  // namespace

namespace {

class EventList final : public lmx::EventOut {
public:
    void emit(const lmx::TriggerEvent& event) override { events.push_back(event); }
    void hand_off(uint64_t, uint64_t) override {}
    std::vector<lmx::TriggerEvent> events;
};

// Once per sweep: sweep numbers for positions, no duration, and the holdoff
// on the clock (1000 ticks a second, a sweep every 0.5 s, holdoff 2 s); a
// sweep of another length never counts.
TEST(FrameTriggerEvents, SweptMaskHoldsOffOnTheClock) {
    lmx_trigger_ex record = trigger_record(LMX_TRIG_MASK, 0.0f);
    record.holdoff_s = 2.0;
    const lmx::TriggerSettings settings = lmx::compile_trigger(record, 1);
    lmx::StreamParams stream;
    stream.sample_rate_hz = 1e6;
    stream.swept = true;
    lmx::FrameTriggerState state;
    lmx::MaskTables& mask = state.mask();
    mask.count = 4;
    std::fill(mask.levels, mask.levels + 4, -20.0f);
    mask.rebuild(settings);
    state.compile(settings, stream, 1000);
    EventList out;
    const double over[4] = {1e-3, 0.5, 1e-3, std::nan("")};   // point 1 at -3 dB, 17 dB over its mask
    const double clear[4] = {1e-3, 1e-3, 1e-3, -1.0};
    for (uint64_t s = 0; s < 10; ++s) state.sweep_step(s % 2 == 0 ? over : clear, 4, 500 * s, out);
    EXPECT_FALSE(state.sweep_step(over, 3, 5000, out));
    ASSERT_EQ(out.events.size(), 3u);
    const uint64_t expected[] = {0, 4, 8};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out.events[i].start, expected[i]);
        EXPECT_EQ(out.events[i].end, expected[i] + 1);
        EXPECT_EQ(out.events[i].time, 500 * expected[i]);
        EXPECT_EQ(out.events[i].duration_s, 0.0);
        EXPECT_NEAR(out.events[i].peak_dbfs, -3.01, 0.01);
    }
}

}  // namespace
