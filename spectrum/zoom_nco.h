// The zoom's mixer: a 64-bit numerically controlled oscillator that moves the
// wanted frequency to DC, one table lookup and one rotation per sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "spectrum/correction_record.h"

namespace lmx {

class ZoomNco {
public:
    static constexpr uint32_t kTableSize = 4096;

    // `step` in 2^-64 turns per input sample. Throws std::bad_alloc.
    explicit ZoomNco(int64_t step);

    int64_t step() const { return step_; }

    // Mixes n interleaved int8 I/Q pairs that start at input position
    // `position` (samples since the start of the stream) into planar out_i and
    // out_q, after the correction's DC, gain and cross (its frame-mean flag is
    // not used here). Sample p is rotated by e^(-j 2 pi p step 2^-64), formed
    // as the rotation of its 4096-aligned block times its table entry, so the
    // phase stays exact over any length of stream. No allocation.
    void mix(const int8_t* bytes, std::size_t n, uint64_t position, const CorrectionRecord& correction, float* out_i,
             float* out_q) const;

private:
    int64_t step_;
    std::vector<float> cos_;      // cos(2 pi t step 2^-64), t = 0 .. 4095
    std::vector<float> neg_sin_;  // -sin of the same
};

namespace zoom_kernels {

// What one run of samples inside a 4096-aligned block is mixed with.
struct MixConstants {
    float block_cos;      // e^(-j phi0) of the block: cos(phi0)
    float block_neg_sin;  // -sin(phi0)
    float dc_i;           // DC in counts
    float dc_q;
    float gain;
    float cross;
    bool corrected;       // Q gets gain and cross
};

// n pairs against table entries cos[0..n), neg_sin[0..n). AVX2 8 pairs a
// step, the remainder one by one; bit-identical to the scalar twin.
void mix(const int8_t* bytes, std::size_t n, const float* cos, const float* neg_sin, const MixConstants& k,
         float* out_i, float* out_q);
void mix_scalar(const int8_t* bytes, std::size_t n, const float* cos, const float* neg_sin, const MixConstants& k,
                float* out_i, float* out_q);

}  // namespace zoom_kernels

}  // namespace lmx
