// SweepTraces: the six traces of the swept display, kept per stitched point
// in double precision. A point's values arrive once per sweep when the point
// is final; each trace that is on takes the value of its detector's kind,
// floored at 1e-30, in its averaging domain (power, 10*log10, or voltage),
// with its mode's rule (write, max hold, min hold, average over
// min(avg_count, k + 1)). Sweep counts (the published update counts) grow
// once per completed sweep for traces that stayed unchanged through it.
//
// The decibel and linear forms of a value are worked out when they are read
// (at publication), not at every update: a sweep faster than the publication
// rate costs no logarithm. All three domains grow with the power, so values
// compare in their own domain.
//
// Built and driven by the swept display's one thread; nothing allocates
// after construction.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "lumetra_dsp.h"
#include "spectrum/traces.h"
#include "sweep/sweep_display_kernels.h"
#include "sweep/sweep_sink.h"

namespace lmx {

class SweepTraces {
public:
    // Throws std::bad_alloc.
    SweepTraces(uint32_t n_points, const lmx_traces& traces);

    // The restart rules of a new traces record: a restarted trace has its
    // counts cleared (no value: -inf) and counts as changed this sweep.
    void apply(const lmx_traces& traces);
    // The point kinds the traces that are on read.
    uint32_t kinds_needed() const;

    void begin_sweep() { changed_.fill(false); }
    // The points of a run are final: every trace that is on and reads a kind
    // of `kinds` takes their values, and `max` the run's maxima (its copy
    // from the run's first point on).
    void update(const PointRun& run, uint32_t kinds, const display_kernels::MaxCopy& max);
    // One more sweep for every trace that is on, read a computed kind and did not change.
    void end_sweep(uint32_t kinds);

    // A write trace of the maximum whose every point has a value may follow
    // the maxima: its values are then not kept but are the averaging-domain
    // form of the maxima its display keeps (this sweep's for the points
    // final so far, else the last sweep's), and update() leaves them alone
    // until the display writes them back with fill() and stops the
    // following. `following` is a mask of such traces.
    bool can_follow_maxima(uint32_t t) const {
        return traces_.traces[t].mode == LMX_TRACE_WRITE && kind_[t] == kPointMax && !keeps_counts(t);
    }
    void set_following(uint32_t following) { following_ = following; }
    uint32_t following() const { return following_; }
    // Trace t's values at points first .. first + n - 1 from their maxima.
    void fill(uint32_t t, const double* maxima, uint32_t first, uint32_t n);

    const lmx_traces& traces() const { return traces_; }
    uint32_t n_points() const { return n_points_; }
    bool is_on(uint32_t t) const { return traces_.traces[t].mode != LMX_TRACE_OFF; }
    uint32_t sweeps(uint32_t t) const { return sweeps_[t]; }
    bool has_value(uint32_t t, uint32_t j) const { return counts_[offset(t) + j] != 0; }
    // Trace t's value at j in its averaging domain (valid with has_value).
    double value(uint32_t t, uint32_t j) const { return values_[offset(t) + j]; }
    // Trace t's values and update counts over all points.
    const double* values(uint32_t t) const { return &values_[offset(t)]; }
    const uint32_t* counts(uint32_t t) const { return &counts_[offset(t)]; }
    // The published decibels of a value (fast_db, floor 1e-30) and its linear power.
    float db(double value) const;
    double linear(double value) const;
    // Trace t's published decibels into out, -inf where it has no value yet;
    // `columns`, when given, take the maxima of its values.
    void render_db(uint32_t t, float* out, const display_kernels::Columns* columns) const;

private:
    std::size_t offset(uint32_t t) const { return std::size_t{t} * n_points_; }
    void restart(uint32_t t);
    double power_of(double value) const;  // power, floored at 1e-30, of a power or voltage value
    display_kernels::Domain domain() const;
    void refresh_active(uint32_t kinds);
    // Whether trace t's counts are still kept: an average's always, another
    // trace's until every point has a value (from then on only "has a value"
    // is read from them, which stays true until a restart).
    bool keeps_counts(uint32_t t) const {
        return traces_.traces[t].mode == LMX_TRACE_AVERAGE || valued_[t] < n_points_;
    }

    static constexpr uint32_t kNoKinds = 0xFFFFFFFFu;

    uint32_t n_points_;
    lmx_traces traces_;
    std::vector<double> values_;    // averaging domain, 6 * n_points
    std::vector<uint32_t> counts_;  // per point; 0: no value
    std::array<uint32_t, kTraceCount> sweeps_{};
    std::array<std::size_t, kTraceCount> valued_{};  // points with a value
    uint32_t following_ = 0;
    std::array<bool, kTraceCount> changed_{};
    std::array<uint32_t, kTraceCount> kind_{};
    // The traces that take values under the mask active_for_, grouped by kind.
    std::array<uint32_t, kTraceCount> active_{};
    uint32_t n_active_ = 0;
    uint32_t active_for_ = kNoKinds;
};

}  // namespace lmx
