/*
 * Designs the channel's low-pass taps and runs them over a stream that arrives in pieces. The
 * constructor settles on direct form or fast convolution, and reset(), append() and run() follow
 * that choice. In the direct form z_ holds a sliding window of inputs; run() computes the outputs
 * whose later neighbours have arrived and then shifts the window. Call reset() before the first
 * append(), since base_ starts at 0 and not at -h.
 */
#include "channels/channel_filter.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "channels/kaiser_sinc.h"

namespace lmx {

namespace {

constexpr double kKaiserLength80dB = 72.05;
constexpr double kTransitionScale = 1.4357078426905352;
constexpr double kCutoffScale = 1.1;
constexpr double kBeta = 7.85726;

void fir_tail(const float* z, const float* w, std::size_t h, std::size_t from, std::size_t count, float* out) {
    for (std::size_t v = 2 * from; v < 2 * count; ++v) {  // float index: I and Q alike
        float acc = w[0] * z[v];
        for (std::size_t i = 1; i <= h; ++i) {
            // Signed, because the first outputs reach back before z, into the history the caller
            // keeps there.
            const std::ptrdiff_t lo = static_cast<std::ptrdiff_t>(v) - 2 * static_cast<std::ptrdiff_t>(i);
            acc = std::fma(w[i], z[lo] + z[v + 2 * i], acc);
        }
        out[v] = acc;
    }
}

// Outputs k .. k + 4 * Lanes - 1 with Lanes independent accumulators.
template <int Lanes>
inline void fir_block(const float* z, const float* w, std::size_t h, float* out) {
    __m256 acc[Lanes];
    const __m256 w0 = _mm256_set1_ps(w[0]);
    for (int l = 0; l < Lanes; ++l) acc[l] = _mm256_mul_ps(w0, _mm256_loadu_ps(z + 8 * l));
    // Same order of fused operations per output as fir_tail; a different order would round
    // differently and break the bit-for-bit match.
    for (std::size_t i = 1; i <= h; ++i) {
        const __m256 wi = _mm256_set1_ps(w[i]);
        for (int l = 0; l < Lanes; ++l) {
            const __m256 pair = _mm256_add_ps(_mm256_loadu_ps(z + 8 * l - 2 * i), _mm256_loadu_ps(z + 8 * l + 2 * i));
            acc[l] = _mm256_fmadd_ps(wi, pair, acc[l]);
        }
    }
    for (int l = 0; l < Lanes; ++l) _mm256_storeu_ps(out + 8 * l, acc[l]);
}

}  // namespace

std::vector<float> channel_filter_taps(double bandwidth_hz, double channel_rate_hz) {
    const double transition = bandwidth_hz * kTransitionScale / channel_rate_hz;
    // Narrower bands need longer filters: B/q = 1/2 gives h = ceil(50.18) = 51, B/q = 1/256 gives
    // 6424.
    const auto h = static_cast<std::size_t>(std::ceil(0.5 * kKaiserLength80dB / transition));
    const double d = kCutoffScale * bandwidth_hz / channel_rate_hz;
    const double i0_beta = bessel_i0(kBeta);
    std::vector<double> w(h + 1);
    double sum = 0.0;
    for (std::size_t i = 0; i <= h; ++i) {
        w[i] = kaiser_sinc(static_cast<double>(i), static_cast<double>(h), d, kBeta, i0_beta);
        // Taps other than the centre one apply on both sides, so they count twice in the DC gain.
        sum += (i == 0) ? w[i] : 2.0 * w[i];
    }
    std::vector<float> taps(h + 1);
    for (std::size_t i = 0; i <= h; ++i) taps[i] = static_cast<float>(w[i] / sum);
    return taps;
}

ChannelFilter::ChannelFilter(double bandwidth_hz, double channel_rate_hz, std::size_t max_input)
    : ChannelFilter(channel_filter_taps(bandwidth_hz, channel_rate_hz), max_input, channel_rate_hz) {}

ChannelFilter::ChannelFilter(std::vector<float> taps, std::size_t max_input, double rate_hz, double budget)
    : taps_(std::move(taps)), max_input_(max_input) {
    // At 2.5 MHz, 52 taps cost 1.3e8 and stay direct, while 6425 taps cost 1.6e10 and go to fast
    // convolution.
    if (rate_hz * static_cast<double>(taps_.size()) > budget) {
        fast_ = std::make_unique<FastSymmetricFir>(taps_, max_input);
    } else {
        // Room for the 2h samples run() leaves behind plus max_input new ones; append() does not
        // check the limit.
        z_.assign(2 * (max_input + 2 * taps_.size() + 2), 0.0f);
    }
}

std::size_t ChannelFilter::max_outputs_per_run() const {
    return fast_ ? fast_->max_outputs_per_run() : max_input_ + 1;
}

void ChannelFilter::reset(int64_t first_index) {
    if (fast_) {
        fast_->reset(first_index);
        return;
    }
    first_index_ = first_index;
    // h zeros stand before the first input, so output 0 has a full left side.
    base_ = -static_cast<int64_t>(half_length());
    inputs_ = 0;
    outputs_done_ = 0;
    std::fill(z_.begin(), z_.end(), 0.0f);
}

void ChannelFilter::append(const float* iq, std::size_t n) {
    if (fast_) {
        fast_->append(iq, n);
        return;
    }
    std::memcpy(z_.data() + 2 * (inputs_ - base_), iq, 2 * n * sizeof(float));
    inputs_ += static_cast<int64_t>(n);
}

std::size_t ChannelFilter::run(float* out) {
    if (fast_) return fast_->run(out);
    const auto h = static_cast<int64_t>(half_length());
    // Output k waits for input k + h: with h = 51, the first 513 inputs yield 462 outputs.
    const int64_t count = inputs_ - h - outputs_done_;
    if (count <= 0) return 0;
    channel_filter_kernels::symmetric_fir(z_.data() + 2 * (outputs_done_ - base_), taps_.data(), half_length(),
                                  static_cast<std::size_t>(count), out);
    outputs_done_ += count;

    // Keep the h inputs before the next output and everything after it.
    const int64_t drop = outputs_done_ - h - base_;
    // Continuing that case, base_ moves from -51 to 411 and 102 samples (2h) remain.
    const auto kept = static_cast<std::size_t>(inputs_ - base_ - drop);
    std::memmove(z_.data(), z_.data() + 2 * drop, 2 * kept * sizeof(float));
    base_ += drop;
    return static_cast<std::size_t>(count);
}

namespace channel_filter_kernels {

void symmetric_fir(const float* z, const float* w, std::size_t h, std::size_t count, float* out) {
    std::size_t k = 0;
    // 15 outputs run as one step of 8, one of 4 and 3 in fir_tail, which takes k as an index and
    // the unshifted pointers.
    for (; k + 8 <= count; k += 8) fir_block<2>(z + 2 * k, w, h, out + 2 * k);
    for (; k + 4 <= count; k += 4) fir_block<1>(z + 2 * k, w, h, out + 2 * k);
    fir_tail(z, w, h, k, count, out);
}

void symmetric_fir_scalar(const float* z, const float* w, std::size_t h, std::size_t count, float* out) {
    fir_tail(z, w, h, 0, count, out);
}

}  // namespace channel_filter_kernels

}  // namespace lmx
