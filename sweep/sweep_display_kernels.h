// The swept display's per-point vector kernels: the traces' floor and rule in
// one pass over a run of final points, the sweep slot's decibels in one pass
// over a trace, each taking display columns' maxima on the way when asked,
// and the bin slot's column maxima. Each runs 4 doubles (or 8 floats) a step
// and finishes the remainder one by one with the same per-value operations;
// its `_scalar` twin does everything one by one and gives bit-identical
// results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lmx::display_kernels {

// One trace's rule and its arrays from the first point of a run.
struct TraceTarget {
    uint32_t mode;       // LMX_TRACE_WRITE, MAX_HOLD, MIN_HOLD or AVERAGE
    uint32_t avg_count;  // average: the divisor is min(avg_count, k + 1)
    double* stored;      // in the averaging domain
    // Updates a point took; 0: no value. Null (not for an average): every
    // point has a value and the counts are neither read nor written.
    uint32_t* counts;
    // With counts, when given: += the points that had no value.
    std::size_t* filled = nullptr;
};

// How a point's value enters the averaging domain: its power floored at
// 1e-30 (not finite or below: 1e-30), then as it is, its square root
// (voltage) or 10 * log10 of it (log, the exact logarithm one by one).
enum class Domain : uint8_t { power, voltage, log };

// Display columns over a run of points, each column's largest value taken:
// the points first + i lie in columns 0, 1, ... in order, column c ending
// before point ends[c] (ends[0] > first, the last column reaching past the
// run), and max[c] = max(max[c], x[i]) for each of its points taken, a NaN
// skipped (values are not -0).
struct Columns {
    uint32_t first = 0;
    const uint32_t* ends = nullptr;
    double* max = nullptr;
};

// What the traces' pass does with the maxima on the way: copy[i] = in[i]; and
// with `columns.ends`, the columns' maxima of in.
struct MaxCopy {
    double* copy;
    Columns columns;
};

// For each of n points, v = in[i] in the domain, then for every target, with
// k = counts[i]: k = 0 or write mode: stored[i] = v; max hold max(stored, v);
// min hold min(stored, v); average stored += (v - stored) / min(avg_count,
// k + 1); then counts[i] = k + 1, held at 0xFFFFFFFF (without counts k is
// taken as not 0 and nothing is counted); and, when `max` is
// given, its copy and column maxima of in. Reads each point's value once for
// all of them.
void update_traces(const double* in, Domain domain, const TraceTarget* targets, std::size_t n_targets,
                   const MaxCopy* max, std::size_t n);
void update_traces_scalar(const double* in, Domain domain, const TraceTarget* targets, std::size_t n_targets,
                          const MaxCopy* max, std::size_t n);

// The copy and column maxima of update_traces alone, for maxima no trace reads.
void copy_maxima(const double* in, const MaxCopy& max, std::size_t n);
void copy_maxima_scalar(const double* in, const MaxCopy& max, std::size_t n);

// out[i] = -inf where counts[i] == 0, else the published decibels of v[i]:
// in the log domain its float; else fast_db of the float of its power (its
// square with voltage) floored at 1e-30 (a NaN stays NaN, which fast_db
// takes as the floor). With `columns`, also their maxima of the v[i] whose
// counts[i] != 0.
void trace_db(const double* v, const uint32_t* counts, Domain domain, float* out, std::size_t n,
              const Columns* columns);
void trace_db_scalar(const double* v, const uint32_t* counts, Domain domain, float* out, std::size_t n,
                     const Columns* columns);

// out[c] = std::max(std::max(-1.0, x[first[c]]), x[second[c]]): a column of
// at most two points, as indices into x (a point left out points at an
// element holding -1).
void pair_maxima(const double* x, const int32_t* first, const int32_t* second, double* out, std::size_t n);
void pair_maxima_scalar(const double* x, const int32_t* first, const int32_t* second, double* out,
                        std::size_t n);

}  // namespace lmx::display_kernels
