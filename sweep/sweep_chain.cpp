/*
 * Turns raw blocks of 8-bit IQ samples into power values at the points of a swept display. A
 * block's header names its step; the samples are windowed and transformed, the bin powers
 * corrected in level, and each bin is added to the accumulators of its nearest point. Points that
 * no bin hits borrow the power of a near bin or, once a sweep is complete, of a run's edge bin. In
 * whole-sweep mode steps must come in order and the finished set is swapped into completed_. In
 * progressive mode points go to the sink as soon as no later step can reach them, and skipped
 * steps are tolerated. The constructor builds the tables both modes rely on, so a block costs
 * mostly table reads.
 */
#include "sweep/sweep_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>

#include "spectrum/window.h"
#include "sweep/sweep_kernels.h"

namespace lmx {
namespace {

constexpr uint8_t kBlockMark = 0x7F;
// Marks a point that holds no nearest bin yet. It is tested with isnan, because NaN compares
// unequal even to itself.
constexpr double kNoFrequency = std::numeric_limits<double>::quiet_NaN();

// Better as a point's nearest bin: closer to f, then the lower frequency,
// then the lower power.
bool better(const BinSample& a, const BinSample& b, double f) {
    const double da = std::fabs(a.freq - f);
    const double db = std::fabs(b.freq - f);
    // The tie-breaks make the kept bin independent of the order in which candidates are offered.
    // With f = 10, bins at 9 and 11 are equally far, so the one at 9 wins whichever came first.
    if (da != db) return da < db;
    if (a.freq != b.freq) return a.freq < b.freq;
    return a.power < b.power;
}

void keep_better(BinSample& best, bool& have, const BinSample& candidate, double f) {
    // While have is false, best is not read, so callers may pass it unset.
    if (!have || better(candidate, best, f)) best = candidate;
    have = true;
}

// Point index range [lo, hi] of frequencies [from, to], clamped to the points;
// false when it is empty.
bool point_span(double from, double to, double start, double step, uint32_t n_points, uint32_t& lo, uint32_t& hi) {
    // The clamping is done in double, before the conversion to unsigned, so a range that begins
    // below the first point cannot turn into a huge index. With start 100, step 10 and 5 points,
    // frequencies 95 to 123 give -0.5 and 2.3, hence points 0 to 2.
    const double first = std::max(0.0, std::ceil((from - start) / step));
    const double last = std::min(static_cast<double>(n_points) - 1.0, std::floor((to - start) / step));
    // A range that falls between two points is empty too: on the same grid 101 to 109 gives first
    // 1 and last 0. lo and hi are then left untouched.
    if (!(first <= last)) return false;
    lo = static_cast<uint32_t>(first);
    hi = static_cast<uint32_t>(last);
    return true;
}

}  // namespace

// RMS and average share one kind, the mean of the bin powers. A detector value not listed here
// falls back to the maximum.
uint32_t point_kind_of_detector(uint32_t detector) {
    switch (detector) {
        case LMX_DET_MIN: return kPointMin;
        case LMX_DET_SAMPLE: return kPointSample;
        case LMX_DET_RMS:
        case LMX_DET_AVERAGE: return kPointAverage;
        default: return kPointMax;
    }
}

PassAccumulators::PassAccumulators(uint32_t n_points)
    : hits(n_points, 0),
      max(n_points),
      min(n_points),
      sample(n_points),
      sum(n_points),
      sample_distance(n_points),
      nearest_freq(n_points, kNoFrequency),
      nearest_power(n_points) {
    tracked.reserve(n_points);
}

// The nearest-point table holds a 4-byte point and an 8-byte distance for every bin of every step:
// 10 steps of 1024 bins need 122880 bytes. If that exceeds nearest_table_bytes, the two arrays
// hold a single row, which hit_points works out again for each run of each block.
SweepChain::SweepChain(const lmx_sweep& plan, SweepMode mode, uint32_t kinds, uint64_t nearest_table_bytes,
                       uint32_t min_direct_run)
    : mode_(mode),
      n_steps_(plan.n_steps),
      step_rf_hz_(plan.step_rf_hz, plan.step_rf_hz + plan.n_steps),
      step_edge_hz_(plan.step_edge_hz, plan.step_edge_hz + plan.n_steps),
      step_pass_(plan.step_pass, plan.step_pass + plan.n_steps),
      step_untrusted_(plan.step_untrusted, plan.step_untrusted + plan.n_steps),
      sample_rate_hz_(plan.sample_rate_hz),
      fft_size_(plan.fft_size),
      block_bytes_(plan.block_bytes),
      n_points_(plan.n_points),
      points_start_hz_(plan.points_start_hz),
      points_step_hz_(plan.points_step_hz),
      bin_width_hz_(plan.sample_rate_hz / plan.fft_size),
      image_reject_(plan.image_reject != 0),
      kinds_(kinds),
      window_(2 * std::size_t{plan.fft_size}),
      bin_offset_hz_(plan.fft_size),
      runs_(kept_subbands(plan.fft_size, plan.sample_rate_hz, plan.clean_inner_hz, plan.clean_outer_hz)),
      bin_power_(plan.fft_size, 0.0),
      nearest_table_(uint64_t{plan.n_steps} * plan.fft_size * (sizeof(int32_t) + sizeof(double)) <=
                     nearest_table_bytes),
      bin_point_(std::size_t{plan.fft_size} * (nearest_table_ ? plan.n_steps : 1), -1),
      bin_distance_(bin_point_.size(), 0.0),
      plan_(plan.fft_size),
      min_direct_run_(min_direct_run) {
    // Without the transform's fast setup the chain is not built at all; the caller sees the same
    // exception as for a failed allocation.
    if (!plan_.has_fast_setup()) throw std::bad_alloc();
    std::vector<uint32_t> order(n_steps_);
    std::iota(order.begin(), order.end(), 0u);
    // Steps are ordered by header so that find_step can bisect; header_step_ runs parallel to
    // sorted_headers_ and leads back to the step. Headers have to be distinct, since the search
    // stops at the first of equal ones.
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return plan.step_header_hz[a] < plan.step_header_hz[b]; });
    for (uint32_t s : order) {
        sorted_headers_.push_back(plan.step_header_hz[s]);
        header_step_.push_back(s);
    }
    for (uint32_t s = 0; s < n_steps_; ++s) {
        // Levels are given in dB and applied to powers, hence the division by 10: -10 dB becomes a
        // factor of 0.1. Working them out here keeps pow out of the block path.
        step_gain_.push_back(std::pow(10.0, plan.step_level_db[s] / 10.0));
        step_edge_gain_.push_back(std::pow(10.0, plan.step_edge_level_db[s] / 10.0));
    }
    std::vector<float> window(fft_size_);
    window_fill(plan.window, plan.kaiser_beta, window.data(), fft_size_);
    double sum = 0.0;
    for (uint32_t i = 0; i < fft_size_; ++i) {
        sum += window[i];
        window_[2 * i] = window_[2 * i + 1] = window[i] / 128.0f;
    }
    // A tone of amplitude 1 in the middle of a bin adds up to the sum of the window, so dividing
    // its power by the squared sum reads 1 whatever the window. The sum is taken without the
    // 1/128, which belongs to the samples.
    power_scale_ = 1.0 / (sum * sum);
    for (uint32_t i = 0; i < fft_size_; ++i) bin_offset_hz_[i] = bin_offset_hz(i, fft_size_, sample_rate_hz_);
    if (nearest_table_) {
        for (uint32_t s = 0; s < n_steps_; ++s) {
            for (const PositionRun& run : runs_) {
                // The row has to be filled first, because build_stretches reads the points of the
                // bins from it.
                find_nearest(s, run, std::size_t{s} * fft_size_);
                // There is one list of stretches for each step and run, in this loop order; the
                // list starts here and ends where the next one starts.
                stretch_at_.push_back(static_cast<uint32_t>(stretches_.size()));
                build_stretches(s, run);
            }
        }
        // The closing entry gives the last list its end.
        stretch_at_.push_back(static_cast<uint32_t>(stretches_.size()));
    }

    const std::size_t passes = image_reject_ ? 2 : 1;
    for (AccumulatorSet* set : {&current_, &completed_}) {
        set->passes.assign(passes, PassAccumulators(n_points_));
        // A sweep takes each step at most once and adds two edges per run, so this room is never
        // outgrown and no edge allocates while streaming.
        for (PassAccumulators& p : set->passes) p.edges.reserve(4 * runs_.size() * n_steps_);
    }
    if (mode_ == SweepMode::progressive) build_step_ranges();
}

// Works out which points each step can still change, as at most two ranges per step, and from them
// how many steps reach each point. A point is final once that many of its steps have been seen.
// Points that no step reaches are collected in uncovered_ and wait for the end of a complete
// sweep.
void SweepChain::build_step_ranges() {
    step_ranges_.assign(2 * std::size_t{n_steps_}, PointRange{});
    expected_hits_.assign(n_points_, 0);
    seen_hits_.assign(n_points_, 0);
    for (std::vector<double>& values : run_values_) values.resize(n_points_);
    zeros_.assign(n_points_, 0.0);
    // Each range is widened by one bin and one point on both sides, so that a point just outside a
    // run still waits for the step whose edge bin may be its nearest.
    const double reach = bin_width_hz_ + points_step_hz_;
    for (uint32_t s = 0; s < n_steps_; ++s) {
        PointRange* ranges = &step_ranges_[2 * std::size_t{s}];
        uint32_t count = 0;
        for (const PositionRun& run : runs_) {
            uint32_t lo = 0;
            uint32_t hi = 0;
            const double from = step_rf_hz_[s] + bin_offset_hz_[run.first] - reach;
            const double to = step_rf_hz_[s] + bin_offset_hz_[run.end - 1] + reach;
            if (!point_span(from, to, points_start_hz_, points_step_hz_, n_points_, lo, hi)) continue;
            // Ranges that overlap or touch are joined, [0, 9] and [10, 19] becoming [0, 19].
            // Without this a point in two ranges of one step would be counted twice for that step.
            if (count > 0 && lo <= ranges[count - 1].last + 1) {
                ranges[count - 1].last = std::max(ranges[count - 1].last, hi);
            } else if (count == 2) {
                // The gap between the two is taken in as well. Its points merely wait for this
                // step; expected and seen counts use the same ranges, so they still agree.
                ranges[1].last = std::max(ranges[1].last, hi);  // a third range widens the second
            } else {
                ranges[count++] = PointRange{lo, hi};
            }
        }
        for (uint32_t r = 0; r < count; ++r)
            for (uint32_t j = ranges[r].first; j <= ranges[r].last; ++j) ++expected_hits_[j];
    }
    for (uint32_t j = 0; j < n_points_; ++j) {
        if (expected_hits_[j] != 0) continue;
        // The points come in increasing order, so a neighbour can only extend the last range.
        if (!uncovered_.empty() && uncovered_.back().last + 1 == j) {
            uncovered_.back().last = j;
        } else {
            uncovered_.push_back(PointRange{j, j});
        }
    }
    // end_sweep compares this with the number of points emitted to tell whether every hit count
    // has already been cleared.
    covered_points_ = n_points_;
    for (const PointRange& r : uncovered_) covered_points_ -= r.last - r.first + 1;
    build_in_order_runs();
}

template <typename Visit>
void SweepChain::for_each_reached_point(uint32_t s, Visit visit) const {
    for (const PointRange* r = step_ranges(s); r != step_ranges(s) + 2; ++r)
        if (r->first <= r->last)
            for (uint32_t j = r->first; j <= r->last; ++j) visit(j);
}

// Prepares the common case of a sweep that starts at step 0 and loses nothing. The last step to
// reach a point is then known beforehand, so the runs of points each step makes final can be
// listed once and no counts are needed per block. A point reached by steps 2 and 3 goes into a run
// of step 3.
void SweepChain::build_in_order_runs() {
    // The last step whose ranges reach each point.
    std::vector<uint32_t> last_step(n_points_, 0);
    // Steps are visited in increasing order, so the last write to a point is its highest step.
    // Points that no step reaches keep 0 but enter no run, because the loop below visits reached
    // points only.
    for (uint32_t s = 0; s < n_steps_; ++s) for_each_reached_point(s, [&](uint32_t j) { last_step[j] = s; });
    const std::vector<DirectBins> direct = find_direct_points(last_step);
    in_order_at_.assign(std::size_t{n_steps_} + 1, 0);
    for (uint32_t s = 0; s < n_steps_; ++s) {
        const auto first_run = static_cast<uint32_t>(in_order_runs_.size());
        in_order_at_[s] = first_run;
        for_each_reached_point(s, [&](uint32_t j) {
            if (last_step[j] != s) return;
            // The comparison with first_run keeps this step's first run from being joined to the
            // last run of an earlier step.
            if (in_order_runs_.size() > first_run) {
                FinalRun& last = in_order_runs_.back();
                // Neighbours are joined only if the point's direct bins carry on the pattern of
                // the run, since one DirectBins entry describes all points of a run.
                if (last.last + 1 == j && last.direct.continued_by(j - last.first, direct[j])) {
                    last.last = j;
                    return;
                }
            }
            in_order_runs_.push_back(FinalRun{j, j, direct[j]});
        });
    }
    // The closing entry lets progressive_block read the end of step s as the start of s + 1.
    in_order_at_[n_steps_] = static_cast<uint32_t>(in_order_runs_.size());
    final_step_ = std::move(last_step);
}

// ---- blocks -------------------------------------------------------------------

bool SweepChain::find_step(const uint8_t* bytes, uint32_t& step) const {
    if (bytes[0] != kBlockMark || bytes[1] != kBlockMark) return false;
    uint64_t header = 0;
    // The header begins at byte 2, straight after the two marks, where it need not be aligned;
    // memcpy reads it without an unaligned access.
    std::memcpy(&header, bytes + 2, sizeof header);  // little-endian, as the host is
    const auto it = std::lower_bound(sorted_headers_.begin(), sorted_headers_.end(), header);
    if (it == sorted_headers_.end() || *it != header) return false;
    step = header_step_[static_cast<std::size_t>(it - sorted_headers_.begin())];
    return true;
}

BlockResult SweepChain::block(const uint8_t* bytes, SweepSink* sink) {
    BlockResult result;
    uint32_t s = 0;
    if (!find_step(bytes, s)) {
        // A block whose mark or header names no step of the plan.
        ++missing_blocks_;
        return result;
    }
    result.step = s;
    result.pass = step_pass_[s];
    result.untrusted = step_untrusted_[s];
    result.outcome = kBlockProcessed;
    if (mode_ == SweepMode::progressive) {
        // Only this mode uses the sink, so it must not be null here; whole-sweep callers may pass
        // null.
        progressive_block(bytes, result, *sink);
    } else {
        whole_sweep_block(bytes, result);
    }
    return result;
}

// Accepts steps 0, 1, 2 and so on without gaps. Step 0 restarts at any time and drops a partial
// sweep. After 0, 1, 3 the block of step 3 is refused, and so is each one after it until step 0
// comes round again.
void SweepChain::whole_sweep_block(const uint8_t* bytes, BlockResult& result) {
    const uint32_t s = result.step;
    if (s == 0) {
        start_sweep(0, nullptr);
    } else if (!in_sweep_ || s != next_step_) {
        in_sweep_ = false;
        result.outcome = kBlockOutOfOrder;
        return;
    }
    accumulate(bytes, s);
    next_step_ = s + 1;
    if (next_step_ == n_steps_) {
        // The edges must be in order before the set is handed over, because point_values bisects
        // them. The swap then avoids a copy, and what comes back in current_ is cleared when the
        // next sweep starts.
        sort_edges(current_);
        std::swap(current_, completed_);
        in_sweep_ = false;
        ++sweeps_done_;
        result.completed = true;
    }
}

// Takes steps in increasing order with gaps allowed. A step at or below the last one taken means
// that the receiver has wrapped round, so the running sweep is ended, complete or not, and a new
// one starts at that step.
void SweepChain::progressive_block(const uint8_t* bytes, BlockResult& result, SweepSink& sink) {
    const uint32_t s = result.step;
    if (in_sweep_) {
        if (s < next_step_) {
            end_sweep(sink);
            start_sweep(s, &sink);
        } else {
            // The first gap ends the use of the prepared runs. The direct points are spilled while
            // the sweep still counts as in order, then the seen counts are rebuilt for steps 0 to
            // next_step_ - 1, before this step adds its own.
            if (s != next_step_ && in_order_) {
                spill_direct();
                count_seen_steps();
            }
            // With next_step_ 5 and s 7 this adds 2; for the expected step it adds 0.
            skipped_steps_ += s - next_step_;
        }
    } else if (!started_once_ && s != 0) {
        // The very first sweep has to begin at step 0. Once one has started, later sweeps may
        // begin anywhere and count the steps before as skipped.
        result.outcome = kBlockBeforeFirst;
        return;
    } else {
        start_sweep(s, &sink);
    }
    sink.step(s);
    accumulate(bytes, s);
    if (in_order_) {
        // These runs were listed for this step by build_in_order_runs. Runs without direct bins
        // are read from the accumulators; the others were left out by hit_points and are worked
        // out in emit_direct.
        for (uint32_t r = in_order_at_[s]; r < in_order_at_[s + 1]; ++r) {
            const FinalRun& f = in_order_runs_[r];
            if (f.direct.bins == 0) {
                emit(f.first, f.last + 1, sink);
            } else {
                emit_direct(f.first, f.last + 1, f.direct, sink);
            }
        }
    } else {
        for (const PointRange* r = step_ranges(s); r != step_ranges(s) + 2; ++r) {
            if (r->first > r->last) continue;
            // The whole range is counted before any of it is tested, so emit_final sees complete
            // counts and can hand on long runs.
            for (uint32_t j = r->first; j <= r->last; ++j) ++seen_hits_[j];
            emit_final(r->first, r->last + 1, sink);
        }
    }
    // This has to precede end_sweep, which works out the missing steps from next_step_.
    next_step_ = s + 1;
    if (next_step_ == n_steps_) {
        end_sweep(sink);
        ++sweeps_done_;
        result.completed = true;
    }
}

// The points of [from, to) that this block made final, in runs of neighbours.
void SweepChain::emit_final(uint32_t from, uint32_t to, SweepSink& sink) {
    // A count reaches its expected value with one step only, so a point is not emitted twice in a
    // sweep. A point that a skipped step would have reached stays below it and is not emitted in
    // this sweep.
    const uint32_t* seen = seen_hits_.data();
    const uint32_t* expected = expected_hits_.data();
    for (uint32_t j = from; j < to;) {
        if (seen[j] != expected[j]) {
            ++j;
            continue;
        }
        const uint32_t first = j;
        while (j < to && seen[j] == expected[j]) ++j;
        emit(first, j, sink);
    }
}

// Points [first, end) are final: a single pass hands its arrays on where the
// points have hits, the others take the long way; then their hit counts are
// cleared for the next sweep (no later block of this sweep reaches them).
void SweepChain::emit(uint32_t first, uint32_t end, SweepSink& sink) {
    // With one pass, stretches of points with and without hits alternate, and each is handed on as
    // one run. With two passes each point has to be combined from both, so the accumulators cannot
    // be passed on directly. Edge search stays off either way, as the edges are still incomplete
    // and unsorted.
    if (current_.passes.size() == 1) {
        const PassAccumulators& pass = current_.passes[0];
        const uint32_t* hits = pass.hits.data();
        for (uint32_t j = first; j < end;) {
            uint32_t k = j;
            if (hits[j] != 0) {
                k = static_cast<uint32_t>(sweep_kernels::next_zero(hits, j, end));
                sink.points(hit_run(pass, j, k - j));
            } else {
                while (k < end && hits[k] == 0) ++k;
                sink.points(searched_run(j, k - j, false));
            }
            j = k;
        }
    } else {
        sink.points(searched_run(first, end - first, false));
    }
    // In every pass, since with two passes a point may have hits in either.
    for (PassAccumulators& p : current_.passes) std::fill(p.hits.begin() + first, p.hits.begin() + end, 0u);
    emitted_ += end - first;
}

// Count the seen steps of an in-order sweep so far (steps 0 .. next_step - 1),
// for a sweep that leaves the order or ends early.
void SweepChain::count_seen_steps() {
    std::fill(seen_hits_.begin(), seen_hits_.end(), 0u);
    // The walk uses the same ranges that built expected_hits_, so the two counts stay comparable.
    for (uint32_t s = 0; s < next_step_; ++s) for_each_reached_point(s, [&](uint32_t j) { ++seen_hits_[j]; });
    in_order_ = false;
}

void SweepChain::start_sweep(uint32_t s, SweepSink* sink) {
    in_sweep_ = true;
    next_step_ = s;
    // Without a sink this is whole-sweep mode, where nothing is cleared along the way and the
    // whole set has to be reset.
    if (sink == nullptr) {
        clear(current_);
        return;
    }
    clear_emitted_sweep();
    in_order_ = s == 0;
    // An in-order sweep does not read the counts while it stays in order, so resetting them is
    // left to count_seen_steps if they are needed.
    if (!in_order_) std::fill(seen_hits_.begin(), seen_hits_.end(), 0u);
    started_once_ = true;
    // A sweep that begins at step 3 has already missed three steps.
    skipped_steps_ = s;
    sink->begin_sweep(s);
}

void SweepChain::end_sweep(SweepSink& sink) {
    // Skipped steps plus those after the last one taken. Of 8 steps, a sweep that begins at 2,
    // misses 5 and ends after 6 has 3 skipped and next_step_ 7, so 4 are missing: 0, 1, 5 and 7.
    const uint32_t missing = skipped_steps_ + n_steps_ - next_step_;
    if (missing == 0) {
        // Uncovered points are sent only for a complete sweep, when all edges are present. They
        // have to be sorted first, because the edge search walks them in step with the points.
        sort_edges(current_);
        for (const PointRange& r : uncovered_) sink.points(searched_run(r.first, r.last - r.first + 1, true));
    } else if (in_order_) {
        count_seen_steps();  // the display asks which points were final
    }
    hits_clear_ = emitted_ == covered_points_;
    in_sweep_ = false;
    sink.end_sweep(missing);
}

// The maximum, minimum, sample and sum arrays keep their old contents: point values are read from
// them only where the hit count is not zero.
void SweepChain::clear(AccumulatorSet& set) {
    for (PassAccumulators& p : set.passes) {
        std::fill(p.hits.begin(), p.hits.end(), 0u);
        std::fill(p.nearest_freq.begin(), p.nearest_freq.end(), kNoFrequency);
        p.tracked.clear();
        p.edges.clear();
    }
}

// Progressive mode: hit counts were cleared as points became final (all of
// them when the last sweep made every covered point final), and only the
// tracked points hold a nearest bin.
void SweepChain::clear_emitted_sweep() {
    for (PassAccumulators& p : current_.passes) {
        if (!hits_clear_) std::fill(p.hits.begin(), p.hits.end(), 0u);
        // Going through the tracked list costs only as much as was touched, not a pass over every
        // point. It relies on track_nearest listing a point whenever it gives it its first nearest
        // bin.
        for (uint32_t j : p.tracked) p.nearest_freq[j] = kNoFrequency;
        p.tracked.clear();
        p.edges.clear();
    }
    hits_clear_ = true;
    emitted_ = 0;
}

void SweepChain::sort_edges(AccumulatorSet& set) {
    for (PassAccumulators& p : set.passes) {
        std::sort(p.edges.begin(), p.edges.end(),
                  [](const BinSample& a, const BinSample& b) { return a.freq < b.freq; });
    }
}

// ---- accumulation -------------------------------------------------------------------

void SweepChain::accumulate(const uint8_t* bytes, uint32_t s) {
    // The samples are the last 2 * fft_size bytes of the block: with blocks of 16384 bytes and
    // 1024 bins they begin at byte 14336.
    const auto* iq = reinterpret_cast<const int8_t*>(bytes + block_bytes_ - 2 * std::size_t{fft_size_});
    sweep_kernels::window_iq8(iq, window_.data(), plan_.input(), fft_size_);
    const float* bins = plan_.execute_unordered();
    // Without image rejection all steps share the single set, whatever pass the plan gives them.
    PassAccumulators& pass = current_.passes[image_reject_ ? step_pass_[s] : 0];
    for (const PositionRun& run : runs_) {
        // The order matters: hit_points and track_nearest read the powers written here, and
        // track_nearest skips points that have hits, including those just added.
        corrected_powers(bins, s, run);
        hit_points(pass, s, run);
        track_nearest(pass, s, run);
        const double rf = step_rf_hz_[s];
        const double* power = step_powers(s);
        // The two end bins of the run are kept as candidates for points that lie beyond every run.
        pass.edges.push_back({rf + bin_offset_hz_[run.first], power[run.first]});
        pass.edges.push_back({rf + bin_offset_hz_[run.end - 1], power[run.end - 1]});
    }
}

void SweepChain::corrected_powers(const float* bins, uint32_t s, const PositionRun& run) {
    const uint32_t half = fft_size_ / 2;
    // Positions at and above the edge take the edge level; frequency grows with the position.
    const double rf = step_rf_hz_[s];
    const double edge = step_edge_hz_[s];
    const double* offsets = bin_offset_hz_.data();
    // The first position of the run that is not below the edge. If the edge lies outside the run
    // this is one of its ends, and one of the two calls below has nothing to do.
    const auto at_edge = static_cast<uint32_t>(
        std::partition_point(offsets + run.first, offsets + run.end, [&](double d) { return rf + d < edge; }) -
        offsets);
    double* power = step_powers(s);
    auto powers = [&](uint32_t from, uint32_t to, double gain) {
        // Position i holds output bin (i - half) mod fft_size: split where that wraps.
        for (uint32_t a = from; a < to;) {
            // With 8 bins, positions 0 to 3 hold output bins 4 to 7 and positions 4 to 7 hold bins
            // 0 to 3. Positions 2 to 5 are therefore done as two from bin 6 and two from bin 0.
            const uint32_t b = a < half ? std::min(to, half) : to;
            const uint32_t out = a < half ? a + fft_size_ - half : a - half;
            sweep_kernels::z_bin_powers(bins, fft_size_, out, power_scale_, gain, power + a, b - a);
            a = b;
        }
    };
    powers(run.first, at_edge, step_gain_[s]);
    powers(at_edge, run.end, step_edge_gain_[s]);
}

// The points nearest the run's bins of step s, into the arrays from `at`.
void SweepChain::find_nearest(uint32_t s, const PositionRun& run, std::size_t at) {
    sweep_kernels::nearest_points(bin_offset_hz_.data() + run.first, step_rf_hz_[s], points_start_hz_,
                                  points_step_hz_, n_points_, bin_point_.data() + at + run.first,
                                  bin_distance_.data() + at + run.first, run.end - run.first);
}

// Neighbouring points with the same number of bins each, at least this many
// in a row, make a stretch of their own.
constexpr uint32_t kEvenPoints = 4;

// The bins of run `run` of step s (their points in the table) cut into
// stretches: as many points as possible with the same number of bins each,
// the bins between them left over.
void SweepChain::build_stretches(uint32_t s, const PositionRun& run) {
    // The stretches added for a run cover its bins in order, without gap or overlap, so hit_points
    // can add them one after another and miss no bin.
    const int32_t* point = bin_point_.data() + std::size_t{s} * fft_size_;
    const std::size_t list = stretches_.size();
    auto left_over = [&](uint32_t from, uint32_t to) {
        if (from == to) return;
        // Left-over bins that follow each other share one stretch; the size check keeps them from
        // being added to the list of an earlier run. A per_point of 0 marks a stretch as left
        // over.
        if (stretches_.size() > list && stretches_.back().per_point == 0) {
            stretches_.back().end = to;
        } else {
            stretches_.push_back(BinStretch{from, to, 0, 0});
        }
    };
    // The end of the bins from i on that share point[i].
    auto point_end = [&](uint32_t i) {
        uint32_t e = i;
        while (e < run.end && point[e] == point[i]) ++e;
        return e;
    };
    // Bins from pending up to i have been looked at but belong to no stretch yet.
    uint32_t pending = run.first;
    for (uint32_t i = run.first; i < run.end;) {
        const uint32_t next = point_end(i);
        // A negative entry means that the bin has no point. Such bins stay pending and end up in a
        // left-over stretch.
        if (point[i] < 0) {
            i = next;
            continue;
        }
        const uint32_t per_point = next - i;
        uint32_t points = 1;
        uint32_t end = next;
        // The stretch grows only while the next bins belong to the very next point and are just as
        // many. Points with 2, 3, 3, 3, 3 and 2 bins give a left-over of 2 bins, an even stretch
        // of 12 and another left-over of 2.
        while (end < run.end && point[end] == point[i] + static_cast<int32_t>(points) &&
               point_end(end) == end + per_point) {
            ++points;
            end += per_point;
        }
        // Only the first point is passed over, not all those matched, and the search resumes at
        // the one after it.
        if (points < kEvenPoints) {
            i = next;
            continue;
        }
        left_over(pending, i);
        stretches_.push_back(BinStretch{i, end, static_cast<uint32_t>(point[i]), per_point});
        pending = i = end;
    }
    left_over(pending, run.end);
}

void SweepChain::hit_points(PassAccumulators& pass, uint32_t s, const PositionRun& run) {
    const double* power = step_powers(s);
    // Without the table the one row is overwritten for each run, so it has to be worked out just
    // before it is used.
    if (!nearest_table_) {
        find_nearest(s, run, 0);
        sweep_kernels::add_hits(bin_point_.data() + run.first, power + run.first, bin_distance_.data() + run.first,
                                pass.sums(), run.end - run.first);
        return;
    }
    const std::size_t at = std::size_t{s} * fft_size_;
    const std::size_t list = stretch_list(s, run);
    for (uint32_t k = stretch_at_[list]; k < stretch_at_[list + 1]; ++k) {
        const BinStretch& b = stretches_[k];
        if (b.direct && in_order_) continue;  // worked out from the kept powers when final
        if (b.per_point == 0) {
            sweep_kernels::add_hits(bin_point_.data() + at + b.first, power + b.first,
                                    bin_distance_.data() + at + b.first, pass.sums(), b.end - b.first);
        } else {
            sweep_kernels::add_even_hits(power + b.first, bin_distance_.data() + at + b.first, pass.sums(),
                                         b.first_point, (b.end - b.first) / b.per_point, b.per_point);
        }
    }
}

// Gives each point without hits, in and around the run, the closest bin of this pass so far. The
// margin takes in points a little beyond the run, which then get its end bin.
void SweepChain::track_nearest(PassAccumulators& pass, uint32_t s, const PositionRun& run) {
    const double rf = step_rf_hz_[s];
    const double margin = bin_width_hz_ + 2.0 * points_step_hz_;
    uint32_t lo = 0;
    uint32_t hi = 0;
    if (!point_span(rf + bin_offset_hz_[run.first] - margin, rf + bin_offset_hz_[run.end - 1] + margin,
                    points_start_hz_, points_step_hz_, n_points_, lo, hi))
        return;
    const double bins_per_hz = fft_size_ / sample_rate_hz_;
    const double centre = fft_size_ / 2;
    const double first = run.first;
    const double last = run.end - 1;
    const uint32_t* hits = pass.hits.data();
    const double* power = step_powers(s);
    // A point that has a hit in this pass keeps it for the rest of the sweep
    // and never reads its nearest bin: only points without hits in [from, to) are tracked.
    auto track = [&](std::size_t from, std::size_t to) {
        for (auto j = static_cast<uint32_t>(sweep_kernels::next_zero(hits, from, to)); j < to;
             j = static_cast<uint32_t>(sweep_kernels::next_zero(hits, j + std::size_t{1}, to))) {
            const double fj = point_hz(j);
            const double a = std::floor(bins_per_hz * (fj - rf) + centre);
            BinSample best{pass.nearest_freq[j], pass.nearest_power[j]};
            bool have = !std::isnan(best.freq);
            if (!have) pass.tracked.push_back(j);
            // Four positions around the estimate are compared, which leaves room for rounding in
            // a. With 1 bin per kHz, 1024 bins and a point 2.5 kHz above the step, a is 514 and
            // positions 513 to 516 are tried. Clamping keeps them within the run, whose powers are
            // the ones just written.
            for (double c = a - 1.0; c <= a + 2.0; c += 1.0) {
                const auto pos = static_cast<uint32_t>(std::clamp(c, first, last));
                keep_better(best, have, BinSample{rf + bin_offset_hz_[pos], power[pos]}, fj);
            }
            pass.nearest_freq[j] = best.freq;
            pass.nearest_power[j] = best.power;
        }
    };
    // The points of this block's even stretches all have hits now (direct
    // ones are worked out from their bins when final).
    std::size_t from = lo;
    const std::size_t to = hi + std::size_t{1};
    if (nearest_table_) {
        const std::size_t list = stretch_list(s, run);
        for (uint32_t k = stretch_at_[list]; k < stretch_at_[list + 1]; ++k) {
            const BinStretch& b = stretches_[k];
            if (b.per_point == 0) continue;
            // from can have moved past to, and clamp needs its lower bound not to exceed the upper
            // one.
            if (from >= to) break;
            // Only the points between the previous even stretch and this one are searched; the
            // points of the stretch itself are then stepped over.
            track(from, std::clamp<std::size_t>(b.first_point, from, to));
            from = std::max<std::size_t>(from, b.first_point + (b.end - b.first) / b.per_point);
        }
    }
    if (from < to) track(from, to);
}

// ---- point values -------------------------------------------------------------------

// Points with hits in the single pass: its arrays as they are (the average
// worked out into scratch).
PointRun SweepChain::hit_run(const PassAccumulators& pass, uint32_t first, uint32_t count) {
    // The run points into the accumulators and the scratch arrays, not to copies. emit clears the
    // counts and the next run overwrites the averages, so the sink has to use the values during
    // the call.
    PointRun run{first, count, {}};
    const double* arrays[kPointKinds] = {pass.max.data() + first, pass.min.data() + first,
                                         pass.sample.data() + first, run_values_[kPointAverage].data()};
    // Kinds that were not asked for point to zeros, so every pointer of the run can be read.
    for (uint32_t k = 0; k < kPointKinds; ++k) run.v[k] = (kinds_ & (1u << k)) != 0 ? arrays[k] : zeros_.data();
    if ((kinds_ & (1u << kPointAverage)) != 0) {
        const uint32_t* hits = pass.hits.data() + first;
        const double* sums = pass.sum.data() + first;
        double* average = run_values_[kPointAverage].data();
        // Every point of the run must have a hit, or this divides by zero; emit cuts its runs
        // accordingly.
        for (uint32_t i = 0; i < count; ++i) average[i] = sums[i] / hits[i];
    }
    return run;
}

// Points by point_values, into the chain's scratch arrays. A single pass's
// points here have no hits (emit splits them off; no bin reaches an
// uncovered point): each takes its candidate for every kind, one array for all.
PointRun SweepChain::searched_run(uint32_t first, uint32_t count, bool edge_search) {
    PointRun run{first, count, {}};
    if (current_.passes.size() == 1) {
        const PassAccumulators& pass = current_.passes[0];
        double* power = run_values_[0].data();
        std::size_t edge_at = 0;
        uint32_t i = 0;
        // The loop stops early once every edge lies below the current point, because the last edge
        // then stays the nearest one for all further points. The test for edge_at not being 0
        // covers an empty edge list, which has no last edge to take.
        for (; i < count && !(edge_search && edge_at != 0 && edge_at == pass.edges.size()); ++i)
            power[i] = single_pass_power(pass, first + i, edge_search, &edge_at);
        // Past the last edge a point without a tracked nearest bin takes that edge.
        for (; i < count; ++i)
            power[i] = std::isnan(pass.nearest_freq[first + i]) ? pass.edges.back().power
                                                                : single_pass_power(pass, first + i, true, &edge_at);
        for (uint32_t k = 0; k < kPointKinds; ++k) run.v[k] = (kinds_ & (1u << k)) != 0 ? power : zeros_.data();
        return run;
    }
    for (uint32_t k = 0; k < kPointKinds; ++k)
        run.v[k] = (kinds_ & (1u << k)) != 0 ? run_values_[k].data() : zeros_.data();
    for (uint32_t i = 0; i < count; ++i) {
        const PointValues v = point_values(current_, first + i, kinds_, edge_search);
        for (uint32_t k = 0; k < kPointKinds; ++k)
            if ((kinds_ & (1u << k)) != 0) run_values_[k][i] = v.v[k];
    }
    return run;
}

// The best bin a point without hits can take: its tracked nearest bin and,
// with edge search, the edge-list entries at or above fj and just below it.
// `edge_at`, when given, is the first edge at or above the frequency of an
// earlier point (points taken in increasing order): the search walks on
// from there instead of bisecting.
inline bool SweepChain::nearest_candidate(const PassAccumulators& pass, uint32_t j, double fj, bool edge_search,
                                   BinSample& candidate, std::size_t* edge_at) const {
    bool have = false;
    if (!std::isnan(pass.nearest_freq[j])) keep_better(candidate, have, {pass.nearest_freq[j], pass.nearest_power[j]}, fj);
    if (edge_search && !pass.edges.empty()) {
        const BinSample* edges = pass.edges.data();
        const std::size_t n = pass.edges.size();
        std::size_t at = 0;
        if (edge_at != nullptr) {
            at = *edge_at;
            while (at < n && edges[at].freq < fj) ++at;
            *edge_at = at;
        } else {
            at = static_cast<std::size_t>(
                std::lower_bound(edges, edges + n, fj, [](const BinSample& e, double f) { return e.freq < f; }) -
                edges);
        }
        // In a sorted list only the neighbours on either side of fj can be nearest. At either end
        // of the list one of them does not exist.
        if (at != n) keep_better(candidate, have, edges[at], fj);
        if (at != 0) keep_better(candidate, have, edges[at - 1], fj);
    }
    return have;
}

// Every kind of a point without hits in a single pass: its candidate, near or far (none: 0).
inline double SweepChain::single_pass_power(const PassAccumulators& pass, uint32_t j, bool edge_search,
                                     std::size_t* edge_at) const {
    BinSample candidate;
    return nearest_candidate(pass, j, point_hz(j), edge_search, candidate, edge_at) ? candidate.power : 0.0;
}

// With one pass a point takes its hits or else its best candidate. With two passes each pass gives
// a value from its hits or from a candidate less than one bin away, and the lower of the two
// values counts.
PointValues SweepChain::point_values(const AccumulatorSet& set, uint32_t j, uint32_t kinds, bool edge_search) const {
    const std::size_t passes = set.passes.size();
    auto hit_values = [&](const PassAccumulators& pass, uint32_t kinds_wanted) {
        PointValues out;
        if (kinds_wanted & (1u << kPointMax)) out.v[kPointMax] = pass.max[j];
        if (kinds_wanted & (1u << kPointMin)) out.v[kPointMin] = pass.min[j];
        if (kinds_wanted & (1u << kPointSample)) out.v[kPointSample] = pass.sample[j];
        if (kinds_wanted & (1u << kPointAverage)) out.v[kPointAverage] = pass.sum[j] / pass.hits[j];
        return out;
    };
    if (passes == 1 && set.passes[0].hits[j] > 0) return hit_values(set.passes[0], kinds);
    const double fj = point_hz(j);
    if (passes == 1) {
        const double power = single_pass_power(set.passes[0], j, edge_search, nullptr);
        PointValues out;
        for (uint32_t k = 0; k < kPointKinds; ++k)
            if ((kinds & (1u << k)) != 0) out.v[k] = power;
        return out;
    }
    bool has_value[2] = {false, false};
    double values[2][kPointKinds] = {};
    BinSample remembered;
    bool have_remembered = false;
    for (std::size_t p = 0; p < passes; ++p) {
        const PassAccumulators& pass = set.passes[p];
        if (pass.hits[j] > 0) {
            has_value[p] = true;
            std::copy_n(hit_values(pass, kAllPointKinds).v, kPointKinds, values[p]);
            continue;
        }
        BinSample candidate;
        if (!nearest_candidate(pass, j, fj, edge_search, candidate)) continue;
        // The best candidate of both passes is remembered at any distance, for a point where
        // neither pass has a value close enough.
        keep_better(remembered, have_remembered, candidate, fj);
        if (std::fabs(candidate.freq - fj) < bin_width_hz_) {
            has_value[p] = true;
            std::fill(values[p], values[p] + kPointKinds, candidate.power);
        }
    }
    const double fallback = have_remembered ? remembered.power : 0.0;
    PointValues out;
    for (uint32_t k = 0; k < kPointKinds; ++k) {
        if ((kinds & (1u << k)) == 0) continue;
        if (has_value[0] && has_value[1]) {
            // A response present in only one pass is held down to the level of the other: maxima
            // of 4.0 and 0.5 give 0.5. The choice is made separately for each kind.
            out.v[k] = std::min(values[0][k], values[1][k]);
        } else if (has_value[1]) {
            out.v[k] = values[1][k];
        } else {
            // If neither pass has a value, the nearest remembered bin stands in, and 0 if there is
            // none either.
            out.v[k] = has_value[0] ? values[0][k] : fallback;
        }
    }
    return out;
}

}  // namespace lmx
