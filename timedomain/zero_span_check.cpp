/*
 * Validates a zero-span record against the stream's sample rate and reports the first failure as a
 * string literal, or null when all rules hold. The size and rate tests come before the field tests
 * because the limits on offset, bandwidth and point length scale with the rate. The live variant
 * wraps the general check and adds a floor on point length.
 */
#include "timedomain/zero_span_check.h"

#include <cmath>

namespace lmx {
namespace {

constexpr const char* kStructSize = "zero span: struct_size is not sizeof(lmx_zero_span) of this library";
constexpr const char* kOn = "zero span: on must be 0 or 1";

// Each rule is written so that a NaN fails it.
bool rate_ok(double rate) { return std::isfinite(rate) && rate > 0.0 && rate <= 1e9; }

// Both band edges pass: at 20 MHz the range runs from -10 MHz to +10 MHz inclusive.
bool offset_ok(double offset_hz, double rate) { return std::isfinite(offset_hz) && std::fabs(offset_hz) <= 0.5 * rate; }

bool rbw_ok(double rbw_hz, double rate) { return std::isfinite(rbw_hz) && rbw_hz >= 1.0 && rbw_hz <= 0.25 * rate; }

// The product is the point length in samples. Because rate is already known to be positive, zero
// and negative durations fail the last test.
bool point_ok(double point_s, double rate) {
    return std::isfinite(point_s) && point_s <= 60.0 && point_s * rate >= 0.5;
}

}  // namespace

const char* zero_span_check(const lmx_zero_span& record, double sample_rate_hz) {
    if (record.struct_size != static_cast<int32_t>(sizeof(lmx_zero_span))) return kStructSize;
    if (!rate_ok(sample_rate_hz)) return "zero span: sample_rate_hz must be finite, > 0 and at most 1 GHz";
    if (record.on > 1) return kOn;
    if (!offset_ok(record.offset_hz, sample_rate_hz)) {
        return "zero span: offset_hz must be finite and within +-sample_rate_hz/2";
    }
    if (!rbw_ok(record.rbw_hz, sample_rate_hz)) return "zero span: rbw_hz must be finite, from 1 Hz to sample_rate_hz/4";
    if (!point_ok(record.point_s, sample_rate_hz)) {
        return "zero span: point_s must be finite, at most 60 s and at least one sample";
    }
    if (record.detector > LMX_ZS_SAMPLE) return "zero span: detector must be a LMX_ZS_* id";
    return nullptr;
}

const char* zero_span_live_check(const lmx_zero_span& record, double sample_rate_hz) {
    // Tested here as well, since a record with on == 0 returns before zero_span_check could do it.
    if (record.struct_size != static_cast<int32_t>(sizeof(lmx_zero_span))) return kStructSize;
    if (record.on > 1) return kOn;
    if (record.on == 0) return nullptr;
    if (const char* message = zero_span_check(record, sample_rate_hz)) return message;
    // A 0.5 us point at 20 MHz is 10 samples and passes zero_span_check, yet is refused here.
    if (record.point_s < 1e-6) {
        return "set_zero_span: point_s must be at least 1 us on the live stream (RQ-DSP-15's budget)";
    }
    return nullptr;
}

}  // namespace lmx
