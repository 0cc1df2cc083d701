/*
 * Folds each run of final points into the traces' stored values and converts them to decibels or
 * linear power on reading. update() groups the active traces by point kind and hands each group to
 * the display kernels, which work on slices of the shared value and count arrays. A sweep calls
 * begin_sweep, then update for its runs, then end_sweep, which counts it for traces not restarted
 * meanwhile. apply() can restart traces and makes the next update regroup them.
 */
#include "sweep/sweep_traces.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "spectrum/fast_db.h"
#include "sweep/sweep_display_kernels.h"

namespace lmx {
namespace {

// This is -300 dB and still a normal float, so db() can narrow a floored power without it becoming
// zero.
constexpr double kFloor = 1e-30;

}  // namespace

float SweepTraces::db(double value) const {
    // Log-domain values are already decibels and only need narrowing.
    if (traces_.avg_type == LMX_AVG_LOG) return static_cast<float>(value);
    return fast_db(static_cast<float>(power_of(value)));
}

double SweepTraces::power_of(double value) const {
    return std::max(traces_.avg_type == LMX_AVG_VOLTAGE ? value * value : value, kFloor);
}

// The inverse of each domain: -30 in the log domain gives 0.001, and a voltage of 0.5 gives 0.25.
double SweepTraces::linear(double value) const {
    if (traces_.avg_type == LMX_AVG_LOG) return std::pow(10.0, value / 10.0);
    if (traces_.avg_type == LMX_AVG_VOLTAGE) return value * value;
    return value;
}

display_kernels::Domain SweepTraces::domain() const {
    if (traces_.avg_type == LMX_AVG_LOG) return display_kernels::Domain::log;
    return traces_.avg_type == LMX_AVG_VOLTAGE ? display_kernels::Domain::voltage : display_kernels::Domain::power;
}

void SweepTraces::render_db(uint32_t t, float* out, const display_kernels::Columns* columns) const {
    display_kernels::trace_db(&values_[offset(t)], &counts_[offset(t)], domain(), out, n_points_, columns);
}

SweepTraces::SweepTraces(uint32_t n_points, const lmx_traces& traces)
    : n_points_(n_points),
      traces_(traces),
      values_(std::size_t{kTraceCount} * n_points, 0.0),
      counts_(std::size_t{kTraceCount} * n_points, 0) {
    for (uint32_t t = 0; t < kTraceCount; ++t) kind_[t] = point_kind_of_detector(traces.traces[t].detector);
}

// Only the counts are cleared; the old values stay but are void while their count is 0. Resetting
// valued_ makes keeps_counts true again, so updates pass the counts once more. The changed flag
// keeps end_sweep from counting this partial sweep.
void SweepTraces::restart(uint32_t t) {
    std::fill_n(counts_.begin() + offset(t), n_points_, 0u);
    valued_[t] = 0;
    sweeps_[t] = 0;
    changed_[t] = true;
}

void SweepTraces::apply(const lmx_traces& traces) {
    // Must compare the records before the old one is overwritten.
    const TraceRestarts restarts = traces_restarts(traces_, traces);
    traces_ = traces;
    for (uint32_t t = 0; t < kTraceCount; ++t) {
        kind_[t] = point_kind_of_detector(traces.traces[t].detector);
        if (restarts.trace[t]) restart(t);
    }
    // Modes or detectors may differ under an unchanged kind mask, so the grouping is dropped
    // regardless.
    active_for_ = kNoKinds;
}

uint32_t SweepTraces::kinds_needed() const {
    uint32_t kinds = 0;
    for (uint32_t t = 0; t < kTraceCount; ++t)
        if (is_on(t)) kinds |= 1u << kind_[t];
    return kinds;
}

// Every trace that reads a kind takes the run's values of that kind in one
// pass, which also takes the maxima's copy and column maxima.
void SweepTraces::update(const PointRun& run, uint32_t kinds, const display_kernels::MaxCopy& max) {
    if (kinds != active_for_) refresh_active(kinds);
    const display_kernels::Domain domain = this->domain();
    std::array<display_kernels::TraceTarget, kTraceCount> targets;
    const display_kernels::MaxCopy* max_left = &max;
    // The inner loop advances a past one whole group, which works only because refresh_active puts
    // equal kinds side by side.
    for (uint32_t a = 0; a < n_active_;) {
        const uint32_t kind = kind_[active_[a]];
        std::size_t n = 0;
        for (; a < n_active_ && kind_[active_[a]] == kind; ++a) {
            const uint32_t t = active_[a];
            if ((following_ >> t) & 1u) continue;
            const std::size_t at = offset(t) + run.first;
            // Once every point of a trace other than an average has a value, the kernel gets null
            // counts and leaves them alone.
            const bool counted = keeps_counts(t);
            targets[n++] = {traces_.traces[t].mode, traces_.traces[t].avg_count, &values_[at],
                            counted ? &counts_[at] : nullptr, counted ? &valued_[t] : nullptr};
        }
        // The first group of maxima takes the copy, even if all its traces are following and n is
        // 0. If no active trace reads the maximum, copy_maxima does it after the loop.
        const display_kernels::MaxCopy* kind_max = kind == kPointMax ? std::exchange(max_left, nullptr) : nullptr;
        display_kernels::update_traces(run.v[kind], domain, targets.data(), n, kind_max, run.count);
    }
    if (max_left != nullptr) display_kernels::copy_maxima(run.v[kPointMax], max, run.count);
}

// The traces that are on and read a kind of the mask, grouped by kind.
void SweepTraces::refresh_active(uint32_t kinds) {
    n_active_ = 0;
    // Looping over kinds outside and traces inside does the grouping: traces 0 and 2 on the
    // maximum and 1 on the average give 0, 2, 1.
    for (uint32_t kind = 0; kind < kPointKinds; ++kind) {
        if ((kinds & (1u << kind)) == 0) continue;
        for (uint32_t t = 0; t < kTraceCount; ++t)
            if (is_on(t) && kind_[t] == kind) active_[n_active_++] = t;
    }
    active_for_ = kinds;
}

void SweepTraces::fill(uint32_t t, const double* maxima, uint32_t first, uint32_t n) {
    // Null counts are right here because a trace may follow the maxima only once all its points
    // have values.
    const display_kernels::TraceTarget target{LMX_TRACE_WRITE, 1, &values_[offset(t) + first], nullptr};
    display_kernels::update_traces(maxima, domain(), &target, 1, nullptr, n);
}

void SweepTraces::end_sweep(uint32_t kinds) {
    for (uint32_t t = 0; t < kTraceCount; ++t) {
        if (is_on(t) && (kinds & (1u << kind_[t])) != 0 && !changed_[t]) sweeps_[t] = next_update_count(sweeps_[t]);
    }
}

}  // namespace lmx
