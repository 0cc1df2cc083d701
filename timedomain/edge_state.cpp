/*
 * Converts trigger settings from seconds into stream positions and keeps the state that step()
 * advances, with report() recording an event and starting its holdoff.
 */
#include "timedomain/edge_state.h"

namespace lmx {

void EdgeState::compile(const TriggerSettings& from, double sample_rate_hz) {
    settings = from;
    rate = sample_rate_hz > 0.0 ? sample_rate_hz : 1.0;
    rule = from.duration_rule;
    t1 = positions(rate * from.t1_s);
    t2 = positions(rate * from.t2_s);
    holdoff = positions(rate * from.holdoff_s);
    guard_first = from.falling;
    holdoff_by_time = false;
    decided_at_end = rule == LMX_DURATION_SHORTER || rule == LMX_DURATION_BETWEEN;
    reset();
    // Only compile() clears the holdoff; reset() leaves it running across a discontinuity.
    holdoff_until = std::numeric_limits<int64_t>::min();
}

void EdgeState::reset() {
    in_event = suppressed = decided_at_end;
    emitted = seen = false;
    first = true;
}

void EdgeState::report(int64_t end, int64_t decided, int64_t clock) {
    last_report = EdgeReport{start, end, decided, peak_db, first && holdoff > 0};
    emitted = true;
    first = false;
    // With an end of 100 and a holdoff of 50, an enter at 150 counts again.
    holdoff_until = (holdoff_by_time ? clock : end) + holdoff;
}

}  // namespace lmx
