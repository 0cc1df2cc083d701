/*
 * Checks the arithmetic that turns frames of spectrum power into display points, from single
 * kernels up to the complete reducer. Kernel tests run the vector and scalar twins on the same
 * awkward input and compare bits, while the dB-to-power tests measure error and limits. Reducer
 * tests build a reducer from a geometry and trace settings, feed it frames, and compare with a
 * plain reference or worked values. reducer_reduce reads the period still being filled, so tests
 * using it stop short of the last frame; traces_render is read after a period has completed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string_view>
#include <type_traits>
#include <vector>

#include "spectrum/display_reducer.h"
#include "spectrum/display_reducer_kernels.h"
#include "spectrum/fast_db.h"
#include "spectrum/fast_db_to_power.h"

namespace {

namespace k = lmx::reducer_kernels;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// For a loop over eight elements, 1 and 7 are all tail, 8 and 1000 leave no tail, and 9, 31 and
// 4099 leave tails of 1, 7 and 3.
constexpr std::size_t kAwkwardLengths[] = {1, 7, 8, 9, 31, 1000, 4099};

// Powers over many decades mixed with the values a spectrum must survive.
std::vector<float> awkward_powers(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    // The top stays below the largest float, about 3.4e38, while exponents under about -38 produce
    // subnormal floats.
    std::uniform_real_distribution<double> exponent(-40.0, 38.0);
    // Draws 0 to 9 index the ten specials below and 10 to 19 give a random power, so about half
    // the elements are special. The split in the loop must match the length of that array.
    std::uniform_int_distribution<int> pick(0, 19);
    const float specials[] = {0.0f, -0.0f, -3.0f, kNaN, kInf, -kInf, 1.0e-30f, std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::max(), 1.0f};
    std::vector<float> v(n);
    for (auto& x : v) {
        const int choice = pick(rng);
        x = choice < 10 ? specials[choice] : static_cast<float>(std::pow(10.0, exponent(rng)));
    }
    return v;
}

// Powers from 1e-12 to 10 are finite and far above the 1e-30 floor, so the floor does not affect
// them. The caller owns the generator, so successive calls give different frames.
std::vector<float> random_powers(std::size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<double> exponent(-12.0, 1.0);
    std::vector<float> v(n);
    for (auto& x : v) x = static_cast<float>(std::pow(10.0, exponent(rng)));
    return v;
}

// Compares bit patterns because == would reject equal NaNs and accept 0.0 against -0.0. The ASSERT
// macros return from this helper only, so the calling test goes on to its next case after a
// mismatch.
template <typename T>
void expect_same_bits(const std::vector<T>& a, const std::vector<T>& b, const char* name, std::size_t n) {
    using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(std::bit_cast<Bits>(a[i]), std::bit_cast<Bits>(b[i]))
            << name << " n=" << n << " i=" << i << ": " << a[i] << " vs " << b[i];
    }
}

// Every float kernel as out = f(a, b) (in-place kernels start from out = a).
struct FloatKernel {
    const char* name;
    // One signature serves all the kernels, and each lambda ignores the argument its kernel has no
    // use for. In-place kernels read o before writing it, so the caller must fill it first.
    std::function<void(const float*, const float*, float*, std::size_t)> vector, scalar;
};

// Both members of a pair must get the same constants, such as the 0.3 filter coefficient, or the
// bit comparison means nothing.
const FloatKernel kFloatKernels[] = {
    {"floor_power", [](const float* a, const float*, float* o, std::size_t n) { k::floor_power(a, o, n); },
     [](const float* a, const float*, float* o, std::size_t n) { k::floor_power_scalar(a, o, n); }},
    {"sqrt_power", [](const float* a, const float*, float* o, std::size_t n) { k::sqrt_power(a, o, n); },
     [](const float* a, const float*, float* o, std::size_t n) { k::sqrt_power_scalar(a, o, n); }},
    {"square", [](const float* a, const float*, float* o, std::size_t n) { k::square(a, o, n); },
     [](const float* a, const float*, float* o, std::size_t n) { k::square_scalar(a, o, n); }},
    {"video_filter", [](const float*, const float* b, float* o, std::size_t n) { k::video_filter(o, b, 0.3f, n); },
     [](const float*, const float* b, float* o, std::size_t n) { k::video_filter_scalar(o, b, 0.3f, n); }},
    {"max_into", [](const float*, const float* b, float* o, std::size_t n) { k::max_into(o, b, n); },
     [](const float*, const float* b, float* o, std::size_t n) { k::max_into_scalar(o, b, n); }},
    {"min_into", [](const float*, const float* b, float* o, std::size_t n) { k::min_into(o, b, n); },
     [](const float*, const float* b, float* o, std::size_t n) { k::min_into_scalar(o, b, n); }},
    {"fast_db_to_power", [](const float* a, const float*, float* o, std::size_t n) { lmx::fast_db_to_power_array(a, o, n); },
     [](const float* a, const float*, float* o, std::size_t n) { lmx::fast_db_to_power_array_scalar(a, o, n); }},
};

TEST(ReducerKernels, FloatTwinsAgreeBitForBit) {
    for (const auto& kernel : kFloatKernels) {
        for (std::size_t n : kAwkwardLengths) {
            auto a = awkward_powers(n, static_cast<uint32_t>(n));
            // A different seed puts the specials at other positions than in a, so NaN and infinity
            // also meet ordinary numbers in the two-input kernels.
            const auto b = awkward_powers(n, static_cast<uint32_t>(n) + 99);
            if (std::string_view(kernel.name) == "fast_db_to_power") {
                // The factor 1.3 takes -300 dB to -390 dB, below the -379.3 dB of the smallest
                // normal float. NaN and infinities pass through unchanged so that the twins must
                // agree on them too.
                for (auto& x : a) x = std::isfinite(x) ? lmx::fast_db(x) * 1.3f : x;  // decibels, past both limits
            }
            std::vector<float> vec = a;
            std::vector<float> sca = a;
            kernel.vector(a.data(), b.data(), vec.data(), n);
            kernel.scalar(a.data(), b.data(), sca.data(), n);
            expect_same_bits(vec, sca, kernel.name, n);
        }
    }
}

TEST(ReducerKernels, DoubleSumTwinsAgreeBitForBit) {
    for (std::size_t n : kAwkwardLengths) {
        const auto x = awkward_powers(n, static_cast<uint32_t>(n) + 7);
        std::vector<double> vec(n), sca(n);
        // widen sets the sums and sum_into adds to them, so the order matters: the second
        // comparison covers accumulation on top of values already stored, NaN and infinity
        // included.
        k::widen(vec.data(), x.data(), n);
        k::widen_scalar(sca.data(), x.data(), n);
        expect_same_bits(vec, sca, "widen", n);
        k::sum_into(vec.data(), x.data(), n);
        k::sum_into_scalar(sca.data(), x.data(), n);
        expect_same_bits(vec, sca, "sum_into", n);
    }
}

TEST(ReducerKernels, PowerFloorAndVoltage) {
    const std::vector<float> in = {0.0f, -0.0f, -1.0f, kNaN, kInf, -kInf, 1.0e-31f, 1.0e-30f, 4.0f, 0.01f};
    std::vector<float> floored(in.size()), volts(in.size());
    k::floor_power(in.data(), floored.data(), in.size());
    k::sqrt_power(in.data(), volts.data(), in.size());
    // Zeros, negatives, NaN and both infinities all become the floor, as does 1e-31. Positive
    // infinity goes down to the floor instead of staying at the top, and 1e-30 itself is kept.
    const std::vector<float> expected = {1e-30f, 1e-30f, 1e-30f, 1e-30f, 1e-30f, 1e-30f, 1e-30f, 1e-30f, 4.0f, 0.01f};
    EXPECT_EQ(floored, expected);
    EXPECT_EQ(volts[8], 2.0f);
    EXPECT_EQ(volts[9], 0.1f);
    // Element 3 is NaN. The floor has to act before the root, giving 1e-15 here; a root taken
    // first would let the NaN through.
    EXPECT_EQ(volts[3], std::sqrt(1e-30f));
}

TEST(FastDbToPower, InvertsFastDbAcrossTheRange) {
    double worst = 0.0;
    // The odd step spreads some 43,000 inputs over many fractional parts of a decibel instead of
    // revisiting the same few.
    for (double db = -299.0; db <= 299.0; db += 0.0137) {
        const double exact = std::pow(10.0, db / 10.0);
        worst = std::max(worst, std::abs(lmx::fast_db_to_power(static_cast<float>(db)) / exact - 1.0));
    }
    // A relative error of 1e-5 is about 0.00004 dB.
    EXPECT_LT(worst, 1.0e-5);
    for (float p : {1.0e-30f, 3.3e-7f, 1.0f, 2.0f, 77.0f, 1.0e30f}) {
        // The round trip gets a wider tolerance because the error of fast_db adds to that of the
        // inverse. Dividing by p makes the tolerance relative across sixty decades.
        EXPECT_NEAR(lmx::fast_db_to_power(lmx::fast_db(p)) / p, 1.0f, 1.0e-4f) << p;
    }
    EXPECT_EQ(lmx::fast_db_to_power(0.0f), 1.0f);
}

TEST(FastDbToPower, ExponentIsLimitedToNormalFloats) {
    const float top = lmx::fast_db_to_power(1000.0f);
    const float bottom = lmx::fast_db_to_power(-1000.0f);
    // 1000 dB would be 1e100, beyond any float, so the result stops near 2^126, about 379.3 dB.
    // The tolerance of 2^110 is a relative 1.5e-5.
    EXPECT_NEAR(top, std::ldexp(1.0f, 126), std::ldexp(1.0f, 110));
    // The ratio is compared because an absolute tolerance would accept almost anything at this
    // magnitude.
    EXPECT_NEAR(bottom / std::ldexp(1.0f, -126), 1.0f, 1e-5f);
    // 2^-126 is the smallest normal float, so even a tiny error downwards would be subnormal; the
    // ratio check above would miss that.
    EXPECT_TRUE(std::isnormal(bottom));
    EXPECT_EQ(lmx::fast_db_to_power(kInf), top);
    EXPECT_EQ(lmx::fast_db_to_power(-kInf), bottom);
}

// ---- The reducer ------------------------------------------------------------

lmx_traces one_trace(uint32_t mode, uint32_t detector, uint32_t avg_type, double vbw_hz = 0.0) {
    // Sets up trace 0 and the settings shared by the traces, and leaves the other slots as
    // default_traces made them. A bandwidth of 0 switches the video filter off.
    lmx_traces t = lmx::default_traces(detector);
    t.traces[0].mode = mode;
    t.avg_type = avg_type;
    t.vbw_hz = vbw_hz;
    return t;
}

// bin_lo and shown select a window inside the frame, and points is the width it is reduced to. The
// window must not be empty or run past frame_bins, and a period needs at least one frame.
lmx::ReducerGeometry geometry(uint32_t frame_bins, uint32_t bin_lo, uint32_t shown, uint32_t points,
                              uint32_t frames_per_period, double frame_period_s = 1e-3) {
    return lmx::ReducerGeometry{frame_bins, bin_lo, shown, points, frames_per_period, frame_period_s};
}

// NaN fails both comparisons and infinity fails the second, so both read the floor, as in the
// floor_power kernel.
float floored(float p) { return p >= 1e-30f && p < kInf ? p : 1e-30f; }

float in_domain(float p, uint32_t avg_type) {
    switch (avg_type) {
        // Uses the library's fast logarithm, not the exact one, so that the comparison can be held
        // to a few float steps.
        case LMX_AVG_LOG: return lmx::fast_db(p);
        case LMX_AVG_VOLTAGE: return std::sqrt(floored(p));
        default: return floored(p);
    }
}

// The detectors written out plainly over the period's frames (no video filter).
std::vector<float> reference_row(const std::vector<std::vector<float>>& frames, const lmx::PointMap& map,
                                 uint32_t detector, uint32_t avg_type) {
    // Values stay in the averaging domain, as reducer_reduce returns them: power, volts or dB.
    // traces_render, by contrast, gives dB.
    std::vector<float> row(map.n_points());
    for (uint32_t i = 0; i < map.n_points(); ++i) {
        double best_max = -1e300, best_min = 1e300, sum = 0.0, power_sum = 0.0;
        for (const auto& frame : frames) {
            // The map's ranges index the whole frame, so the offset of the shown window is already
            // in them and must not be added again.
            for (uint32_t b = map.lo(i); b < map.hi(i); ++b) {
                const float v = in_domain(frame[b], avg_type);
                best_max = std::max<double>(best_max, v);
                best_min = std::min<double>(best_min, v);
                sum += v;
                // RMS needs the mean of the powers, which cannot be recovered from a sum of dB or
                // volts, so it has a sum of its own.
                power_sum += floored(frame[b]);
            }
        }
        const double count = double(map.hi(i) - map.lo(i)) * double(frames.size());
        // The mean is taken in power and only then moved into the averaging domain. For powers 1
        // and 100 in the log domain this gives 17.03 dB, where the mean of the dB values is 10.
        double rms = std::max(power_sum / count, 1e-30);
        if (avg_type == LMX_AVG_LOG) rms = 10.0 * std::log10(rms);
        if (avg_type == LMX_AVG_VOLTAGE) rms = std::sqrt(rms);
        switch (detector) {
            case LMX_DET_MIN: row[i] = float(best_min); break;
            // Takes one bin from the newest frame. With lo = 4 and hi = 7 that is bin 5, and for a
            // one-bin range it is that bin.
            case LMX_DET_SAMPLE: row[i] = in_domain(frames.back()[(map.lo(i) + map.hi(i)) / 2], avg_type); break;
            case LMX_DET_RMS: row[i] = float(rms); break;
            case LMX_DET_AVERAGE: row[i] = float(sum / count); break;
            default: row[i] = float(best_max); break;
        }
    }
    return row;
}

TEST(DisplayReducer, EveryDetectorMatchesAPlainReference) {
    // The shapes cover more bins than points, fewer bins than points, and one bin per point. Two
    // of them start inside the frame, which exposes a lost bin_lo.
    struct Shape {
        uint32_t frame_bins, bin_lo, shown, points;
    } shapes[] = {{1100, 13, 1000, 77}, {300, 40, 200, 333}, {4099, 0, 4099, 4099}};
    std::mt19937 rng(2024);
    for (const auto& shape : shapes) {
        for (uint32_t avg_type = 0; avg_type <= LMX_AVG_VOLTAGE; ++avg_type) {
            for (uint32_t detector = 0; detector <= LMX_DET_AVERAGE; ++detector) {
                // Five frames of a six-frame period: the accumulators hold exactly these.
                lmx::DisplayReducer reducer(geometry(shape.frame_bins, shape.bin_lo, shape.shown, shape.points, 6),
                                            one_trace(LMX_TRACE_WRITE, detector, avg_type));
                std::vector<std::vector<float>> frames;
                for (int f = 0; f < 5; ++f) {
                    frames.push_back(random_powers(shape.frame_bins, rng));
                    // A different bin is emptied in each frame, starting at the first shown one,
                    // so the floor reaches the first points.
                    frames.back()[shape.bin_lo + f] = 0.0f;  // an empty bin reads the floor
                    ASSERT_FALSE(reducer.reducer_add_frame(frames.back().data()));
                }
                std::vector<float> row(shape.points);
                // The detector must be the one the active trace was built with, since accumulators
                // are kept only for what active traces need.
                reducer.reducer_reduce(detector, row.data());
                const auto expected = reference_row(frames, reducer.point_map(), detector, avg_type);
                for (uint32_t i = 0; i < shape.points; ++i) {
                    // ASSERT_FLOAT_EQ allows four units in the last place, enough for the
                    // reference's sums being formed in another way.
                    ASSERT_FLOAT_EQ(row[i], expected[i]) << "shape " << shape.points << " avg " << avg_type
                                                         << " det " << detector << " point " << i;
                }
            }
        }
    }
}

TEST(DisplayReducer, PeriodsCompleteAtTheirLengthAndRestartOnApply) {
    lmx::DisplayReducer reducer(geometry(64, 0, 64, 8, 3), one_trace(LMX_TRACE_WRITE, LMX_DET_PEAK, LMX_AVG_POWER));
    const std::vector<float> frame(64, 1.0f);
    std::vector<bool> completed;
    for (int f = 0; f < 7; ++f) completed.push_back(reducer.reducer_add_frame(frame.data()));
    // With three frames to a period, the third and sixth calls complete one and the seventh opens
    // another. That gives the two updates and the one pending frame checked below.
    EXPECT_EQ(completed, (std::vector<bool>{false, false, true, false, false, true, false}));
    EXPECT_EQ(reducer.trace_updates(0), 2u);
    EXPECT_EQ(reducer.frames_in_period(), 1u);
    // Applying settings drops the partly filled period even when nothing in them changed.
    reducer.traces_apply(reducer.traces());
    EXPECT_EQ(reducer.frames_in_period(), 0u);
    EXPECT_EQ(reducer.trace_updates(0), 2u);  // an unchanged trace keeps its count
}

TEST(DisplayReducer, AccumulatorFlagsFollowTheActiveTraces) {
    auto with = [](std::initializer_list<std::pair<uint32_t, uint32_t>> mode_detector, uint32_t avg_type) {
        lmx_traces t = lmx::default_traces(LMX_DET_PEAK);
        // Trace 0 is switched off first so that an empty list leaves no active trace; the listed
        // entries then fill the slots from 0 upwards.
        t.traces[0].mode = LMX_TRACE_OFF;
        t.avg_type = avg_type;
        uint32_t i = 0;
        for (auto [mode, detector] : mode_detector) t.traces[i++] = lmx_trace_entry{mode, detector, 10, 0};
        return t;
    };
    using lmx::kAccMax, lmx::kAccMin, lmx::kAccSum, lmx::kAccPowerSum;
    // An off trace adds no flag, and the sample detector needs no accumulator. RMS shares the
    // plain sum when averaging in power, where both sums would be equal, and needs the separate
    // power sum in the other domains. Several traces combine their flags by OR.
    struct Case {
        lmx_traces traces;
        uint32_t flags;
    } cases[] = {
        {with({}, LMX_AVG_POWER), 0},
        {with({{LMX_TRACE_WRITE, LMX_DET_AUTO}}, LMX_AVG_POWER), kAccMax},
        {with({{LMX_TRACE_OFF, LMX_DET_MIN}, {LMX_TRACE_MAX_HOLD, LMX_DET_PEAK}}, LMX_AVG_LOG), kAccMax},
        {with({{LMX_TRACE_MIN_HOLD, LMX_DET_MIN}, {LMX_TRACE_WRITE, LMX_DET_SAMPLE}}, LMX_AVG_LOG), kAccMin},
        {with({{LMX_TRACE_AVERAGE, LMX_DET_AVERAGE}}, LMX_AVG_VOLTAGE), kAccSum},
        {with({{LMX_TRACE_WRITE, LMX_DET_RMS}}, LMX_AVG_POWER), kAccSum},
        {with({{LMX_TRACE_WRITE, LMX_DET_RMS}}, LMX_AVG_LOG), kAccPowerSum},
        {with({{1, 0}, {2, 1}, {3, 2}, {4, 3}, {1, 4}, {2, 5}}, LMX_AVG_VOLTAGE), kAccMax | kAccMin | kAccSum | kAccPowerSum},
    };
    for (const auto& c : cases) EXPECT_EQ(lmx::accumulator_flags(c.traces), c.flags);
}

// A detector switched on mid-stream reads only frames fed after the change,
// although its accumulator was not kept before.
TEST(DisplayReducer, TraceAddedLaterStartsFromFreshAccumulators) {
    lmx::DisplayReducer reducer(geometry(16, 0, 16, 4, 2), one_trace(LMX_TRACE_WRITE, LMX_DET_PEAK, LMX_AVG_POWER));
    const std::vector<float> loud(16, 100.0f), quiet(16, 2.0f), quieter(16, 1.0f);
    // Fills half of the two-frame period. If traces_apply kept this frame, the quiet one would
    // complete the period and the last call would return false.
    reducer.reducer_add_frame(loud.data());
    lmx_traces next = reducer.traces();
    next.traces[1] = lmx_trace_entry{LMX_TRACE_WRITE, LMX_DET_MIN, 10, 0};
    next.traces[2] = lmx_trace_entry{LMX_TRACE_WRITE, LMX_DET_AVERAGE, 10, 0};
    reducer.traces_apply(next);
    reducer.reducer_add_frame(quiet.data());
    ASSERT_TRUE(reducer.reducer_add_frame(quieter.data()));
    // Room for six traces of four points, stored trace after trace: point p of trace t is at t * 4
    // + p, so indices 0, 4 and 8 are the first points of traces 0, 1 and 2.
    std::vector<float> values(6 * 4);
    lmx::TraceDescriptor descriptors[6];
    reducer.traces_render(values.data(), descriptors);
    // Had the loud frame survived the change, its power of 100 would read 20 dB here.
    EXPECT_NEAR(values[0], 3.0103f, 1e-3f);        // peak of 2 and 1
    EXPECT_NEAR(values[4], 0.0f, 1e-3f);           // minimum 1
    EXPECT_NEAR(values[8], 1.7609f, 1e-3f);        // mean 1.5
}

// Every bin is its own point, so the sample detector shows the smoothed frame.
TEST(DisplayReducer, VideoFilterSmoothsInTheAveragingDomain) {
    const double frame_period_s = 1e-3;
    const double vbw_hz = 50.0;
    const float coef = lmx::vbw_coefficient(vbw_hz, frame_period_s);
    // The bounds keep the coefficient well away from 0 and 1, where the filter would freeze or do
    // nothing and the comparison would prove little.
    ASSERT_GT(coef, 0.2f);
    ASSERT_LT(coef, 0.3f);
    lmx::DisplayReducer reducer(geometry(40, 0, 40, 40, 1, frame_period_s),
                                one_trace(LMX_TRACE_WRITE, LMX_DET_SAMPLE, LMX_AVG_LOG, vbw_hz));
    EXPECT_EQ(reducer.vbw_coef(), coef);
    std::mt19937 rng(5);
    std::vector<float> smoothed(40);
    std::vector<float> values(6 * 40);
    lmx::TraceDescriptor descriptors[6];
    for (int f = 0; f < 6; ++f) {
        const auto frame = random_powers(40, rng);
        for (int b = 0; b < 40; ++b) {
            const float db = lmx::fast_db(frame[b]);
            // The first frame is taken whole, so there is no rise from an arbitrary start. Later
            // frames move the state by a share of the difference: with a coefficient of 0.25, a
            // step from 0 to 20 dB reads 5 dB after one frame.
            smoothed[b] = f == 0 ? db : smoothed[b] + (db - smoothed[b]) * coef;
        }
        // Each frame is a period of its own here, so the filter state has to carry over from one
        // period to the next.
        ASSERT_TRUE(reducer.reducer_add_frame(frame.data()));
        reducer.traces_render(values.data(), descriptors);
        for (int b = 0; b < 40; ++b) ASSERT_NEAR(values[b], smoothed[b], 1e-4f) << "frame " << f << " bin " << b;
    }
}

TEST(DisplayReducer, RmsWithVideoFilterAveragesTheSmoothedPower) {
    const double vbw_hz = 80.0;
    lmx::DisplayReducer reducer(geometry(8, 0, 8, 2, 4), one_trace(LMX_TRACE_WRITE, LMX_DET_RMS, LMX_AVG_LOG, vbw_hz));
    const float coef = reducer.vbw_coef();
    const float powers[] = {1.0f, 100.0f, 1.0f, 1000.0f};
    double s = 0.0, power_sum = 0.0;
    // Three frames of a four-frame period keep the accumulators open for reducer_reduce.
    for (int f = 0; f < 3; ++f) {
        const std::vector<float> frame(8, powers[f]);
        const double db = 10.0 * std::log10(double(powers[f]));
        s = f == 0 ? db : s + (db - s) * coef;
        // Smoothing happens in dB, and the smoothed value is turned back into power before it is
        // summed. With a coefficient of 0.4 the inputs 0, 20 and 0 dB smooth to 0, 8 and 4.8 dB,
        // whose mean power reads 5.37 dB; unfiltered frames would read 15.3 dB.
        power_sum += std::pow(10.0, s / 10.0);
        reducer.reducer_add_frame(frame.data());
    }
    std::vector<float> row(2);
    reducer.reducer_reduce(LMX_DET_RMS, row.data());
    EXPECT_NEAR(row[0], 10.0 * std::log10(power_sum / 3.0), 2e-3);
    // Both points see the same constant bins, so they must match exactly.
    EXPECT_EQ(row[0], row[1]);
}

TEST(DisplayReducer, VideoFilterOffOrSaturatedLeavesFramesAlone) {
    // Zero switches the filter off, while 10 MHz at a frame period of 1 ms drives the coefficient
    // to its upper limit. Both must end at exactly 1, which replaces the state with the new frame.
    for (double vbw_hz : {0.0, 1.0e7}) {
        lmx::DisplayReducer reducer(geometry(8, 0, 8, 8, 1, 1e-3),
                                    one_trace(LMX_TRACE_WRITE, LMX_DET_SAMPLE, LMX_AVG_LOG, vbw_hz));
        EXPECT_EQ(reducer.vbw_coef(), 1.0f);
        const std::vector<float> first(8, 1.0f), second(8, 1000.0f);
        reducer.reducer_add_frame(first.data());
        reducer.reducer_add_frame(second.data());
        std::vector<float> values(6 * 8);
        lmx::TraceDescriptor descriptors[6];
        reducer.traces_render(values.data(), descriptors);
        // The second frame's power of 1000 is 30 dB; any remainder of the first frame, at 0 dB,
        // would pull this down.
        EXPECT_NEAR(values[3], 30.0f, 1e-3f) << vbw_hz;
    }
}

TEST(DisplayReducer, ChangingTheVideoBandwidthRestartsTheFilter) {
    lmx::DisplayReducer reducer(geometry(8, 0, 8, 8, 1, 1e-3),
                                one_trace(LMX_TRACE_WRITE, LMX_DET_SAMPLE, LMX_AVG_LOG, 10.0));
    const std::vector<float> low(8, 1.0f), high(8, 1000.0f);
    // Settles the filter at 0 dB, so a state that outlived the change would hold the next reading
    // below 30 dB.
    for (int f = 0; f < 5; ++f) reducer.reducer_add_frame(low.data());
    lmx_traces next = reducer.traces();
    next.vbw_hz = 20.0;
    reducer.traces_apply(next);
    reducer.reducer_add_frame(high.data());  // taken whole: the filter starts again
    std::vector<float> values(6 * 8);
    lmx::TraceDescriptor descriptors[6];
    reducer.traces_render(values.data(), descriptors);
    EXPECT_NEAR(values[0], 30.0f, 1e-3f);
}

TEST(DisplayReducer, RejectsGeometryOutsideTheFrame) {
    const lmx_traces traces = lmx::default_traces(LMX_DET_PEAK);
    // 50 + 51 is one bin past a frame of 100. The accepted case at the end, 50 + 50, shows that a
    // window may reach exactly to the frame's end.
    EXPECT_THROW(lmx::DisplayReducer(geometry(100, 50, 51, 10, 1), traces), std::invalid_argument);
    // A period without frames could not complete, and in the next case an empty window would leave
    // the points nothing to read.
    EXPECT_THROW(lmx::DisplayReducer(geometry(100, 0, 100, 10, 0), traces), std::invalid_argument);
    EXPECT_THROW(lmx::DisplayReducer(geometry(100, 0, 0, 10, 1), traces), std::invalid_argument);
    EXPECT_NO_THROW(lmx::DisplayReducer(geometry(100, 50, 50, 10, 1), traces));
}

}  // namespace
