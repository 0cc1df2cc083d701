// The gate's diagnostic entry points: its averaging over a caller buffer,
// and the read-behind race on a private ring.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "api/call_frame.h"
#include "engine/engine.h"
#include "engine/read_behind_stress.h"
#include "spectrum/fast_db.h"
#include "timedomain/gate_check.h"
#include "timedomain/gate_geometry.h"
#include "timedomain/window_rbw.h"

namespace {

constexpr const char* kGateOutOfMemory = "test gate: out of memory";

// The 220 bytes include the "test gate: " prefix and the terminator; snprintf cuts off a longer
// text.
int32_t refuse_gate(const char* text) { return lmx::set_last_error_f<220>(LMX_ERR_INVALID, "test gate: %s", text); }

// Whether the stretch of an event starting at sample e fits in the buffer.
bool stretch_fits(uint64_t e, const lmx::GateGeometry& g, uint64_t n_samples) {
    // Event positions come from the caller unchecked; without this test a huge `e` would wrap in
    // the sum below and look like an early sample.
    if (e > std::numeric_limits<uint64_t>::max() - g.delay) return false;
    const uint64_t c = e + g.delay;
    // The first comparison keeps the subtraction from wrapping. Example: with 1000 samples, delay
    // 100 and length 200, an event at 700 starts its stretch at 800 and just fits, while one at
    // 701 does not.
    return c <= n_samples && n_samples - c >= g.length;
}

// Averages the stretch that follows each event and writes the result in dB. The three results are
// zeroed first, so a refused call leaves zeros. The bandwidth is a width in bins times the bin
// spacing: 1.5 bins at 1 MHz with 1000 bins gives 1500 Hz.
int32_t test_gate(const int8_t* iq, uint32_t n_samples, double rate, const lmx_gate& gate, const uint64_t* events,
                  uint32_t n_events, float* out_db, uint32_t max_bins, int32_t* n_bins, double* rbw_hz,
                  int32_t* n_skipped) {
    *n_bins = 0;
    *rbw_hz = 0.0;
    *n_skipped = 0;
    // Compared before gate_check and GateGeometry use the other fields.
    if (gate.struct_size != static_cast<int32_t>(sizeof(lmx_gate))) {
        return refuse_gate("struct_size must be sizeof(lmx_gate)");
    }
    if (const char* text = lmx::gate_check(gate, rate, false, n_samples)) return refuse_gate(text);
    // Built only after gate_check has accepted the gate; it supplies the delay, length and FFT
    // size used from here on.
    lmx::GateGeometry g(gate, rate, lmx::neutral_correction(false));
    // The FFT size is known only once the geometry exists. The room is checked before any
    // averaging and even if no event turns out to fit.
    if (max_bins < g.fft_n) return refuse_gate("max_bins is under the gate's FFT size");
    int32_t skipped = 0;
    for (uint32_t k = 0; k < n_events; ++k) {
        if (stretch_fits(events[k], g, n_samples)) {
            // Positions count I/Q pairs, hence the factor 2. stretch_fits has already shown that
            // `length` pairs from here lie inside the buffer.
            g.average_stretch(iq + 2 * (events[k] + g.delay));
        } else {
            // An event too close to the end is counted and passed over; it does not fail the call.
            ++skipped;
        }
    }
    *rbw_hz = lmx::window_rbw_bins(static_cast<int32_t>(gate.window), gate.kaiser_beta, g.fft_n) * rate / g.fft_n;
    *n_skipped = skipped;
    // If no stretch was averaged, out_db is left untouched and *n_bins stays 0, yet the call
    // returns LMX_OK with the bandwidth and the skipped count filled in.
    if (g.accumulated > 0) {
        // The conversion to dB reads from `power`, so the average is copied there and itself stays
        // linear.
        std::copy(g.average.begin(), g.average.end(), g.power.begin());
        lmx::fast_db_array(g.power.data(), out_db, g.fft_n);
        *n_bins = static_cast<int32_t>(g.fft_n);
    }
    return LMX_OK;
}

// Sizes are in bytes and must be multiples of 8. push_bytes is widened before doubling, since
// 0x80000000 doubled in 32 bits would be 0 and any capacity would pass. Example: capacity 64 with
// push 32 and read 64 is accepted, with push 40 it is refused. A total of 0 passes.
bool read_behind_sizes_valid(uint64_t capacity, uint32_t push_bytes, uint32_t read_bytes, uint64_t total_bytes) {
    const bool whole_words = push_bytes % 8 == 0 && read_bytes % 8 == 0 && capacity % 8 == 0 && total_bytes % 8 == 0;
    return whole_words && push_bytes != 0 && read_bytes != 0 && capacity >= 2 * uint64_t{push_bytes} &&
           capacity >= read_bytes;
}

}  // namespace

extern "C" {

// With both pointers null the text is "null engine or gate", because the gate is tested first.
LMX_API int32_t LMX_CALL lmx_engine_set_gate(lmx_engine* engine, const lmx_gate* gate) {
    if (gate == nullptr) return lmx::set_last_error(LMX_ERR_NULL, "set_gate: null engine or gate");
    if (engine == nullptr) return lmx::set_last_error(LMX_ERR_NULL, "set_gate: null engine");
    return lmx::guarded([&] { return lmx::engine_from(engine)->set_gate(*gate); });
}

LMX_API int32_t LMX_CALL lmx_test_pause_gate(lmx_engine* engine, int32_t pause) {
    if (engine == nullptr) return lmx::set_last_error(LMX_ERR_NULL, "test pause gate: null engine");
    return lmx::guarded([&] { return lmx::engine_from(engine)->pause_gate(pause); });
}

LMX_API int32_t LMX_CALL lmx_test_gate(const int8_t* iq, uint32_t n_samples, double sample_rate_hz,
                                       const lmx_gate* gate, const uint64_t* events, uint32_t n_events, float* out_db,
                                       uint32_t max_bins, int32_t* n_bins, double* rbw_hz, int32_t* n_skipped) {
    // Each buffer may be null only when its length is 0. The three result pointers are written in
    // every call that gets past this test, so they are always required.
    if ((iq == nullptr && n_samples != 0) || gate == nullptr || (events == nullptr && n_events != 0) ||
        (out_db == nullptr && max_bins != 0) || n_bins == nullptr || rbw_hz == nullptr || n_skipped == nullptr) {
        return lmx::set_last_error(LMX_ERR_NULL, "test gate: null argument");
    }
    return lmx::guarded(
        [&] {
            return test_gate(iq, n_samples, sample_rate_hz, *gate, events, n_events, out_db, max_bins, n_bins,
                             rbw_hz, n_skipped);
        },
        kGateOutOfMemory);
}

// The message keeps its wording; the checks are those callers rely on:
// whole words, push_bytes and read_bytes above 0, capacity >= 2 push_bytes
// and capacity >= read_bytes.
LMX_API int32_t LMX_CALL lmx_test_read_behind(uint64_t capacity, uint32_t push_bytes, uint32_t read_bytes,
                                              uint64_t total_bytes, uint64_t* out) {
    if (out == nullptr) return lmx::set_last_error(LMX_ERR_NULL, "test read behind: null out");
    // Runs before the stress test gets any of the sizes, so a bad combination ends here as
    // LMX_ERR_INVALID.
    if (!read_behind_sizes_valid(capacity, push_bytes, read_bytes, total_bytes)) {
        return lmx::set_last_error(LMX_ERR_INVALID,
                                   "test read behind: sizes in whole words, capacity >= 2 push_bytes >= read_bytes > 0");
    }
    return lmx::guarded(
        [&] {
            lmx::ReadBehindCounts c;
            // False is reported as a missing thread, with the same code as running out of memory
            // but another text; `out` is not written in either case.
            if (!lmx::stress_read_behind(capacity, push_bytes, read_bytes, total_bytes, c)) {
                return lmx::set_last_error(LMX_ERR_NOMEM, "test read behind: no thread");
            }
            // The order of these six values is what the caller relies on, and `out` must have room
            // for all of them. Append rather than reorder, and change the count in the copy below
            // as well.
            const uint64_t results[6] = {c.copied, c.overwritten, c.not_written, c.corrupt, c.push_ns, c.loop_step_ns};
            std::copy(results, results + 6, out);
            return LMX_OK;
        },
        "test read behind: out of memory");
}

}  // extern "C"
