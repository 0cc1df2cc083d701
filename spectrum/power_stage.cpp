/*
 * Turns a frame of I/Q samples into linear power per bin in three passes: the samples are scaled,
 * corrected and windowed straight into the FFT plan's input, the plan transforms them, and the two
 * halves of the spectrum are squared and written in swapped order. Each vector kernel covers whole
 * blocks and leaves the remainder to the formula its scalar twin uses, so a change to the order of
 * operations or to a fused step must be made in both. The table and the power scale are fixed at
 * construction, while both run methods share the plan's buffers.
 */
#include "spectrum/power_stage.h"

#include <immintrin.h>

#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "spectrum/window.h"

namespace lmx {
namespace power_kernels {
namespace {

// The table's new[] and delete[] must be given the same alignment. The kernels load it with
// unaligned instructions, so their results don't depend on it.
constexpr std::align_val_t kTableAlignment{64};

// Per-element forms shared by the scalar twins and the vector remainders.
// Products are fused explicitly so that both paths round identically.

void window_iq8_pair(const int8_t* pair, bool corrected, const IqConversion& k, const float* table, float* out) {
    const float i = static_cast<float>(pair[0]) - k.dc_i;
    float q = static_cast<float>(pair[1]) - k.dc_q;
    // i already has its DC removed here. cross * i is rounded first and gain * q is then fused
    // onto it, as the vector block does; swapping the two products could change the last bit.
    if (corrected) q = std::fma(k.gain, q, k.cross * i);
    out[0] = i * table[0];
    out[1] = q * table[1];
}

// The imaginary square is rounded and the real square fused onto it, matching the vector form in
// bin_powers.
float bin_power(const float* bin, float scale) { return std::fma(bin[0], bin[0], bin[1] * bin[1]) * scale; }

// Only an exact gain of 1 with a zero cross skips the Q correction; NaN never does.
bool is_corrected(const IqConversion& k) { return !(k.cross == 0.0f && k.gain == 1.0f); }

// 8 I/Q pairs (16 bytes) to 16 floats minus the DC, (I, Q) interleaved.
template <bool Corrected>
void window_iq8_block(const int8_t* bytes, __m256 dc, __m256 gain, __m256 cross, const float* table, float* out) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    // The widening below reads only the low 8 bytes, so the second half is the same register
    // shifted down to bring pairs 4 to 7 there.
    const __m128i halves[2] = {raw, _mm_srli_si128(raw, 8)};
    for (int h = 0; h < 2; ++h) {
        __m256 v = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(halves[h])), dc);
        if constexpr (Corrected) {
            const __m256 swapped = _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1));  // (Q, I) pairs
            const __m256 q = _mm256_fmadd_ps(gain, v, _mm256_mul_ps(cross, swapped));
            v = _mm256_blend_ps(v, q, 0xAA);  // odd lanes take the corrected Q
        }
        _mm256_storeu_ps(out + 8 * h, _mm256_mul_ps(v, _mm256_loadu_ps(table + 8 * h)));
    }
}

template <bool Corrected>
void window_iq8_impl(const int8_t* bytes, std::size_t pairs, const IqConversion& k, const float* table, float* out) {
    const __m256 dc = _mm256_setr_ps(k.dc_i, k.dc_q, k.dc_i, k.dc_q, k.dc_i, k.dc_q, k.dc_i, k.dc_q);
    const __m256 gain = _mm256_set1_ps(k.gain);
    const __m256 cross = _mm256_set1_ps(k.cross);
    std::size_t j = 0;
    for (; j + 8 <= pairs; j += 8)
        window_iq8_block<Corrected>(bytes + 2 * j, dc, gain, cross, table + 2 * j, out + 2 * j);
    for (; j < pairs; ++j) window_iq8_pair(bytes + 2 * j, Corrected, k, table + 2 * j, out + 2 * j);
}

int64_t lane_sum(__m256i v) {
    alignas(32) int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

}  // namespace

IqSums iq8_sums_scalar(const int8_t* bytes, std::size_t pairs) {
    IqSums s;
    for (std::size_t j = 0; j < pairs; ++j) {
        s.i += bytes[2 * j];
        s.q += bytes[2 * j + 1];
    }
    return s;
}

// Bytes are biased to unsigned (v + 128) and summed 8 at a time with SAD into
// 64-bit lanes; I sits in the even bytes, Q in the odd ones.
IqSums iq8_sums(const int8_t* bytes, std::size_t pairs) {
    // SAD adds unsigned bytes only. Flipping the top bit adds 128 to a signed byte: -128 becomes 0
    // and 127 becomes 255.
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc_i = zero, acc_q = zero;
    std::size_t j = 0;
    for (; j + 16 <= pairs; j += 16) {
        const __m256i u = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 2 * j)), bias);
        acc_i = _mm256_add_epi64(acc_i, _mm256_sad_epu8(_mm256_and_si256(u, low_bytes), zero));
        acc_q = _mm256_add_epi64(acc_q, _mm256_sad_epu8(_mm256_srli_epi16(u, 8), zero));
    }
    // After j pairs, each of the two sums holds j biased bytes across its four lanes. With 16
    // pairs of I = -1 the bytes are 127, the lanes add up to 2032, and 2032 - 128 * 16 = -16. The
    // tail below is summed unbiased, so it must not be counted in j.
    const int64_t unbias = 128 * static_cast<int64_t>(j);
    const IqSums tail = iq8_sums_scalar(bytes + 2 * j, pairs - j);
    return {lane_sum(acc_i) - unbias + tail.i, lane_sum(acc_q) - unbias + tail.q};
}

void window_iq8(const int8_t* bytes, std::size_t pairs, const IqConversion& k, const float* table, float* out) {
    if (is_corrected(k))
        window_iq8_impl<true>(bytes, pairs, k, table, out);
    else
        window_iq8_impl<false>(bytes, pairs, k, table, out);
}

void window_iq8_scalar(const int8_t* bytes, std::size_t pairs, const IqConversion& k, const float* table,
                       float* out) {
    const bool corrected = is_corrected(k);
    for (std::size_t j = 0; j < pairs; ++j) window_iq8_pair(bytes + 2 * j, corrected, k, table + 2 * j, out + 2 * j);
}

// The table already holds the window divided by 128 for int8 counts, so full-scale floats are
// first multiplied by 128 to share it. A sample of 0.5 becomes 64 counts, the same as the int8
// value 64.
void window_complex(const float* in, std::size_t pairs, const float* table, float* out) {
    const std::size_t count = 2 * pairs;
    const __m256 full_scale = _mm256_set1_ps(128.0f);
    std::size_t v = 0;
    for (; v + 8 <= count; v += 8) {
        const __m256 counts = _mm256_mul_ps(_mm256_loadu_ps(in + v), full_scale);
        _mm256_storeu_ps(out + v, _mm256_mul_ps(counts, _mm256_loadu_ps(table + v)));
    }
    for (; v < count; ++v) out[v] = (128.0f * in[v]) * table[v];
}

void window_complex_scalar(const float* in, std::size_t pairs, const float* table, float* out) {
    for (std::size_t v = 0; v < 2 * pairs; ++v) out[v] = (128.0f * in[v]) * table[v];
}

// 8 bins (16 floats) a step: split into real and imaginary parts (in the
// lane order 0 1 4 5 | 2 3 6 7), form the powers, restore the order.
void bin_powers(const float* spectrum, std::size_t bins, float scale, float* out) {
    const __m256 s = _mm256_set1_ps(scale);
    std::size_t b = 0;
    for (; b + 8 <= bins; b += 8) {
        const __m256 lo = _mm256_loadu_ps(spectrum + 2 * b);
        const __m256 hi = _mm256_loadu_ps(spectrum + 2 * b + 8);
        const __m256 re = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 im = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 p = _mm256_mul_ps(_mm256_fmadd_ps(re, re, _mm256_mul_ps(im, im)), s);
        // Moves the powers as 64-bit pairs, swapping the middle two: 0 1, 4 5, 2 3, 6 7 becomes 0
        // 1, 2 3, 4 5, 6 7. The casts change no bits.
        const __m256d ordered = _mm256_permute4x64_pd(_mm256_castps_pd(p), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_ps(out + b, _mm256_castpd_ps(ordered));
    }
    for (; b < bins; ++b) out[b] = bin_power(spectrum + 2 * b, scale);
}

void bin_powers_scalar(const float* spectrum, std::size_t bins, float scale, float* out) {
    for (std::size_t b = 0; b < bins; ++b) out[b] = bin_power(spectrum + 2 * b, scale);
}

}  // namespace power_kernels

void PowerStage::AlignedDelete::operator()(float* p) const { ::operator delete[](p, power_kernels::kTableAlignment); }

// Members are built in declaration order, the table before the plan, so the table is freed by its
// deleter if the plan or the body throws. The size_t factor keeps 2 * n from wrapping in 32 bits.
PowerStage::PowerStage(uint32_t n, int32_t window_id, double kaiser_beta)
    : n_(n),
      power_scale_(0.0f),
      table_(static_cast<float*>(::operator new[](std::size_t{2} * n * sizeof(float), power_kernels::kTableAlignment))),
      plan_(n) {
    std::vector<float> window(n);
    // window_fill also refuses n below 2, so a size of 1 that the plan accepts still ends here.
    if (window_fill(window_id, kaiser_beta, window.data(), n) != 0)
        throw std::invalid_argument("PowerStage: window arguments not validated");
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        sum += window[j];
        table_[2 * j] = table_[2 * j + 1] = window[j] / 128.0f;
    }
    // The sum is of the window before the division by 128. A Hann window of 1024 points sums to
    // about 512, which gives a scale of about 1 / 262144.
    power_scale_ = static_cast<float>(1.0 / (sum * sum));
}

void PowerStage::run_iq8(const int8_t* bytes, const CorrectionRecord& correction, float* out) {
    // The record's DC is in full-scale units and the kernel subtracts in counts, so 0.01 becomes
    // 1.28. Gain and cross are ratios and need no scaling.
    power_kernels::IqConversion k{128.0f * correction.dc_i, 128.0f * correction.dc_q, correction.gain,
                                  correction.cross};
    // The measured mean replaces the record's DC rather than adding to it; gain and cross still
    // apply.
    if (correction.subtract_frame_mean) {
        const power_kernels::IqSums sums = power_kernels::iq8_sums(bytes, n_);
        k.dc_i = static_cast<float>(static_cast<double>(sums.i) / n_);
        k.dc_q = static_cast<float>(static_cast<double>(sums.q) / n_);
    }
    power_kernels::window_iq8(bytes, n_, k, table_.get(), reinterpret_cast<float*>(plan_.input()));
    transform_to(out);
}

void PowerStage::run_complex(const std::complex<float>* samples, float* out) {
    power_kernels::window_complex(reinterpret_cast<const float*>(samples), n_, table_.get(),
                                  reinterpret_cast<float*>(plan_.input()));
    transform_to(out);
}

// Bins n-h .. n-1 (negative frequencies) first, then 0 .. n-h-1.
void PowerStage::transform_to(float* out) {
    const float* spectrum = reinterpret_cast<const float*>(plan_.execute());
    // For n = 5, h is 2: bins 3 and 4 go to out[0] and out[1], then bins 0 to 2 to out[2] to
    // out[4]. Odd sizes put the extra bin in the second call.
    const uint32_t h = n_ / 2;
    power_kernels::bin_powers(spectrum + std::size_t{2} * (n_ - h), h, power_scale_, out);
    power_kernels::bin_powers(spectrum, n_ - h, power_scale_, out + h);
}

}  // namespace lmx
