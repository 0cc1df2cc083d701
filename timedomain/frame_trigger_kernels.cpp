#include "timedomain/frame_trigger_kernels.h"

#include <immintrin.h>

#include <algorithm>

namespace lmx::frame_trigger_kernels {

float largest(const float* x, uint32_t n) {
    uint32_t i = 0;
    __m256 best = _mm256_setzero_ps();
    // max_ps returns its second operand when either is NaN: a NaN never wins.
    for (; i + 8 <= n; i += 8) best = _mm256_max_ps(_mm256_loadu_ps(x + i), best);
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, best);
    return std::max(*std::max_element(lanes, lanes + 8), largest_scalar(x + i, n - i));
}

float largest_scalar(const float* x, uint32_t n) {
    float best = 0.0f;
    for (uint32_t i = 0; i < n; ++i) best = x[i] > best ? x[i] : best;
    return best;
}

MaskCompare compare_mask(const float* x, const float* enter, const float* exit, uint32_t n) {
    uint32_t i = 0;
    __m256 over = _mm256_setzero_ps();
    __m256 reached = _mm256_setzero_ps();  // lanes where x is not below its exit level
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        over = _mm256_or_ps(over, _mm256_cmp_ps(v, _mm256_loadu_ps(enter + i), _CMP_GE_OQ));
        // clear needs x < exit for every bin; a NaN is not below its exit.
        reached = _mm256_or_ps(reached, _mm256_cmp_ps(v, _mm256_loadu_ps(exit + i), _CMP_NLT_UQ));
    }
    const MaskCompare rest = compare_mask_scalar(x + i, enter + i, exit + i, n - i);
    return MaskCompare{_mm256_movemask_ps(over) != 0 || rest.over, _mm256_movemask_ps(reached) == 0 && rest.clear};
}

MaskCompare compare_mask_scalar(const float* x, const float* enter, const float* exit, uint32_t n) {
    MaskCompare r;
    for (uint32_t i = 0; i < n; ++i) {
        r.over = r.over || x[i] >= enter[i];
        r.clear = r.clear && x[i] < exit[i];
    }
    return r;
}

}  // namespace lmx::frame_trigger_kernels
