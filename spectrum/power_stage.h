// The windowed FFT that turns one frame into linear power per bin.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "spectrum/correction_record.h"
#include "spectrum/fft_plan.h"

namespace lmx {

// One frame of n complex samples in, n floats of linear power out, in
// full-scale units (an int8 value v is v/128) and DC-centred order: with
// h = n/2 rounded down, out[k] holds bin (k + n - h) mod n, so DC is at
// out[h] and, for even n, out[0] is the bin at -fs/2. Powers are divided by
// the square of the window's sum, so a full-scale tone on a bin reads 1.0
// whatever the window.
//
// Built once per configuration; run_iq8 and run_complex neither allocate nor
// lock on PFFFT sizes. One thread at a time (the stage owns its FFT buffers).
class PowerStage {
public:
    // Throws std::bad_alloc when the table or the plan cannot be had, and
    // std::invalid_argument when window_fill refuses the window arguments
    // (callers validate them beforehand).
    PowerStage(uint32_t n, int32_t window_id, double kaiser_beta);

    uint32_t size() const { return n_; }
    float power_scale() const { return power_scale_; }
    bool has_fast_fft() const { return plan_.has_fast_setup(); }

    // One frame from n interleaved int8 I/Q pairs (2n bytes, I first), with
    // the frame's DC and I/Q correction applied before the window.
    void run_iq8(const int8_t* bytes, const CorrectionRecord& correction, float* out);

    // One frame from n complex floats in full-scale units.
    void run_complex(const std::complex<float>* samples, float* out);

private:
    // Transforms the plan's input and writes the powers in DC-centred order.
    void transform_to(float* out);

    struct AlignedDelete {
        void operator()(float* p) const;
    };

    uint32_t n_;
    float power_scale_;
    std::unique_ptr<float[], AlignedDelete> table_;  // w[j]/128 twice per sample: re, im
    FftPlan plan_;
};

// The stage's per-sample kernels: AVX2 8 floats a step, then the remainder
// one value at a time, bit-identical to their *_scalar twins.
namespace power_kernels {

struct IqSums {
    int64_t i = 0;
    int64_t q = 0;
};

// DC in counts and the gain/cross pair applied to Q.
struct IqConversion {
    float dc_i;
    float dc_q;
    float gain;
    float cross;
};

IqSums iq8_sums(const int8_t* bytes, std::size_t pairs);
IqSums iq8_sums_scalar(const int8_t* bytes, std::size_t pairs);

// out[2j], out[2j+1] = corrected (I, Q) of pair j times table[2j], table[2j+1].
void window_iq8(const int8_t* bytes, std::size_t pairs, const IqConversion& k, const float* table, float* out);
void window_iq8_scalar(const int8_t* bytes, std::size_t pairs, const IqConversion& k, const float* table,
                       float* out);

// out[v] = (128 * in[v]) * table[v] over 2 * pairs floats.
void window_complex(const float* in, std::size_t pairs, const float* table, float* out);
void window_complex_scalar(const float* in, std::size_t pairs, const float* table, float* out);

// out[b] = (re² + im²) * scale for `bins` interleaved complex values.
void bin_powers(const float* spectrum, std::size_t bins, float scale, float* out);
void bin_powers_scalar(const float* spectrum, std::size_t bins, float scale, float* out);

}  // namespace power_kernels

}  // namespace lmx
