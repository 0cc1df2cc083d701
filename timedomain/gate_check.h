// The rules of an lmx_gate record, alone and against the stream it is to
// run on. Each returns the first broken rule's text (to follow the caller's
// prefix), or null.
#pragma once

#include <cstdint>

#include "lumetra_dsp.h"

namespace lmx {

// The fields after struct_size and `on`, in record order; NaN fails every range.
const char* gate_field_violation(const lmx_gate& record);

// The fields, then the rate, the zoom, the length in samples and the fit in
// half of a ring of `ring_samples` samples. The last text is formatted into
// a per-thread buffer and stays valid until the thread's next call.
const char* gate_check(const lmx_gate& record, double sample_rate_hz, bool zoomed, uint64_t ring_samples);

// nearest(rate * seconds), halves away from zero.
uint64_t gate_samples(double sample_rate_hz, double seconds);

}  // namespace lmx
