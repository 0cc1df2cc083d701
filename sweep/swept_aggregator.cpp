/*
 * Turns the points of a swept measurement into traces, display rows and the shared-memory slots
 * that readers see. Control enters at block(), which applies waiting host changes, measures
 * clipping and passes the bytes to the chain; the chain reports back to this object through
 * begin_sweep, step, points and end_sweep. Points collect in max_power_ and row_power_, and
 * end_sweep makes a row of them, then swaps the maxima into last_max_. publish() is called
 * separately and may fall inside a sweep, so the bookkeeping keeps the running sweep apart from
 * the completed ones.
 */
#include "sweep/swept_aggregator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "api/call_frame.h"
#include "engine/clip_meter.h"
#include "shm/sweep_slot.h"
#include "spectrum/fast_db.h"
#include "sweep/sweep_display_kernels.h"
#include "sweep/sweep_kernels.h"

namespace lmx {
namespace {

// Any negative number would serve: real powers are never below zero, so a test for >= 0 tells a
// value from none, and the mark loses to every real power in a maximum.
constexpr double kNoPower = -1.0;
// Keeps log10 away from zero: a power of 0 comes out as -300 dB.
constexpr double kFloor = 1e-30;
constexpr float kNoValue = -std::numeric_limits<float>::infinity();
constexpr uint32_t kMaxColumns = 65536;

// kNoPower would also come out as -300 dB here, not as "no value", so callers test for it first.
float power_db(double power) { return static_cast<float>(10.0 * std::log10(std::max(power, kFloor))); }

// Full scale of the signed 8-bit samples is a magnitude of 128: 128 gives 0 dBFS, 64 gives about
// -6.02. A peak of 0 has no logarithm and gives minus infinity.
float peak_dbfs(uint32_t peak) {
    if (peak == 0) return kNoValue;
    return static_cast<float>(20.0 * std::log10(static_cast<double>(peak) / 128.0));
}

// The counters live in shared memory, so the addition is atomic; relaxed order is enough because
// no other data is ordered by them.
void add_to_header(uint64_t& word, uint64_t n) { mapped_word(word).fetch_add(n, std::memory_order_relaxed); }

// N is deduced from the array, so sizeof covers all of it; memcpy asks no alignment of the target.
template <typename T, std::size_t N>
void store_array(uint8_t* at, const T (&values)[N]) {
    std::memcpy(at, values, sizeof values);
}

// The detectors whose column takes its largest point.
bool is_max_detector(uint32_t detector) { return detector == LMX_DET_AUTO || detector == LMX_DET_PEAK; }

// One detector over the points [lo, hi) of which `valid` says which have a
// value: the middle point (sample), the smallest or largest by `order` (a
// quantity that grows with the power), or the mean of `linear`; `db` turns
// the chosen point (or the mean power) into decibels, once per column.
template <typename Valid, typename Order, typename Db, typename Linear>
float column_value(uint32_t detector, uint32_t lo, uint32_t hi, Valid valid, Order order, Db db, Linear linear) {
    if (detector == LMX_DET_SAMPLE) {
        // For [10, 14) this is point 12. If that point has no value the column has none, even when
        // its neighbours do.
        const uint32_t mid = lo + (hi - lo) / 2;
        return valid(mid) ? db(mid) : kNoValue;
    }
    const bool average = detector == LMX_DET_RMS || detector == LMX_DET_AVERAGE;
    uint32_t count = 0;
    uint32_t best = lo;
    double sum = 0.0;
    for (uint32_t j = lo; j < hi; ++j) {
        if (!valid(j)) continue;
        // The first valid point is taken whatever its size, since `best` starts at a point that
        // may not be valid. The strict comparisons keep the earliest of equal points.
        if (count == 0 || (detector == LMX_DET_MIN ? order(j) < order(best) : order(j) > order(best))) best = j;
        if (average) sum += linear(j);
        ++count;
    }
    if (count == 0) return kNoValue;
    // The mean of one point is the point itself, so that case falls through to db(best).
    if (average && count > 1) return power_db(sum / count);
    return db(best);
}

}  // namespace

SweptAggregator::SweptAggregator(ShmPublisher& publisher, const IqRing& ring, const lmx_sweep& plan,
                                 const lmx_traces& traces, uint64_t tag, int64_t ticks_per_second, int64_t now)
    : publisher_(publisher),
      ring_(ring),
      plan_(plan),
      ticks_per_second_(ticks_per_second),
      publish_ticks_(std::max<int64_t>(1, ticks_per_second / plan.publish_hz)),
      n_points_(plan.n_points),
      n_display_(sweep_display_points(plan)),
      row_kind_(point_kind_of_detector(plan.detector)),
      block_duration_s_(block_duration_s(plan)),
      samples_per_block_(block_samples(plan)),
      step_rf_hz_(plan.step_rf_hz, plan.step_rf_hz + plan.n_steps),
      step_untrusted_(plan.step_untrusted, plan.step_untrusted + plan.n_steps),
      tag_(tag),
      traces_(std::make_unique<SweepTraces>(plan.n_points, traces)),
      display_map_(plan.n_points, sweep_display_points(plan), 0),
      column_map_(plan.n_points, std::min(plan.n_points, kMaxColumns), 0),
      persistence_(sweep_display_points(plan), PersistenceLevels{plan.persist_top_dbfs, plan.persist_range_db},
                   plan.persist_decay_s, block_duration_s(plan)),
      spectrogram_(sweep_display_points(plan), sweeps_per_row(plan)),
      row_power_(point_kind_of_detector(plan.detector) == kPointMax ? 0 : plan.n_points, kNoPower),
      max_power_(plan.n_points + 1, kNoPower),
      last_max_(plan.n_points + 1, kNoPower),
      untrusted_(plan.n_points, 0),
      row_(sweep_display_points(plan), kNoValue),
      column_power_(std::max(sweep_display_points(plan), std::min(plan.n_points, kMaxColumns))),
      row_maxima_(sweep_display_points(plan), kNoPower),
      trace_maxima_(std::size_t{kTraceCount} * sweep_display_points(plan)),
      last_publish_(now),
      next_deadline_(now + publish_ticks_),
      capture_(publisher, 0, 0, 0, 0.0) {
    // The maximum is always asked for, whatever the traces and the row use, because the bin slot,
    // the capture and the following traces read it.
    kinds_ = traces_->kinds_needed() | (1u << row_kind_) | (1u << kPointMax);
    chain_ = std::make_unique<SweepChain>(plan, SweepMode::progressive, kinds_);
    // Has to run before pair_bin_columns(), which leaves out the points marked here.
    mark_untrusted(plan);
    pair_bin_columns();
    // The shortest run is one point, so a sweep that makes each point final once has at most
    // n_points_ runs. points() takes this capacity as its limit, and the list never reallocates
    // while a sweep runs.
    final_runs_.reserve(n_points_);
    // Tiling means the first column starts at 0, the last ends at n_points_ and each starts where
    // the one before it ends. Folding maxima column by column is right only then; with shared
    // points a run would miss some of the columns it belongs to.
    display_tiles_ = display_map_.lo(0) == 0 && display_map_.hi(n_display_ - 1) == n_points_;
    for (uint32_t c = 1; c < n_display_; ++c) display_tiles_ = display_tiles_ && display_map_.lo(c) == display_map_.hi(c - 1);
}

// A bin-slot column has one or two points (n_points <= 2 * kMaxColumns, so
// neighbouring columns start at most two points apart); its untrusted points
// are left out, pointing at the maxima's last element (-1).
void SweptAggregator::pair_bin_columns() {
    static_assert(kMaxSweepPoints <= 2 * kMaxColumns);
    const uint32_t columns = column_map_.n_points();
    bin_first_.resize(columns);
    bin_second_.resize(columns);
    for (uint32_t c = 0; c < columns; ++c) {
        // Index n_points_ is the extra last element of the maxima, so a column starts as two
        // left-out points.
        int32_t trusted[2] = {static_cast<int32_t>(n_points_), static_cast<int32_t>(n_points_)};
        uint32_t found = 0;
        for (uint32_t j = column_map_.lo(c); j < column_map_.hi(c); ++j)
            if (untrusted_[j] == 0 && found < 2) trusted[found++] = static_cast<int32_t>(j);
        bin_first_[c] = trusted[0];
        // With a single trusted point both indices name it, so a pairwise maximum returns that
        // point: for points 6 and 7 with 7 untrusted, the pair is 6, 6.
        bin_second_[c] = found == 1 ? trusted[0] : trusted[1];
    }
}

// Points that an untrusted step's kept bins land on; a point no step reaches
// takes the marks of the nearest reached points on both sides.
void SweptAggregator::mark_untrusted(const lmx_sweep& plan) {
    const std::vector<PositionRun> runs =
        kept_subbands(plan.fft_size, plan.sample_rate_hz, plan.clean_inner_hz, plan.clean_outer_hz);
    std::vector<uint8_t> reached(n_points_, 0);
    // Rounds to the closest point, halves upward: with a start of 100 and a step of 10, 126 gives
    // floor(2.6 + 0.5) = 3. The result stays a double because it may be negative or past the last
    // point.
    auto nearest = [&](double f) {
        return std::floor((f - plan.points_start_hz) / plan.points_step_hz + 0.5);
    };
    for (uint32_t s = 0; s < plan.n_steps; ++s) {
        for (const PositionRun& run : runs) {
            const double rf = plan.step_rf_hz[s];
            // Clamping happens before the cast to an unsigned index. A run wholly outside the
            // points gives lo > hi, for example 0 and -2, and the loop below does nothing.
            const double lo = std::max(0.0, nearest(rf + bin_offset_hz(run.first, plan.fft_size, plan.sample_rate_hz)));
            const double hi = std::min(static_cast<double>(n_points_) - 1.0,
                                       nearest(rf + bin_offset_hz(run.end - 1, plan.fft_size, plan.sample_rate_hz)));
            for (double j = lo; j <= hi; j += 1.0) {
                const auto k = static_cast<uint32_t>(j);
                reached[k] = 1;
                // Marks are only ever set here, so a point reached by both a trusted and an
                // untrusted step counts as untrusted.
                if (plan.step_untrusted[s] == LMX_STEP_UNTRUSTED) untrusted_[k] = 1;
            }
        }
    }
    // Two passes fill the unreached points: this one carries the mark of the nearest reached point
    // on the left, the next one brings the mark from the right and ORs the two. With point 2
    // reached and marked and point 5 reached and unmarked, points 3 and 4 become marked. Beyond
    // the outermost reached points the absent side counts as 0.
    std::vector<uint8_t> from_left(n_points_, 0);
    uint8_t mark = 0;
    for (uint32_t j = 0; j < n_points_; ++j) {
        if (reached[j]) mark = untrusted_[j];
        from_left[j] = mark;
    }
    mark = 0;
    for (uint32_t j = n_points_; j-- > 0;) {
        // Reached points keep their own mark; only the gaps between them are written.
        if (reached[j]) {
            mark = untrusted_[j];
            continue;
        }
        untrusted_[j] = static_cast<uint8_t>(mark | from_left[j]);
    }
}

// ---- blocks ---------------------------------------------------------------------

void SweptAggregator::block(const uint8_t* bytes, uint32_t flags, uint64_t time) {
    // Host changes take effect between blocks, so the traces and the point kinds stay fixed while
    // the chain works on one.
    apply_pending();
    // The flags, the time and the clip reading must be stored before chain_->block(), because
    // begin_sweep() and step() read them from inside that call.
    block_flags_ = flags;
    block_time_ = time;
    const ClipReading clip = clip_meter(reinterpret_cast<const int8_t*>(bytes + plan_.record().header_bytes),
                                        samples_per_block_);
    clip_ = clip;
    const BlockResult result = chain_->block(bytes, this);
    SweepBook& b = book_;
    if (result.outcome == kBlockNoStep) {
        (b.in_sweep ? b.stray_in : b.stray_out) += 1;
        ++b.stray_since_step;
        block_flags_ |= LMX_FLAG_GAP;
        // With 100 steps the warning comes at the 101st stray block in a row. `warned` is never
        // reset here, so it is printed once for the life of the book, even if the book moves to
        // another display.
        if (++b.consecutive_stray > chain_->n_steps() && !b.warned) {
            b.warned = true;
            char message[256];
            std::snprintf(message, sizeof message,
                          "sweep: %u blocks in a row name no step of the sweep (the stream off the block grid, or "
                          "another sweep's); each is counted missing and flagged FLAG_GAP",
                          static_cast<unsigned>(b.consecutive_stray));
            report_on_stderr(message);
        }
        (b.in_sweep ? b.sweep_flags : b.out_flags) |= block_flags_;
    } else {
        b.consecutive_stray = 0;
        // For a processed block step() has already counted the clips and merged the flags; doing
        // it here as well would count them twice.
        if (result.outcome != kBlockProcessed) {
            count_clips(result, clip.clipped, clip.peak);
            (b.in_sweep ? b.sweep_flags : b.out_flags) |= block_flags_;
        }
    }
    ++blocks_since_publication_;
}

// Blocks of untrusted steps add only to their own clip counter: their samples enter neither
// samples_in nor the sweep's peak, so the clip ratio and the peak describe trusted steps alone.
void SweptAggregator::count_clips(const BlockResult& result, uint64_t clipped, uint32_t peak) {
    lmx_shm_header& header = publisher_.header();
    if (step_untrusted_[result.step] == LMX_STEP_UNTRUSTED) {
        add_to_header(header.clipped_untrusted, clipped);
        return;
    }
    add_to_header(header.clipped_samples, clipped);
    add_to_header(header.samples_in, samples_per_block_);
    book_.sweep_peak = std::max(book_.sweep_peak, peak);
}

// ---- the sink --------------------------------------------------------------------

void SweptAggregator::begin_sweep(uint32_t first_step) {
    SweepBook& b = book_;
    b.in_sweep = true;
    // Strays and skipped first steps may be the same blocks, so the larger number counts, not the
    // sum: a first step of 2 after 3 strays gives 3 missing.
    b.steps_missing = std::max<uint64_t>(first_step, b.stray_since_step);
    b.stray_since_step = 0;
    // Flags gathered between sweeps are handed to this sweep and then cleared, so that they are
    // not handed on a second time.
    b.sweep_flags = (b.steps_missing != 0 ? LMX_FLAG_GAP : 0u) | b.out_flags;
    b.out_flags = 0;
    traces_->begin_sweep();
    b.first_step = b.last_step = b.expected_step = first_step;
    b.steps_done = 0;
    b.sweep_start = block_time_;
    b.sweep_peak = 0;
    b.points_final = 0;
    // Decided once per sweep, because the column maxima hold only if every run of the sweep was
    // folded into them.
    fold_row_ = display_tiles_ && is_max_detector(plan_.record().detector);
    if (fold_row_) std::fill(row_maxima_.begin(), row_maxima_.end(), kNoPower);
}

void SweptAggregator::step(uint32_t s) {
    SweepBook& b = book_;
    add_to_header(publisher_.header().spectra, 1);
    uint32_t flags = block_flags_;
    // Clipping in an untrusted step is counted but does not flag the sweep.
    if (clip_.clipped != 0 && step_untrusted_[s] != LMX_STEP_UNTRUSTED) flags |= LMX_FLAG_CLIP;
    count_clips(BlockResult{kBlockProcessed, s}, clip_.clipped, clip_.peak);
    // Steps must ascend within a sweep, as the subtraction is unsigned. Again the larger of the
    // two counts: with step 4 expected, step 6 arriving and 2 strays in between, 2 steps are
    // missing, not 4. The first step adds nothing, since begin_sweep() set expected_step to it and
    // cleared the strays.
    const uint64_t gap = std::max<uint64_t>(s - b.expected_step, b.stray_since_step);
    if (gap != 0) {
        flags |= LMX_FLAG_GAP;
        b.steps_missing += gap;
    }
    b.sweep_flags |= flags;
    b.stray_since_step = 0;
    b.expected_step = s + 1;
    b.last_step = s;
    ++b.steps_done;
    // The time of the last step seen becomes the sweep's end time in end_sweep().
    b.step_time = block_time_;
    b.progress_hz = step_rf_hz_[s] + plan_.record().clean_outer_hz;
}

void SweptAggregator::point(uint32_t j, const PointValues& values) {
    points(PointRun{j, 1, {&values.v[0], &values.v[1], &values.v[2], &values.v[3]}});
}

void SweptAggregator::points(const PointRun& run) {
    // Runs are noted only while some trace follows the maxima. When the list is full the following
    // ends before update(), so this run, not yet in the list, goes through update() with no trace
    // following.
    if (traces_->following() != 0) {
        if (final_runs_.size() == final_runs_.capacity()) stop_following();  // a point final twice: no room
        else final_runs_.emplace_back(run.first, run.count);
    }
    // update() is given the place in max_power_ for this run, and optionally the display columns
    // to fold it into.
    display_kernels::MaxCopy max{&max_power_[run.first], {}};
    if (fold_row_) {
        const uint32_t* ends = display_map_.hi_data();
        // Finds the first column whose end lies beyond the run's first point, which is the column
        // holding it because the columns tile. With ends 4, 8, 12 a run starting at 4 belongs to
        // column 1.
        const auto column = static_cast<std::size_t>(std::upper_bound(ends, ends + n_display_, run.first) - ends);
        max.columns = {run.first, ends + column, &row_maxima_[column]};
    }
    traces_->update(run, kinds_, max);
    // row_power_ is empty when the row detector reads the maximum, so it must not be indexed then.
    if (row_kind_ != kPointMax) std::copy_n(run.v[row_kind_], run.count, &row_power_[run.first]);
    book_.points_final += run.count;
}

// The row detector reads the maximum: the maximum's array serves as its row.
const std::vector<double>& SweptAggregator::row_power() const {
    return row_kind_ == kPointMax ? max_power_ : row_power_;
}

// Points that did not become final this sweep have no value (the arrays hold
// an earlier sweep's there): cheaper than clearing every point per sweep.
void SweptAggregator::clear_unfinished(uint32_t missing_steps) {
    // When every point became final the arrays hold nothing old, and the scan is skipped.
    if (book_.points_final == n_points_) return;
    for (uint32_t j = 0; j < n_points_; ++j) {
        if (chain_->final_this_sweep(j, missing_steps)) continue;
        if (row_kind_ != kPointMax) row_power_[j] = kNoPower;
        max_power_[j] = kNoPower;
    }
}

void SweptAggregator::end_sweep(uint32_t missing_steps) {
    // Must come before the swap below: the write-back takes the previous sweep from last_max_ and
    // this one's points from max_power_.
    if (book_.points_final != n_points_) stop_following();
    clear_unfinished(missing_steps);
    SweepBook& b = book_;
    b.in_sweep = false;
    // Counts the steps after the last one seen: with 10 steps and step 7 last, expected_step is 8
    // and 2 are missing.
    b.steps_missing += std::max<uint64_t>(chain_->n_steps() - b.expected_step, b.stray_since_step);
    b.stray_since_step = 0;
    if (b.steps_missing != 0) b.sweep_flags |= LMX_FLAG_GAP;
    traces_->end_sweep(kinds_);
    // Stays at the largest value instead of wrapping to 0, which would read as no sweep completed.
    if (b.sweeps_completed != UINT32_MAX) ++b.sweeps_completed;
    b.sweep_end = b.step_time;
    const double steps = static_cast<double>(b.last_step - b.first_step + 1);
    const double elapsed_s = static_cast<double>(b.sweep_end - b.sweep_start) / static_cast<double>(ticks_per_second_);
    // The step times span one interval fewer than the steps done, so the elapsed time is divided
    // by steps_done - 1 and scaled to the steps covered: 10 steps over 0.9 s give 0.9 / 9 * 10 =
    // 1.0 s. A single step has no interval, and the nominal block time, which is also the lower
    // bound, is used.
    const double measured = b.steps_done > 1 ? elapsed_s / (b.steps_done - 1) * steps : 0.0;
    b.sweep_duration_s = std::max(steps * block_duration_s_, measured);
    sweep_display();  // reads the row before the swap
    std::swap(last_max_, max_power_);  // every point of max_power_ is written or cleared next sweep
    follow_maxima();
    capture_.on_sweep(last_max_.data(), n_points_, b.step_time);
    // Copied because the next begin_sweep() overwrites the running values, while a publication may
    // still have to report this sweep.
    b.completed_flags = b.sweep_flags;
    b.completed_missing = b.steps_missing;
    b.completed_peaks[1] = b.completed_peaks[0];
    b.completed_peaks[0] = b.sweep_peak;
    bins_pending_ = true;
    publication_pending_ = true;
}

void SweptAggregator::sweep_row(std::vector<float>& row) {
    const uint32_t detector = plan_.record().detector;
    const std::vector<double>& rows = row_power();
    // The columns were folded as the runs arrived, starting from -1, so unfinished points never
    // entered them and only the conversion to decibels is left.
    if (fold_row_) {
        sweep_kernels::power_db(row_maxima_.data(), row.data(), n_display_);
        return;
    }
    if (is_max_detector(detector)) {
        for (uint32_t c = 0; c < n_display_; ++c) {
            const uint32_t lo = display_map_.lo(c);
            // No counts are passed: points without a value hold -1 and lose to any real power.
            column_power_[c] = sweep_kernels::max_counted(&rows[lo], nullptr, display_map_.hi(c) - lo);
        }
        sweep_kernels::power_db(column_power_.data(), row.data(), n_display_);
        return;
    }
    for (uint32_t c = 0; c < n_display_; ++c) {
        // The rows already hold linear power, so one function serves both as the order and as the
        // quantity to average.
        auto power = [&](uint32_t j) { return rows[j]; };
        row[c] = column_value(
            detector, display_map_.lo(c), display_map_.hi(c), [&](uint32_t j) { return rows[j] >= 0.0; },
            power, [&](uint32_t j) { return power_db(rows[j]); }, power);
    }
}

void SweptAggregator::sweep_display() {
    sweep_row(row_);
    // Sweeps differ in length, so the frame period is renewed before each row is added.
    persistence_.set_frame_period(book_.sweep_duration_s);
    persistence_.add_row_with_gaps(row_.data());
    persistence_dirty_ = true;
    spectrogram_.add(row_.data(), book_.sweep_flags);
    if (spectrogram_.count_frame()) {
        const lmx_sweep& p = plan_.record();
        // Frequencies here describe column edges, not point centres: the start moves down by half
        // a point and the span is shared among the columns. With points from 100 in steps of 10,
        // 100 points on 50 columns start at 95 and are 20 wide.
        spectrogram_.publish(publisher_, RowStamp{book_.step_time, tag_, p.points_start_hz - 0.5 * p.points_step_hz,
                                                  n_points_ * p.points_step_hz / n_display_});
    }
}

// After the swap, at the end of a sweep that made every point final (else
// the following stopped before): the traces that follow the maxima have
// their values in last_max_ alone, and the traces that may follow start.
void SweptAggregator::follow_maxima() {
    // The runs belong to the sweep just ended, whose values the swap moved to last_max_. Left in
    // place, they would make a write-back read old values from max_power_.
    final_runs_.clear();
    uint32_t following = 0;
    if (book_.points_final == n_points_ && !published_in_sweep_) {
        for (uint32_t t = 0; t < kTraceCount; ++t)
            if (traces_->is_on(t) && traces_->can_follow_maxima(t)) following |= 1u << t;
    }
    // Some trace may no longer follow, so all are written back, from last_max_ alone as the run
    // list is empty; those that still qualify are set again on the next line.
    if ((traces_->following() & ~following) != 0) stop_following();
    traces_->set_following(following);
    // Cleared for the sweep to come: a publication keeps traces from following only until a whole
    // sweep passes without one.
    published_in_sweep_ = false;
}

// Brings the following traces up to date; calling it again is harmless, as nothing follows after
// the first call.
void SweptAggregator::stop_following() {
    const uint32_t following = traces_->following();
    if (following == 0) return;
    for (uint32_t t = 0; t < kTraceCount; ++t) {
        if (((following >> t) & 1u) == 0) continue;
        // The last completed sweep goes in everywhere first, then this sweep's final points on
        // top. With 400 points and one run of 100 from 0, points 0 to 99 come from max_power_ and
        // the rest from last_max_. The other order would overwrite the newer points.
        traces_->fill(t, last_max_.data(), 0, n_points_);
        for (const auto& [first, count] : final_runs_) traces_->fill(t, &max_power_[first], first, count);
    }
    traces_->set_following(0);
    final_runs_.clear();
}

// ---- pending changes ---------------------------------------------------------------

void SweptAggregator::adopt_trigger(const TriggerView& view) {
    capture_.adopt(view);
    capture_.refresh_status();
}

void SweptAggregator::apply_pending() {
    if (!pending_.any()) return;
    const PendingChange change = pending_.take();
    if (change.bits & kPendingTrigger) capture_.arm(change.trigger);
    if (change.bits & kPendingTraces) {
        // Following traces do not hold their current values, so these are written back before
        // apply() can change a trace's settings.
        stop_following();
        traces_->apply(change.traces);
        refresh_kinds();
    }
    if (change.bits & kPendingDisplay) display_apply(change.display);
    if (change.bits & kPendingClearPersistence) {
        persistence_.clear();
        persistence_dirty_ = true;
    }
}

void SweptAggregator::refresh_kinds() {
    kinds_ = traces_->kinds_needed() | (1u << row_kind_) | (1u << kPointMax);
    // The chain and points() have to agree on the kinds, since points() passes kinds_ to the
    // traces along with the chain's values.
    chain_->set_kinds(kinds_);
}

void SweptAggregator::display_apply(const DisplayChange& change) {
    const PersistenceLevels& now_levels = persistence_.levels();
    // An image built with other levels cannot be continued, so it is cleared; a change of decay or
    // row length alone keeps it.
    if (change.levels.top_dbfs != now_levels.top_dbfs || change.levels.range_db != now_levels.range_db) {
        persistence_.set_levels(change.levels);
        persistence_.clear();
        persistence_dirty_ = true;
    }
    persistence_.set_decay(change.persist_decay_s);
    spectrogram_.set_frames_per_row(change.frames_per_row);
    // Slots written from here on carry the new tag.
    tag_ = change.tag;
    mapped_word(publisher_.header().tag).store(change.tag, std::memory_order_release);
}

// ---- publication -----------------------------------------------------------------------

SlotHeaderFields SweptAggregator::fields(int64_t now, uint32_t flags) const {
    SlotHeaderFields f;
    f.tag = tag_;
    f.ticks = static_cast<uint64_t>(now);
    f.spectra = mapped_word(publisher_.header().spectra).load(std::memory_order_relaxed);
    f.flags = flags;
    return f;
}

SlotHeaderFields SweptAggregator::display_fields(int64_t now, uint32_t flags) const {
    const lmx_sweep& p = plan_.record();
    SlotHeaderFields f = fields(now, flags);
    f.start_hz = p.points_start_hz - 0.5 * p.points_step_hz;
    f.step_hz = n_points_ * p.points_step_hz / n_display_;
    f.n_points = n_display_;
    return f;
}

void SweptAggregator::publish(int64_t now) {
    // The traces are read below, so those that follow the maxima need their values first.
    stop_following();
    // Tells follow_maxima() at the end of this sweep not to start the following, which would have
    // to be undone at every publication.
    published_in_sweep_ = true;
    const SweepBook& b = book_;
    lmx_shm_header& header = publisher_.header();
    // Takes the larger peak of the last two completed sweeps, so a clipped sweep is still seen one
    // sweep later; the sweep in progress does not count yet.
    mapped_word(header.peak_dbfs)
        .store(peak_dbfs(std::max(b.completed_peaks[0], b.completed_peaks[1])), std::memory_order_relaxed);
    const float fill = static_cast<float>(static_cast<double>(ring_.high_water()) / static_cast<double>(ring_.capacity()));
    mapped_word(header.ring_fill).store(fill, std::memory_order_relaxed);
    // Inside a sweep the slot mixes new and old points and is flagged partial. Between sweeps it
    // shows the completed one, with the flags of blocks that came since.
    const uint32_t flags =
        b.in_sweep ? b.sweep_flags | LMX_FLAG_SWEEP_PARTIAL : b.completed_flags | b.out_flags;
    // Comes before publish_traces(): rendering the sweep slot leaves column maxima that the trace
    // slot reuses. They are dropped right after, as the next points would make them stale.
    publish_sweep_slot(now, flags);
    publish_traces(now, flags);
    maxima_ready_ = 0;
    if (persistence_dirty_) publish_persistence(now, flags);
    if (bins_pending_) publish_bins(now);
    persistence_dirty_ = false;
    bins_pending_ = false;
    publication_pending_ = false;
    blocks_since_publication_ = 0;
    last_publish_ = now;
    // Counts from the later of the deadline and now. With a period of 50 and a deadline of 100,
    // publishing at 130 sets 180 and publishing early at 80 sets 150, so a late publication is not
    // followed by a burst to catch up.
    next_deadline_ = std::max(next_deadline_, now) + publish_ticks_;
}

void SweptAggregator::publish_sweep_slot(int64_t now, uint32_t flags) {
    const lmx_sweep& p = plan_.record();
    SlotHeaderFields f = fields(now, flags);
    f.start_hz = p.points_start_hz;
    f.step_hz = p.points_step_hz;
    f.n_points = n_points_;
    f.n_traces = kTraceCount;
    const SweepBook& b = book_;
    const int32_t code = publish_sweep(publisher_, f, [&](uint8_t* slot) {
        auto* values = reinterpret_cast<float*>(slot + LMX_SHM_SLOT_PAYLOAD);
        uint8_t& filled = off_filled_[sweep_buffer_index(slot)];
        for (uint32_t t = 0; t < kTraceCount; ++t) {
            float* out = values + std::size_t{t} * n_points_;
            const auto bit = static_cast<uint8_t>(1u << t);
            if (traces_->is_on(t)) {
                render_trace(t, out);
                filled = static_cast<uint8_t>(filled & ~bit);
            } else if ((filled & bit) == 0) {
                std::fill_n(out, n_points_, kNoValue);
                filled |= bit;
            }
        }
        write_descriptors(slot + LMX_SHM_SWEEP_DESCRIPTORS);
        const uint64_t counts[4] = {b.steps_missing, b.stray_in + b.stray_out, b.sweep_start, b.sweep_end};
        const double measures[2] = {b.sweep_duration_s, b.progress_hz};
        const uint32_t words[4] = {chain_->n_steps(), b.steps_done, p.image_reject != 0 ? 2u : 1u,
                                   b.sweeps_completed};
        // The four counts take 32 bytes and the two measures follow them directly; the 32-bit
        // words have an offset of their own.
        store_array(slot + LMX_SHM_SWEEP_STATISTICS, counts);
        store_array(slot + LMX_SHM_SWEEP_STATISTICS + sizeof counts, measures);
        store_array(slot + LMX_SHM_SWEEP_STATISTICS_WORDS, words);
    });
    // Reported once, not at every publication; the other slots are still published. If the slot
    // was not rendered, maxima_ready_ stays 0 and reduce_trace() finds the maxima itself.
    if (code != LMX_OK && !reported_too_many_points_) {
        reported_too_many_points_ = true;
        report_on_stderr(last_error_text());
    }
}

// Trace t into the sweep slot; a maximum trace over display columns that
// tile the points takes its columns' maxima (for the trace slot) on the way.
void SweptAggregator::render_trace(uint32_t t, float* out) {
    const SweepTraces& tr = *traces_;
    if (!display_tiles_ || !is_max_detector(tr.traces().traces[t].detector)) {
        tr.render_db(t, out, nullptr);
        return;
    }
    double* maxima = &trace_maxima_[std::size_t{t} * n_display_];
    // Starts at minus infinity and not at kNoPower, because reduce_trace() takes minus infinity as
    // the mark of a column without a value.
    std::fill_n(maxima, n_display_, -std::numeric_limits<double>::infinity());
    const display_kernels::Columns columns{0, display_map_.hi_data(), maxima};
    tr.render_db(t, out, &columns);
    maxima_ready_ |= 1u << t;
}

// The search ends at the last index without comparing it, so the result is always a valid index
// into off_filled_.
uint32_t SweptAggregator::sweep_buffer_index(const uint8_t* slot) const {
    uint32_t i = 0;
    while (i + 1 < LMX_SHM_SWEEP_COUNT && publisher_.slot_address(SlotKind::sweep, i) != slot) ++i;
    return i;
}

// The six trace descriptors, sweep counts as the update counts.
void SweptAggregator::write_descriptors(uint8_t* at) const {
    for (uint32_t t = 0; t < kTraceCount; ++t) {
        const TraceDescriptor d = trace_descriptor(traces_->traces(), t, traces_->sweeps(t));
        std::memcpy(at + LMX_SHM_DESCRIPTOR_BYTES * t, &d, sizeof d);
    }
}

void SweptAggregator::reduce_trace(uint32_t t, float* out) const {
    if (!traces_->is_on(t)) {
        std::fill_n(out, n_display_, kNoValue);
        return;
    }
    const uint32_t detector = traces_->traces().traces[t].detector;
    const SweepTraces& tr = *traces_;
    if (is_max_detector(detector)) {
        // Uses the maxima left by render_trace() when its bit is set; otherwise they are taken
        // from the trace's values, with the counts telling which points have one.
        const double* maxima = (maxima_ready_ >> t) & 1u ? &trace_maxima_[std::size_t{t} * n_display_] : nullptr;
        for (uint32_t c = 0; c < n_display_; ++c) {
            const uint32_t lo = display_map_.lo(c);
            const double best = maxima != nullptr ? maxima[c]
                                                  : sweep_kernels::max_counted(tr.values(t) + lo, tr.counts(t) + lo,
                                                                               display_map_.hi(c) - lo);
            out[c] = best != -std::numeric_limits<double>::infinity() ? tr.db(best) : kNoValue;
        }
        return;
    }
    for (uint32_t c = 0; c < n_display_; ++c) {
        // Points are compared as the trace stores them, but averaged as linear power: powers of 1
        // and 100 average to 50.5, about 17 dB, where averaging their decibels would give 10.
        out[c] = column_value(
            detector, display_map_.lo(c), display_map_.hi(c), [&](uint32_t j) { return tr.has_value(t, j); },
            [&](uint32_t j) { return tr.value(t, j); }, [&](uint32_t j) { return tr.db(tr.value(t, j)); },
            [&](uint32_t j) { return tr.linear(tr.value(t, j)); });
    }
}

void SweptAggregator::publish_traces(int64_t now, uint32_t flags) {
    SlotWriter writer(publisher_, SlotKind::trace);
    uint8_t* slot = writer.begin();
    SlotHeaderFields f = display_fields(now, flags);
    f.n_traces = kTraceCount;
    write_slot_header(slot, f);
    auto* values = reinterpret_cast<float*>(slot + LMX_SHM_SLOT_PAYLOAD);
    for (uint32_t t = 0; t < kTraceCount; ++t) reduce_trace(t, values + std::size_t{t} * n_display_);
    write_descriptors(slot + LMX_SHM_TRACE_DESCRIPTORS);
    writer.commit();
}

void SweptAggregator::publish_persistence(int64_t now, uint32_t flags) {
    SlotWriter writer(publisher_, SlotKind::persistence);
    uint8_t* slot = writer.begin();
    SlotHeaderFields f = display_fields(now, flags);
    f.rows = Persistence::kLevels;
    // The levels travel with the image, so a reader can place its rows in dBFS without knowing the
    // settings of the moment.
    f.aux0 = persistence_.levels().top_dbfs;
    f.aux1 = persistence_.levels().range_db;
    write_slot_header(slot, f);
    persistence_.render(reinterpret_cast<uint16_t*>(slot + LMX_SHM_SLOT_PAYLOAD));
    writer.commit();
}

void SweptAggregator::publish_bins(int64_t now) {
    const lmx_sweep& p = plan_.record();
    const uint32_t columns = column_map_.n_points();
    SlotWriter writer(publisher_, SlotKind::bins);
    uint8_t* slot = writer.begin();
    // The bins come from last_max_, so they carry the completed sweep's flags even if a new sweep
    // is already running.
    SlotHeaderFields f = fields(now, book_.completed_flags);
    if (columns == n_points_) {
        f.start_hz = p.points_start_hz;
        f.step_hz = p.points_step_hz;
    } else {
        f.step_hz = n_points_ * p.points_step_hz / columns;
        // The start is the centre of the first column, as it is for single points: with points at
        // 100 and 110 in one column, the step is 20 and the start 100 - 5 + 10 = 105.
        f.start_hz = p.points_start_hz - 0.5 * p.points_step_hz + 0.5 * f.step_hz;
    }
    f.n_points = columns;
    f.n_traces = 1;
    write_slot_header(slot, f);
    // column_power_ is shared with sweep_row(); neither leaves anything in it that the other
    // needs.
    display_kernels::pair_maxima(last_max_.data(), bin_first_.data(), bin_second_.data(), column_power_.data(),
                                 columns);
    sweep_kernels::power_db(column_power_.data(), reinterpret_cast<float*>(slot + LMX_SHM_SLOT_PAYLOAD), columns);
    writer.commit();
}

// ---- carry-over ----------------------------------------------------------------------------

bool SweptAggregator::gap_pending() const {
    return ((book_.in_sweep ? book_.sweep_flags : book_.out_flags) & LMX_FLAG_GAP) != 0;
}

void SweptAggregator::continue_clock(int64_t last_publish) {
    last_publish_ = last_publish;
    next_deadline_ = last_publish + publish_ticks_;
}

void SweptAggregator::continue_from(SweptAggregator& previous, bool gap, bool take_sweep) {
    last_publish_ = previous.last_publish_;
    // With a last publication at 1000 and a period of 50, the deadline ends up between 1050 and
    // 1150. The old display may have had another period, so its deadline is not taken as it is.
    next_deadline_ = std::clamp(previous.next_deadline_, last_publish_ + publish_ticks_,
                                last_publish_ + 3 * publish_ticks_);
    const SweepBook& old = previous.book_;
    const bool old_gap = previous.gap_pending();
    if (take_sweep) {
        // Must run while the previous display still owns its maxima; once they are moved there is
        // nothing to write back from.
        previous.stop_following();
        // A copy, because traces_ is replaced two lines below; this display's own settings are
        // then applied to the traces taken over.
        const lmx_traces mine = traces_->traces();
        chain_ = std::move(previous.chain_);
        traces_ = std::move(previous.traces_);
        book_ = old;
        row_power_ = std::move(previous.row_power_);
        max_power_ = std::move(previous.max_power_);
        last_max_ = std::move(previous.last_max_);
        traces_->apply(mine);
        // The chain taken over still computes the kinds of the previous display.
        refresh_kinds();
        // Makes has_unpublished() true at once, so the sweep taken over can be shown before
        // another block arrives.
        blocks_since_publication_ = 1;
    }
    // The gap goes to the running sweep if there is one, otherwise it waits in out_flags for the
    // next sweep or publication.
    if (gap || old_gap) (book_.in_sweep ? book_.sweep_flags : book_.out_flags) |= LMX_FLAG_GAP;
}

}  // namespace lmx
