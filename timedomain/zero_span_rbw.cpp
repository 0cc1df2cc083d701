#include "timedomain/zero_span_rbw.h"

#include <cmath>
#include <numbers>

#include "timedomain/zero_span_kernels.h"

namespace lmx {
namespace {

constexpr double kSqrtLn2 = 0.8325546111576977;

double sigma_for(double sample_rate_hz, double rbw_hz, uint32_t stages) {
    return std::ldexp(sample_rate_hz, -static_cast<int>(stages)) * kSqrtLn2 / (std::numbers::pi * rbw_hz);
}

std::vector<float> gaussian_taps(double sigma, int32_t h) {
    std::vector<double> g;
    double sum = 0.0;
    for (int32_t k = -h; k <= h; ++k) {
        g.push_back(std::exp(-static_cast<double>(k) * k / (2.0 * sigma * sigma)));
        sum += g.back();
    }
    std::vector<float> taps;
    for (double v : g) taps.push_back(static_cast<float>(v / sum));
    return taps;
}

}  // namespace

// The input starts with h+1 zeros before sample 0. After a run it keeps at
// most 2h+1 samples; the next run adds at most `piece`.
GaussianRbw::GaussianRbw(double sample_rate_hz, double rbw_hz, uint32_t stages, uint32_t piece)
    : stages_(stages),
      sigma_(sigma_for(sample_rate_hz, rbw_hz, stages)),
      half_length_(static_cast<int32_t>(std::floor(5.0 * sigma_))),
      sigma_step_(std::exp(-1.0 / (sigma_ * sigma_))),
      taps_(gaussian_taps(sigma_, half_length_)),
      input_(piece + 2 * static_cast<std::size_t>(half_length_) + 3, half_length_ + 1) {}

void GaussianRbw::at_samples(int64_t first, std::size_t n, float* out_i, float* out_q) const {
    const float* middle = taps_.data() + half_length_;
    const auto h = static_cast<std::size_t>(half_length_);
    zs_kernels::symmetric_fir(input_.i_at(first), n, middle, h, out_i);
    zs_kernels::symmetric_fir(input_.q_at(first), n, middle, h, out_q);
}

void GaussianRbw::at_offset(uint64_t t, float& out_i, float& out_q) const {
    const uint64_t r = t & ((uint64_t{1} << stages_) - 1);
    const auto s = static_cast<int64_t>(t >> stages_);
    if (r != 0) {
        between_samples(s, r, out_i, out_q);
        return;
    }
    at_samples(s, 1, &out_i, &out_q);
}

// The Gaussian centred u = r/D after sample s, over every k with |k - u| <= 5 sigma:
// w_k = exp(-(k-u)^2 / (2 sigma^2)) by the recursion w_{k+1} = w_k * rho,
// rho_{k+1} = rho_k * exp(-1/sigma^2), normalised by the weights' sum.
void GaussianRbw::between_samples(int64_t s, uint64_t r, float& out_i, float& out_q) const {
    const double u = std::ldexp(static_cast<double>(r), -static_cast<int>(stages_));
    const double reach = 5.0 * sigma_;
    const double two_var = 2.0 * sigma_ * sigma_;
    const auto k0 = static_cast<int64_t>(std::ceil(u - reach));
    const auto k1 = static_cast<int64_t>(std::floor(u + reach));
    const double d0 = static_cast<double>(k0) - u;
    double w = std::exp(-d0 * d0 / two_var);
    double rho = std::exp(-(2.0 * d0 + 1.0) / two_var);
    double weights = 0.0, sum_i = 0.0, sum_q = 0.0;
    const float* xi = input_.i_at(s);
    const float* xq = input_.q_at(s);
    for (int64_t k = k0; k <= k1; ++k) {
        weights += w;
        sum_i += w * xi[k];
        sum_q += w * xq[k];
        w *= rho;
        rho *= sigma_step_;
    }
    out_i = static_cast<float>(sum_i / weights);
    out_q = static_cast<float>(sum_q / weights);
}

}  // namespace lmx
