#include "channels/channel_halfband.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "timedomain/half_band_stage.h"

namespace lmx {

namespace {

// Where decimate writes: complex outputs in order, or split by their parity.
struct InOrder {
    float* out;
    float& at(std::size_t v) const { return out[v]; }  // float index v: output v / 2, I or Q
    void store4(std::size_t m, __m256 outputs) const { _mm256_storeu_ps(out + 2 * m, outputs); }
};

struct ByParity {
    PairSplit out;
    float& at(std::size_t v) const {
        const std::size_t m = v >> 1;
        return ((m & 1) ? out.odd : out.even)[2 * (m >> 1) + (v & 1)];
    }
    // Outputs m .. m + 3 for m a multiple of 4: m, m + 2 to even, m + 1, m + 3 to odd.
    void store4(std::size_t m, __m256 outputs) const {
        const __m256 sorted = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(outputs), 0xD8));
        _mm_storeu_ps(out.even + m, _mm256_castps256_ps128(sorted));
        _mm_storeu_ps(out.odd + m, _mm256_extractf128_ps(sorted, 1));
    }
};

template <class Out>
void decimate_tail(const float* even, const float* odd, const float* coeffs, std::size_t n_coeffs,
                   std::size_t from, std::size_t count, Out out) {
    for (std::size_t v = 2 * from; v < 2 * count; ++v) {  // float index: I and Q alike
        float acc = 0.5f * even[v];
        for (std::size_t t = 0; t < n_coeffs; ++t) {
            const std::ptrdiff_t lo = static_cast<std::ptrdiff_t>(v) - 2 * static_cast<std::ptrdiff_t>(t + 1);
            acc = std::fma(coeffs[t], odd[lo] + odd[v + 2 * t], acc);
        }
        out.at(v) = acc;
    }
}

// The vector steps of decimate, 4 complex outputs each, summed in the order
// of decimate_tail; returns the outputs done. N > 0 fixes the coefficient
// count at compile time (the loop over the taps unrolled, their broadcasts
// held in registers); N = 0 takes it from n_coeffs.
template <std::size_t N, class Out>
std::size_t decimate_steps(const float* even, const float* odd, const float* coeffs, std::size_t n_coeffs,
                           std::size_t count, Out out) {
    const std::size_t taps = N > 0 ? N : n_coeffs;
    __m256 c[N > 0 ? N : 1];
    if constexpr (N > 0) {
        for (std::size_t t = 0; t < N; ++t) c[t] = _mm256_set1_ps(coeffs[t]);
    }
    const __m256 half = _mm256_set1_ps(0.5f);
    std::size_t m = 0;
    for (; m + 4 <= count; m += 4) {
        const float* centre = odd + 2 * m;
        __m256 acc = _mm256_mul_ps(half, _mm256_loadu_ps(even + 2 * m));
#pragma GCC unroll 16
        for (std::size_t t = 0; t < taps; ++t) {
            const __m256 pair = _mm256_add_ps(_mm256_loadu_ps(centre - 2 * (t + 1)), _mm256_loadu_ps(centre + 2 * t));
            acc = _mm256_fmadd_ps(N > 0 ? c[t] : _mm256_set1_ps(coeffs[t]), pair, acc);
        }
        out.store4(m, acc);
    }
    return m;
}

template <class Out>
void decimate_into(const float* even, const float* odd, const float* coeffs, std::size_t n_coeffs,
                   std::size_t count, Out out) {
    std::size_t m = 0;
    switch (n_coeffs) {  // the four half-band designs
        case 4: m = decimate_steps<4>(even, odd, coeffs, n_coeffs, count, out); break;
        case 5: m = decimate_steps<5>(even, odd, coeffs, n_coeffs, count, out); break;
        case 8: m = decimate_steps<8>(even, odd, coeffs, n_coeffs, count, out); break;
        case 9: m = decimate_steps<9>(even, odd, coeffs, n_coeffs, count, out); break;
        default: m = decimate_steps<0>(even, odd, coeffs, n_coeffs, count, out); break;
    }
    decimate_tail(even, odd, coeffs, n_coeffs, m, count, out);
}

}  // namespace

uint32_t channel_halfband_row(uint32_t stage, uint32_t stage_count) { return std::min(stage_count - 1 - stage, 3u); }

ChannelHalfband::ChannelHalfband(uint32_t row, std::size_t max_input) : coeffs_(HalfbandStage::design(row)) {
    // History of 2 * n_coeffs pairs, up to max_input / 2 + 1 new pairs, one
    // pair of slack for an odd start.
    const std::size_t pairs = max_input / 2 + 2 * coeffs_.size() + 4;
    even_.assign(2 * pairs, 0.0f);
    odd_.assign(2 * pairs, 0.0f);
}

void ChannelHalfband::reset(int64_t first_index) {
    phase_ = first_index & 1;
    first_output_ = (first_index >> 1) + phase_;
    base_pair_ = phase_ - static_cast<int64_t>(coeffs_.size());
    inputs_ = 0;
    outputs_done_ = 0;
    std::fill(even_.begin(), even_.end(), 0.0f);
    std::fill(odd_.begin(), odd_.end(), 0.0f);
}

PairSplit ChannelHalfband::input_split() {
    const int64_t position = phase_ + inputs_;
    const auto slot = static_cast<std::size_t>((position >> 1) - base_pair_);
    const PairSplit at_pair{even_.data() + 2 * slot, odd_.data() + 2 * slot};
    return (position & 1) ? at_pair.after(1) : at_pair;  // an odd position is sample 1 of its pair
}

std::size_t ChannelHalfband::ready_outputs() const {
    const int64_t k = static_cast<int64_t>(taps());
    // Output m (centre 2m + phase in input counts) needs the input K after it.
    const int64_t ready = std::max<int64_t>(((inputs_ - 1 - k - phase_) >> 1) + 1, 0);
    return static_cast<std::size_t>(std::max<int64_t>(ready - outputs_done_, 0));
}

std::size_t ChannelHalfband::next_slot() const {
    return static_cast<std::size_t>(outputs_done_ + phase_ - base_pair_);
}

std::size_t ChannelHalfband::run(float* out) {
    const std::size_t count = ready_outputs();
    if (count == 0) return 0;
    const std::size_t slot = next_slot();
    channel_halfband_kernels::decimate(even_.data() + 2 * slot, odd_.data() + 2 * slot, coeffs_.data(),
                                       coeffs_.size(), count, out);
    finish(count);
    return count;
}

std::size_t ChannelHalfband::run_into(ChannelHalfband& next) {
    const std::size_t count = ready_outputs();
    if (count == 0) return 0;
    const std::size_t slot = next_slot();
    channel_halfband_kernels::decimate_split(even_.data() + 2 * slot, odd_.data() + 2 * slot, coeffs_.data(),
                                             coeffs_.size(), count, next.input_split());
    next.appended(count);
    finish(count);
    return count;
}

void ChannelHalfband::finish(std::size_t count) {
    outputs_done_ += static_cast<int64_t>(count);
    // Keep the pairs that the next output reaches back to.
    const int64_t drop = outputs_done_ + phase_ - static_cast<int64_t>(coeffs_.size()) - base_pair_;
    if (drop > 0) {
        const int64_t held = ((phase_ + inputs_ + 1) >> 1) - base_pair_;
        const std::size_t kept = static_cast<std::size_t>(std::max<int64_t>(held - drop, 0));
        const std::size_t from = static_cast<std::size_t>(2 * drop);
        std::memmove(even_.data(), even_.data() + from, 2 * kept * sizeof(float));
        std::memmove(odd_.data(), odd_.data() + from, 2 * kept * sizeof(float));
        base_pair_ += drop;
    }
}

namespace channel_halfband_kernels {

void decimate(const float* even, const float* odd, const float* coeffs, std::size_t n_coeffs, std::size_t count,
              float* out) {
    decimate_into(even, odd, coeffs, n_coeffs, count, InOrder{out});
}

void decimate_split(const float* even, const float* odd, const float* coeffs, std::size_t n_coeffs,
                    std::size_t count, PairSplit out) {
    decimate_into(even, odd, coeffs, n_coeffs, count, ByParity{out});
}

void decimate_scalar(const float* even, const float* odd, const float* coeffs, std::size_t n_coeffs,
                     std::size_t count, float* out) {
    decimate_tail(even, odd, coeffs, n_coeffs, 0, count, InOrder{out});
}

void decimate_split_scalar(const float* even, const float* odd, const float* coeffs, std::size_t n_coeffs,
                           std::size_t count, PairSplit out) {
    decimate_tail(even, odd, coeffs, n_coeffs, 0, count, ByParity{out});
}

}  // namespace channel_halfband_kernels

}  // namespace lmx
