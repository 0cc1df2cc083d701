// The edge state machine every trigger kind shares: a condition entered and
// left by the slope's enter and leave tests, a duration rule, and a holdoff
// after each report. One observation at a time goes through step(); a kind
// that scans many samples at once calls step() only at the crossings and
// tells the state through observed() that the samples before were seen.
// Positions are the kind's own (stream sample indices for IF power and video).
// One thread uses a state; nothing here allocates or locks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "lumetra_dsp.h"
#include "timedomain/trigger_settings.h"

namespace lmx {

// What a report of step() carries.
struct EdgeReport {
    int64_t start = 0;
    int64_t end = 0;
    int64_t decided = 0;  // the observation at which it was reported
    float peak_db = 0.0f;
    bool first_flag = false;
};

struct EdgeState {
    static constexpr uint32_t kStarted = 1;   // a reportable condition started at this observation
    static constexpr uint32_t kReported = 2;  // an event was reported at this observation

    uint32_t rule = LMX_DURATION_NONE;
    int64_t t1 = 0;
    int64_t t2 = 0;
    int64_t holdoff = 0;
    bool guard_first = false;
    bool holdoff_by_time = false;
    bool decided_at_end = false;
    bool in_event = false;
    bool suppressed = false;
    bool emitted = false;
    bool seen = false;
    bool first = true;
    int64_t start = 0;
    float peak_db = 0.0f;
    int64_t holdoff_until = std::numeric_limits<int64_t>::min();
    TriggerSettings settings;
    double rate = 1.0;
    EdgeReport last_report;

    // From the settings and the stream's rate (1 when the rate is not above 0).
    void compile(const TriggerSettings& from, double sample_rate_hz);
    // After a discontinuity. A rule decided at the end then waits for the
    // leave of a condition whose start it missed; the others start idle.
    void reset();
    // Samples before the next step() were observed without meeting enter.
    void observed() { seen = true; }

    // One observation: `enter` and `leave` are the slope's tests on its value,
    // `next` the position after it, `clock` the holdoff's clock, `level()`
    // its level in dB (called only when needed). Returns kStarted | kReported bits.
    template <typename Level>
    uint32_t step(bool enter, bool leave, int64_t pos, int64_t next, int64_t clock, Level&& level);

private:
    bool reportable() const { return !suppressed && !emitted; }
    int64_t longer_reach() const { return std::max<int64_t>(t1, 1); }
    void report(int64_t end, int64_t decided, int64_t clock);
};

template <typename Level>
uint32_t EdgeState::step(bool enter, bool leave, int64_t pos, int64_t next, int64_t clock, Level&& level) {
    const bool prev = seen;
    seen = true;
    if (in_event && leave) {
        in_event = false;
        if (!reportable()) return 0;
        const auto span = static_cast<uint64_t>(pos - start);
        const bool ends_in_rule = (rule == LMX_DURATION_SHORTER && span < static_cast<uint64_t>(t1)) ||
                                  (rule == LMX_DURATION_BETWEEN && static_cast<uint64_t>(t1) <= span &&
                                   span < static_cast<uint64_t>(t2));
        if (!ends_in_rule) return 0;
        report(pos, pos, clock);
        return kReported;
    }
    if (in_event) {
        if (!reportable()) return 0;
        peak_db = std::max(peak_db, static_cast<float>(level()));
        if (rule == LMX_DURATION_NONE || (rule == LMX_DURATION_LONGER && next - start >= longer_reach())) {
            report(next, pos, clock);
            return kReported;
        }
        return 0;
    }
    if (!enter) return 0;
    in_event = true;
    emitted = false;
    start = pos;
    if ((prev || !guard_first) && (holdoff_by_time ? clock : pos) >= holdoff_until) {
        suppressed = false;
        peak_db = static_cast<float>(level());
        if (rule == LMX_DURATION_NONE || (rule == LMX_DURATION_LONGER && next - pos >= longer_reach())) {
            report(next, pos, clock);
            return kStarted | kReported;
        }
        return kStarted;
    }
    suppressed = true;
    return 0;
}

}  // namespace lmx
