// The zero-span chain's per-sample kernels: 256-bit vectors, 8 samples a
// step, with plain scalar twins. Products are fused explicitly in both forms,
// so a twin gives bit-identical results and a run split anywhere gives the
// same samples as the whole run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lmx::zs_kernels {

// The mixer's rotation of one group of samples: c0 + j*s0.
struct Rotation {
    float c0 = 1.0f;
    float s0 = 0.0f;
};

// out[k] = (iq[2k] + j*iq[2k+1]) / 128 * (c0 + j*s0) * (cos_table[k] + j*sin_table[k]).
void mix(const int8_t* iq, std::size_t n, Rotation r, const float* cos_table, const float* sin_table, float* out_i,
         float* out_q);
void mix_scalar(const int8_t* iq, std::size_t n, Rotation r, const float* cos_table, const float* sin_table,
                float* out_i, float* out_q);

// first[k] = x[2k], second[k] = x[2k+1] for k < pairs.
void deinterleave(const float* x, std::size_t pairs, float* first, float* second);
void deinterleave_scalar(const float* x, std::size_t pairs, float* first, float* second);

// Half-band outputs from the polyphase halves of the input: for m < n,
// out[m] = 0.5*centre[m] + sum over t < half of coeffs[t]*(odd[m+half-1-t] + odd[m+half+t]),
// where coeffs[t] is the tap at odd offset 2t+1.
void halfband(const float* odd, const float* centre, std::size_t n, const float* coeffs, std::size_t half,
              float* out);
void halfband_scalar(const float* odd, const float* centre, std::size_t n, const float* coeffs, std::size_t half,
                     float* out);

// Symmetric FIR around each sample: for s < n,
// out[s] = taps[0]*x[s] + sum over 1 <= k <= h of taps[k]*(x[s-k] + x[s+k]).
// Reads x[-h .. n-1+h].
void symmetric_fir(const float* x, std::size_t n, const float* taps, std::size_t h, float* out);
void symmetric_fir_scalar(const float* x, std::size_t n, const float* taps, std::size_t h, float* out);

// The largest power i[k]^2 + q[k]^2 for k < n, in double (the products are
// exact, the sum rounded once: fused in both forms); 0 for n = 0.
double largest_power(const float* i, const float* q, std::size_t n);
double largest_power_scalar(const float* i, const float* q, std::size_t n);

}  // namespace lmx::zs_kernels
