// The sweep plan: the lmx_sweep record, its ordered validation, the
// quantities the sweep chain and the swept display derive from it, and an
// owning copy of a plan with its seven step arrays.
//
// A block of the plan is block_bytes bytes: 0x7F 0x7F, the step's header
// value as a little-endian u64, the rest of the header unread, then
// (block_bytes - header_bytes) / 2 int8 I/Q pairs.
//
// Everything here runs on the calling thread; validation allocates only a
// sorted copy of the headers and the kept-sub-band list (std::bad_alloc).
#pragma once

#include <cstdint>
#include <vector>

#include "lumetra_dsp.h"

namespace lmx {

inline constexpr uint32_t kMaxSweepSteps = 4096;
inline constexpr uint32_t kMaxSweepPoints = 100001;

// A run of consecutive FFT positions [first, end) in DC-centred order.
struct PositionRun {
    uint32_t first = 0;
    uint32_t end = 0;
};

// 0, or the code of the first broken rule with the calling thread's message.
int32_t sweep_validate(const lmx_sweep& plan);

// Offset from the step centre of DC-centred position i: (i - floor(n/2)) * rate / n.
inline double bin_offset_hz(uint32_t i, uint32_t fft_size, double sample_rate_hz) {
    return (static_cast<double>(i) - static_cast<double>(fft_size / 2)) * sample_rate_hz / fft_size;
}

// The runs of positions whose offset d has inner <= |d| < outer on its side
// (-outer <= d < -inner or inner <= d < outer), in increasing order.
std::vector<PositionRun> kept_subbands(uint32_t fft_size, double sample_rate_hz, double inner_hz, double outer_hz);

// Spectrogram rows: sweeps per row of a valid plan, 1 .. 2^31.
uint32_t sweeps_per_row(const lmx_sweep& plan);

// Samples of one sweep, headers included: (discard_blocks + 1) * (block_bytes / 2) * n_steps.
uint64_t samples_per_sweep(const lmx_sweep& plan);
inline uint32_t block_samples(const lmx_sweep& plan) { return (plan.block_bytes - plan.header_bytes) / 2; }
inline double block_duration_s(const lmx_sweep& plan) { return (plan.block_bytes / 2) / plan.sample_rate_hz; }
// min(display_points, n_points): the points of the swept display.
inline uint32_t sweep_display_points(const lmx_sweep& plan) {
    return plan.display_points < plan.n_points ? plan.display_points : plan.n_points;
}

// The same plan: the step arrays and every field that shapes the chain are
// equal (numbers compared as numbers, NaN never equal); display_points, the
// persistence fields, spectro_row_s and discard_blocks do not count.
bool same_plan(const lmx_sweep& a, const lmx_sweep& b);

// A plan that owns its step arrays; record() points into them.
class SweepPlan {
public:
    SweepPlan() = default;
    // Copies `plan` and its arrays (std::bad_alloc).
    explicit SweepPlan(const lmx_sweep& plan);
    SweepPlan(const SweepPlan& other) : SweepPlan(other.record_) {}
    SweepPlan& operator=(const SweepPlan& other);
    // Moving keeps the arrays' storage, so record() stays valid.
    SweepPlan(SweepPlan&&) noexcept = default;
    SweepPlan& operator=(SweepPlan&&) noexcept = default;

    const lmx_sweep& record() const { return record_; }
    // The display fields of lmx_engine_set_display.
    void set_display(const lmx_display& display);

private:
    void point_at_arrays();

    lmx_sweep record_{};
    std::vector<uint64_t> headers_;
    std::vector<double> rf_;
    std::vector<float> level_;
    std::vector<uint8_t> pass_;
    std::vector<uint8_t> untrusted_;
    std::vector<double> edge_;
    std::vector<float> edge_level_;
};

}  // namespace lmx
