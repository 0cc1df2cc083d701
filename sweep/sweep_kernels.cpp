/*
 * Takes swept samples from raw int8 pairs to per-point results: it windows them, reads powers out
 * of a transform stored in PFFFT's order, finds the nearest point of a frequency grid for each
 * bin, and gathers the bins' maximum, minimum, sum and sample per point. The point and distance
 * arrays written by nearest_points have the form add_hits reads, while add_even_hits needs no
 * point array because its bins come in equal runs. Both gather into the arrays of a PointSums,
 * where a hit count of 0 means the other values of that point are stale. Further kernels merge two
 * arrays, search counts for a zero, take a maximum over counted values and turn powers into
 * decibels. The vector kernels use AVX2 and FMA and repeat the scalar operations in the same order
 * where rounding depends on it, so changing one side means changing its twin.
 */
#include "sweep/sweep_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace lmx::sweep_kernels {
namespace {

// A float's square fits a double exactly, so the sum is rounded once. Scale and gain then multiply
// one after the other, as in the vector loop of z_bin_powers; folding them into one factor could
// change the last bit. For 3 + 4i with scale 0.5 and gain 2: 25, 12.5, 25.
double bin_power(std::complex<float> x, double scale, double gain) {
    const double re = x.real();
    const double im = x.imag();
    return (std::fma(re, re, im * im) * scale) * gain;
}

// Powers below this, zero included, enter the logarithm as 1e-30 and give -300 dB instead of minus
// infinity. It also keeps the input of ten_log10 a positive normal number, which its bit
// arithmetic needs.
constexpr double kFloor = 1e-30;

}  // namespace

// The table holds one factor for each component, so 2n floats for n samples, with the real and
// imaginary factors side by side. The output is written as plain floats, which the layout of
// std::complex allows.
void window_iq8(const int8_t* iq, const float* table, std::complex<float>* x, std::size_t n) {
    std::size_t i = 0;
    auto* out = reinterpret_cast<float*>(x);
    for (; i + 8 <= n; i += 8) {
        // 8 pairs: 16 int8 values widened to 16 floats, each times its table entry.
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iq + 2 * i));
        const __m256 lo = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes));
        // The widening reads only the low 8 bytes, so the upper 8 are shifted down first.
        const __m256 hi = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(bytes, 8)));
        _mm256_storeu_ps(out + 2 * i, _mm256_mul_ps(lo, _mm256_loadu_ps(table + 2 * i)));
        _mm256_storeu_ps(out + 2 * i + 8, _mm256_mul_ps(hi, _mm256_loadu_ps(table + 2 * i + 8)));
    }
    // iq and table advance by components (2 * i) but x by whole samples (i); at most 7 samples
    // remain.
    window_iq8_scalar(iq + 2 * i, table + 2 * i, x + i, n - i);
}

void window_iq8_scalar(const int8_t* iq, const float* table, std::complex<float>* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = {static_cast<float>(iq[2 * i]) * table[2 * i], static_cast<float>(iq[2 * i + 1]) * table[2 * i + 1]};
    }
}

namespace {

// Where bin b of a `size`-bin transform in PFFFT's order keeps its real part
// (its imaginary one 4 floats further on): group g = b / 4 of quarter g / (size / 16).
std::size_t z_real_at(uint32_t size, uint32_t b) {
    // A quarter holds size / 16 groups of four bins, so size has to be at least 16, or the
    // remainder and quotient below would divide by zero.
    const uint32_t quarter = size / 16;
    const uint32_t g = b / 4;
    // Groups of the same rank in the four quarters lie side by side, 8 floats each: four real
    // parts, then four imaginary ones. For size 64 and bin 21: quarter = 4, g = 5, so 8 * (4 * 1 +
    // 1) + 1 = 41, with the imaginary part at 45.
    return 8 * (4 * std::size_t{g % quarter} + g / quarter) + b % 4;
}

double z_bin_power(const float* z, uint32_t size, uint32_t b, double scale, double gain) {
    const std::size_t at = z_real_at(size, b);
    return bin_power({z[at], z[at + 4]}, scale, gain);
}

}  // namespace

// Works in three stages: single bins up to a multiple of 4, whole groups of four, then the at most
// 3 bins left over.
void z_bin_powers(const float* z, uint32_t size, uint32_t first, double scale, double gain, double* out,
                  std::size_t n) {
    std::size_t i = 0;
    // Only bins of one group are neighbours in memory, so a vector load has to begin at a multiple
    // of 4. With first = 6, bins 6 and 7 are done here and the vectors begin at bin 8.
    for (; i < n && (first + i) % 4 != 0; ++i)
        out[i] = z_bin_power(z, size, first + static_cast<uint32_t>(i), scale, gain);
    const __m256d s = _mm256_set1_pd(scale);
    const __m256d g = _mm256_set1_pd(gain);
    const uint32_t quarter = size / 16;
    while (i + 4 <= n) {
        // The groups of one quarter lie 32 floats apart.
        const uint32_t group = (first + static_cast<uint32_t>(i)) / 4;
        const float* at = z + z_real_at(size, group * 4);
        // The steady stride ends with the quarter, so the run is cut there and the address
        // computed anew. For size 64, group 3 starts at float 96 but group 4 at float 8. Both
        // limits are at least 1 here, so the outer loop always advances.
        const std::size_t groups = std::min<std::size_t>(quarter - group % quarter, (n - i) / 4);
        for (std::size_t e = i + 4 * groups; i < e; i += 4, at += 32) {
            const __m256d re = _mm256_cvtps_pd(_mm_loadu_ps(at));
            const __m256d im = _mm256_cvtps_pd(_mm_loadu_ps(at + 4));
            const __m256d sums = _mm256_fmadd_pd(re, re, _mm256_mul_pd(im, im));
            _mm256_storeu_pd(out + i, _mm256_mul_pd(_mm256_mul_pd(sums, s), g));
        }
    }
    z_bin_powers_scalar(z, size, first + static_cast<uint32_t>(i), scale, gain, out + i, n - i);
}

void z_bin_powers_scalar(const float* z, uint32_t size, uint32_t first, double scale, double gain, double* out,
                         std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = z_bin_power(z, size, first + static_cast<uint32_t>(i), scale, gain);
}

// Point k is floor((f - start) / step + 0.5) with f = rf + offset, or -1 when k falls outside [0,
// n_points). With start 100, step 10, rf 120 and offset 4: 2.4 + 0.5 = 2.9, so point 2 at 120 and
// distance 4. The vector loop avoids the division unless the rounding is in doubt.
void nearest_points(const double* offsets, double rf, double start, double step, uint32_t n_points,
                    int32_t* point, double* distance, std::size_t n) {
    std::size_t i = 0;
    const __m256d f0 = _mm256_set1_pd(rf);
    const __m256d s0 = _mm256_set1_pd(start);
    const __m256d d0 = _mm256_set1_pd(step);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d top = _mm256_set1_pd(static_cast<double>(n_points));
    const __m256d sign = _mm256_set1_pd(-0.0);
    // Picks the low 32-bit word of each 64-bit lane, which narrows a comparison mask of doubles to
    // one of int32 values.
    const __m256i low_words = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256d reciprocal = _mm256_set1_pd(1.0 / step);
    const __m256d one = _mm256_set1_pd(1.0);
    // 2^-45 is 32 times the 2^-50 error bound given below.
    const __m256d margin = _mm256_set1_pd(0x1p-45);
    for (; i + 4 <= n; i += 4) {
        const __m256d f = _mm256_add_pd(f0, _mm256_loadu_pd(offsets + i));
        // The quotient by the reciprocal is within (|q| + 1) * 2^-50 of the
        // divided one after adding the half: where the floor is the same over
        // a margin far wider than that, it is the divided one's floor.
        const __m256d q = _mm256_mul_pd(_mm256_sub_pd(f, s0), reciprocal);
        const __m256d t = _mm256_add_pd(q, half);
        // The half-width of the doubtful zone grows with the quotient: for q = 99 it is 100 *
        // 2^-45, about 2.8e-12.
        const __m256d wide = _mm256_mul_pd(_mm256_add_pd(_mm256_andnot_pd(sign, q), one), margin);
        __m256d k = _mm256_floor_pd(_mm256_sub_pd(t, wide));
        // If the floors at the two ends differ in one lane, all four are divided as the scalar
        // twin does. With t = 3.0 the ends floor to 2 and 3, so the division decides. The
        // unordered comparison sends a NaN that way too.
        if (_mm256_movemask_pd(_mm256_cmp_pd(k, _mm256_floor_pd(_mm256_add_pd(t, wide)), _CMP_NEQ_UQ)) != 0)
            k = _mm256_floor_pd(_mm256_add_pd(_mm256_div_pd(_mm256_sub_pd(f, s0), d0), half));
        // The range is tested while k is still a double, and the ordered comparisons fail for a
        // NaN, so neither can reach the index as a valid point.
        const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(k, zero, _CMP_GE_OQ), _mm256_cmp_pd(k, top, _CMP_LT_OQ));
        const __m128i mask = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(inside), low_words));
        // Rejected lanes are zeroed before the conversion, because k may not fit an int32; the
        // blend then gives them -1.
        const __m128i index = _mm256_cvttpd_epi32(_mm256_and_pd(k, inside));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(point + i), _mm_blendv_epi8(_mm_set1_epi32(-1), index, mask));
        // Uses k before the range mask, so a bin with point -1 still gets its distance to the grid
        // position k would have.
        const __m256d at = _mm256_add_pd(s0, _mm256_mul_pd(k, d0));
        _mm256_storeu_pd(distance + i, _mm256_andnot_pd(sign, _mm256_sub_pd(f, at)));
    }
    nearest_points_scalar(offsets + i, rf, start, step, n_points, point + i, distance + i, n - i);
}

void nearest_points_scalar(const double* offsets, double rf, double start, double step, uint32_t n_points,
                           int32_t* point, double* distance, std::size_t n) {
    const double top = static_cast<double>(n_points);
    for (std::size_t i = 0; i < n; ++i) {
        const double f = rf + offsets[i];
        // A bin exactly halfway goes to the upper point. A quotient of -0.5 therefore still gives
        // point 0, while n_points - 0.5 gives k = n_points and is rejected below.
        const double k = std::floor((f - start) / step + 0.5);
        point[i] = k >= 0.0 && k < top ? static_cast<int32_t>(k) : -1;
        distance[i] = std::fabs(f - (start + k * step));
    }
}

namespace {

// Bins [i, end) onto point k one by one: hits + 1; the first hit sets every
// quantity; then max, min, sum in bin order, and the sample where its
// distance is strictly smaller.
void add_point_bins(const double* power, const double* distance, const PointSums& acc, uint32_t k, std::size_t i,
                    std::size_t end) {
    // The running values stay in locals until the end; stores through acc inside the loop could
    // alias power or distance and force reloads for every bin.
    uint32_t hits = acc.hits[k];
    double max = acc.max[k], min = acc.min[k], sample = acc.sample[k], sum = acc.sum[k];
    double sample_distance = acc.sample_distance[k];
    for (; i < end; ++i) {
        const double p = power[i];
        // The first hit overwrites whatever the point held, so setting hits to 0 is enough to
        // reset a point.
        if (hits++ == 0) {
            max = min = sum = sample = p;
            sample_distance = distance[i];
            continue;
        }
        max = std::max(max, p);
        min = std::min(min, p);
        sum += p;
        // A tie keeps the earlier bin. For a fresh point with powers 2, 5, 3 at distances 4, 1, 1
        // the sample ends as 5, with max 5, min 2 and sum 10.
        if (sample_distance > distance[i]) {
            sample = p;
            sample_distance = distance[i];
        }
    }
    acc.hits[k] = hits;
    acc.max[k] = max;
    acc.min[k] = min;
    acc.sample[k] = sample;
    acc.sum[k] = sum;
    acc.sample_distance[k] = sample_distance;
}

// The bins from i on that share point[i] (>= 0); returns the index after them.
std::size_t add_segment(const int32_t* point, const double* power, const double* distance, const PointSums& acc,
                        std::size_t i, std::size_t n) {
    // Needs i < n. Bin i matches itself, so the returned index is at least i + 1 and the callers'
    // loops advance.
    std::size_t end = i;
    while (end < n && point[end] == point[i]) ++end;
    add_point_bins(power, distance, acc, static_cast<uint32_t>(point[i]), i, end);
    return end;
}

double lanes_max(__m256d v) {
    alignas(32) double x[4];
    _mm256_store_pd(x, v);
    return std::max(std::max(x[0], x[1]), std::max(x[2], x[3]));
}

double lanes_min(__m256d v) {
    alignas(32) double x[4];
    _mm256_store_pd(x, v);
    return std::min(std::min(x[0], x[1]), std::min(x[2], x[3]));
}

// The end of the bins from i on that share point[i].
std::size_t segment_end(const int32_t* point, std::size_t i, std::size_t n) {
    const __m256i k = _mm256_set1_epi32(point[i]);
    // Bin i needs no comparison, which also guarantees that the result lies past i.
    std::size_t end = i + 1;
    for (; end + 8 <= n; end += 8) {
        const __m256i same = _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(point + end)), k);
        const auto mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(same)));
        // The lowest clear bit of the mask is the first bin on another point: a mask of 0b00000111
        // gives end + 3.
        if (mask != 0xFF) return end + static_cast<std::size_t>(__builtin_ctz(~mask));
    }
    while (end < n && point[end] == point[i]) ++end;
    return end;
}

// add_segment for the bins [i, end) of one point, many of them: the maximum,
// minimum and smallest distance reduced 4 at a time (no NaN among them, so
// the order does not matter), the sum in bin order, and the sample at the
// first bin of the smallest distance when that is strictly smaller.
void add_long_segment(const double* power, const double* distance, const PointSums& acc, uint32_t k, std::size_t i,
                      std::size_t end) {
    double max = acc.max[k], min = acc.min[k], sum = acc.sum[k], sample = acc.sample[k];
    double sample_distance = acc.sample_distance[k];
    const uint32_t hits = acc.hits[k];
    acc.hits[k] = hits + static_cast<uint32_t>(end - i);
    // A fresh point takes its first bin whole before the vectors are filled, so no stale value
    // enters the reductions.
    if (hits == 0) {
        max = min = sum = sample = power[i];
        sample_distance = distance[i];
        ++i;
    }
    __m256d vmax = _mm256_set1_pd(max), vmin = _mm256_set1_pd(min);
    __m256d vdist = _mm256_set1_pd(sample_distance);
    std::size_t q = i;
    for (; q + 4 <= end; q += 4) {
        const __m256d p = _mm256_loadu_pd(power + q);
        // With equal operands max_pd and min_pd return the second one, so the running value stays,
        // as with std::max(max, p).
        vmax = _mm256_max_pd(p, vmax);
        vmin = _mm256_min_pd(p, vmin);
        vdist = _mm256_min_pd(_mm256_loadu_pd(distance + q), vdist);
    }
    max = lanes_max(vmax);
    min = lanes_min(vmin);
    double nearest = lanes_min(vdist);
    for (; q < end; ++q) {
        max = std::max(max, power[q]);
        min = std::min(min, power[q]);
        nearest = std::min(nearest, distance[q]);
    }
    // Floating-point addition is not associative, so the sum cannot be split over lanes. The
    // parentheses spell out the one-by-one order, and the unrolling leaves the result as it is.
    for (q = i; q + 4 <= end; q += 4) sum = (((sum + power[q]) + power[q + 1]) + power[q + 2]) + power[q + 3];
    for (; q < end; ++q) sum += power[q];
    // nearest started from sample_distance, so being strictly smaller proves that one of the bins
    // from i on holds exactly this value; the search below can therefore go without a bound. It
    // stops at the first such bin, the one the one-by-one rule keeps: stored distance 5 and bins
    // 3, 1, 2, 1 give the second bin.
    if (sample_distance > nearest) {
        q = i;
        while (distance[q] != nearest) ++q;
        sample = power[q];
        sample_distance = nearest;
    }
    acc.max[k] = max;
    acc.min[k] = min;
    acc.sample[k] = sample;
    acc.sum[k] = sum;
    acc.sample_distance[k] = sample_distance;
}

// Four values of four rows `stride` apart turned into columns: column c =
// (x[c], x[stride + c], x[2 stride + c], x[3 stride + c]).
inline void transpose4(const double* x, std::size_t stride, __m256d column[4]) {
    const __m256d r0 = _mm256_loadu_pd(x);
    const __m256d r1 = _mm256_loadu_pd(x + stride);
    const __m256d r2 = _mm256_loadu_pd(x + 2 * stride);
    const __m256d r3 = _mm256_loadu_pd(x + 3 * stride);
    const __m256d even01 = _mm256_unpacklo_pd(r0, r1);  // r0[0] r1[0] r0[2] r1[2]
    const __m256d odd01 = _mm256_unpackhi_pd(r0, r1);
    const __m256d even23 = _mm256_unpacklo_pd(r2, r3);
    const __m256d odd23 = _mm256_unpackhi_pd(r2, r3);
    // 0x20 joins the low halves of two registers and 0x31 the high halves, so columns 0 and 1 come
    // from the low halves and columns 2 and 3 from the high ones.
    column[0] = _mm256_permute2f128_pd(even01, even23, 0x20);
    column[1] = _mm256_permute2f128_pd(odd01, odd23, 0x20);
    column[2] = _mm256_permute2f128_pd(even01, even23, 0x31);
    column[3] = _mm256_permute2f128_pd(odd01, odd23, 0x31);
}

// The running values of points j .. j + 3, lane l point j + l, taking bins
// in order. A lane without hits starts from values every bin replaces: its
// first bin then sets each quantity as the one-by-one rule does.
struct PointLanes {
    // Holds the counts as loaded; add leaves them alone and store adds the number of bins at once.
    __m128i hits;
    __m256d max, min, sum, sample, sample_distance;

    PointLanes(const PointSums& acc, std::size_t j) {
        const __m256d all = _mm256_set1_pd(std::numeric_limits<double>::infinity());
        hits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc.hits + j));
        // The 32-bit comparison is sign-extended, so a lane without hits becomes 64 set bits and
        // can steer the blends of doubles.
        const __m256d fresh = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(hits, _mm_setzero_si128())));
        max = _mm256_blendv_pd(_mm256_loadu_pd(acc.max + j), _mm256_set1_pd(-std::numeric_limits<double>::infinity()),
                               fresh);
        min = _mm256_blendv_pd(_mm256_loadu_pd(acc.min + j), all, fresh);
        sum = _mm256_blendv_pd(_mm256_loadu_pd(acc.sum + j), _mm256_setzero_pd(), fresh);
        // An infinite distance makes the first bin with a finite one count as closer, and that bin
        // then replaces the sample. This is why the stale sample below needs no blend.
        sample_distance = _mm256_blendv_pd(_mm256_loadu_pd(acc.sample_distance + j), all, fresh);
        sample = _mm256_loadu_pd(acc.sample + j);
    }
    void add(__m256d p, __m256d d) {
        max = _mm256_max_pd(p, max);
        min = _mm256_min_pd(p, min);
        sum = _mm256_add_pd(sum, p);
        // Compared against the old distance before either value changes, so sample and
        // sample_distance switch together. The strict comparison keeps the earlier bin on a tie.
        const __m256d closer = _mm256_cmp_pd(sample_distance, d, _CMP_GT_OQ);
        sample = _mm256_blendv_pd(sample, p, closer);
        sample_distance = _mm256_blendv_pd(sample_distance, d, closer);
    }
    // bins has to equal the number of add calls made since construction, as the lanes do not count
    // them.
    void store(const PointSums& acc, std::size_t j, uint32_t bins) const {
        _mm256_storeu_pd(acc.max + j, max);
        _mm256_storeu_pd(acc.min + j, min);
        _mm256_storeu_pd(acc.sum + j, sum);
        _mm256_storeu_pd(acc.sample + j, sample);
        _mm256_storeu_pd(acc.sample_distance + j, sample_distance);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc.hits + j),
                         _mm_add_epi32(hits, _mm_set1_epi32(static_cast<int>(bins))));
    }
};

// Powers p and distances d of four bins onto points j .. j + 3, one each.
inline void add_four_single(const PointSums& acc, std::size_t j, __m256d p, __m256d d) {
    const __m128i hits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc.hits + j));
    if (_mm_testz_si128(hits, hits)) {
        // Four first hits: every quantity takes the bin.
        _mm256_storeu_pd(acc.max + j, p);
        _mm256_storeu_pd(acc.min + j, p);
        _mm256_storeu_pd(acc.sum + j, p);
        _mm256_storeu_pd(acc.sample + j, p);
        _mm256_storeu_pd(acc.sample_distance + j, d);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc.hits + j), _mm_set1_epi32(1));
        return;
    }
    // Some lanes may be fresh and others not. Each quantity is computed for all four, and the
    // fresh lanes then take the bin itself in place of a result built from stale values.
    const __m256d first = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(hits, _mm_setzero_si128())));
    const __m256d sd = _mm256_loadu_pd(acc.sample_distance + j);
    // A fresh lane's stored distance means nothing, so it counts as closer whatever the comparison
    // says.
    const __m256d closer = _mm256_or_pd(first, _mm256_cmp_pd(sd, d, _CMP_GT_OQ));
    _mm256_storeu_pd(acc.max + j, _mm256_blendv_pd(_mm256_max_pd(p, _mm256_loadu_pd(acc.max + j)), p, first));
    _mm256_storeu_pd(acc.min + j, _mm256_blendv_pd(_mm256_min_pd(p, _mm256_loadu_pd(acc.min + j)), p, first));
    _mm256_storeu_pd(acc.sum + j, _mm256_blendv_pd(_mm256_add_pd(_mm256_loadu_pd(acc.sum + j), p), p, first));
    _mm256_storeu_pd(acc.sample + j, _mm256_blendv_pd(_mm256_loadu_pd(acc.sample + j), p, closer));
    _mm256_storeu_pd(acc.sample_distance + j, _mm256_blendv_pd(sd, d, closer));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(acc.hits + j), _mm_add_epi32(hits, _mm_set1_epi32(1)));
}

}  // namespace

// Chooses by the pattern of the point indices at i: negative ones are skipped, four consecutive
// points such as 5, 6, 7, 8 go as one vector, and anything else is taken as a run on one point. A
// run of 5, 5, 5, 6 gives a segment of three bins.
void add_hits(const int32_t* point, const double* power, const double* distance, const PointSums& acc,
              std::size_t n) {
    const __m128i steps = _mm_setr_epi32(0, 1, 2, 3);
    for (std::size_t i = 0; i < n;) {
        const int32_t k = point[i];
        if (k < 0) {
            ++i;
            continue;
        }
        // The length test comes first so that the load stays inside the array. Four consecutive
        // indices are also four different points, so the vector's load and store cannot lose a hit
        // to a shared element.
        if (i + 4 > n || _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(point + i)),
                                                          _mm_add_epi32(_mm_set1_epi32(k), steps))) != 0xFFFF) {
            const std::size_t end = segment_end(point, i, n);
            // Both ways give the same values; the reductions of add_long_segment are used from 8
            // bins on.
            if (end - i < 8) {
                i = add_segment(point, power, distance, acc, i, n);
            } else {
                add_long_segment(power, distance, acc, static_cast<uint32_t>(k), i, end);
                i = end;
            }
            continue;
        }
        // Four bins on four neighbouring points, one each.
        add_four_single(acc, static_cast<std::size_t>(k), _mm256_loadu_pd(power + i), _mm256_loadu_pd(distance + i));
        i += 4;
    }
}

void add_hits_scalar(const int32_t* point, const double* power, const double* distance, const PointSums& acc,
                     std::size_t n) {
    for (std::size_t i = 0; i < n;) i = point[i] < 0 ? i + 1 : add_segment(point, power, distance, acc, i, n);
}

// Point first + t owns the bins t * per_point up to (t + 1) * per_point, so no index array is
// needed. per_point has to be at least 1, since the lanes rely on a bin to replace their starting
// infinities.
void add_even_hits(const double* power, const double* distance, const PointSums& sums, uint32_t first,
                   std::size_t n_points, uint32_t per_point) {
    // The pointers from point `first` on, in a copy whose address is never
    // taken: they stay in registers over the stores below.
    const PointSums acc{sums.hits + first, sums.max + first,    sums.min + first,
                        sums.sample + first, sums.sum + first, sums.sample_distance + first};
    std::size_t t = 0;
    if (per_point == 1) {
        for (; t + 4 <= n_points; t += 4)
            add_four_single(acc, t, _mm256_loadu_pd(power + t), _mm256_loadu_pd(distance + t));
        // Passes sums and not acc: acc is already moved on by first, and the scalar twin adds
        // first itself.
        add_even_hits_scalar(power + t, distance + t, sums, first + static_cast<uint32_t>(t), n_points - t, 1);
        return;
    }
    const std::size_t b = per_point;
    // Points of a multiple of 4 bins go 8 at a time: two sets of lanes whose
    // dependency chains (the sums above all) overlap.
    if (b % 4 == 0) {
        for (; t + 8 <= n_points; t += 8) {
            PointLanes x(acc, t), y(acc, t + 4);
            for (std::size_t q = 0; q < b; q += 4) {
                __m256d p[8], d[8];
                // The four points' bins lie b apart, so rows are points and columns are bins. With
                // b = 8, t = 0 and q = 4, p[0] holds power[4], power[12], power[20] and power[28],
                // the fifth bin of points 0 to 3. Columns are then added in order, which keeps
                // each point's sum in bin order.
                transpose4(power + t * b + q, b, p);
                transpose4(distance + t * b + q, b, d);
                transpose4(power + (t + 4) * b + q, b, p + 4);
                transpose4(distance + (t + 4) * b + q, b, d + 4);
                for (int c = 0; c < 4; ++c) {
                    x.add(p[c], d[c]);
                    y.add(p[4 + c], d[4 + c]);
                }
            }
            x.store(acc, t, per_point);
            y.store(acc, t + 4, per_point);
        }
    }
    // Takes the groups of four points left by the loop above, or all of them when b is not a
    // multiple of 4. The lanes are gathered one bin at a time, so b may have any remainder.
    for (; t + 4 <= n_points; t += 4) {
        PointLanes x(acc, t);
        const double* p_at = power + t * b;
        const double* d_at = distance + t * b;
        for (std::size_t q = 0; q < b; ++q)
            x.add(_mm256_setr_pd(p_at[q], p_at[b + q], p_at[2 * b + q], p_at[3 * b + q]),
                  _mm256_setr_pd(d_at[q], d_at[b + q], d_at[2 * b + q], d_at[3 * b + q]));
        x.store(acc, t, per_point);
    }
    add_even_hits_scalar(power + t * per_point, distance + t * per_point, sums, first + static_cast<uint32_t>(t),
                         n_points - t, per_point);
}

void add_even_hits_scalar(const double* power, const double* distance, const PointSums& acc, uint32_t first,
                          std::size_t n_points, uint32_t per_point) {
    // t counts from 0 for the bins but from first for the points, so power and distance begin at
    // the first point's bins.
    for (std::size_t t = 0; t < n_points; ++t)
        add_point_bins(power, distance, acc, first + static_cast<uint32_t>(t), t * per_point, (t + 1) * per_point);
}

namespace {

// out[i] = op(a[i], b[i], i) for n values, 4 a vector step, then the
// remainder by `one` (the scalar twin's operation).
template <typename Vector, typename One>
void pair_kind(const double* a, const double* b, double* out, std::size_t n, Vector op, One one) {
    // A null output means the quantity is not wanted, and its pass is skipped.
    if (out == nullptr) return;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, op(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i), i));
    for (; i < n; ++i) out[i] = one(a[i], b[i], i);
}

}  // namespace

void pair_values(const double* a, const double* b, const uint8_t* later, const PairOutputs& out, std::size_t n) {
    // max_pd(y, x) is y > x ? y : x, as a < b ? b : a is; min_pd(y, x) alike.
    pair_kind(a, b, out.max, n, [](__m256d x, __m256d y, std::size_t) { return _mm256_max_pd(y, x); },
              [](double x, double y, std::size_t) { return std::max(x, y); });
    pair_kind(a, b, out.min, n, [](__m256d x, __m256d y, std::size_t) { return _mm256_min_pd(y, x); },
              [](double x, double y, std::size_t) { return std::min(x, y); });
    pair_kind(
        a, b, out.sample, n,
        [&](__m256d x, __m256d y, std::size_t i) {
            int32_t bytes = 0;
            // Loads exactly the four flags of this step. The blend looks only at the top bit of
            // each lane, so a set flag has to be a byte such as 0xFF: sign-extended it is all ones
            // and picks y, while 0 keeps x.
            std::memcpy(&bytes, later + i, sizeof bytes);
            return _mm256_blendv_pd(x, y, _mm256_castsi256_pd(_mm256_cvtepi8_epi64(_mm_cvtsi32_si128(bytes))));
        },
        [&](double x, double y, std::size_t i) { return later[i] != 0 ? y : x; });
    const __m256d two = _mm256_set1_pd(2.0);
    pair_kind(a, b, out.average, n,
              [&](__m256d x, __m256d y, std::size_t) { return _mm256_div_pd(_mm256_add_pd(x, y), two); },
              [](double x, double y, std::size_t) { return (x + y) / 2.0; });
}

void pair_values_scalar(const double* a, const double* b, const uint8_t* later, const PairOutputs& out,
                        std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (out.max != nullptr) out.max[i] = std::max(a[i], b[i]);
        if (out.min != nullptr) out.min[i] = std::min(a[i], b[i]);
        if (out.sample != nullptr) out.sample[i] = later[i] != 0 ? b[i] : a[i];
        if (out.average != nullptr) out.average[i] = (a[i] + b[i]) / 2.0;
    }
}

// Returns the index of the first zero in [from, to), or to when there is none. With from = 3 and a
// zero at 13, the block 3 to 10 has none and the block 11 to 18 sets bit 2, so 11 + 2 = 13.
std::size_t next_zero(const uint32_t* x, std::size_t from, std::size_t to) {
    std::size_t i = from;
    for (; i + 8 <= to; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
        const int zero = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v, _mm256_setzero_si256())));
        if (zero != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(zero)));
    }
    return next_zero_scalar(x, i, to);
}

std::size_t next_zero_scalar(const uint32_t* x, std::size_t from, std::size_t to) {
    while (from < to && x[from] != 0) ++from;
    return from;
}

// Null counts mean that every value takes part. With no counted value, or n = 0, the result is
// minus infinity.
double max_counted(const double* x, const uint32_t* counts, std::size_t n) {
    std::size_t i = 0;
    const __m256d none = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
    __m256d best = none;
    for (; i + 4 <= n; i += 4) {
        __m256d v = _mm256_loadu_pd(x + i);
        if (counts != nullptr) {
            const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
            const __m256d empty = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(k, _mm_setzero_si128())));
            // Uncounted values become minus infinity, which cannot win the maximum, so no branch
            // per lane is needed.
            v = _mm256_blendv_pd(v, none, empty);
        }
        best = _mm256_max_pd(best, v);
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, best);
    // A null counts is handed on as null; offset by i it would no longer be recognised as absent.
    const double tail = max_counted_scalar(x + i, counts == nullptr ? nullptr : counts + i, n - i);
    return std::max({lanes[0], lanes[1], lanes[2], lanes[3], tail});
}

double max_counted_scalar(const double* x, const uint32_t* counts, std::size_t n) {
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i)
        if (counts == nullptr || counts[i] != 0) best = std::max(best, x[i]);
    return best;
}

namespace {

// Negative values and NaN fail the comparison and give minus infinity, while zero passes and is
// floored to -300 dB. 0.001 gives -30.
float exact_power_db(double x) {
    return x >= 0.0 ? static_cast<float>(10.0 * std::log10(std::max(x, kFloor)))
                    : -std::numeric_limits<float>::infinity();
}

// 10 * log10(x) for finite x >= 1e-30: x = 2^e * m with m in [sqrt(1/2),
// sqrt(2)), both taken from the bits of x less those of sqrt(1/2); ln m =
// 2 atanh(s) = 2 (s + s^3/3 + ... + s^19/19) with s = (m - 1) / (m + 1),
// |s| <= 0.1716 (the next term is below 1e-17 of the sum), the series in
// s^2 by Estrin's scheme; relative error below 1e-15.
__m256d ten_log10(__m256d x) {
    const __m256i bits = _mm256_castpd_si256(x);
    const __m256i shifted = _mm256_sub_epi64(bits, _mm256_set1_epi64x(0x3FE6A09E667F3BCDll));
    // The top 12 bits of the difference are e as a signed number, still in the exponent's place,
    // so subtracting them from the bits divides x by 2^e. For 1.5, which is above sqrt(2), e = 1
    // and m = 0.75; for 0.5, e = -1 and m = 1.
    const __m256i exponent = _mm256_and_si256(shifted, _mm256_set1_epi64x(static_cast<int64_t>(0xFFF0000000000000ull)));
    const __m256d m = _mm256_castsi256_pd(_mm256_sub_epi64(bits, exponent));
    // e + 1024 (0 .. 2047) into the low bits of 2^52, then e as a double.
    const __m256i biased = _mm256_srli_epi64(_mm256_add_epi64(shifted, _mm256_set1_epi64x(0x4000000000000000ll)), 52);
    // Bits set in the low end of 2^52's pattern add their integer value, which converts without an
    // int64 instruction. For x = 8 the biased value is 1027, and 2^52 + 1027 less 2^52 + 1024
    // leaves exactly 3.
    const __m256d e = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(biased, _mm256_set1_epi64x(0x4330000000000000ll))),
                                    _mm256_set1_pd(0x1p52 + 1024.0));
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d s = _mm256_div_pd(_mm256_sub_pd(m, one), _mm256_add_pd(m, one));
    const __m256d z = _mm256_mul_pd(s, s);
    const __m256d z2 = _mm256_mul_pd(z, z);
    const __m256d z4 = _mm256_mul_pd(z2, z2);
    auto pair = [&](double c0, double c1) { return _mm256_fmadd_pd(_mm256_set1_pd(c1), z, _mm256_set1_pd(c0)); };
    // low covers the powers z^0 to z^3 and high z^4 to z^7; the last pair is scaled by z^8.
    // Grouping them so shortens the dependency chain compared with Horner's scheme.
    const __m256d low = _mm256_fmadd_pd(pair(1.0 / 5.0, 1.0 / 7.0), z2, pair(1.0, 1.0 / 3.0));
    const __m256d high = _mm256_fmadd_pd(pair(1.0 / 13.0, 1.0 / 15.0), z2, pair(1.0 / 9.0, 1.0 / 11.0));
    const __m256d series = _mm256_fmadd_pd(pair(1.0 / 17.0, 1.0 / 19.0), _mm256_mul_pd(z4, z4),
                                           _mm256_fmadd_pd(high, z4, low));
    // 10 log10 x = e * 10 log10(2) + 2 s * series * 10 / ln(10).
    return _mm256_fmadd_pd(e, _mm256_set1_pd(3.0102999566398120),
                           _mm256_mul_pd(_mm256_mul_pd(s, _mm256_set1_pd(8.6858896380650365)), series));
}

}  // namespace

// Computes the logarithm approximately in double and accepts it only if both ends of an error
// interval round to the same float. The exact result then rounds to that float as well, so the
// output equals the scalar twin's; the doubtful lanes call std::log10.
void power_db(const double* x, float* out, std::size_t n) {
    std::size_t i = 0;
    const __m256d floor = _mm256_set1_pd(kFloor);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    // A relative 2^-40 is about 9.1e-13, some 900 times the error bound of ten_log10.
    const __m256d margin = _mm256_set1_pd(0x1p-40);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m128 none = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    const __m256i low_words = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    for (; i + 4 <= n; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        const __m256d valid = _mm256_cmp_pd(v, zero, _CMP_GE_OQ);
        // ten_log10 would treat an infinity as 2^1024 and return about 3082.5, a plausible finite
        // number, so such lanes must be marked for the exact path.
        const __m256d finite = _mm256_cmp_pd(v, inf, _CMP_LT_OQ);
        // A NaN takes the floor; an infinity's logarithm is redone below.
        const __m256d y = ten_log10(_mm256_max_pd(v, floor));
        // Relative to the result: -30 dB gets about 2.7e-11. For x = 1 the logarithm is exactly 0,
        // so the interval is empty and lo equals hi.
        const __m256d tolerance = _mm256_mul_pd(_mm256_andnot_pd(sign, y), margin);
        const __m128 lo = _mm256_cvtpd_ps(_mm256_sub_pd(y, tolerance));
        const __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(y, tolerance));
        const __m128i keep = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(valid), low_words));
        // Lanes holding a negative value or a NaN take minus infinity here instead of the floor's
        // -300 dB.
        _mm_storeu_ps(out + i, _mm_blendv_ps(none, lo, _mm_castsi128_ps(keep)));
        // Lanes to redo exactly: a float boundary within the margin, or an infinity.
        const int unsure = _mm_movemask_ps(_mm_cmpneq_ps(lo, hi)) |
                           (_mm256_movemask_pd(_mm256_andnot_pd(finite, valid)));
        if (unsure == 0) continue;
        // Only the marked lanes are replaced; the others keep the value stored above.
        for (std::size_t lane = 0; lane < 4; ++lane)
            if ((unsure >> lane) & 1) out[i + lane] = exact_power_db(x[i + lane]);
    }
    power_db_scalar(x + i, out + i, n - i);
}

void power_db_scalar(const double* x, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = exact_power_db(x[i]);
}

}  // namespace lmx::sweep_kernels
