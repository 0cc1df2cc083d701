#include "sweep/sweep_traces.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "spectrum/fast_db.h"
#include "sweep/sweep_kernels.h"

namespace lmx {
namespace {

constexpr double kFloor = 1e-30;
constexpr float kNoValue = -std::numeric_limits<float>::infinity();

double to_domain(uint32_t avg_type, double power) {
    if (avg_type == LMX_AVG_LOG) return 10.0 * std::log10(power);
    if (avg_type == LMX_AVG_VOLTAGE) return std::sqrt(power);
    return power;
}

}  // namespace

float SweepTraces::db(double value) const {
    if (traces_.avg_type == LMX_AVG_LOG) return static_cast<float>(value);
    return fast_db(static_cast<float>(power_of(value)));
}

double SweepTraces::power_of(double value) const {
    return std::max(traces_.avg_type == LMX_AVG_VOLTAGE ? value * value : value, kFloor);
}

double SweepTraces::linear(double value) const {
    if (traces_.avg_type == LMX_AVG_LOG) return std::pow(10.0, value / 10.0);
    if (traces_.avg_type == LMX_AVG_VOLTAGE) return value * value;
    return value;
}

// In pieces that stay in the first-level cache between the three passes.
void SweepTraces::render_db(uint32_t t, float* out) const {
    constexpr uint32_t kPiece = 2048;
    for (uint32_t first = 0; first < n_points_; first += kPiece) {
        const uint32_t n = std::min(kPiece, n_points_ - first);
        const double* v = &values_[offset(t) + first];
        float* o = out + first;
        if (traces_.avg_type == LMX_AVG_LOG) {
            std::transform(v, v + n, o, [](double x) { return static_cast<float>(x); });
        } else {
            sweep_kernels::power_to_float(v, traces_.avg_type == LMX_AVG_VOLTAGE, o, n);
            fast_db_array(o, o, n);
        }
        sweep_kernels::fill_uncounted(&counts_[offset(t) + first], kNoValue, o, n);
    }
}

SweepTraces::SweepTraces(uint32_t n_points, const lmx_traces& traces)
    : n_points_(n_points),
      traces_(traces),
      values_(std::size_t{kTraceCount} * n_points, 0.0),
      counts_(std::size_t{kTraceCount} * n_points, 0),
      fresh_(n_points) {
    for (uint32_t t = 0; t < kTraceCount; ++t) kind_[t] = point_kind_of_detector(traces.traces[t].detector);
}

void SweepTraces::restart(uint32_t t) {
    std::fill_n(counts_.begin() + offset(t), n_points_, 0u);
    sweeps_[t] = 0;
    changed_[t] = true;
}

void SweepTraces::apply(const lmx_traces& traces) {
    const TraceRestarts restarts = traces_restarts(traces_, traces);
    traces_ = traces;
    for (uint32_t t = 0; t < kTraceCount; ++t) {
        kind_[t] = point_kind_of_detector(traces.traces[t].detector);
        if (restarts.trace[t]) restart(t);
    }
    active_for_ = kNoKinds;
}

uint32_t SweepTraces::kinds_needed() const {
    uint32_t kinds = 0;
    for (uint32_t t = 0; t < kTraceCount; ++t)
        if (is_on(t)) kinds |= 1u << kind_[t];
    return kinds;
}

void SweepTraces::update(uint32_t j, const PointValues& values, uint32_t kinds) {
    update(PointRun{j, 1, {&values.v[0], &values.v[1], &values.v[2], &values.v[3]}}, kinds);
}

void SweepTraces::update(const PointRun& run, uint32_t kinds) {
    const uint32_t count = run.count;
    if (kinds != active_for_) refresh_active(kinds);
    uint32_t fresh_kind = kNoKinds;  // the kind whose values fresh_ holds
    for (uint32_t a = 0; a < n_active_; ++a) {
        const uint32_t t = active_[a];
        const lmx_trace_entry& trace = traces_.traces[t];
        if (kind_[t] != fresh_kind) {
            fresh_kind = kind_[t];
            sweep_kernels::floor_to_domain(run.v[fresh_kind], traces_.avg_type == LMX_AVG_VOLTAGE, fresh_.data(),
                                           count);
            if (traces_.avg_type == LMX_AVG_LOG)
                for (uint32_t i = 0; i < count; ++i) fresh_[i] = to_domain(LMX_AVG_LOG, fresh_[i]);
        }
        const std::size_t at = offset(t) + run.first;
        sweep_kernels::trace_update({trace.mode, trace.avg_count}, fresh_.data(), &values_[at], &counts_[at], count);
    }
}

void SweepTraces::refresh_active(uint32_t kinds) {
    n_active_ = 0;
    for (uint32_t t = 0; t < kTraceCount; ++t)
        if (is_on(t) && (kinds & (1u << kind_[t])) != 0) active_[n_active_++] = t;
    active_for_ = kinds;
}

void SweepTraces::end_sweep(uint32_t kinds) {
    for (uint32_t t = 0; t < kTraceCount; ++t) {
        if (is_on(t) && (kinds & (1u << kind_[t])) != 0 && !changed_[t]) sweeps_[t] = next_update_count(sweeps_[t]);
    }
}

}  // namespace lmx
