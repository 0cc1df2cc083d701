#include "timedomain/zero_span_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "api/fault_table.h"
#include "timedomain/zero_span_kernels.h"

namespace lmx {
namespace {

constexpr std::size_t kReservedPoints = 4096;

// The last stage takes design row 0, the one before it row 1, then row 2,
// and every earlier stage row 3.
uint32_t row_of_stage(uint32_t j, uint32_t stages) { return std::min(stages - 1 - j, 3u); }

// The most samples stage j receives in one run: each stage halves it, but
// one sample can always come through.
uint32_t piece_at(uint32_t j) { return std::max(ZeroSpanChain::kPiece >> std::min(j, 31u), 1u); }

std::vector<HalfbandStage> design_stages(uint32_t stages) {
    std::vector<HalfbandStage> out;
    out.reserve(stages);
    for (uint32_t j = 0; j < stages; ++j) out.emplace_back(row_of_stage(j, stages), piece_at(j));
    return out;
}

}  // namespace

uint32_t ZeroSpanChain::stages_for(double sample_rate_hz, double rbw_hz) {
    if (sample_rate_hz / (2.0 * rbw_hz) < 6.0) return 0;
    uint32_t k = 1;
    while (sample_rate_hz / std::ldexp(rbw_hz, static_cast<int>(k) + 1) >= 6.0) ++k;
    return k;
}

ZeroSpanChain::ZeroSpanChain(const lmx_zero_span& record, double sample_rate_hz)
    : rate_(sample_rate_hz),
      detector_(record.detector),
      point_samples_(static_cast<uint64_t>(std::llround(sample_rate_hz * record.point_s))),
      mixer_(record.offset_hz, sample_rate_hz),
      halfband_(design_stages(stages_for(sample_rate_hz, record.rbw_hz))),
      rbw_(sample_rate_hz, record.rbw_hz, stages(), piece_at(stages())),
      visit_i_(rbw_.input().capacity()),
      visit_q_(rbw_.input().capacity()) {
    out_db_.reserve(kReservedPoints);
    out_iq_.reserve(kReservedPoints);
}

std::unique_ptr<ZeroSpanChain> ZeroSpanChain::build_live(const lmx_zero_span& record, double sample_rate_hz) {
    if (fault_hit(FaultSite::zs_alloc)) return nullptr;
    try {
        return std::make_unique<ZeroSpanChain>(record, sample_rate_hz);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

double ZeroSpanChain::effective_offset_hz() const {
    return std::ldexp(static_cast<double>(mixer_.phase_step()), -64) * rate_;
}

void ZeroSpanChain::process(const int8_t* iq, uint64_t n) {
    discard_drained();
    while (n > 0) {
        // Pieces never cross a multiple of 4096 samples: the mixer's groups.
        const auto len = static_cast<uint32_t>(std::min<uint64_t>(n, kPiece - samples_in_ % kPiece));
        ZsSampleBuffer& first = first_input();
        mixer_.mix(iq, len, samples_in_, first.tail_i(), first.tail_q());
        first.appended(len);
        samples_in_ += len;
        decimate();
        detect();
        iq += 2 * std::size_t{len};
        n -= len;
    }
}

void ZeroSpanChain::decimate() {
    for (std::size_t j = 0; j < halfband_.size(); ++j) {
        halfband_[j].run(j + 1 < halfband_.size() ? halfband_[j + 1].input() : rbw_.input());
    }
}

// Visits every decimated sample whose Gaussian has all its samples, then
// drops the samples no later visit needs (a boundary between two samples
// reaches back h+1 of them).
void ZeroSpanChain::detect() {
    const int64_t h = rbw_.half_length();
    ZsSampleBuffer& x = rbw_.input();
    const int64_t last = x.end() - 1 - h;
    if (last >= next_sample_) {
        const auto visits = static_cast<std::size_t>(last - next_sample_ + 1);
        // The sample detector without a sink needs the output only at point starts.
        if (sink_ != nullptr || detector_ != LMX_ZS_SAMPLE) {
            rbw_.at_samples(next_sample_, visits, visit_i_.data(), visit_q_.data());
        }
        for (std::size_t v = 0; v < visits;) v += visit_run(v, visits - v);
    }
    x.drop_before(next_sample_ - h - 1);
}

// Point k covers input offsets [k P, (k+1) P): its start value and the
// decimated samples strictly inside it. Visits the samples from visit v on
// that lie in the point of the first (at most n); returns how many.
std::size_t ZeroSpanChain::visit_run(std::size_t v, std::size_t n) {
    const uint32_t shift = stages();
    const uint64_t t = static_cast<uint64_t>(next_sample_) << shift;
    while (t >= point_start_ + point_samples_) finish_point();
    take_boundary();
    const uint64_t left = point_start_ + point_samples_ - t;  // input samples to the point's end
    const auto run = static_cast<std::size_t>(std::min<uint64_t>(n, (left + (uint64_t{1} << shift) - 1) >> shift));
    const std::size_t inner = point_start_ < t ? 0 : 1;  // the sample at the start is the boundary
    if (detector_ != LMX_ZS_SAMPLE) add_inner(&visit_i_[v + inner], &visit_q_[v + inner], run - inner);
    if (sink_ != nullptr) {
        for (std::size_t k = 0; k < run; ++k) sink_->samples(&visit_i_[v + k], &visit_q_[v + k], 1, t + (k << shift));
    }
    next_sample_ += static_cast<int64_t>(run);
    return run;
}

// The running sum is taken sample by sample, so that however the input is
// split the same additions happen in the same order.
void ZeroSpanChain::add_inner(const float* i, const float* q, std::size_t n) {
    if (detector_ == LMX_ZS_AVERAGE) {
        for (std::size_t k = 0; k < n; ++k) {
            const double di = i[k];
            const double dq = q[k];
            power_sum_ += std::fma(dq, dq, di * di);
        }
    } else {
        power_max_ = std::max(power_max_, zs_kernels::largest_power(i, q, n));
    }
    inner_count_ += n;
}

void ZeroSpanChain::take_boundary() {
    if (boundary_ready_) return;
    rbw_.at_offset(point_start_, boundary_.i, boundary_.q);
    boundary_ready_ = true;
}

void ZeroSpanChain::finish_point() {
    take_boundary();
    const double p = static_cast<double>(boundary_.i) * boundary_.i + static_cast<double>(boundary_.q) * boundary_.q;
    double power = p;
    if (detector_ == LMX_ZS_PEAK) power = std::max(p, power_max_);
    if (detector_ == LMX_ZS_AVERAGE) power = (p + power_sum_) / static_cast<double>(inner_count_ + 1);
    out_db_.push_back(static_cast<float>(10.0 * std::log10(std::max(power, 1e-30))));
    out_iq_.push_back(boundary_);
    ++points_done_;
    point_start_ += point_samples_;
    boundary_ready_ = false;
    power_sum_ = 0.0;
    power_max_ = 0.0;
    inner_count_ = 0;
}

void ZeroSpanChain::discard_drained() {
    out_db_.erase(out_db_.begin(), out_db_.begin() + static_cast<std::ptrdiff_t>(out_read_));
    out_iq_.erase(out_iq_.begin(), out_iq_.begin() + static_cast<std::ptrdiff_t>(out_read_));
    out_read_ = 0;
}

uint32_t ZeroSpanChain::drain(float* values, float* iq, uint32_t max) {
    const auto n = static_cast<uint32_t>(std::min<std::size_t>(max, out_db_.size() - out_read_));
    if (n > 0) {
        std::memcpy(values, out_db_.data() + out_read_, sizeof(float) * n);
        std::memcpy(iq, out_iq_.data() + out_read_, sizeof(IqPair) * n);
        out_read_ += n;
    }
    if (out_read_ == out_db_.size()) {
        out_db_.clear();
        out_iq_.clear();
        out_read_ = 0;
    }
    return n;
}

}  // namespace lmx
