// The swept display's vector kernels against their scalar twins on random
// inputs of awkward lengths, with floors, NaN, infinities, empty and held
// counts among them: the results must be bit-identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <limits>
#include <random>
#include <vector>

#include "lumetra_dsp.h"
#include "sweep/sweep_display_kernels.h"

namespace {

namespace k = lmx::display_kernels;

// The lengths fall on and beside multiples of 4, 8 and 512, so a loop that works in groups of such
// a size is run with nothing left over, with a remainder, and with only a remainder: 17 is two
// groups of 8 and one point, and 3 never fills a group of 4.
constexpr std::size_t kLengths[] = {1, 3, 4, 7, 8, 17, 64, 511, 512, 513, 1001, 1500};

struct Inputs {
    std::vector<double> values;
    std::vector<uint32_t> counts;
};

// Values in the power or voltage domain with the odd ones every fifth; counts
// with empty (0) and held (0xFFFFFFFF) points.
Inputs random_inputs(std::mt19937& rng, std::size_t n) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double odd[] = {0.0, 1e-31, -1.0, std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(), 1e-30, 2.5};
    Inputs in{std::vector<double>(n), std::vector<uint32_t>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        // Since 5 and 7 share no factor, the indexes 0, 5, 10, 15, 20, 25 and 30 pick odd[0],
        // odd[5], odd[3], odd[1], odd[6], odd[4] and odd[2]. NaN thus first appears at index 25
        // and -1.0 at index 30, so only the lengths from 64 up meet the whole set.
        in.values[i] = i % 5 == 0 ? odd[i % 7] : unit(rng);
        // The test for 3 comes first, so index 21 is empty and not held, while 7 and 14 are held.
        // The random branch can draw 0 as well, which is why the number of empty points has to be
        // counted from the array and cannot be worked out from n.
        in.counts[i] = i % 3 == 0 ? 0u : i % 7 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng() % 9);
    }
    return in;
}

template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    // Bytes are compared because == would reject two equal NaNs and would accept 0.0 for -0.0. The
    // size test has to come first, or memcmp could read past the end of a shorter b.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Every trace's arrays of one run, for the vector kernel and for its twin;
// `valued` leaves the counts out of the traces other than averages, as
// traces whose every point has a value.
struct Traces {
    std::vector<std::vector<double>> stored;
    std::vector<std::vector<uint32_t>> counts;
    std::vector<std::size_t> filled;

    // The entries returned point into this object's own vectors, so the object must outlive them
    // and its arrays must not be resized while they are in use. Each call also sets the filled
    // counters back to zero.
    std::vector<k::TraceTarget> targets(const std::vector<std::pair<uint32_t, uint32_t>>& rules, bool valued) {
        // Sized before the loop takes the address of its elements; growing it inside the loop
        // could leave earlier targets with dangling pointers.
        filled.assign(rules.size(), 0);
        std::vector<k::TraceTarget> out;
        for (std::size_t t = 0; t < rules.size(); ++t) {
            // An average keeps its counts even when `valued` is set; the other modes then get null
            // for both the counts and the filled counter.
            if (valued && rules[t].first != LMX_TRACE_AVERAGE)
                out.push_back({rules[t].first, rules[t].second, stored[t].data(), nullptr, nullptr});
            else
                out.push_back({rules[t].first, rules[t].second, stored[t].data(), counts[t].data(), &filled[t]});
        }
        return out;
    }
};

// A run of n points from point `first` over display columns of 0 to 40
// points (the first one begun before the run), with maxima so far.
struct RunColumns {
    uint32_t first = 0;
    // Each entry is the point number just past its column, on the same scale as `first`. With
    // first 10, n 8 and ends 13, 13, 30, points 10 to 12 are in column 0, column 1 is empty and
    // points 13 to 17 are in column 2.
    std::vector<uint32_t> ends;
    std::vector<double> maxima;

    RunColumns(std::mt19937& rng, std::size_t n) : first(rng() % 50) {
        // Adding at least 1 gives the first column one point or more of the run.
        uint32_t end = first + 1 + rng() % 40;
        ends.push_back(end);
        while (end < first + n) ends.push_back(end += rng() % 41);
        // Columns 0, 4, 8 and so on start at -1.0, the others at 0, 0.25 or 0.5. Some maxima can
        // therefore outlast the run's points, which tells merging with the old maximum from
        // overwriting it.
        for (std::size_t c = 0; c < ends.size(); ++c) maxima.push_back(c % 4 == 0 ? -1.0 : rng() % 3 * 0.25);
    }
    // The kernel writes the maxima through this pointer, so a twin needs its own RunColumns,
    // copied before either kernel runs.
    k::Columns columns() { return {first, ends.data(), maxima.data()}; }
    k::MaxCopy max(std::vector<double>& copy) { return {copy.data(), columns()}; }
};

TEST(SweepDisplayKernels, TraceUpdatesMatchTheirScalarTwin) {
    std::mt19937 rng(21);
    // One trace of each rule, then several traces of one kind together.
    const std::vector<std::vector<std::pair<uint32_t, uint32_t>>> rule_sets = {
        {{LMX_TRACE_WRITE, 1}},
        {{LMX_TRACE_MAX_HOLD, 1}},
        {{LMX_TRACE_MIN_HOLD, 1}},
        {{LMX_TRACE_AVERAGE, 1}},
        {{LMX_TRACE_AVERAGE, 4}},
        {{LMX_TRACE_AVERAGE, 100000}},
        {{LMX_TRACE_WRITE, 1}, {LMX_TRACE_MAX_HOLD, 10}, {LMX_TRACE_AVERAGE, 3}, {LMX_TRACE_MIN_HOLD, 2}},
    };
    for (std::size_t n : kLengths) {
        const Inputs in = random_inputs(rng, n);
        for (k::Domain domain : {k::Domain::power, k::Domain::voltage, k::Domain::log}) {
            for (const auto& rules : rule_sets) {
                for (const bool valued : {false, true}) {
                    Traces a;
                    for (std::size_t t = 0; t < rules.size(); ++t) {
                        const Inputs old = random_inputs(rng, n);
                        a.stored.push_back(old.values);
                        a.counts.push_back(old.counts);
                    }
                    // Copied before targets() is called, so that each side's pointers lead to its
                    // own arrays and both kernels start from the same state.
                    Traces b = a;
                    // Both a and b are updated in place; this third copy keeps the old counts for
                    // the checks on filled points and untouched counts.
                    const Traces before = a;
                    const auto ta = a.targets(rules, valued);
                    const auto tb = b.targets(rules, valued);
                    // The two copies start with different fills, so an element that a kernel fails
                    // to write cannot match by chance.
                    std::vector<double> copy_a(n, 7.0), copy_b(n, 8.0);
                    RunColumns columns_a(rng, n);
                    RunColumns columns_b = columns_a;
                    const k::MaxCopy max_a = columns_a.max(copy_a), max_b = columns_b.max(copy_b);
                    k::update_traces(in.values.data(), domain, ta.data(), ta.size(), &max_a, n);
                    k::update_traces_scalar(in.values.data(), domain, tb.data(), tb.size(), &max_b, n);
                    ASSERT_TRUE(same_bits(copy_a, in.values)) << "n " << n;
                    ASSERT_TRUE(same_bits(copy_b, in.values)) << "n " << n;
                    ASSERT_TRUE(same_bits(columns_a.maxima, columns_b.maxima)) << "n " << n;
                    for (std::size_t t = 0; t < rules.size(); ++t) {
                        const std::string what = "n " + std::to_string(n) + " domain " +
                                                 std::to_string(int(domain)) + " mode " +
                                                 std::to_string(rules[t].first) + " trace " + std::to_string(t) +
                                                 (valued ? " valued" : "");
                        ASSERT_TRUE(same_bits(a.stored[t], b.stored[t])) << what;
                        ASSERT_EQ(a.counts[t], b.counts[t]) << what;
                        ASSERT_EQ(a.filled[t], b.filled[t]) << what;
                        const bool counted = ta[t].counts != nullptr;
                        // A trace with counts must report as filled exactly the points whose count
                        // was 0 before the run. Without counts the counter stays at the zero that
                        // targets() gave it.
                        const auto empty = static_cast<std::size_t>(
                            std::count(before.counts[t].begin(), before.counts[t].end(), 0u));
                        ASSERT_EQ(a.filled[t], counted ? empty : 0) << what;
                        // The kernel was given no counts here, so the array kept beside the trace
                        // must be as it was.
                        if (!counted) ASSERT_EQ(a.counts[t], before.counts[t]) << what;
                    }
                }
            }
        }
    }
}

// The copy and column maxima alone, and without columns; a run whose points
// all lie in one column, and one of a column a point.
TEST(SweepDisplayKernels, MaximaCopiesMatchTheirScalarTwin) {
    std::mt19937 rng(24);
    for (std::size_t n : kLengths) {
        const Inputs in = random_inputs(rng, n);
        RunColumns one_column(rng, n), point_columns(rng, n);
        // The single column ends exactly at the run's end, and the maxima are cut to one entry to
        // match the ends.
        one_column.ends = {one_column.first + static_cast<uint32_t>(n)};
        one_column.maxima = {-1.0};
        point_columns.ends.clear();
        // Counting from 1 gives the ends first + 1 to first + n, so each column holds one point.
        for (uint32_t j = 1; j <= n; ++j) point_columns.ends.push_back(point_columns.first + j);
        point_columns.maxima.assign(n, -1.0);
        for (RunColumns columns_a : {RunColumns(rng, n), one_column, point_columns}) {
            RunColumns columns_b = columns_a;
            std::vector<double> copy_a(n, 7.0), copy_b(n, 8.0);
            k::copy_maxima(in.values.data(), columns_a.max(copy_a), n);
            k::copy_maxima_scalar(in.values.data(), columns_b.max(copy_b), n);
            ASSERT_TRUE(same_bits(copy_a, in.values)) << "n " << n;
            ASSERT_TRUE(same_bits(copy_b, in.values)) << "n " << n;
            ASSERT_TRUE(same_bits(columns_a.maxima, columns_b.maxima)) << "n " << n;
        }
        std::vector<double> copy(n, 7.0);
        k::copy_maxima(in.values.data(), k::MaxCopy{copy.data()}, n);
        ASSERT_TRUE(same_bits(copy, in.values)) << "n " << n;
    }
}

TEST(SweepDisplayKernels, TraceDecibelsMatchTheirScalarTwin) {
    std::mt19937 rng(22);
    for (std::size_t n : kLengths) {
        const Inputs in = random_inputs(rng, n);
        for (k::Domain domain : {k::Domain::power, k::Domain::voltage, k::Domain::log}) {
            std::vector<float> a(n, 1.0f), b(n, 2.0f), c(n, 3.0f);
            RunColumns columns_a(rng, n);
            RunColumns columns_b = columns_a;
            const k::Columns to_a = columns_a.columns(), to_b = columns_b.columns();
            k::trace_db(in.values.data(), in.counts.data(), domain, a.data(), n, &to_a);
            k::trace_db_scalar(in.values.data(), in.counts.data(), domain, b.data(), n, &to_b);
            // The third result is made without columns and compared with the twin that had them:
            // asking for maxima must not change the decibels.
            k::trace_db(in.values.data(), in.counts.data(), domain, c.data(), n, nullptr);
            ASSERT_TRUE(same_bits(a, b)) << "n " << n << " domain " << int(domain);
            ASSERT_TRUE(same_bits(c, b)) << "n " << n << " domain " << int(domain);
            ASSERT_TRUE(same_bits(columns_a.maxima, columns_b.maxima)) << "n " << n;
            // An empty point must give minus infinity whatever its stored value or domain, even
            // where that value is NaN or infinite.
            for (std::size_t i = 0; i < n; ++i)
                if (in.counts[i] == 0) ASSERT_EQ(a[i], -std::numeric_limits<float>::infinity()) << i;
        }
    }
}

TEST(SweepDisplayKernels, PairMaximaMatchTheirScalarTwin) {
    std::mt19937 rng(23);
    for (std::size_t n : kLengths) {
        // n points (some without a value, -1) and the always -1 element after them.
        Inputs in = random_inputs(rng, n);
        std::vector<double> x = in.values;
        for (std::size_t i = 0; i < n; i += 4) x[i] = -1.0;
        x.push_back(-1.0);
        // Index n is the extra -1 element, so a missing partner is looked up like any other point
        // and the index stays inside x, which has n + 1 elements.
        const auto none = static_cast<int32_t>(n);
        std::vector<int32_t> first(n), second(n);
        for (std::size_t c = 0; c < n; ++c) {
            const auto p = static_cast<int32_t>(rng() % n);
            const auto q = static_cast<int32_t>(rng() % n);
            const uint32_t shape = rng() % 4;  // two points, one, none, or one left out
            // Shape 0 gives p and q, 1 gives p twice, 2 gives no point at all and 3 gives p with
            // the second left out. The NaNs in x matter here too, as a maximum made by comparison
            // can depend on the order of its operands.
            first[c] = shape == 2 ? none : p;
            second[c] = shape == 0 ? q : shape == 1 ? p : none;
        }
        std::vector<double> a(n, 3.0), b(n, 4.0);
        k::pair_maxima(x.data(), first.data(), second.data(), a.data(), n);
        k::pair_maxima_scalar(x.data(), first.data(), second.data(), b.data(), n);
        ASSERT_TRUE(same_bits(a, b)) << "n " << n;
    }
}

}  // namespace
