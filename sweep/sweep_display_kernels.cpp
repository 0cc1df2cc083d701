/*
 * Folds runs of point values into stored traces, turns stored traces into decibels, and takes
 * maxima over display columns and index pairs. update_traces converts a run piece by piece into
 * the chosen domain, on the way copying the raw values and feeding the column maxima if asked,
 * then applies the rule of each target to the piece. trace_db later reads the stored values in
 * that same domain, with the counts telling which points have a value at all. Apart from scratch
 * space, all state lives in the caller's arrays. The AVX2 paths hand their remainders to scalar
 * code, so a rule changed in one form has to change in the other.
 */
#include "sweep/sweep_display_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#include "lumetra_dsp.h"
#include "spectrum/fast_db.h"
#include "spectrum/fast_db_avx2.h"

namespace lmx::display_kernels {
namespace {

// The least power let into a domain: 10 * log10(1e-30) is -300 dB, so a zero ends as a finite
// level. It is still a normal float, so narrowing it in trace_db does not turn it into zero.
constexpr double kFloor = 1e-30;
// A count that has got this far stays here; wrapping to 0 would mark the point as having no value
// and let the next update overwrite its history.
constexpr uint32_t kHeld = 0xFFFFFFFFu;
constexpr float kNoValue = -std::numeric_limits<float>::infinity();

double log_domain(double floored) { return 10.0 * std::log10(floored); }

// Powers below the floor, NaN and infinities all become kFloor; the comparison is negated so that
// NaN, which fails it, is caught too. A power of 4 stays 4, gives 2 in the voltage domain and
// about 6.02 in the log domain.
double in_domain(double x, Domain domain) {
    if (!(x >= kFloor) || !std::isfinite(x)) x = kFloor;
    if (domain == Domain::log) return log_domain(x);
    return domain == Domain::voltage ? std::sqrt(x) : x;
}

__m256d in_domain4(__m256d x, Domain domain) {
    const __m256d floor = _mm256_set1_pd(kFloor);
    const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    // The ordered >= is already false for NaN and minus infinity, so only plus infinity needs the
    // second test.
    const __m256d ok = _mm256_and_pd(_mm256_cmp_pd(x, floor, _CMP_GE_OQ), _mm256_cmp_pd(x, inf, _CMP_NEQ_OQ));
    const __m256d y = _mm256_blendv_pd(floor, x, ok);
    if (domain == Domain::log) {
        // The logarithm goes lane by lane through the function the scalar path calls, so a point's
        // level does not depend on whether it fell into a group of four or into the remainder.
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, y);
        for (double& lane : lanes) lane = log_domain(lane);
        return _mm256_load_pd(lanes);
    }
    return domain == Domain::voltage ? _mm256_sqrt_pd(y) : y;
}

// k is the number of values the point has taken so far; at 0 `stored` is ignored. Averaging
// divides by min(avg_count, k + 1): with avg_count 4, stored 10 and v 20, k = 1 gives 15 (the
// plain mean), while k = 9 gives 12.5 (a running average of weight 1/4).
double rule_one(uint32_t mode, uint32_t avg_count, double v, double stored, uint32_t k) {
    if (k == 0 || mode == LMX_TRACE_WRITE) return v;
    if (mode == LMX_TRACE_MAX_HOLD) return std::max(stored, v);
    if (mode == LMX_TRACE_MIN_HOLD) return std::min(stored, v);
    // Widened to 64 bits, because in 32 bits k + 1 would wrap to 0 at the held count and make the
    // divisor 0.
    const uint64_t divisor = std::min<uint64_t>(avg_count, uint64_t{k} + 1);
    return stored + (v - stored) / static_cast<double>(divisor);
}

// Without counts the points are taken as already valued (k = 1), so the hold modes compare with
// what is stored. With counts, `filled` tallies the points that get their first value; it is added
// to the caller's total, not assigned, so the pieces of a run add up.
void apply_rule(const TraceTarget& t, const double* v, std::size_t n) {
    std::size_t filled = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t k = t.counts != nullptr ? t.counts[i] : 1;
        t.stored[i] = rule_one(t.mode, t.avg_count, v[i], t.stored[i], k);
        if (t.counts == nullptr) continue;
        t.counts[i] = k == kHeld ? k : k + 1;
        filled += k == 0 ? 1 : 0;
    }
    if (t.filled != nullptr) *t.filled += filled;
}

// Unsigned 32-bit counts to doubles, exactly.
__m256d counts_to_double(__m128i k) {
    // Flipping the top bit subtracts 2^31 when the result is read as signed, which suits the
    // signed conversion; 2^31 is then added back in double. Count 3 becomes -2147483645, then 3
    // again.
    const __m128i flipped = _mm_xor_si128(k, _mm_set1_epi32(INT32_MIN));
    return _mm256_add_pd(_mm256_cvtepi32_pd(flipped), _mm256_set1_pd(2147483648.0));
}

// Four points' next stored values of points with a value (counts k).
template <uint32_t Mode>
__m256d rule4(__m256d x, __m256d old, __m128i k, __m256d avg_count) {
    if constexpr (Mode == LMX_TRACE_WRITE) return x;
    // The new value is the first operand because MAXPD and MINPD return the second on a tie or a
    // NaN: the stored value then stays, as with std::max(stored, v) and std::min(stored, v) in
    // rule_one.
    if constexpr (Mode == LMX_TRACE_MAX_HOLD) return _mm256_max_pd(x, old);
    if constexpr (Mode == LMX_TRACE_MIN_HOLD) return _mm256_min_pd(x, old);
    // The 1 is added in double, where the held count gives 4294967296 and does not wrap.
    const __m256d divisor = _mm256_min_pd(avg_count, _mm256_add_pd(counts_to_double(k), _mm256_set1_pd(1.0)));
    return _mm256_add_pd(old, _mm256_div_pd(_mm256_sub_pd(x, old), divisor));
}

// The same where `fresh` marks the points without a value, which take the new one.
template <uint32_t Mode>
__m256d rule4_fresh(__m256d x, __m256d old, __m128i k, __m128i fresh, __m256d avg_count) {
    if constexpr (Mode == LMX_TRACE_WRITE) return x;
    // The mask has 32 bits a lane and the blend works on 64; sign extension keeps the all-ones
    // pattern. The rule is worked out for fresh lanes too, from whatever they store, and that
    // result is dropped.
    return _mm256_blendv_pd(rule4<Mode>(x, old, k, avg_count), x, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(fresh)));
}

// Eight points a step: their counts in one vector.
template <uint32_t Mode>
void apply_rule8(const TraceTarget& t, const double* v, std::size_t n) {
    double* stored = t.stored;
    uint32_t* counts = t.counts;
    const __m256d avg_count = _mm256_set1_pd(static_cast<double>(t.avg_count));
    const __m256i one = _mm256_set1_epi32(1);
    std::size_t filled = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + i));
        const __m256i fresh = _mm256_cmpeq_epi32(k, _mm256_setzero_si256());
        const __m256d lo = rule4_fresh<Mode>(_mm256_loadu_pd(v + i), _mm256_loadu_pd(stored + i),
                                             _mm256_castsi256_si128(k), _mm256_castsi256_si128(fresh), avg_count);
        const __m256d hi = rule4_fresh<Mode>(_mm256_loadu_pd(v + i + 4), _mm256_loadu_pd(stored + i + 4),
                                             _mm256_extracti128_si256(k, 1), _mm256_extracti128_si256(fresh, 1),
                                             avg_count);
        _mm256_storeu_pd(stored + i, lo);
        _mm256_storeu_pd(stored + i + 4, hi);
        // k + 1 wraps only from the held count, which the unsigned maximum keeps.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(counts + i), _mm256_max_epu32(_mm256_add_epi32(k, one), k));
        // One mask bit for each lane whose count was 0 before this step, so the popcount is the
        // number of points just given their first value.
        filled += static_cast<std::size_t>(std::popcount(static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(fresh)))));
    }
    if (t.filled != nullptr) *t.filled += filled;
    // The up to seven points left go through the scalar rule, which adds its own first values to
    // *t.filled; the tally above covers just the whole eights, so no point is counted twice.
    apply_rule({t.mode, t.avg_count, stored + i, counts + i, t.filled}, v + i, n - i);
}

// Eight points a step of a trace whose every point has a value: no counts.
template <uint32_t Mode>
void apply_rule8_valued(const TraceTarget& t, const double* v, std::size_t n) {
    double* stored = t.stored;
    // rule4 returns for write, max hold and min hold before it reads the counts or the average
    // length, so zeros do for both.
    const __m128i unused = _mm_setzero_si128();
    const __m256d no_average = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_pd(stored + i, rule4<Mode>(_mm256_loadu_pd(v + i), _mm256_loadu_pd(stored + i), unused, no_average));
        _mm256_storeu_pd(stored + i + 4,
                         rule4<Mode>(_mm256_loadu_pd(v + i + 4), _mm256_loadu_pd(stored + i + 4), unused, no_average));
    }
    apply_rule({t.mode, t.avg_count, stored + i, nullptr}, v + i, n - i);
}

// Chooses the mode once per piece, outside the loops. A target without counts has to be write, max
// hold or min hold: averaging needs a count for its divisor, and the last return of that branch is
// min hold's.
void apply_rule_vector(const TraceTarget& t, const double* v, std::size_t n) {
    if (t.counts == nullptr) {
        if (t.mode == LMX_TRACE_WRITE) return apply_rule8_valued<LMX_TRACE_WRITE>(t, v, n);
        if (t.mode == LMX_TRACE_MAX_HOLD) return apply_rule8_valued<LMX_TRACE_MAX_HOLD>(t, v, n);
        return apply_rule8_valued<LMX_TRACE_MIN_HOLD>(t, v, n);
    }
    if (t.mode == LMX_TRACE_WRITE) return apply_rule8<LMX_TRACE_WRITE>(t, v, n);
    if (t.mode == LMX_TRACE_MAX_HOLD) return apply_rule8<LMX_TRACE_MAX_HOLD>(t, v, n);
    if (t.mode == LMX_TRACE_MIN_HOLD) return apply_rule8<LMX_TRACE_MIN_HOLD>(t, v, n);
    apply_rule8<LMX_TRACE_AVERAGE>(t, v, n);
}

// The run is taken in pieces whose values in the domain stay in the
// first-level cache while every target reads them.
constexpr std::size_t kPiece = 512;

// `filled` is passed on unmoved: it points to one total, not to an entry per point.
TraceTarget from(const TraceTarget& t, std::size_t first) {
    return {t.mode, t.avg_count, t.stored + first, t.counts != nullptr ? t.counts + first : nullptr, t.filled};
}

// The columns' maxima over a run, 4 points a step or one: the column in
// hand keeps its largest value so far in a vector, put into max[] when the
// column ends or the run does. Without ends nothing is taken.
class ColumnTaker {
public:
    // ends[c] is one past column c's last point on the scale of to.first, while end_ counts from
    // the run's start: first 100 and ends[0] 108 give 8. Points must come in ascending order, and
    // the columns must reach the end of the run, since next_column reads the next end unchecked.
    explicit ColumnTaker(const Columns& to)
        : to_(to), end_(to.ends != nullptr ? std::size_t{to.ends[0]} - to.first : SIZE_MAX) {}

    // Points i .. i + 3 of the run.
    void four(__m256d x, std::size_t i) {
        if (i + 4 <= end_) [[likely]] {
            best_ = _mm256_max_pd(x, best_);  // x where x > best: a NaN skipped
            return;
        }
        straddle(x, i);
    }
    void one(double x, std::size_t i) {
        while (i >= end_) next_column();
        best_ = _mm256_max_pd(_mm256_set1_pd(x), best_);
    }
    // The last column has no later point to close it; without this call its maximum would be lost.
    void finish() {
        if (to_.ends != nullptr) flush();
    }

private:
    void flush() {
        // Folds four lanes to two, then to one: 1, 7, 3, 5 become 3, 7 and then 7.
        const __m128d halves = _mm_max_pd(_mm256_castpd256_pd128(best_), _mm256_extractf128_pd(best_, 1));
        const double largest = _mm_cvtsd_f64(_mm_max_sd(halves, _mm_unpackhi_pd(halves, halves)));
        // Merged with max[] instead of replacing it, so a column split between two runs ends with
        // the maximum of both. The caller must therefore set max[] before the first run.
        to_.max[column_] = std::max(to_.max[column_], largest);
        best_ = _mm256_set1_pd(kNone);
    }
    // Called only when a point past the column's end turns up, so no end beyond the run's last
    // column is read. A column without points merges minus infinity, which changes nothing.
    void next_column() {
        flush();
        ++column_;
        end_ = std::size_t{to_.ends[column_]} - to_.first;
    }
    // Four points across column ends: each column takes its lanes.
    void straddle(__m256d x, std::size_t i) {
        const __m256d lane = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
        double lo = 0.0;
        for (;;) {
            // Lanes from lo up to but not including hi belong to the column in hand; the others
            // become minus infinity. Points 10 to 13 with ends 12 and 20: lanes 0 and 1 go to the
            // first column, then lo is 2, hi is 10, and lanes 2 and 3 go to the next. Earlier
            // points left end_ at i or beyond, so the subtraction does not wrap.
            const double hi = static_cast<double>(end_ - i);
            const __m256d in_column = _mm256_and_pd(_mm256_cmp_pd(lane, _mm256_set1_pd(lo), _CMP_GE_OQ),
                                                    _mm256_cmp_pd(lane, _mm256_set1_pd(hi), _CMP_LT_OQ));
            best_ = _mm256_max_pd(_mm256_blendv_pd(_mm256_set1_pd(kNone), x, in_column), best_);
            if (i + 4 <= end_) return;
            next_column();
            lo = hi;
        }
    }

    static constexpr double kNone = -std::numeric_limits<double>::infinity();
    Columns to_;
    std::size_t end_;  // of the column in hand, from the run's first point
    uint32_t column_ = 0;
    __m256d best_ = _mm256_set1_pd(kNone);
};

// The twins' columns: max[c] = max(max[c], x) for point i of the run.
class ColumnTakerScalar {
public:
    explicit ColumnTakerScalar(const Columns* to) : to_(to) {}
    void one(double x, std::size_t i) {
        // Works on absolute positions and merges point by point, so nothing is left to flush at
        // the end. A NaN leaves max[] as it was, as in ColumnTaker.
        if (to_ == nullptr || to_->ends == nullptr) return;
        while (to_->first + i >= to_->ends[column_]) ++column_;
        to_->max[column_] = std::max(to_->max[column_], x);
    }

private:
    const Columns* to_;
    uint32_t column_ = 0;
};

void copy_maxima_one(const double* in, const MaxCopy& max, std::size_t n) {
    ColumnTakerScalar columns(&max.columns);
    for (std::size_t i = 0; i < n; ++i) {
        max.copy[i] = in[i];
        columns.one(in[i], i);
    }
}

// A log-domain value is already in decibels and is only narrowed. A voltage is squared back to a
// power first, and the floor keeps zero away from the logarithm.
float trace_db_one(double v, uint32_t count, Domain domain) {
    if (count == 0) return kNoValue;
    if (domain == Domain::log) return static_cast<float>(v);
    return fast_db(static_cast<float>(std::max(domain == Domain::voltage ? v * v : v, kFloor)));
}

}  // namespace

namespace {

// The pass over a run: per piece, its values in the domain (and the maxima's
// work on the way), then every target's rule.
template <Domain D, bool WithMax>
void update_pieces(const double* in, const TraceTarget* targets, std::size_t n_targets, const MaxCopy* max,
                   std::size_t n) {
    alignas(32) double v[kPiece];
    ColumnTaker columns(WithMax ? max->columns : Columns{});
    double* const copy = WithMax ? max->copy : nullptr;
    for (std::size_t first = 0; first < n; first += kPiece) {
        const std::size_t m = std::min(kPiece, n - first);
        const double* x = in + first;
        std::size_t i = 0;
        // kPiece is a multiple of 4, so single points occur only at the end of the last piece and
        // the column taker sees the run without gaps.
        for (; i + 4 <= m; i += 4) {
            const __m256d raw = _mm256_loadu_pd(x + i);
            if constexpr (WithMax) {
                // The copy and the column maxima take the input as it came, before the floor and
                // the change of domain.
                _mm256_storeu_pd(copy + first + i, raw);
                columns.four(raw, first + i);
            }
            _mm256_store_pd(v + i, in_domain4(raw, D));
        }
        for (; i < m; ++i) {
            if constexpr (WithMax) {
                copy[first + i] = x[i];
                columns.one(x[i], first + i);
            }
            v[i] = in_domain(x[i], D);
        }
        // The converted piece serves all targets, so the costly logarithm is taken once per point
        // however many traces there are.
        for (std::size_t a = 0; a < n_targets; ++a) apply_rule_vector(from(targets[a], first), v, m);
    }
    if constexpr (WithMax) columns.finish();
}

// f(domain, flag) with both as compile-time constants, for a pass
// specialised by its domain and one option.
template <typename F>
void specialised(Domain domain, bool flag, F f) {
    // integral_constant converts to its value at compile time, which is what lets the callers'
    // lambdas use these parameters as template arguments.
    auto with = [&](auto d) { flag ? f(d, std::true_type{}) : f(d, std::false_type{}); };
    if (domain == Domain::power) return with(std::integral_constant<Domain, Domain::power>{});
    if (domain == Domain::voltage) return with(std::integral_constant<Domain, Domain::voltage>{});
    with(std::integral_constant<Domain, Domain::log>{});
}

}  // namespace

void update_traces(const double* in, Domain domain, const TraceTarget* targets, std::size_t n_targets,
                   const MaxCopy* max, std::size_t n) {
    specialised(domain, max != nullptr,
                [&](auto d, auto with_max) { update_pieces<d, with_max>(in, targets, n_targets, max, n); });
}

// Same result by the plain route: maxima from the raw input first, then one point at a time
// through the targets, as runs of length 1 with their counts moved along.
void update_traces_scalar(const double* in, Domain domain, const TraceTarget* targets, std::size_t n_targets,
                          const MaxCopy* max, std::size_t n) {
    if (max != nullptr) copy_maxima_one(in, *max, n);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = in_domain(in[i], domain);
        for (std::size_t a = 0; a < n_targets; ++a) apply_rule(from(targets[a], i), &v, 1);
    }
}

// The copy and column work of update_traces on its own, with no trace to update.
void copy_maxima(const double* in, const MaxCopy& max, std::size_t n) {
    ColumnTaker columns(max.columns);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(in + i);
        _mm256_storeu_pd(max.copy + i, x);
        columns.four(x, i);
    }
    for (; i < n; ++i) {
        max.copy[i] = in[i];
        columns.one(in[i], i);
    }
    columns.finish();
}

void copy_maxima_scalar(const double* in, const MaxCopy& max, std::size_t n) { copy_maxima_one(in, max, n); }

namespace {

template <Domain D, bool WithColumns>
void trace_db_in(const double* v, const uint32_t* counts, float* out, std::size_t n, const Columns* columns) {
    const __m256d floor = _mm256_set1_pd(kFloor);
    const __m256 none = _mm256_set1_ps(kNoValue);
    const __m256d no_value = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
    ColumnTaker taker(WithColumns ? *columns : Columns{});
    // Four values' floats: the power's, floored, outside the log domain.
    auto four = [&](__m256d x) {
        if constexpr (D == Domain::log) return _mm256_cvtpd_ps(x);
        const __m256d power = D == Domain::voltage ? _mm256_mul_pd(x, x) : x;
        return _mm256_cvtpd_ps(_mm256_max_pd(floor, power));  // x where floor > x fails: NaN kept
    };
    // The columns take the values of points with a value.
    auto take = [&](__m256d x, std::size_t at, __m128i empty) {
        // Minus infinity loses to any number, so what happens to be stored at a point with count 0
        // does not reach a column.
        taker.four(_mm256_blendv_pd(x, no_value, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(empty))), at);
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256d lo = _mm256_loadu_pd(v + i);
        const __m256d hi = _mm256_loadu_pd(v + i + 4);
        __m256 f = _mm256_set_m128(four(hi), four(lo));
        if constexpr (D != Domain::log) f = fast_db_detail::fast_db8(f);
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + i));
        const __m256i empty = _mm256_cmpeq_epi32(k, _mm256_setzero_si256());
        // Decibels are worked out for all eight lanes, and those with count 0 are then overwritten
        // with minus infinity.
        _mm256_storeu_ps(out + i, _mm256_blendv_ps(f, none, _mm256_castsi256_ps(empty)));
        if constexpr (WithColumns) {
            take(lo, i, _mm256_castsi256_si128(empty));
            take(hi, i + 4, _mm256_extracti128_si256(empty, 1));
        }
    }
    for (; i < n; ++i) {
        out[i] = trace_db_one(v[i], counts[i], D);
        // Points without a value can simply be left out here, since `one` catches up over as many
        // column ends as needed.
        if (WithColumns && counts[i] != 0) taker.one(v[i], i);
    }
    taker.finish();
}

}  // namespace

// The column maxima are of the stored values in their own domain, not of the decibels written to
// `out`. With a null `columns` only `out` is written.
void trace_db(const double* v, const uint32_t* counts, Domain domain, float* out, std::size_t n,
              const Columns* columns) {
    specialised(domain, columns != nullptr,
                [&](auto d, auto with_columns) { trace_db_in<d, with_columns>(v, counts, out, n, columns); });
}

void trace_db_scalar(const double* v, const uint32_t* counts, Domain domain, float* out, std::size_t n,
                     const Columns* columns) {
    ColumnTakerScalar taker(columns);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = trace_db_one(v[i], counts[i], domain);
        if (counts[i] != 0) taker.one(v[i], i);
    }
}

namespace {

// Four values by index, loaded one by one: faster than a gather instruction
// on processors that break it into many steps.
__m256d load4(const double* x, const int32_t* at) {
    const __m128d lo = _mm_loadh_pd(_mm_load_sd(x + at[0]), x + at[1]);
    const __m128d hi = _mm_loadh_pd(_mm_load_sd(x + at[2]), x + at[3]);
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
}

}  // namespace

// Values 0.2 and 0.5 give 0.5. The start at -1 is also the result when both values are NaN, as a
// NaN loses each comparison. Both indices are read for each point and must be valid; a point with
// just one source can name it twice.
void pair_maxima(const double* x, const int32_t* first, const int32_t* second, double* out, std::size_t n) {
    const __m256d none = _mm256_set1_pd(-1.0);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d a = load4(x, first + i);
        const __m256d b = load4(x, second + i);
        // MAXPD(p, q) is p > q ? p : q, as std::max(q, p).
        _mm256_storeu_pd(out + i, _mm256_max_pd(b, _mm256_max_pd(a, none)));
    }
    pair_maxima_scalar(x, first + i, second + i, out + i, n - i);
}

void pair_maxima_scalar(const double* x, const int32_t* first, const int32_t* second, double* out,
                        std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::max(std::max(-1.0, x[first[i]]), x[second[i]]);
}

}  // namespace lmx::display_kernels
