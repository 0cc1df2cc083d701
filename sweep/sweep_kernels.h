// The per-block vector kernels of the sweep chain, and the counted maximum and
// exact decibels the swept display publishes with. Each runs 4 values per AVX2
// step (double precision) and finishes the remainder one by one with the same
// per-value operation; its `_scalar` twin does everything one by one and gives
// bit-identical results.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>

namespace lmx::sweep_kernels {

// x[i] = (I * table[2i], Q * table[2i + 1]) in float for n int8 I/Q pairs
// (the table holds each window point twice).
void window_iq8(const int8_t* iq, const float* table, std::complex<float>* x, std::size_t n);
void window_iq8_scalar(const int8_t* iq, const float* table, std::complex<float>* x, std::size_t n);

// out[i] = (fma(re, re, im * im) * scale) * gain, re and im of bin first + i
// widened to double, for the n bins from bin `first` on (first + n <= size)
// of a transform of `size` bins (a multiple of 16) left in PFFFT's own order
// (FftPlan::execute_unordered). The vector form takes 4 bins a step from
// their real and imaginary parts as they lie there.
void z_bin_powers(const float* z, uint32_t size, uint32_t first, double scale, double gain, double* out,
                  std::size_t n);
void z_bin_powers_scalar(const float* z, uint32_t size, uint32_t first, double scale, double gain, double* out,
                         std::size_t n);

// The point nearest each of n bins at f = rf + offsets[i]: k = floor((f -
// start) / step + 0.5); point[i] = k when 0 <= k < n_points, else -1 (also
// for NaN); distance[i] = |f - (start + k * step)| (only where point >= 0).
// The vector form divides only where a multiplication by the reciprocal
// leaves the rounding in doubt.
void nearest_points(const double* offsets, double rf, double start, double step, uint32_t n_points,
                    int32_t* point, double* distance, std::size_t n);
void nearest_points_scalar(const double* offsets, double rf, double start, double step, uint32_t n_points,
                           int32_t* point, double* distance, std::size_t n);

// A pass's per-point accumulators, one array per quantity.
struct PointSums {
    uint32_t* hits;
    double* max;
    double* min;
    double* sample;
    double* sum;
    double* sample_distance;
};

// Puts n bins onto their points (point[i] from nearest_points, -1: none;
// point non-decreasing, as bins of a run are): hits + 1; the first hit sets
// every quantity; then max = max, min = min, sum += power in bin order, and
// the sample is taken where its distance is strictly smaller.
void add_hits(const int32_t* point, const double* power, const double* distance, const PointSums& acc, std::size_t n);
void add_hits_scalar(const int32_t* point, const double* power, const double* distance, const PointSums& acc,
                     std::size_t n);

// add_hits for n_points neighbouring points of `per_point` bins each: bins
// t * per_point .. (t + 1) * per_point - 1 onto point first + t. Powers and
// distances are finite and not negative. The vector form takes 4 points a
// step, each lane one point's bins in bin order.
void add_even_hits(const double* power, const double* distance, const PointSums& acc, uint32_t first,
                   std::size_t n_points, uint32_t per_point);
void add_even_hits_scalar(const double* power, const double* distance, const PointSums& acc, uint32_t first,
                          std::size_t n_points, uint32_t per_point);

// The values of n points of two bins each as add_hits leaves them, from the
// earlier bin's power a[i] and the later one's b[i]: max = a < b ? b : a,
// min = b < a ? b : a, sample = later[i] ? b : a (later[i] is 0 or 0xFF:
// the later bin strictly nearer the point), average = (a + b) / 2. A kind
// whose output is null is not computed.
struct PairOutputs {
    double* max;
    double* min;
    double* sample;
    double* average;
};
void pair_values(const double* a, const double* b, const uint8_t* later, const PairOutputs& out, std::size_t n);
void pair_values_scalar(const double* a, const double* b, const uint8_t* later, const PairOutputs& out,
                        std::size_t n);

// The first i in [from, to) with x[i] == 0, or `to`.
std::size_t next_zero(const uint32_t* x, std::size_t from, std::size_t to);
std::size_t next_zero_scalar(const uint32_t* x, std::size_t from, std::size_t to);

// The largest of x[i] over the i where counts[i] != 0 (all of them with
// counts null), or -inf when there is none. Values are not NaN.
double max_counted(const double* x, const uint32_t* counts, std::size_t n);
double max_counted_scalar(const double* x, const uint32_t* counts, std::size_t n);

// out[i] = (float)(10 * log10(max(x[i], 1e-30))) with the exact double
// logarithm where x[i] >= 0, else -inf (a NaN too). The vector form takes a
// logarithm of its own, accurate to far better than 2^-40 relative, and keeps
// its result only where both ends of that margin round to the same float;
// elsewhere (and for infinities) it calls log10 as the twin does.
void power_db(const double* x, float* out, std::size_t n);
void power_db_scalar(const double* x, float* out, std::size_t n);

}  // namespace lmx::sweep_kernels
