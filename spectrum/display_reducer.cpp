/*
 * Gathers frames into per-bin accumulators and turns them into one row per trace at the end of
 * each display period. A frame passes through add_chunk piece by piece: it is converted to the
 * averaging domain, smoothed if the video filter is on, and folded into the accumulators that
 * install selected. When the period is full, traces_commit reduces the accumulators with each
 * active trace's detector and updates the stored row. Stored rows stay in the averaging domain,
 * and only the render methods convert them to decibels. The count of frames in the period ties
 * this together: zero means the next frame overwrites the accumulators.
 */
#include "spectrum/display_reducer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "spectrum/display_reducer_kernels.h"
#include "spectrum/fast_db.h"
#include "spectrum/fast_db_to_power.h"

namespace lmx {
namespace {

namespace k = reducer_kernels;

// Bins per pass of add_frame: the conversion scratch of one chunk stays in
// the first-level cache while every accumulator reads it.
constexpr std::size_t kChunk = 1024;
constexpr double kPowerFloor = 1.0e-30;
constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// Runs inside the constructor's initializer list, so a bad geometry throws before any buffer is
// sized from it.
PointMap checked_map(const ReducerGeometry& g) {
    if (g.frame_bins == 0 || g.shown_bins == 0 || g.n_points == 0 || g.frames_per_period == 0) {
        throw std::invalid_argument("display reducer: empty geometry");
    }
    // The sum is taken in 64 bits because a 32-bit one could wrap: bin_lo 4294967295 plus 1 shown
    // bin would give 0 and pass.
    if (uint64_t{g.bin_lo} + g.shown_bins > g.frame_bins) {
        throw std::invalid_argument("display reducer: shown bins leave the frame");
    }
    return PointMap(g.shown_bins, g.n_points, g.bin_lo);
}

bool any_trace_on_with(const lmx_traces& traces, uint32_t detector) {
    return std::any_of(std::begin(traces.traces), std::end(traces.traces), [&](const lmx_trace_entry& e) {
        return e.mode != LMX_TRACE_OFF && e.detector == detector;
    });
}

}  // namespace

// Traces share accumulators, so the result is a union: a peak trace and an RMS trace under
// LMX_AVG_LOG give 1 | 8 = 9.
uint32_t accumulator_flags(const lmx_traces& traces) {
    uint32_t flags = 0;
    for (const lmx_trace_entry& entry : traces.traces) {
        if (entry.mode == LMX_TRACE_OFF) continue;
        switch (entry.detector) {
            case LMX_DET_AUTO:
            case LMX_DET_PEAK: flags |= kAccMax; break;
            case LMX_DET_MIN: flags |= kAccMin; break;
            case LMX_DET_AVERAGE: flags |= kAccSum; break;
            // Under LMX_AVG_POWER the plain sum already adds powers, so RMS shares it;
            // reducer_reduce makes the same choice when it reads.
            case LMX_DET_RMS: flags |= traces.avg_type == LMX_AVG_POWER ? kAccSum : kAccPowerSum; break;
            default: break;  // the sample detector reads the smoothed frame
        }
    }
    return flags;
}

// Members are initialized in their declaration order, and the header must keep map_ ahead of
// first_bin_ and span_, and those ahead of the buffers they size.
DisplayReducer::DisplayReducer(const ReducerGeometry& geometry, const lmx_traces& traces)
    : frame_bins_(geometry.frame_bins),
      map_(checked_map(geometry)),
      frames_per_period_(geometry.frames_per_period),
      frame_period_s_(geometry.frame_period_s),
      first_bin_(map_.first_bin()),
      span_(map_.end_bin() - map_.first_bin()),
      smoothed_(span_),
      acc_max_(span_),
      acc_min_(span_),
      acc_sum_(span_),
      acc_power_(span_),
      frame_scratch_(span_),
      chunk_(std::min<std::size_t>(kChunk, span_)),
      chunk_power_(std::min<std::size_t>(kChunk, span_)),
      reduced_(map_.n_points()),
      trace_values_(std::size_t{kTraceCount} * map_.n_points()) {
    install(traces);
}

// Setting the frame count to zero drops a partly filled period. The next frame then overwrites the
// accumulators, which may not have been kept up for the new detectors.
void DisplayReducer::install(const lmx_traces& traces) {
    traces_ = traces;
    vbw_coef_ = vbw_coefficient(traces.vbw_hz, frame_period_s_);
    acc_flags_ = accumulator_flags(traces);
    keep_smoothed_ = vbw_coef_ < 1.0f || any_trace_on_with(traces, LMX_DET_SAMPLE);
    frames_in_period_ = 0;
}

void DisplayReducer::traces_apply(const lmx_traces& traces) {
    // The comparison needs the old record, so it must come before install replaces traces_.
    const TraceRestarts restarts = traces_restarts(traces_, traces);
    for (uint32_t t = 0; t < kTraceCount; ++t) {
        if (restarts.trace[t]) trace_updates_[t] = 0;
    }
    if (restarts.everything) have_smoothed_ = false;
    install(traces);
}

void DisplayReducer::to_domain(const float* power, float* out, std::size_t n) const {
    power_to_domain(traces_.avg_type, power, out, n);
}

bool DisplayReducer::reducer_add_frame(const float* power) {
    // The filter needs an earlier smoothed row to start from. Without one, the frame is stored
    // unfiltered and becomes that row. Smoothing then carries on across period ends.
    const bool filter = have_smoothed_ && vbw_coef_ < 1.0f;
    const bool first = frames_in_period_ == 0;
    const float* shown = power + first_bin_;
    // A span of 2500 bins is handled as chunks of 1024, 1024 and 452.
    for (std::size_t offset = 0; offset < span_; offset += kChunk) {
        add_chunk(shown + offset, offset, std::min<std::size_t>(kChunk, span_ - offset), filter, first);
    }
    if (keep_smoothed_) have_smoothed_ = true;
    if (++frames_in_period_ < frames_per_period_) return false;
    // The commit comes before the reset because the mean detectors divide by frames_in_period_.
    traces_commit();
    frames_in_period_ = 0;
    return true;
}

uint32_t DisplayReducer::fold_mode() const {
    const uint32_t folded = acc_flags_ & (kAccMax | kAccMin);
    // One accumulator beyond max and min rules folding out: flags 5 (max and sum) leave folded at
    // 1, which differs, so the result is 0.
    if (keep_smoothed_ || folded != acc_flags_ || folded == 0) return 0;
    return lmx::fold_mode(traces_.avg_type, folded);
}

bool DisplayReducer::takes_fold(const FrameFold& fold) const {
    // With 10 frames per period and 8 already in, a fold of 2 is taken and one of 3 is refused.
    // The mode is tested against 0 separately, since two zero modes would otherwise match.
    return fold.frames() != 0 && fold.mode() != 0 && fold.mode() == fold_mode() && fold.first_bin() == first_bin_ &&
           fold.span() == span_ &&
           frames_in_period_ + fold.frames() <= frames_per_period_;
}

bool DisplayReducer::reducer_add_fold(const FrameFold& fold) {
    const bool first = frames_in_period_ == 0;
    if (acc_flags_ & kAccMax) {
        // The accumulators still hold the previous period here, so the first contribution replaces
        // them; merging would carry old extremes over.
        if (first) std::copy(fold.max(), fold.max() + span_, acc_max_.data());
        else k::max_into(acc_max_.data(), fold.max(), span_);
    }
    if (acc_flags_ & kAccMin) {
        if (first) std::copy(fold.min(), fold.min() + span_, acc_min_.data());
        else k::min_into(acc_min_.data(), fold.min(), span_);
    }
    frames_in_period_ += fold.frames();
    if (frames_in_period_ < frames_per_period_) return false;
    traces_commit();
    frames_in_period_ = 0;
    return true;
}

// Converts (and smooths) one chunk, then folds it into the accumulators that
// the active traces need; the first frame of a period sets them.
void DisplayReducer::add_chunk(const float* power, std::size_t offset, std::size_t len, bool filter, bool first) {
    // When the smoothed row is kept, the conversion lands in it directly, and the accumulators
    // below read it from there.
    float* current = keep_smoothed_ ? smoothed_.data() + offset : chunk_.data();
    // A filtered chunk implies keep_smoothed_, so current points into smoothed_ and chunk_ is free
    // to hold the fresh values.
    if (filter) {
        to_domain(power, chunk_.data(), len);
        k::video_filter(current, chunk_.data(), vbw_coef_, len);
    } else {
        to_domain(power, current, len);
    }
    if (acc_flags_ & kAccMax) {
        float* acc = acc_max_.data() + offset;
        if (first) std::copy(current, current + len, acc);
        else k::max_into(acc, current, len);
    }
    if (acc_flags_ & kAccMin) {
        float* acc = acc_min_.data() + offset;
        if (first) std::copy(current, current + len, acc);
        else k::min_into(acc, current, len);
    }
    if (acc_flags_ & kAccSum) {
        double* acc = acc_sum_.data() + offset;
        if (first) k::widen(acc, current, len);
        else k::sum_into(acc, current, len);
    }
    if (acc_flags_ & kAccPowerSum) {
        double* acc = acc_power_.data() + offset;
        const float* linear = power_for_sum(power, current, len);
        if (first) k::widen(acc, linear, len);
        else k::sum_into(acc, linear, len);
    }
}

// The chunk as linear power for the power sum: with the video filter on, the
// smoothed values taken back to power; otherwise the frame's own power.
const float* DisplayReducer::power_for_sum(const float* power, const float* current, std::size_t len) {
    float* out = chunk_power_.data();
    // Unfiltered, the frame's own power is used, which avoids the rounding of a trip to the
    // averaging domain and back.
    if (!(vbw_coef_ < 1.0f)) {
        k::floor_power(power, out, len);
        return out;
    }
    // Smoothing took place in the averaging domain, so its conversion is undone here: 20 dB
    // becomes about 100, and a voltage of 3 becomes 9.
    switch (traces_.avg_type) {
        case LMX_AVG_LOG: fast_db_to_power_array(current, out, len); return out;
        case LMX_AVG_VOLTAGE: k::square(current, out, len); return out;
        default: return current;
    }
}

// The map gives frame positions as half-open ranges, while the accumulators start at first_bin_,
// hence the subtraction of base: with base 100, a point over [110, 114) reads entries 10 to 13.
// Every point needs at least one bin, because the extreme detectors dereference the element they
// find.
void DisplayReducer::reducer_reduce(uint32_t detector, float* out) const {
    const uint32_t n = map_.n_points();
    const uint32_t* lo = map_.lo_data();
    const uint32_t* hi = map_.hi_data();
    const std::size_t base = first_bin_;
    const double frames = frames_in_period_;
    auto mean = [&](const double* acc, uint32_t i) {
        const double sum = std::accumulate(acc + (lo[i] - base), acc + (hi[i] - base), 0.0);
        // The sum covers bins and frames alike: 4 bins over 5 frames are divided by 20. The period
        // must hold a frame, or this divides by zero.
        return sum / (static_cast<double>(hi[i] - lo[i]) * frames);
    };
    switch (detector) {
        case LMX_DET_AUTO:
        case LMX_DET_PEAK:
            for (uint32_t i = 0; i < n; ++i) {
                out[i] = *std::max_element(acc_max_.data() + (lo[i] - base), acc_max_.data() + (hi[i] - base));
            }
            break;
        case LMX_DET_MIN:
            for (uint32_t i = 0; i < n; ++i) {
                out[i] = *std::min_element(acc_min_.data() + (lo[i] - base), acc_min_.data() + (hi[i] - base));
            }
            break;
        case LMX_DET_SAMPLE:
            // Takes the middle bin of the latest smoothed frame: [110, 114) gives position 112.
            // The 64-bit sum keeps large positions from wrapping.
            for (uint32_t i = 0; i < n; ++i) out[i] = smoothed_[(uint64_t{lo[i]} + hi[i]) / 2 - base];
            break;
        case LMX_DET_AVERAGE:
            for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<float>(mean(acc_sum_.data(), i));
            break;
        case LMX_DET_RMS: {
            const double* acc = traces_.avg_type == LMX_AVG_POWER ? acc_sum_.data() : acc_power_.data();
            for (uint32_t i = 0; i < n; ++i) {
                double x = mean(acc, i);
                // The negated comparison also catches NaN, so the logarithm and the root below get
                // a finite positive value.
                if (!(x >= kPowerFloor) || std::isinf(x)) x = kPowerFloor;
                // The mean was taken over power, but trace rows are kept in the averaging domain:
                // a mean power of 100 is stored as 20 for LMX_AVG_LOG, and 9 as 3 for
                // LMX_AVG_VOLTAGE.
                if (traces_.avg_type == LMX_AVG_LOG) x = 10.0 * std::log10(x);
                if (traces_.avg_type == LMX_AVG_VOLTAGE) x = std::sqrt(x);
                out[i] = static_cast<float>(x);
            }
            break;
        }
        default:
            std::fill(out, out + n, kMinusInfinity);
            break;
    }
}

void DisplayReducer::traces_commit() {
    const uint32_t n = map_.n_points();
    for (uint32_t t = 0; t < kTraceCount; ++t) {
        const lmx_trace_entry& entry = traces_.traces[t];
        if (entry.mode == LMX_TRACE_OFF) continue;
        reducer_reduce(entry.detector, reduced_.data());
        float* values = trace_values_.data() + std::size_t{t} * n;
        // The row is both the stored input and the output, so it is updated in place. The count
        // passed is the one before this update, 0 for a trace that has just started.
        trace_update_row(entry, trace_updates_[t], reduced_.data(), values, values, n);
        trace_updates_[t] = next_update_count(trace_updates_[t]);
    }
}

void DisplayReducer::traces_render(float* values, TraceDescriptor* descriptors) const {
    const uint32_t n = map_.n_points();
    for (uint32_t t = 0; t < kTraceCount; ++t) {
        float* out = values + std::size_t{t} * n;
        // A restart only zeroes the count and leaves the old row in the buffer, so the count
        // decides whether the row may be shown.
        if (traces_.traces[t].mode != LMX_TRACE_OFF && trace_updates_[t] != 0) {
            domain_to_db(traces_.avg_type, trace_values_.data() + std::size_t{t} * n, out, n);
        } else {
            std::fill(out, out + n, kMinusInfinity);
        }
        descriptors[t] = trace_descriptor(traces_, t, trace_updates_[t]);
    }
}

// Per point, the largest value of the converted frame among the point's bins.
void DisplayReducer::frame_peak_row(float* out) const {
    const uint32_t* lo = map_.lo_data();
    const uint32_t* hi = map_.hi_data();
    const float* frame = frame_scratch_.data();
    const std::size_t base = first_bin_;
    for (uint32_t i = 0; i < map_.n_points(); ++i) {
        out[i] = *std::max_element(frame + (lo[i] - base), frame + (hi[i] - base));
    }
}

void DisplayReducer::traces_render_with_frame(const float* power, float* values, TraceDescriptor* descriptors) {
    // Fills every row and descriptor first; the loop below replaces only what the current frame or
    // period changes.
    traces_render(values, descriptors);
    const uint32_t n = map_.n_points();
    const bool period_has_frames = frames_in_period_ != 0;
    bool frame_converted = false;
    for (uint32_t t = 0; t < kTraceCount; ++t) {
        const lmx_trace_entry& entry = traces_.traces[t];
        if (entry.mode == LMX_TRACE_OFF) continue;
        float* out = values + std::size_t{t} * n;
        if (entry.mode == LMX_TRACE_WRITE) {
            // Converted at most once per call and shared by all writing traces; the video filter
            // is not applied to it.
            if (!frame_converted) to_domain(power + first_bin_, frame_scratch_.data(), span_);
            frame_converted = true;
            frame_peak_row(out);
            domain_to_db(traces_.avg_type, out, out, n);
        } else if (period_has_frames) {
            reducer_reduce(entry.detector, reduced_.data());
            const float* stored = trace_values_.data() + std::size_t{t} * n;
            // Unlike in traces_commit, the output is the caller's row and the stored one is only
            // read, so rendering does not advance the trace.
            trace_update_row(entry, trace_updates_[t], reduced_.data(), stored, out, n);
            domain_to_db(traces_.avg_type, out, out, n);
        }
        // Right after a commit the period is empty, and the counts set by traces_render stand.
        if (period_has_frames) descriptors[t].updates = next_update_count(trace_updates_[t]);
    }
}

}  // namespace lmx
