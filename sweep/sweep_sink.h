// What the sweep chain tells its display as blocks arrive (progressive mode),
// in this order per sweep: begin_sweep, then per block step and the points
// that block made final (in runs of neighbouring points), then end_sweep. Implemented by the swept display.
#pragma once

#include <cstdint>

namespace lmx {

// The four values of a point, linear power, in this order; a kind that was
// not computed is 0.
enum PointKind : uint32_t { kPointMax = 0, kPointMin = 1, kPointSample = 2, kPointAverage = 3 };
inline constexpr uint32_t kPointKinds = 4;
inline constexpr uint32_t kAllPointKinds = 0xF;

struct PointValues {
    double v[kPointKinds] = {};
};

// The values of a run of neighbouring points, one array per kind: v[k][i] is
// kind k of point first + i (an array of zeros for a kind not computed).
struct PointRun {
    uint32_t first = 0;
    uint32_t count = 0;
    const double* v[kPointKinds] = {};
};

// The value kind a detector reads: MIN the minimum, SAMPLE the sample, RMS
// and AVERAGE the average, the others the maximum.
uint32_t point_kind_of_detector(uint32_t detector);

class SweepSink {
public:
    virtual ~SweepSink() = default;
    virtual void begin_sweep(uint32_t first_step) = 0;
    // A block of `step` is about to be accumulated.
    virtual void step(uint32_t step) = 0;
    // Point j is final for this sweep.
    virtual void point(uint32_t j, const PointValues& values) = 0;
    // The points of a run are final.
    virtual void points(const PointRun& run) {
        for (uint32_t i = 0; i < run.count; ++i) {
            PointValues values;
            for (uint32_t k = 0; k < kPointKinds; ++k) values.v[k] = run.v[k][i];
            point(run.first + i, values);
        }
    }
    // The sweep is over; `missing_steps` were not seen.
    virtual void end_sweep(uint32_t missing_steps) = 0;
};

}  // namespace lmx
