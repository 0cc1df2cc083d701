// Checks an lmx_traces record before the engine takes it.
#pragma once

#include <cstdint>

#include "lumetra_dsp.h"

namespace lmx {

// Returns 0 when the record is valid; otherwise sets the calling thread's
// last error to the first broken rule's "set_traces: ..." message and returns
// LMX_ERR_INVALID. Every trace entry is checked, also the ones that are off.
int32_t validate_traces(const lmx_traces& traces);

}  // namespace lmx
