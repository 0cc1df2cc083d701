// SweepChain: turns sweep blocks into values at the plan's n_points
// frequency points.
//
// Per block: the header names the step (bisection over the sorted header
// values); the block's last fft_size samples are windowed and transformed;
// every bin of the kept sub-bands gets its power corrected by the step's
// level (the edge level at and above step_edge_hz) and is put onto the
// point nearest its frequency (bin frequency = step_rf_hz + bin offset).
// Each point keeps, per pass, its hit count, maximum, minimum, sum and the
// sample nearest its frequency; a point that no bin hits takes the nearest
// bin's power (tracked per run, and in the sub-band edge lists). In an
// in-order sweep of one pass, a point whose bins in the plan are one or two,
// from different steps, each in a one-bin-a-point stretch, skips the
// accumulators: the powers of the last blocks are kept, and when the point
// is final its values are worked out from its bins there (the same
// operations in the same order, so the same bits). With
// image_reject two passes (A, B by step_pass) are kept and the smaller value
// wins, which removes a mirror image seen in only one pass.
//
// Progressive mode (the engine) tells a SweepSink when a sweep begins, when
// each step arrives, when each point is final (all steps that can reach it
// seen) and when the sweep ends. Whole-sweep mode (the diagnostic entry
// points) keeps the last complete sweep 0 .. n_steps - 1 in completed().
//
// Built once per plan (std::bad_alloc, also when PFFFT has no setup for
// fft_size); after that a block allocates nothing but the growth of the edge
// lists. One thread drives a chain.
#pragma once

#include <cstdint>
#include <vector>

#include "lumetra_dsp.h"
#include "spectrum/fft_plan.h"
#include "sweep/sweep_kernels.h"
#include "sweep/sweep_plan.h"
#include "sweep/sweep_sink.h"

namespace lmx {

enum class SweepMode : uint8_t { whole = 0, progressive = 1 };

// Per-block results.
enum BlockOutcome : uint8_t { kBlockProcessed = 0, kBlockNoStep = 1, kBlockOutOfOrder = 2, kBlockBeforeFirst = 3 };

struct BlockResult {
    uint8_t outcome = kBlockNoStep;
    uint32_t step = 0;       // for known steps
    uint8_t pass = 0;
    uint8_t untrusted = 0;
    bool completed = false;  // this block completed a sweep
};

// A frequency and its power: a bin kept as a point's nearest candidate.
struct BinSample {
    double freq = 0.0;
    double power = 0.0;
};

// One pass's per-point accumulators, one array per quantity indexed by point,
// and its sub-band edge list.
struct PassAccumulators {
    std::vector<uint32_t> hits;
    std::vector<double> max, min, sample, sum;
    std::vector<double> sample_distance;  // |bin frequency - point frequency| of the sample
    std::vector<double> nearest_freq;     // the tracked nearest bin; NaN: none
    std::vector<double> nearest_power;
    std::vector<uint32_t> tracked;        // the points whose nearest bin was set this sweep
    std::vector<BinSample> edges;         // first and last bin of every run of every block

    explicit PassAccumulators(uint32_t n_points);
    sweep_kernels::PointSums sums() {
        return {hits.data(), max.data(), min.data(), sample.data(), sum.data(), sample_distance.data()};
    }
};

// Bins [first, end) of a kept run on neighbouring points from first_point
// on, per_point bins each; per_point 0: bins that follow no such pattern.
// direct: one bin a point, of points whose values an in-order sweep works
// out from the kept powers (these bins stay out of the accumulators then).
struct BinStretch {
    uint32_t first = 0;
    uint32_t end = 0;
    uint32_t first_point = 0;
    uint32_t per_point = 0;
    bool direct = false;
};

// The bins a point's values come from without the accumulators: `bins` (1 or
// 2, in step order) from step[b] at position pos[b]; bins 0: the accumulators.
struct DirectBins {
    uint32_t bins = 0;
    uint32_t step[2] = {};
    uint32_t pos[2] = {};

    // Whether the point `offset` after this one, with bins `next`, goes in
    // one run with it (direct: its positions as far on).
    bool continued_by(uint32_t offset, const DirectBins& next) const {
        if (bins != next.bins) return false;
        for (uint32_t b = 0; b < bins; ++b)
            if (next.step[b] != step[b] || next.pos[b] != pos[b] + offset) return false;
        return true;
    }
};

struct AccumulatorSet {
    std::vector<PassAccumulators> passes;
};

class SweepChain {
public:
    // The nearest points of every step's bins are worked out once, at build,
    // when their table takes at most this many bytes (12 a bin and step).
    static constexpr uint64_t kNearestTableBytes = uint64_t{4} << 20;
    // Direct points are handed on in runs of at least this many (a shorter
    // run costs the display more in its hand-over than the accumulators cost).
    static constexpr uint32_t kMinDirectRun = 64;

    // `plan` must be valid; `kinds` is the mask of point kinds to compute;
    // `nearest_table_bytes` bounds the table above (0: every block works them
    // out); `min_direct_run` is kMinDirectRun but for tests.
    SweepChain(const lmx_sweep& plan, SweepMode mode, uint32_t kinds,
               uint64_t nearest_table_bytes = kNearestTableBytes, uint32_t min_direct_run = kMinDirectRun);
    SweepChain(const SweepChain&) = delete;
    SweepChain& operator=(const SweepChain&) = delete;

    // One block of block_bytes bytes; the sink is called in progressive mode.
    BlockResult block(const uint8_t* bytes, SweepSink* sink);

    // The values of point j from `set` (kinds outside `kinds` left 0).
    PointValues point_values(const AccumulatorSet& set, uint32_t j, uint32_t kinds, bool edge_search) const;

    const AccumulatorSet& completed() const { return completed_; }
    uint32_t kinds() const { return kinds_; }
    void set_kinds(uint32_t kinds) { kinds_ = kinds; }
    uint64_t sweeps_done() const { return sweeps_done_; }
    uint64_t missing_blocks() const { return missing_blocks_; }
    bool in_sweep() const { return in_sweep_; }
    uint32_t n_steps() const { return n_steps_; }
    uint32_t n_points() const { return n_points_; }
    double point_hz(uint32_t j) const { return points_start_hz_ + j * points_step_hz_; }
    // Points that step s can reach (progressive mode): up to two ranges [first, last].
    struct PointRange {
        uint32_t first = 1;
        uint32_t last = 0;  // empty when first > last
    };
    // The points an in-order sweep hands on from the kept powers.
    uint32_t direct_points() const { return direct_points_; }
    // Progressive mode, at the end of a sweep of `missing` steps: point j was
    // final in it (every point of a complete sweep).
    bool final_this_sweep(uint32_t j, uint32_t missing) const {
        return missing == 0 || (expected_hits_[j] != 0 && seen_hits_[j] == expected_hits_[j]);
    }

private:
    bool find_step(const uint8_t* bytes, uint32_t& step) const;
    void whole_sweep_block(const uint8_t* bytes, BlockResult& result);
    void progressive_block(const uint8_t* bytes, BlockResult& result, SweepSink& sink);
    void start_sweep(uint32_t s, SweepSink* sink);
    void end_sweep(SweepSink& sink);
    void clear(AccumulatorSet& set);
    void clear_emitted_sweep();
    void count_seen_steps();
    void sort_edges(AccumulatorSet& set);
    void accumulate(const uint8_t* bytes, uint32_t s);
    void corrected_powers(const float* bins, uint32_t s, const PositionRun& run);
    double* step_powers(uint32_t s) { return bin_power_.data() + std::size_t{s % power_slots_} * fft_size_; }
    void hit_points(PassAccumulators& pass, uint32_t s, const PositionRun& run);
    void find_nearest(uint32_t s, const PositionRun& run, std::size_t at);
    void build_stretches(uint32_t s, const PositionRun& run);
    std::size_t stretch_list(uint32_t s, const PositionRun& run) const {
        return std::size_t{s} * runs_.size() + static_cast<std::size_t>(&run - runs_.data());
    }
    void track_nearest(PassAccumulators& pass, uint32_t s, const PositionRun& run);
    void emit_final(uint32_t from, uint32_t to, SweepSink& sink);
    void emit(uint32_t first, uint32_t end, SweepSink& sink);
    bool nearest_candidate(const PassAccumulators& pass, uint32_t j, double fj, bool edge_search,
                           BinSample& candidate, std::size_t* edge_at = nullptr) const;
    double single_pass_power(const PassAccumulators& pass, uint32_t j, bool edge_search, std::size_t* edge_at) const;
    PointRun hit_run(const PassAccumulators& pass, uint32_t first, uint32_t count);
    PointRun searched_run(uint32_t first, uint32_t count, bool edge_search);
    const PointRange* step_ranges(uint32_t s) const { return &step_ranges_[2 * std::size_t{s}]; }
    void build_step_ranges();
    void build_in_order_runs();
    std::vector<DirectBins> find_direct_points(const std::vector<uint32_t>& last_step);
    void mark_direct_stretches(const std::vector<DirectBins>& direct);
    void emit_direct(uint32_t first, uint32_t end, const DirectBins& direct, SweepSink& sink);
    void spill_direct();
    template <typename Visit>
    void for_each_reached_point(uint32_t s, Visit visit) const;

    SweepMode mode_;
    uint32_t n_steps_;
    std::vector<uint64_t> sorted_headers_;
    std::vector<uint32_t> header_step_;
    std::vector<double> step_rf_hz_, step_edge_hz_;
    std::vector<double> step_gain_, step_edge_gain_;
    std::vector<uint8_t> step_pass_, step_untrusted_;
    double sample_rate_hz_;
    uint32_t fft_size_;
    uint32_t block_bytes_;
    uint32_t n_points_;
    double points_start_hz_, points_step_hz_;
    double bin_width_hz_;
    bool image_reject_;
    uint32_t kinds_;
    std::vector<float> window_;  // window_fill / 128, each point twice (I and Q)
    double power_scale_;
    std::vector<double> bin_offset_hz_;
    std::vector<PositionRun> runs_;
    // The corrected powers of the last power_slots_ blocks, step s's in slot
    // s % power_slots_ (several only for direct points).
    static constexpr uint32_t kPowerSlots = 3;
    uint32_t power_slots_ = 1;
    std::vector<double> bin_power_;
    // The point nearest each position (-1 none) and the bin's distance from
    // it: fft_size entries for each step with the table, else for the block in hand.
    bool nearest_table_;
    std::vector<int32_t> bin_point_;
    std::vector<double> bin_distance_;
    // With the table: each step's runs cut into stretches, those of run r of
    // step s from stretch_at_[s * runs + r] to stretch_at_[s * runs + r + 1].
    std::vector<BinStretch> stretches_;
    std::vector<uint32_t> stretch_at_;
    FftPlan plan_;

    AccumulatorSet current_, completed_;
    bool in_sweep_ = false;
    uint32_t next_step_ = 0;
    uint64_t sweeps_done_ = 0;
    uint64_t missing_blocks_ = 0;
    bool started_once_ = false;
    uint32_t skipped_steps_ = 0;
    std::vector<PointRange> step_ranges_;  // two per step
    std::vector<uint32_t> expected_hits_, seen_hits_;  // seen_hits_ counted only out of order
    std::vector<PointRange> uncovered_;                 // runs of points no step reaches
    uint32_t covered_points_ = 0;
    // A sweep that began at step 0 and skipped none (in order) makes final at
    // step s the points whose last reaching step is s: in_order_runs_ from
    // in_order_at_[s] to in_order_at_[s + 1], without counting seen steps.
    // A run of direct points takes its bins' positions for its first point.
    struct FinalRun {
        uint32_t first = 0;
        uint32_t last = 0;
        DirectBins direct;
    };
    std::vector<FinalRun> in_order_runs_;
    std::vector<uint32_t> in_order_at_;
    bool in_order_ = false;
    // Direct points: how many, each point's last reaching step, and 0xFF
    // where a two-bin point's sample is its later bin (0 elsewhere).
    uint32_t min_direct_run_;
    uint32_t direct_points_ = 0;
    std::vector<uint32_t> final_step_;
    std::vector<uint8_t> later_is_sample_;
    // Points made final clear their hit counts as they go: when a sweep made
    // every covered point final, the next one starts with no counts to clear.
    uint32_t emitted_ = 0;
    bool hits_clear_ = true;
    std::vector<double> run_values_[kPointKinds];  // scratch: the values of points made final together
    std::vector<double> zeros_;                    // the values of a kind not computed
};

}  // namespace lmx
