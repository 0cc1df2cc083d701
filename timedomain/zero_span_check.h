// The rules of an lmx_zero_span record at a sample rate.
#pragma once

#include "lumetra_dsp.h"

namespace lmx {

// The first broken rule's message, or null: struct_size, the rate, then the
// fields in record order. Every field is checked whatever `on` says.
const char* zero_span_check(const lmx_zero_span& record, double sample_rate_hz);

// For a record that is to run on the live stream: an `on` of 0 needs only a
// valid struct_size and is otherwise not read; an `on` of 1 must also pass
// zero_span_check and keep points at least 1 us long.
const char* zero_span_live_check(const lmx_zero_span& record, double sample_rate_hz);

}  // namespace lmx
