// Copies a finished spectrum into its batch slot with non-temporal stores:
// whole lines go to memory without first being fetched, so the FFT worker
// does not wait for lines that consumer A last read on another core, and
// its own cache keeps the transform's buffers. The reader takes them from
// memory later (it is up to three batches behind).
//
// The stores are weakly ordered: the writer calls stream_fence() before the
// release store that hands the slot over.
#pragma once

#include <cstddef>

namespace lmx {

// out[i] = in[i] for n floats: 8 a step with streaming stores from the
// first 32-byte boundary of `out`, the edges one by one.
void stream_floats(const float* in, float* out, std::size_t n);
void stream_floats_scalar(const float* in, float* out, std::size_t n);

// Orders the streaming stores before the stores that follow.
void stream_fence();

}  // namespace lmx
