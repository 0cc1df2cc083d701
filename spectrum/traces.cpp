/*
 * Applies the trace rules to arguments alone: no state is kept here, so the caller holds the
 * stored rows and update counts and must reset the counts that traces_restarts marks.
 * trace_update_row works in whatever domain its rows are in, and domain_to_db is the separate step
 * to decibels.
 */
#include "spectrum/traces.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "spectrum/display_reducer_kernels.h"
#include "spectrum/fast_db.h"

namespace lmx {

lmx_traces default_traces(uint32_t detector) {
    lmx_traces traces{};
    traces.struct_size = sizeof(lmx_traces);
    traces.avg_type = LMX_AVG_POWER;
    traces.vbw_hz = 0.0;
    for (auto& entry : traces.traces) entry = lmx_trace_entry{LMX_TRACE_OFF, LMX_DET_PEAK, 10, 0};
    traces.traces[0].mode = LMX_TRACE_WRITE;
    traces.traces[0].detector = detector;
    return traces;
}

TraceRestarts traces_restarts(const lmx_traces& current, const lmx_traces& next) {
    TraceRestarts restarts;
    if (current.avg_type != next.avg_type || !(current.vbw_hz == next.vbw_hz)) {  // a NaN never equals
        restarts.everything = true;
        restarts.trace.fill(true);
        return restarts;
    }
    for (uint32_t t = 0; t < kTraceCount; ++t) {
        const lmx_trace_entry& was = current.traces[t];
        const lmx_trace_entry& now = next.traces[t];
        restarts.trace[t] = was.mode != now.mode || was.detector != now.detector || was.clear_seq != now.clear_seq ||
                            (now.mode == LMX_TRACE_AVERAGE && was.avg_count != now.avg_count);
    }
    return restarts;
}

float vbw_coefficient(double vbw_hz, double frame_period_s) {
    // Written as a negation so that NaN, like zero and negative widths, turns the filter off.
    if (!(vbw_hz > 0.0)) return 1.0f;
    // A 10 Hz bandwidth with frames 0.01 s apart gives 1 - exp(-0.628), about 0.47; longer periods
    // bring it closer to 1.
    return static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * vbw_hz * frame_period_s));
}

void trace_update_row(const lmx_trace_entry& trace, uint32_t updates, const float* r, const float* stored,
                      float* out, std::size_t n) {
    // With no updates yet, stored is never read, so its contents don't matter after a restart.
    if (updates == 0 || trace.mode == LMX_TRACE_WRITE) {
        std::copy(r, r + n, out);
        return;
    }
    switch (trace.mode) {
        case LMX_TRACE_MAX_HOLD:
            for (std::size_t i = 0; i < n; ++i) out[i] = std::max(stored[i], r[i]);
            break;
        case LMX_TRACE_MIN_HOLD:
            for (std::size_t i = 0; i < n; ++i) out[i] = std::min(stored[i], r[i]);
            break;
        case LMX_TRACE_AVERAGE: {
            // Formed in 64 bits: a held count of 0xFFFFFFFF must not wrap to a zero divisor.
            const uint64_t divisor = std::min<uint64_t>(trace.avg_count, uint64_t{updates} + 1);
            // With avg_count 10 the divisor runs 2, 3, 4 and so on, a plain mean, until it stays
            // at 10 from updates = 9, when older rows fade away gradually. avg_count must be at
            // least 1, as validate_traces demands, or the division is by zero.
            const float d = static_cast<float>(divisor);
            for (std::size_t i = 0; i < n; ++i) out[i] = stored[i] + (r[i] - stored[i]) / d;
            break;
        }
        // A mode without a rule here, such as off, leaves out untouched once updates is above
        // zero.
        default:
            break;
    }
}

void domain_to_db(uint32_t avg_type, const float* in, float* out, std::size_t n) {
    switch (avg_type) {
        case LMX_AVG_POWER:
            fast_db_array(in, out, n);
            break;
        case LMX_AVG_VOLTAGE:
            reducer_kernels::square(in, out, n);
            // Runs in place on the squares, so in is left unchanged unless the caller passed the
            // same array as out.
            fast_db_array(out, out, n);
            break;
        default:
            if (in != out) std::copy(in, in + n, out);
            break;
    }
}

TraceDescriptor trace_descriptor(const lmx_traces& traces, uint32_t t, uint32_t updates) {
    const lmx_trace_entry& entry = traces.traces[t];
    return TraceDescriptor{entry.mode, entry.detector, updates, entry.avg_count, entry.clear_seq, traces.traces_id};
}

}  // namespace lmx
