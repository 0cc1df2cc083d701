/*
 * Tests the rules in a fixed order and reports only the first one broken, as a message for
 * set_last_error.
 */
#include "spectrum/trace_validation.h"

#include <cmath>

#include "api/call_frame.h"

namespace lmx {
namespace {

// The id checks compare with the highest id alone, so a new id above these is refused until its
// bound moves.
constexpr uint32_t kAvgTypeLast = LMX_AVG_VOLTAGE;
constexpr uint32_t kModeLast = LMX_TRACE_AVERAGE;
constexpr uint32_t kDetectorLast = LMX_DET_AVERAGE;
constexpr uint32_t kAvgCountMax = 100000;

const char* first_violation(const lmx_traces& traces) {
    // Comes first because a different size means another record layout, in which the fields below
    // could be misread.
    if (traces.struct_size != sizeof(lmx_traces)) {
        return "set_traces: struct_size is not sizeof(lmx_traces) of this library";
    }
    if (traces.avg_type > kAvgTypeLast) return "set_traces: avg_type must be a LMX_AVG_* id";
    // NaN would pass the comparison with zero, so isfinite is needed as well.
    if (!std::isfinite(traces.vbw_hz) || traces.vbw_hz < 0.0) return "set_traces: vbw_hz must be finite and >= 0";
    for (const lmx_trace_entry& entry : traces.traces) {
        if (entry.mode > kModeLast) return "set_traces: mode must be a LMX_TRACE_* id";
        if (entry.detector > kDetectorLast) return "set_traces: detector must be a LMX_DET_* id";
        if (entry.avg_count < 1 || entry.avg_count > kAvgCountMax) return "set_traces: avg_count must be in 1..100000";
    }
    return nullptr;
}

}  // namespace

int32_t validate_traces(const lmx_traces& traces) {
    const char* violation = first_violation(traces);
    return violation == nullptr ? LMX_OK : set_last_error(LMX_ERR_INVALID, violation);
}

}  // namespace lmx
