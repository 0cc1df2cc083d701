// SweepChain's direct points: found once at build, handed on from the kept
// powers of their bins in an in-order sweep, and put into the accumulators
// as accumulate would have when such a sweep leaves the order.
#include <algorithm>

#include "sweep/sweep_chain.h"
#include "sweep/sweep_kernels.h"

namespace lmx {

// A point is direct when its bins in the plan (from the nearest-point table)
// are one, or two from different steps, each in a one-bin-a-point stretch,
// and the step that makes it final comes at most kPowerSlots - 1 steps after
// its first bin's (whose powers are still kept then). Image rejection, plans
// without the table: none.
std::vector<DirectBins> SweepChain::find_direct_points(const std::vector<uint32_t>& last_step) {
    std::vector<DirectBins> direct(n_points_);
    if (image_reject_ || !nearest_table_) return direct;
    std::vector<uint32_t> bins(n_points_, 0);  // 3: more than two, or one outside a one-bin-a-point stretch
    for (uint32_t s = 0; s < n_steps_; ++s) {
        const int32_t* point = bin_point_.data() + std::size_t{s} * fft_size_;
        for (const PositionRun& run : runs_) {
            const std::size_t list = stretch_list(s, run);
            for (uint32_t k = stretch_at_[list]; k < stretch_at_[list + 1]; ++k) {
                const BinStretch& b = stretches_[k];
                for (uint32_t i = b.first; i < b.end; ++i) {
                    if (point[i] < 0) continue;
                    const auto j = static_cast<uint32_t>(point[i]);
                    if (bins[j] < 2 && b.per_point == 1) {
                        direct[j].step[bins[j]] = s;
                        direct[j].pos[bins[j]] = i;
                        ++bins[j];
                    } else {
                        bins[j] = 3;
                    }
                }
            }
        }
    }
    for (uint32_t j = 0; j < n_points_; ++j) {
        DirectBins& d = direct[j];
        const bool kept = bins[j] == 1 || (bins[j] == 2 && d.step[0] != d.step[1]);
        d.bins = bins[j];
        if (!kept || last_step[j] < d.step[bins[j] - 1] || last_step[j] - d.step[0] >= kPowerSlots) d = DirectBins{};
    }
    // The runs the points would be handed on in (neighbours made final by the
    // same step, their bins' positions one further on): short ones stay out.
    for (uint32_t j = 0; j < n_points_;) {
        uint32_t end = j + 1;
        while (end < n_points_ && last_step[end] == last_step[j] && direct[j].continued_by(end - j, direct[end])) ++end;
        if (end - j < min_direct_run_) std::fill(direct.begin() + j, direct.begin() + end, DirectBins{});
        j = end;
    }
    later_is_sample_.assign(n_points_, 0);
    for (uint32_t j = 0; j < n_points_; ++j) {
        const DirectBins& d = direct[j];
        if (d.bins == 0) continue;
        ++direct_points_;
        auto distance = [&](uint32_t b) { return bin_distance_[std::size_t{d.step[b]} * fft_size_ + d.pos[b]]; };
        if (d.bins == 2 && distance(0) > distance(1)) later_is_sample_[j] = 0xFF;
    }
    if (direct_points_ > 0) {
        power_slots_ = kPowerSlots;
        bin_power_.assign(std::size_t{kPowerSlots} * fft_size_, 0.0);
        mark_direct_stretches(direct);
    }
    return direct;
}

// Cuts the one-bin-a-point stretches where their points turn direct or back,
// and marks the direct pieces.
void SweepChain::mark_direct_stretches(const std::vector<DirectBins>& direct) {
    std::vector<BinStretch> stretches;
    std::vector<uint32_t> stretch_at;
    for (uint32_t list = 0; list + 1 < stretch_at_.size(); ++list) {
        stretch_at.push_back(static_cast<uint32_t>(stretches.size()));
        for (uint32_t k = stretch_at_[list]; k < stretch_at_[list + 1]; ++k) {
            const BinStretch& b = stretches_[k];
            if (b.per_point != 1) {
                stretches.push_back(b);
                continue;
            }
            auto is_direct = [&](uint32_t i) { return direct[b.first_point + (i - b.first)].bins != 0; };
            for (uint32_t i = b.first; i < b.end;) {
                const bool d = is_direct(i);
                uint32_t e = i + 1;
                while (e < b.end && is_direct(e) == d) ++e;
                stretches.push_back(BinStretch{i, e, b.first_point + (i - b.first), 1, d});
                i = e;
            }
        }
    }
    stretch_at.push_back(static_cast<uint32_t>(stretches.size()));
    stretches_ = std::move(stretches);
    stretch_at_ = std::move(stretch_at);
}

// Direct points [first, end), final, their bins from `direct` on: one bin
// gives every kind its power (as one hit does), two their pair's values.
void SweepChain::emit_direct(uint32_t first, uint32_t end, const DirectBins& direct, SweepSink& sink) {
    PointRun run{first, end - first, {}};
    const double* earlier = step_powers(direct.step[0]) + direct.pos[0];
    auto wanted = [&](uint32_t k) { return (kinds_ & (1u << k)) != 0; };
    if (direct.bins == 1) {
        for (uint32_t k = 0; k < kPointKinds; ++k) run.v[k] = wanted(k) ? earlier : zeros_.data();
    } else {
        double* out[kPointKinds] = {};
        for (uint32_t k = 0; k < kPointKinds; ++k) {
            out[k] = wanted(k) ? run_values_[k].data() : nullptr;
            run.v[k] = wanted(k) ? out[k] : zeros_.data();
        }
        sweep_kernels::pair_values(earlier, step_powers(direct.step[1]) + direct.pos[1],
                                   later_is_sample_.data() + first,
                                   {out[kPointMax], out[kPointMin], out[kPointSample], out[kPointAverage]},
                                   run.count);
    }
    sink.points(run);
    emitted_ += run.count;
}

// An in-order sweep leaves the order with steps 0 .. next_step - 1 seen: the
// direct bins seen of the points not yet final go into the accumulators in
// step order, as accumulate would have put them. Those bins' steps are the
// last kPowerSlots - 1, whose powers are still kept.
void SweepChain::spill_direct() {
    if (direct_points_ == 0) return;
    const sweep_kernels::PointSums sums = current_.passes[0].sums();
    const uint32_t from = next_step_ >= kPowerSlots - 1 ? next_step_ - (kPowerSlots - 1) : 0;
    for (uint32_t s = from; s < next_step_; ++s) {
        const std::size_t at = std::size_t{s} * fft_size_;
        const int32_t* point = bin_point_.data() + at;
        const double* power = step_powers(s);
        const std::size_t lists = std::size_t{s} * runs_.size();
        for (uint32_t k = stretch_at_[lists]; k < stretch_at_[lists + runs_.size()]; ++k) {
            const BinStretch& b = stretches_[k];
            if (!b.direct) continue;
            for (uint32_t i = b.first; i < b.end; ++i)
                if (final_step_[static_cast<uint32_t>(point[i])] >= next_step_)
                    sweep_kernels::add_hits_scalar(point + i, power + i, bin_distance_.data() + at + i, sums, 1);
        }
    }
}

}  // namespace lmx
