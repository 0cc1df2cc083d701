/*
 * Checks trigger records and turns an accepted one into TriggerSettings. The checks come in
 * stages: the record alone, then against the stream's rate, then against a sweeping engine, and a
 * caller stops at the first text it gets. compile_trigger checks nothing itself, so it must be
 * given a record that has passed. positions() is the shared conversion from a time to whole
 * samples, which keeps huge and NaN values away from llround.
 */
#include "timedomain/trigger_settings.h"

#include <cmath>

namespace lmx {
namespace {

// Both bounds written so that NaN fails.
template <typename T>
bool within(T x, double lo, double hi) {
    return x >= lo && x <= hi;
}

// Called only with a duration rule set. A rule other than the two tested at the end may have a T1
// of 0.
const char* duration_violation(const lmx_trigger_ex& r) {
    if (r.mode != LMX_TRIG_IF_POWER && r.mode != LMX_TRIG_MASK) return "a Duration is IF power's and the mask's alone";
    if (!(std::isfinite(r.t1_s) && r.t1_s >= 0.0 && std::isfinite(r.t2_s) && r.t2_s >= 0.0)) {
        return "a Duration's t1_s and t2_s must be finite and 0 or more";
    }
    if (r.duration_rule == LMX_DURATION_BETWEEN && !(r.t1_s < r.t2_s)) return "a Duration between needs t1_s under t2_s";
    if (r.duration_rule == LMX_DURATION_SHORTER && !(r.t1_s > 0.0)) return "a Duration shorter than T1 needs T1 over 0 s";
    return nullptr;
}

// A share of 0 is refused while 100 is accepted; the positive form of the range tests makes a NaN
// share fail too.
const char* density_violation(const lmx_trigger_ex& r) {
    if (!(std::isfinite(r.f1_hz) && std::isfinite(r.f2_hz) && r.f1_hz < r.f2_hz)) {
        return "the density box needs f1 under f2 (finite)";
    }
    if (!(r.share_pct > 0.0f && r.share_pct <= 100.0f)) return "the density's share must be over 0 to 100 %";
    if (!(r.frames >= 10 && r.frames <= 1000)) return "the density's frames must be 10 to 1000";
    return nullptr;
}

}  // namespace

// Rounds halves up, so 0.4 gives 0 and 2.5 gives 3. Infinity gives 2^62, and NaN fails both
// comparisons and gives 0.
int64_t positions(double v) {
    constexpr double kLargest = 4611686018427387904.0;  // 2^62
    if (v >= kLargest) return int64_t{1} << 62;
    if (v > 0.0) return std::llround(v);
    return 0;
}

// These texts carry their own "set_trigger: " prefix, unlike those of trigger_ex_violation, which
// the caller prefixes. The modes here end at LMX_TRIG_LEVEL.
const char* trigger_violation(const lmx_trigger& r) {
    if (r.struct_size != static_cast<int32_t>(sizeof(lmx_trigger))) {
        return "set_trigger: struct_size is not sizeof(lmx_trigger) of this library";
    }
    if (r.mode > LMX_TRIG_LEVEL) return "set_trigger: mode must be a LMX_TRIG_* id";
    if (r.mode == LMX_TRIG_OFF) return nullptr;
    if (!std::isfinite(r.level_dbfs)) return "set_trigger: level_dbfs must be finite";
    if (!within(r.window_s, 0.0, 10.0)) return "set_trigger: window_s must be finite, 0 to 10 s";
    return nullptr;
}

const char* trigger_ex_violation(const lmx_trigger_ex& r) {
    // Tested first, since the other fields can be read with meaning only when caller and library
    // agree on the layout.
    if (r.struct_size != static_cast<int32_t>(sizeof(lmx_trigger_ex))) {
        return "struct_size is not sizeof(lmx_trigger_ex) of this library";
    }
    if (r.mode > LMX_TRIG_DENSITY) return "mode must be a LMX_TRIG_* id";
    if (r.mode == LMX_TRIG_OFF) return nullptr;
    if (r.freeze > 1) return "freeze must be 0 or 1";
    // The mask mode takes its levels from the mask tables, so its level_dbfs may hold anything,
    // and compile_trigger copies it unchanged.
    if (r.mode != LMX_TRIG_MASK && !std::isfinite(r.level_dbfs)) return "level_dbfs must be finite";
    if (!within(r.window_s, 0.0, 10.0)) return "window_s must be finite, 0 to 10 s";
    if (!within(r.hysteresis_db, 0.0, 30.0)) return "hysteresis_db must be finite, 0 to 30 dB";
    if (r.slope > LMX_SLOPE_FALLING) return "slope must be a LMX_SLOPE_* id";
    if (!within(r.holdoff_s, 0.0, 10.0)) return "holdoff_s must be finite, 0 to 10 s";
    if (!within(r.delay_s, -1.0, 10.0)) return "delay_s must be finite, -1 to 10 s";
    if (r.duration_rule > LMX_DURATION_BETWEEN) return "duration_rule must be a LMX_DURATION_* id";
    if (r.reserved != 0) return "reserved must be 0";
    // Without a rule t1_s and t2_s are not looked at; compile_trigger then leaves both at 0, so
    // stray values go no further.
    if (r.duration_rule != LMX_DURATION_NONE) {
        if (const char* text = duration_violation(r)) return text;
    }
    if (r.mode == LMX_TRIG_DENSITY) return density_violation(r);
    return nullptr;
}

const char* trigger_ex_rate_violation(const lmx_trigger_ex& r, double rate) {
    // With no rate known yet (0) there is nothing to convert, so the record passes this stage.
    if (!(rate > 0.0) || r.mode == LMX_TRIG_OFF) return nullptr;
    if (r.duration_rule == LMX_DURATION_SHORTER) {
        const double v = rate * r.t1_s;
        // The bound keeps llround within int64. At 20 MHz a T1 of 10 ns is 0.2 samples, rounds to
        // 0 and is refused; 30 ns is 0.6, rounds to 1 and passes.
        if (v < 4611686018427387904.0 && (v <= 0.0 || std::llround(v) == 0)) {
            return "a Duration shorter than Longest needs Longest of one sample or more at this rate";
        }
    }
    // Times that differ in seconds can fall on the same sample: 1.01 us and 1.02 us at 20 MHz are
    // 20.2 and 20.4, both position 20.
    if (r.duration_rule == LMX_DURATION_BETWEEN && positions(rate * r.t1_s) == positions(rate * r.t2_s)) {
        return "a Duration between needs Shortest and Longest at least one sample apart at this rate";
    }
    return nullptr;
}

// The mask is the one trigger kind that may run while sweeping, and then only without a Duration
// and without freeze.
const char* trigger_ex_swept_violation(const lmx_trigger_ex& r) {
    switch (r.mode) {
        case LMX_TRIG_LEVEL: return "the level trigger needs a real-time span (the engine sweeps)";
        case LMX_TRIG_VIDEO: return "the video trigger needs a real-time span (the engine sweeps)";
        case LMX_TRIG_IF_POWER: return "the IF power trigger needs a real-time span (the engine sweeps)";
        case LMX_TRIG_DENSITY: return "the density trigger needs a real-time span (the engine sweeps)";
        case LMX_TRIG_MASK:
            if (r.duration_rule != LMX_DURATION_NONE) {
                return "a mask trigger's Duration needs a real-time span (one sweep is its resolution)";
            }
            if (r.freeze != 0) return "Triggered Single needs a real-time span (the engine sweeps)";
            return nullptr;
        default: return nullptr;
    }
}

TriggerSettings compile_trigger(const lmx_trigger_ex& r, uint64_t generation) {
    TriggerSettings s;
    s.mode = r.mode;
    s.arm_id = r.arm_id;
    // Mode 0 returns before the generation is stored, so it stays 0 whatever number was passed in.
    if (r.mode == LMX_TRIG_OFF) return s;
    s.freeze = r.freeze != 0;
    s.level_dbfs = r.level_dbfs;
    s.window_s = r.window_s;
    s.hysteresis_db = r.hysteresis_db;
    s.falling = r.slope == LMX_SLOPE_FALLING;
    s.duration_rule = r.duration_rule;
    s.holdoff_s = r.holdoff_s;
    if (r.duration_rule != LMX_DURATION_NONE) {
        s.t1_s = r.t1_s;
        s.t2_s = r.t2_s;
    }
    if (r.mode == LMX_TRIG_DENSITY) {
        s.f1_hz = r.f1_hz;
        s.f2_hz = r.f2_hz;
        s.share_pct = r.share_pct;
        s.frames = r.frames;
    }
    s.generation = generation;
    return s;
}

}  // namespace lmx
