// The per-block vector kernels of the sweep chain. Each runs 4 values per
// AVX2 step (double precision) and finishes the remainder one by one with the
// same per-value operation; its `_scalar` twin does everything one by one and
// gives bit-identical results.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>

namespace lmx::sweep_kernels {

// x[i] = (I * window[i], Q * window[i]) in float for n int8 I/Q pairs.
void window_iq8(const int8_t* iq, const float* window, std::complex<float>* x, std::size_t n);
void window_iq8_scalar(const int8_t* iq, const float* window, std::complex<float>* x, std::size_t n);

// out[i] = (fma(re, re, im * im) * scale) * gain, re and im widened to double.
void bin_powers(const std::complex<float>* bins, double scale, double gain, double* out, std::size_t n);
void bin_powers_scalar(const std::complex<float>* bins, double scale, double gain, double* out, std::size_t n);

}  // namespace lmx::sweep_kernels
