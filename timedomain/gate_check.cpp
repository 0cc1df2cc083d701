/*
 * Decides whether a gate record may run: gate_field_violation tests the record alone, and
 * gate_check adds the tests that need the stream, ending with those on the sample counts from
 * gate_samples. The order matters, as the conversion to samples relies on the seconds and the rate
 * already being in range.
 */
#include "timedomain/gate_check.h"

#include <cmath>
#include <cstdio>

namespace lmx {

uint64_t gate_samples(double sample_rate_hz, double seconds) {
    return static_cast<uint64_t>(std::llround(sample_rate_hz * seconds));
}

const char* gate_field_violation(const lmx_gate& r) {
    if (!(r.delay_s >= 0.0 && r.delay_s <= 0.1)) return "delay_s must be 0 to 0.1 s";
    if (!(r.length_s >= 1e-5 && r.length_s <= 0.1)) return "length_s must be 10 us to 0.1 s";
    if (r.avg_count < 1 || r.avg_count > 100000) return "avg_count must be in 1..100000";
    if (r.window > LMX_WIN_KAISER) return "window must be a LMX_WIN_* id";
    if (r.window == LMX_WIN_KAISER && !(std::isfinite(r.kaiser_beta) && std::fabs(r.kaiser_beta) <= 700.0)) {
        return "kaiser_beta must be finite, |beta| <= 700";
    }
    return nullptr;
}

const char* gate_check(const lmx_gate& record, double rate, bool zoomed, uint64_t ring_samples) {
    if (const char* text = gate_field_violation(record)) return text;
    if (!(std::isfinite(rate) && rate > 0.0 && rate <= 1e9)) return "the rate must be finite, > 0 and <= 1e9";
    if (zoomed) return "the gate needs the full rate (the zoom is on)";
    const uint64_t delay = gate_samples(rate, record.delay_s);
    const uint64_t length = gate_samples(rate, record.length_s);
    if (length < 256) return "the gate is shorter than 256 samples: lengthen it";
    // Delay and stretch together may span at most half the ring. At 20 MHz a 1 ms delay and a 4 ms
    // length are 20,000 + 80,000 samples, so the ring must hold at least 200,000.
    if (2 * (delay + length) > ring_samples) {
        thread_local char message[160];
        std::snprintf(message, sizeof message,
                      "the gate's delay and length must fit in half the IQ ring (%.3f s at this rate): shorten them",
                      static_cast<double>(ring_samples) * 0.5 / rate);
        return message;
    }
    return nullptr;
}

}  // namespace lmx
