#include "spectrum/zoom_halfband.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "spectrum/window.h"

namespace lmx {

namespace {

constexpr ZoomHalfbandDesign kDesigns[] = {{17, 11.25}, {15, 11.5}, {9, 10.75}, {7, 9.75}};
constexpr uint32_t kCheapestDesign = 3;

}  // namespace

ZoomHalfbandDesign zoom_halfband_design(uint32_t zoom_log2, uint32_t g) {
    // Counts back from the last stage: with zoom_log2 = 6, g = 5, 4, 3 pick entries 0, 1, 2, and g
    // = 2, 1, 0 share entry 3. The subtraction is unsigned, so g must be below zoom_log2.
    return kDesigns[std::min(zoom_log2 - 1 - g, kCheapestDesign)];
}

std::vector<float> zoom_halfband_taps(const ZoomHalfbandDesign& design) {
    const uint32_t k_max = design.max_odd_offset;
    const double i0_beta = bessel_i0(design.kaiser_beta);
    std::vector<double> h;
    double sum = 0.0;
    for (uint32_t k = 1; k <= k_max; k += 2) {
        const double r = static_cast<double>(k) / (k_max + 1);
        const double w = bessel_i0(design.kaiser_beta * std::sqrt(1.0 - r * r)) / i0_beta;
        const double pk = std::numbers::pi * k;
        // This sinc is zero at the even offsets other than the centre, which is why the loop
        // visits odd k only.
        h.push_back(w * std::sin(pk / 2.0) / pk);
        sum += h.back();
    }
    std::vector<float> taps;
    // Scales the taps to sum to 0.5; applied on both sides of a centre tap of 1 they give a DC
    // gain of 2 * 0.5 + 1 = 2.
    for (double v : h) taps.push_back(static_cast<float>(0.25 / sum * v * 2.0));
    return taps;
}

ZoomHalfbandStage::ZoomHalfbandStage(const ZoomHalfbandDesign& design, uint32_t max_input)
    : half_((design.max_odd_offset + 1) / 2), taps_(zoom_halfband_taps(design)) {
    // The even side needs the most: 2H - 1 samples of history plus (max_input + 1) / 2 new ones.
    const std::size_t room = (max_input + 1) / 2 + 2 * std::size_t{half_} + 64;
    for (Phases* p : {&i_, &q_}) {
        p->even.assign(room, 0.0f);
        p->odd.assign(room, 0.0f);
    }
    reset();
}

void ZoomHalfbandStage::reset() {
    for (Phases* p : {&i_, &q_}) {
        std::fill(p->even.begin(), p->even.end(), 0.0f);
        std::fill(p->odd.begin(), p->odd.end(), 0.0f);
    }
    // The zeros counted here stand for the input before sample 0. With H = 4 the first even sample
    // lands in even[7], so output 0 is c_7 * x[0].
    even_fill_ = 2 * half_ - 1;
    odd_fill_ = half_;
    next_is_odd_ = false;
}

void ZoomHalfbandStage::split(const float* in, uint32_t n, Phases& phases) const {
    uint32_t e = even_fill_;
    uint32_t o = odd_fill_;
    uint32_t t = 0;
    // An odd-indexed first sample is stored alone so that the pairs begin on an even one: n = 4
    // then splits into one odd, one pair and a trailing even.
    if (next_is_odd_ && n > 0) phases.odd[o++] = in[t++];
    const uint32_t pairs = (n - t) / 2;
    zoom_kernels::deinterleave(in + t, pairs, phases.even.data() + e, phases.odd.data() + o);
    t += 2 * pairs;
    if (t < n) phases.even[e + pairs] = in[t];
}

void ZoomHalfbandStage::filter_and_compact(Phases& phases, uint32_t count, float* out) {
    zoom_kernels::halfband_filter(phases.even.data(), phases.odd.data(), taps_.data(), half_, count, out);
    // Keep the history the next outputs need.
    std::copy(phases.even.begin() + count, phases.even.begin() + even_fill_, phases.even.begin());
    std::copy(phases.odd.begin() + count, phases.odd.begin() + odd_fill_, phases.odd.begin());
}

uint32_t ZoomHalfbandStage::push(const float* in_i, const float* in_q, uint32_t n, float* out_i, float* out_q) {
    // Three samples from an even index hold two evens and the next three hold one, so 6 samples
    // give 3 outputs however they are cut.
    const uint32_t new_evens = next_is_odd_ ? n / 2 : (n + 1) / 2;
    const uint32_t new_odds = n - new_evens;
    split(in_i, n, i_);
    split(in_q, n, q_);
    even_fill_ += new_evens;
    odd_fill_ += new_odds;
    next_is_odd_ = (next_is_odd_ != (n % 2 == 1));

    const uint32_t count = new_evens;  // one output per new even sample
    filter_and_compact(i_, count, out_i);
    filter_and_compact(q_, count, out_q);
    even_fill_ -= count;
    odd_fill_ -= count;
    return count;
}

namespace zoom_kernels {

namespace {

float halfband_one(const float* even, const float* odd, const float* taps, uint32_t half, std::size_t r) {
    // odd[r] is the centre tap's sample, with weight 1. std::fma rounds once per step like
    // _mm256_fmadd_ps, which keeps the leftover outputs identical to the vector ones.
    float acc = odd[r];
    for (uint32_t i = 1; i <= half; ++i)
        acc = std::fma(taps[i - 1], even[r + half - i] + even[r + half - 1 + i], acc);
    return acc;
}

// 8 outputs a step; the tap count is a template argument so that the taps
// stay in registers and the tap loop unrolls.
template <uint32_t Half>
void halfband_filter_fixed(const float* even, const float* odd, const float* taps, std::size_t count, float* out) {
    __m256 c[Half];
    for (uint32_t i = 0; i < Half; ++i) c[i] = _mm256_set1_ps(taps[i]);
    std::size_t r = 0;
    // The furthest load ends at even[r + 2 * Half + 6], within the count + 2 * Half - 1 even
    // samples the caller must supply.
    for (; r + 8 <= count; r += 8) {
        __m256 acc = _mm256_loadu_ps(odd + r);
        for (uint32_t i = 1; i <= Half; ++i) {
            const __m256 pair = _mm256_add_ps(_mm256_loadu_ps(even + r + Half - i),
                                              _mm256_loadu_ps(even + r + Half - 1 + i));
            acc = _mm256_fmadd_ps(c[i - 1], pair, acc);
        }
        _mm256_storeu_ps(out + r, acc);
    }
    for (; r < count; ++r) out[r] = halfband_one(even, odd, taps, Half, r);
}

__m256 lane_order_restored(__m256 v) {
    // Swaps the two middle 64-bit quarters, so 0 1 4 5 2 3 6 7 becomes 0 to 7 in order.
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0)));
}

}  // namespace

void deinterleave(const float* in, std::size_t pairs, float* first, float* second) {
    std::size_t j = 0;
    for (; j + 8 <= pairs; j += 8) {
        const __m256 lo = _mm256_loadu_ps(in + 2 * j);
        const __m256 hi = _mm256_loadu_ps(in + 2 * j + 8);
        // Lane order 0 1 4 5 | 2 3 6 7 after the shuffle; the permute restores it.
        const __m256 a = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 b = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        _mm256_storeu_ps(first + j, lane_order_restored(a));
        _mm256_storeu_ps(second + j, lane_order_restored(b));
    }
    deinterleave_scalar(in + 2 * j, pairs - j, first + j, second + j);
}

void deinterleave_scalar(const float* in, std::size_t pairs, float* first, float* second) {
    for (std::size_t j = 0; j < pairs; ++j) {
        first[j] = in[2 * j];
        second[j] = in[2 * j + 1];
    }
}

void halfband_filter(const float* even, const float* odd, const float* taps, uint32_t half, std::size_t count,
                     float* out) {
    // K = 7, 9, 15 and 17 arrive here as half = 4, 5, 8 and 9; a new design with another K needs
    // its own case to be vectorised.
    switch (half) {
        case 4: return halfband_filter_fixed<4>(even, odd, taps, count, out);
        case 5: return halfband_filter_fixed<5>(even, odd, taps, count, out);
        case 8: return halfband_filter_fixed<8>(even, odd, taps, count, out);
        case 9: return halfband_filter_fixed<9>(even, odd, taps, count, out);
        default: return halfband_filter_scalar(even, odd, taps, half, count, out);  // no design has other counts
    }
}

void halfband_filter_scalar(const float* even, const float* odd, const float* taps, uint32_t half,
                            std::size_t count, float* out) {
    for (std::size_t r = 0; r < count; ++r) out[r] = halfband_one(even, odd, taps, half, r);
}

}  // namespace zoom_kernels

}  // namespace lmx
