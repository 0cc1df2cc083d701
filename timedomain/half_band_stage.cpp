#include "timedomain/half_band_stage.h"

#include <cmath>
#include <numbers>

#include "spectrum/window.h"
#include "timedomain/zero_span_kernels.h"

namespace lmx {
namespace {

struct HalfbandRow {
    int32_t taps;
    double beta;
};

constexpr HalfbandRow kRows[] = {{17, 11.25}, {15, 11.5}, {9, 10.75}, {7, 9.75}};

}  // namespace

int32_t HalfbandStage::taps_of_row(uint32_t row) { return kRows[row].taps; }

std::vector<float> HalfbandStage::design(uint32_t row) {
    const auto [k, beta] = kRows[row];
    std::vector<double> c;
    double sum = 0.0;
    for (int32_t i = 1; i <= k; i += 2) {
        const double r = static_cast<double>(i) / static_cast<double>(k + 1);
        const double window = bessel_i0(beta * std::sqrt(1.0 - r * r)) / bessel_i0(beta);
        const double sinc = std::sin(std::numbers::pi * i / 2.0) / (std::numbers::pi * i);
        c.push_back(window * sinc);
        sum += c.back();
    }
    std::vector<float> out;
    for (double v : c) out.push_back(static_cast<float>(v * (0.25 / sum)));
    return out;
}

// The input starts with K zeros before sample 0. After a run it keeps at most
// 2K samples; the next run adds at most `piece`.
HalfbandStage::HalfbandStage(uint32_t row, uint32_t piece)
    : taps_(taps_of_row(row)),
      coeffs_(design(row)),
      input_(2 * static_cast<std::size_t>(taps_) + piece + 2, taps_),
      odd_(input_.capacity() / 2 + 1),
      even_(input_.capacity() / 2 + 1) {}

void HalfbandStage::run(ZsSampleBuffer& out) {
    const int64_t k = taps_;
    const int64_t first = 2 * outputs_done_;
    const int64_t last = input_.end() - k - 1;  // the newest centre with K samples after it
    if (last >= first) {
        const auto outputs = static_cast<std::size_t>((last - first) / 2 + 1);
        filter(input_.i_at(first - k), outputs, out.tail_i());
        filter(input_.q_at(first - k), outputs, out.tail_q());
        out.appended(outputs);
        outputs_done_ += static_cast<int64_t>(outputs);
    }
    input_.drop_before(2 * outputs_done_ - k);
}

// x starts K samples before the first centre. Its even elements are the odd
// offsets of every output, its odd elements the centres (shifted by (K-1)/2).
void HalfbandStage::filter(const float* x, std::size_t outputs, float* out) {
    const auto k = static_cast<std::size_t>(taps_);
    const std::size_t half = coeffs_.size();
    const std::size_t pairs = outputs + k - 1;
    zs_kernels::deinterleave(x, pairs, odd_.data(), even_.data());
    odd_[pairs] = x[2 * pairs];
    zs_kernels::halfband(odd_.data(), even_.data() + half - 1, outputs, coeffs_.data(), half, out);
}

}  // namespace lmx
