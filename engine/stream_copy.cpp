/*
 * Copies floats with streaming stores, or one by one in the scalar variant.
 */
#include "engine/stream_copy.h"

#include <immintrin.h>

#include <cstdint>

namespace lmx {

void stream_floats(const float* in, float* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(out + i) & 31) != 0; ++i) out[i] = in[i];
    // The streaming store needs an aligned `out`; `in` may be unaligned. With `out` 8 bytes past a
    // boundary, n = 20 splits into 6, 8 and 6.
    for (; i + 8 <= n; i += 8) _mm256_stream_ps(out + i, _mm256_loadu_ps(in + i));
    for (; i < n; ++i) out[i] = in[i];
}

void stream_floats_scalar(const float* in, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
}

void stream_fence() { _mm_sfence(); }

}  // namespace lmx
