// The trigger records' rules in their order, with NaN and infinities, the
// rules that need the stream's rate, and the kinds a sweep refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "tests/timedomain/zero_span_test_support.h"
#include "timedomain/trigger_settings.h"

namespace lmx {
namespace {

// For the records' double fields; the float fields below take the NAN and INFINITY macros, which
// are floats.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

lmx_trigger_ex if_power_record() { return testing::trigger_record(); }

// Turns a verdict into a string so that comparisons go by content, not by pointer. A null becomes
// a printable word, since building a std::string from null is undefined.
std::string text_of(const char* text) { return text != nullptr ? text : "(accepted)"; }

// Both sides of a limit are tested where it matters: a window of exactly 10 s passes and 10.001 s
// does not. With the mode off, a NaN level is accepted, so the mode is looked at before the level.
TEST(TriggerSettings, SimpleRecordRules) {
    struct Case {
        const char* name;
        // Each lambda has a type of its own; std::function lets them share one array.
        std::function<void(lmx_trigger&)> change;
        const char* expected;
    } cases[] = {
        {"level", [](lmx_trigger&) {}, nullptr},
        {"size", [](lmx_trigger& t) { t.struct_size = 23; },
         "set_trigger: struct_size is not sizeof(lmx_trigger) of this library"},
        {"video mode", [](lmx_trigger& t) { t.mode = LMX_TRIG_VIDEO; }, "set_trigger: mode must be a LMX_TRIG_* id"},
        {"off takes a NaN level", [](lmx_trigger& t) { t.mode = 0; t.level_dbfs = NAN; }, nullptr},
        {"NaN level", [](lmx_trigger& t) { t.level_dbfs = NAN; }, "set_trigger: level_dbfs must be finite"},
        {"window 10", [](lmx_trigger& t) { t.window_s = 10.0f; }, nullptr},
        {"window over 10", [](lmx_trigger& t) { t.window_s = 10.001f; }, "set_trigger: window_s must be finite, 0 to 10 s"},
        {"window NaN", [](lmx_trigger& t) { t.window_s = NAN; }, "set_trigger: window_s must be finite, 0 to 10 s"},
    };
    for (const auto& c : cases) {
        // A fresh valid record for each case, so no change leaks into the next one.
        lmx_trigger t{};
        t.struct_size = sizeof t;
        t.mode = LMX_TRIG_LEVEL;
        t.level_dbfs = -30.0f;
        // Runs after the defaults are set, so a case can break any of them, struct_size included.
        c.change(t);
        EXPECT_EQ(text_of(trigger_violation(t)), text_of(c.expected)) << c.name;
    }
}

// A case with two faults pins the order: freeze 2 together with a NaN level must be reported as
// the freeze. Some rules hang on the mode: a mask takes a NaN level, a level trigger refuses a
// Duration, and off accepts even a bad freeze and a set reserved field.
TEST(TriggerSettings, FullRecordRulesInTheirOrder) {
    struct Case {
        const char* name;
        // A case sets only the fields its rule needs. Density cases also set f2_hz, share_pct and
        // frames, so that the box, the share and the frames can each be the single fault.
        std::function<void(lmx_trigger_ex&)> change;
        const char* expected;
    } cases[] = {
        {"valid", [](lmx_trigger_ex&) {}, nullptr},
        {"size", [](lmx_trigger_ex& t) { t.struct_size = 95; }, "struct_size is not sizeof(lmx_trigger_ex) of this library"},
        {"mode 6", [](lmx_trigger_ex& t) { t.mode = 6; }, "mode must be a LMX_TRIG_* id"},
        {"off reads nothing else", [](lmx_trigger_ex& t) { t.mode = 0; t.freeze = 9; t.reserved = 1; }, nullptr},
        {"freeze 2 before a NaN level", [](lmx_trigger_ex& t) { t.freeze = 2; t.level_dbfs = NAN; }, "freeze must be 0 or 1"},
        {"level inf", [](lmx_trigger_ex& t) { t.level_dbfs = INFINITY; }, "level_dbfs must be finite"},
        {"mask takes a NaN level", [](lmx_trigger_ex& t) { t.mode = LMX_TRIG_MASK; t.level_dbfs = NAN; }, nullptr},
        {"window -0.1", [](lmx_trigger_ex& t) { t.window_s = -0.1f; }, "window_s must be finite, 0 to 10 s"},
        {"hysteresis 30.5", [](lmx_trigger_ex& t) { t.hysteresis_db = 30.5f; }, "hysteresis_db must be finite, 0 to 30 dB"},
        {"hysteresis NaN", [](lmx_trigger_ex& t) { t.hysteresis_db = NAN; }, "hysteresis_db must be finite, 0 to 30 dB"},
        {"slope 2", [](lmx_trigger_ex& t) { t.slope = 2; }, "slope must be a LMX_SLOPE_* id"},
        {"holdoff inf", [](lmx_trigger_ex& t) { t.holdoff_s = kInf; }, "holdoff_s must be finite, 0 to 10 s"},
        {"delay -1", [](lmx_trigger_ex& t) { t.delay_s = -1.0; }, nullptr},
        {"delay NaN", [](lmx_trigger_ex& t) { t.delay_s = kNaN; }, "delay_s must be finite, -1 to 10 s"},
        {"rule 4", [](lmx_trigger_ex& t) { t.duration_rule = 4; }, "duration_rule must be a LMX_DURATION_* id"},
        {"reserved", [](lmx_trigger_ex& t) { t.reserved = 1; }, "reserved must be 0"},
        {"level with a Duration",
         [](lmx_trigger_ex& t) { t.mode = LMX_TRIG_LEVEL; t.duration_rule = LMX_DURATION_LONGER; },
         "a Duration is IF power's and the mask's alone"},
        {"Duration NaN t2", [](lmx_trigger_ex& t) { t.duration_rule = LMX_DURATION_LONGER; t.t2_s = kNaN; },
         "a Duration's t1_s and t2_s must be finite and 0 or more"},
        {"between equal",
         [](lmx_trigger_ex& t) { t.duration_rule = LMX_DURATION_BETWEEN; t.t1_s = t.t2_s = 1e-3; },
         "a Duration between needs t1_s under t2_s"},
        {"shorter than 0 s", [](lmx_trigger_ex& t) { t.duration_rule = LMX_DURATION_SHORTER; },
         "a Duration shorter than T1 needs T1 over 0 s"},
        {"density NaN box",
         [](lmx_trigger_ex& t) { t.mode = LMX_TRIG_DENSITY; t.f1_hz = kNaN; t.f2_hz = 1.0; t.share_pct = 5; t.frames = 10; },
         "the density box needs f1 under f2 (finite)"},
        {"density share 0",
         [](lmx_trigger_ex& t) { t.mode = LMX_TRIG_DENSITY; t.f2_hz = 1.0; t.share_pct = 0; t.frames = 10; },
         "the density's share must be over 0 to 100 %"},
        {"density 9 frames",
         [](lmx_trigger_ex& t) { t.mode = LMX_TRIG_DENSITY; t.f2_hz = 1.0; t.share_pct = 100; t.frames = 9; },
         "the density's frames must be 10 to 1000"},
    };
    for (const auto& c : cases) {
        // Starts from the support header's record, which the first case shows to be valid. Its
        // t1_s has to be 0 for the "shorter than 0 s" case to be refused.
        lmx_trigger_ex t = if_power_record();
        c.change(t);
        EXPECT_EQ(text_of(trigger_ex_violation(t)), text_of(c.expected)) << c.name;
    }
}

// A Duration can be valid in seconds and still vanish once it is rounded to samples, so the rate
// rule is a second check that needs the stream's rate.
TEST(TriggerSettings, DurationsMustBeWholeSamplesAtTheStreamRate) {
    lmx_trigger_ex shorter = if_power_record();
    shorter.duration_rule = LMX_DURATION_SHORTER;
    shorter.t1_s = 1e-7;  // 0.24 samples at 2.4 MHz
    lmx_trigger_ex between = if_power_record();
    between.duration_rule = LMX_DURATION_BETWEEN;
    between.t1_s = 1e-7;
    between.t2_s = 2e-7;  // both 0 samples
    // The record rules pass both, as t1_s is over 0 and under t2_s. This shows that the refusals
    // below come from the rate alone.
    for (const lmx_trigger_ex& t : {shorter, between}) EXPECT_EQ(trigger_ex_violation(t), nullptr);
    EXPECT_EQ(text_of(trigger_ex_rate_violation(shorter, 2.4e6)),
              "a Duration shorter than Longest needs Longest of one sample or more at this rate");
    // 1e-7 s and 2e-7 s are 0.24 and 0.48 samples at 2.4 MHz. Both round to 0, so no sample count
    // lies between them.
    EXPECT_EQ(text_of(trigger_ex_rate_violation(between, 2.4e6)),
              "a Duration between needs Shortest and Longest at least one sample apart at this rate");
    EXPECT_EQ(trigger_ex_rate_violation(shorter, 0.0), nullptr);  // no chain wired yet
    // 1e-6 s is 2.4 samples at 2.4 MHz, which rounds to 2 and meets the minimum of one.
    shorter.t1_s = 1e-6;
    EXPECT_EQ(trigger_ex_rate_violation(shorter, 2.4e6), nullptr);
}

// A sweep takes a mask trigger without Duration or freeze, and off. The mask's two refusals differ
// by one field each from the accepted mask case, so each text is tied to that field.
TEST(TriggerSettings, WhatASweepRefuses) {
    struct Case {
        uint32_t mode, rule, freeze;
        const char* expected;
    } cases[] = {
        {LMX_TRIG_IF_POWER, 0, 0, "the IF power trigger needs a real-time span (the engine sweeps)"},
        {LMX_TRIG_VIDEO, 0, 0, "the video trigger needs a real-time span (the engine sweeps)"},
        {LMX_TRIG_LEVEL, 0, 0, "the level trigger needs a real-time span (the engine sweeps)"},
        {LMX_TRIG_DENSITY, 0, 0, "the density trigger needs a real-time span (the engine sweeps)"},
        {LMX_TRIG_MASK, 1, 0, "a mask trigger's Duration needs a real-time span (one sweep is its resolution)"},
        {LMX_TRIG_MASK, 0, 1, "Triggered Single needs a real-time span (the engine sweeps)"},
        {LMX_TRIG_MASK, 0, 0, nullptr},
        {LMX_TRIG_OFF, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        lmx_trigger_ex t = if_power_record();
        // Overrides all three fields the cases vary, so the base record's own mode, rule and
        // freeze play no part.
        t.mode = c.mode;
        t.duration_rule = c.rule;
        t.freeze = c.freeze;
        // The mask cases share one mode number in the failure message; the expected text tells
        // them apart.
        EXPECT_EQ(text_of(trigger_ex_swept_violation(t)), text_of(c.expected)) << c.mode;
    }
}

// Compiling drops fields the mode does not read, so stale values in a record cannot reach the
// running trigger.
TEST(TriggerSettings, CompilationKeepsOnlyWhatTheModeUses) {
    lmx_trigger_ex t = if_power_record();
    t.slope = LMX_SLOPE_FALLING;
    t.t1_s = 0.5;         // no duration rule: dropped
    t.f1_hz = 7.0;        // not density: dropped
    // The second argument is the generation, which an active trigger carries unchanged.
    const TriggerSettings s = compile_trigger(t, 9);
    EXPECT_TRUE(s.falling);
    EXPECT_EQ(s.t1_s, 0.0);
    EXPECT_EQ(s.f1_hz, 0.0);
    EXPECT_EQ(s.generation, 9u);
    // Off keeps the arm_id it was given, but its level is 0 and its generation is 0 although 9 was
    // passed in. A caller cannot expect the generation back from a trigger that is off.
    t.mode = LMX_TRIG_OFF;
    t.arm_id = 5;
    const TriggerSettings off = compile_trigger(t, 9);
    EXPECT_EQ(off.arm_id, 5u);
    EXPECT_EQ(off.level_dbfs, 0.0f);
    EXPECT_EQ(off.generation, 0u);
}

// Converting a double to an integer is undefined when it is NaN or out of range, so those inputs
// need an answer before the cast.
TEST(TriggerSettings, PositionsSaturateAndRound) {
    // Halves round up: 0.5 gives 1 while 0.49 gives 0. This is the rounding that decides whether a
    // short Duration still has a sample.
    EXPECT_EQ(positions(0.5), 1);
    EXPECT_EQ(positions(0.49), 0);
    // Negative values and NaN both end at 0, so a position is not negative for either.
    EXPECT_EQ(positions(-3.0), 0);
    EXPECT_EQ(positions(kNaN), 0);
    // The ceiling of 2^62 is half of the int64 range, so a smaller offset can still be added to it
    // without overflow.
    EXPECT_EQ(positions(1e30), int64_t{1} << 62);
}

}  // namespace
}  // namespace lmx
