// DisplayReducer: turns the stream of power spectra into one row of display
// points per trace and display period. It maps bins to points, converts each
// frame to the averaging domain, smooths it with the video filter, keeps the
// per-bin accumulators that the active traces need, and at the end of every
// period folds each active trace's detector row into the trace.
//
// Driven by one thread (the consumer that owns the Aggregator). Every buffer
// is sized at construction; feeding frames, applying new traces and
// rendering never allocate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "lumetra_dsp.h"
#include "spectrum/frame_fold.h"
#include "spectrum/point_map.h"
#include "spectrum/traces.h"

namespace lmx {

struct ReducerGeometry {
    uint32_t frame_bins = 0;         // bins per frame
    uint32_t bin_lo = 0;             // first frame position shown
    uint32_t shown_bins = 0;         // positions shown from bin_lo (>= 1)
    uint32_t n_points = 0;           // display points (>= 1)
    uint32_t frames_per_period = 1;  // frames combined into one display period (>= 1)
    double frame_period_s = 0.0;     // time between frames
};

// Accumulators an active trace may need (acc_flags).
inline constexpr uint32_t kAccMax = 1;
inline constexpr uint32_t kAccMin = 2;
inline constexpr uint32_t kAccSum = 4;
inline constexpr uint32_t kAccPowerSum = 8;

// The accumulators that the traces that are on need.
uint32_t accumulator_flags(const lmx_traces& traces);

class DisplayReducer {
public:
    // Checks the geometry (std::invalid_argument when the shown bins leave the
    // frame or a count is 0), sizes every buffer and installs `traces`.
    DisplayReducer(const ReducerGeometry& geometry, const lmx_traces& traces);

    // Feeds one frame of frame_bins linear powers. Returns true when the frame
    // completed a display period: the traces were just updated and the next
    // frame starts a new period.
    bool reducer_add_frame(const float* power);

    // The fold mode (frame_fold.h) of the traces in force: what a FrameFold
    // must hold to stand for its frames here; 0 while a sum, the video
    // filter or a sample detector needs every frame.
    uint32_t fold_mode() const;
    // `fold` stands for its frames here and they end no display period
    // before their last one.
    bool takes_fold(const FrameFold& fold) const;
    // Feeds the frames that `fold` stands for (takes_fold holds), with the
    // same accumulators and return as reducer_add_frame for each in turn.
    bool reducer_add_fold(const FrameFold& fold);

    // Reduces the current period's accumulators to n_points values with
    // `detector`. Meaningful once the period holds a frame, for the detector
    // of a trace that is on (only their accumulators are kept).
    void reducer_reduce(uint32_t detector, float* out) const;

    // Installs a new record on a running display: restarts what the change
    // calls for (see traces_restarts) and starts a new display period.
    void traces_apply(const lmx_traces& traces);

    // The six traces in decibels (6 * n_points values, trace after trace;
    // -inf for a trace that is off or holds nothing yet) and their descriptors.
    void traces_render(float* values, TraceDescriptor* descriptors) const;

    // As traces_render, but as if `power` (frame_bins linear powers) had just
    // been added: a writing trace shows the frame's largest value per point,
    // the others the update the current period would make (not stored).
    void traces_render_with_frame(const float* power, float* values, TraceDescriptor* descriptors);

    const PointMap& point_map() const { return map_; }
    uint32_t frame_bins() const { return frame_bins_; }
    uint32_t n_points() const { return map_.n_points(); }
    uint32_t min_bins_per_point() const { return map_.min_bins_per_point(); }
    uint32_t frames_per_period() const { return frames_per_period_; }
    uint32_t frames_in_period() const { return frames_in_period_; }
    const lmx_traces& traces() const { return traces_; }
    uint32_t trace_updates(uint32_t t) const { return trace_updates_[t]; }
    uint32_t acc_flags() const { return acc_flags_; }
    float vbw_coef() const { return vbw_coef_; }

private:
    template <typename T>
    struct CacheLineAllocator {
        using value_type = T;
        CacheLineAllocator() = default;
        template <typename U>
        CacheLineAllocator(const CacheLineAllocator<U>&) {}
        T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64})); }
        void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{64}); }
        template <typename U>
        bool operator==(const CacheLineAllocator<U>&) const { return true; }
    };
    template <typename T>
    using Buffer = std::vector<T, CacheLineAllocator<T>>;

    void traces_commit();
    void install(const lmx_traces& traces);
    void add_chunk(const float* power, std::size_t offset, std::size_t len, bool filter, bool first);
    const float* power_for_sum(const float* power, const float* current, std::size_t len);
    void to_domain(const float* power, float* out, std::size_t n) const;
    void frame_peak_row(float* out) const;

    uint32_t frame_bins_;
    PointMap map_;
    uint32_t frames_per_period_;
    double frame_period_s_;
    uint32_t first_bin_;
    uint32_t span_;  // end_bin - first_bin: the bins processed per frame
    lmx_traces traces_{};
    float vbw_coef_ = 1.0f;
    bool have_smoothed_ = false;
    bool keep_smoothed_ = false;  // the video filter or a sample detector reads `smoothed`
    uint32_t acc_flags_ = 0;
    uint32_t frames_in_period_ = 0;

    // Per-bin state over [first_bin, end_bin), indexed from first_bin.
    Buffer<float> smoothed_;
    Buffer<float> acc_max_;
    Buffer<float> acc_min_;
    Buffer<double> acc_sum_;
    Buffer<double> acc_power_;
    Buffer<float> frame_scratch_;  // a converted frame for traces_render_with_frame
    Buffer<float> chunk_;          // conversion scratch for one chunk of bins
    Buffer<float> chunk_power_;    // power scratch for one chunk of bins

    Buffer<float> reduced_;                    // one trace's reduced row
    Buffer<float> trace_values_;               // kTraceCount * n_points, in the averaging domain
    std::array<uint32_t, kTraceCount> trace_updates_{};
};

}  // namespace lmx
