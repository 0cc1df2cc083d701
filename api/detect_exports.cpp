// lmx_test_detect: the display reduction of the engine run on caller spectra.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/call_frame.h"
#include "spectrum/display_reducer.h"
#include "spectrum/traces.h"

namespace {

constexpr const char* kOutOfMemory = "test detect: out of memory";

// A count above INT32_MAX is a negative number from the host. No buffer can
// hold that many bins, points or frames, so the call ends as out of memory
// before it sizes anything or reads past the caller's spectra.
bool holds_negative_count(uint32_t n_bins, uint32_t frames, uint32_t n_cols) {
    return std::max({n_bins, frames, n_cols}) > static_cast<uint32_t>(INT32_MAX);
}

int32_t test_detect(const float* spectra, uint32_t n_bins, uint32_t frames, uint32_t n_cols, uint32_t detector,
                    uint32_t avg_type, float* out) {
    if (n_bins == 0 || frames == 0 || n_cols == 0) {
        return lmx::set_last_error(LMX_ERR_INVALID, "test detect: n_bins, frames and n_cols must be >= 1");
    }
    if (detector > LMX_DET_AVERAGE) return lmx::set_last_error(LMX_ERR_INVALID, "test detect: detector must be a LMX_DET_* id");
    if (avg_type > LMX_AVG_VOLTAGE) return lmx::set_last_error(LMX_ERR_INVALID, "test detect: avg_type must be a LMX_AVG_* id");
    if (holds_negative_count(n_bins, frames, n_cols)) return lmx::set_last_error(LMX_ERR_NOMEM, kOutOfMemory);

    lmx::ReducerGeometry geometry;
    geometry.frame_bins = n_bins;
    geometry.shown_bins = n_bins;
    geometry.n_points = n_cols;
    geometry.frames_per_period = frames;
    geometry.frame_period_s = 1.0;
    lmx_traces traces = lmx::default_traces(detector);
    traces.avg_type = avg_type;
    lmx::DisplayReducer reducer(geometry, traces);
    for (uint32_t f = 0; f < frames; ++f) reducer.reducer_add_frame(spectra + std::size_t{f} * n_bins);

    std::vector<float> rendered(std::size_t{lmx::kTraceCount} * n_cols);
    lmx::TraceDescriptor descriptors[lmx::kTraceCount];
    reducer.traces_render(rendered.data(), descriptors);
    std::copy(rendered.begin(), rendered.begin() + n_cols, out);  // trace 0
    return LMX_OK;
}

}  // namespace

extern "C" {

LMX_API int32_t LMX_CALL lmx_test_detect(const float* spectra, uint32_t n_bins, uint32_t frames, uint32_t n_cols,
                                         uint32_t detector, uint32_t avg_type, float* out) {
    if (spectra == nullptr || out == nullptr) return lmx::set_last_error(LMX_ERR_NULL, "test detect: null buffer");
    return lmx::guarded([&] { return test_detect(spectra, n_bins, frames, n_cols, detector, avg_type, out); },
                        kOutOfMemory);
}

}  // extern "C"
