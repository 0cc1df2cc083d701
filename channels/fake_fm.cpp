/*
 * Multiplies a run of complex samples by a linearly interpolated complex table and adds the scaled
 * product to what the strided outputs already hold, so successive calls can sum several signals.
 */
#include "channels/fake_fm.h"

#include <cstddef>

namespace lmx {

void fake_fm_add(const float* samples, const float* base, const float* slope, uint32_t decimation, uint32_t offset,
                 uint32_t count, double gain, double* out_re, double* out_im, uint32_t stride) {
    for (uint32_t k = 0; k < count; ++k) {
        const std::size_t i = std::size_t{offset} + k;
        const std::size_t e = i / decimation;
        // With decimation 4, i = 10 reads entry 2 at lambda 0.5.
        const float lambda = static_cast<float>(i % decimation) / static_cast<float>(decimation);
        const float zr = base[2 * e] + lambda * slope[2 * e];
        const float zi = base[2 * e + 1] + lambda * slope[2 * e + 1];
        const float sr = samples[2 * i];
        const float si = samples[2 * i + 1];
        const float yr = sr * zr - si * zi;
        const float yi = sr * zi + si * zr;
        out_re[std::size_t{k} * stride] += gain * yr;
        out_im[std::size_t{k} * stride] += gain * yi;
    }
}

}  // namespace lmx
