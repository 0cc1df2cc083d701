// The rules of the six display traces: defaults, restarts, the per-mode
// update of a trace's stored row, conversion to decibels and the published
// descriptor. The trace state itself lives in DisplayReducer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lumetra_dsp.h"

namespace lmx {

inline constexpr uint32_t kTraceCount = LMX_MAX_TRACES;
inline constexpr uint32_t kUpdatesHeld = 0xFFFFFFFFu;  // an update count stops here

// One published trace descriptor: six words in this order.
struct TraceDescriptor {
    uint32_t mode;
    uint32_t detector;
    uint32_t updates;
    uint32_t avg_count;
    uint32_t clear_seq;
    uint32_t traces_id;
};
static_assert(sizeof(TraceDescriptor) == 24);

// The traces used while the host has set none: trace 0 writes with
// `detector`, the others are off (peak detector, average length 10).
lmx_traces default_traces(uint32_t detector);

// Which traces a change from `current` to `next` restarts (update count to 0).
// A new averaging domain or video bandwidth restarts every trace and the
// video filter; otherwise a trace restarts when its mode, detector or
// clear_seq changed, or when it averages and its avg_count changed.
struct TraceRestarts {
    bool everything = false;
    std::array<bool, kTraceCount> trace{};
};
TraceRestarts traces_restarts(const lmx_traces& current, const lmx_traces& next);

// Video filter coefficient for frames `frame_period_s` apart: 1 (no
// filtering) when vbw_hz is 0.
float vbw_coefficient(double vbw_hz, double frame_period_s);

// out = the update of a trace with the period's reduced row r and its stored
// values; `updates` is the count before this update. The first update and
// the write mode take r; hold modes keep the larger/smaller value; the average
// divides the step by min(avg_count, updates + 1). `stored` may equal `out`.
void trace_update_row(const lmx_trace_entry& trace, uint32_t updates, const float* r, const float* stored,
                      float* out, std::size_t n);

// The update count after one more update.
inline uint32_t next_update_count(uint32_t updates) { return updates == kUpdatesHeld ? updates : updates + 1; }

// Converts n values of the averaging domain `avg_type` to decibels (power by
// fast_db, decibels as they are, voltage by fast_db of its square); `in` may
// equal `out`.
void domain_to_db(uint32_t avg_type, const float* in, float* out, std::size_t n);

TraceDescriptor trace_descriptor(const lmx_traces& traces, uint32_t t, uint32_t updates);

}  // namespace lmx
