// Synthetic modulated signals for the diagnostic entry points: complex
// samples times a piecewise-linear complex table (one entry per `decimation`
// samples, each a base and a slope), scaled and added into double outputs.
#pragma once

#include <cstdint>

namespace lmx {

// For k < count with i = offset + k: e = i / decimation, lambda = (i mod
// decimation) / decimation (float), z = base[e] + lambda * slope[e] and
// y = samples[i] * z, complex in float; out_re[k * stride] += gain * Re(y),
// out_im[k * stride] += gain * Im(y). The caller checks that the table holds
// i (n_entries * decimation >= offset + count) and that decimation > 0.
void fake_fm_add(const float* samples, const float* base, const float* slope, uint32_t decimation, uint32_t offset,
                 uint32_t count, double gain, double* out_re, double* out_im, uint32_t stride);

}  // namespace lmx
