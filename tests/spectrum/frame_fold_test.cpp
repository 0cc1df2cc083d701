// A reducer that takes folds of runs of frames ends up with the same traces,
// bit for bit, as one fed every frame, whatever the runs and whatever the
// powers (zero, negative, NaN, infinite and denormal values among them).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "spectrum/display_reducer.h"
#include "spectrum/frame_fold.h"
#include "spectrum/traces.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// About 8 draws in 30 are special values. The lowest exponents, near -40, give floats below the
// normal range, so denormals also turn up among the random powers. The generator is passed by
// reference, so successive frames differ.
std::vector<float> awkward_frame(std::size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<double> exponent(-40.0, 38.0);
    std::uniform_int_distribution<int> pick(0, 29);
    const float specials[] = {0.0f, -0.0f, -3.0f, kNaN, kInf, -kInf, 1.0e-30f, std::numeric_limits<float>::denorm_min()};
    std::vector<float> v(n);
    for (auto& x : v) {
        const int choice = pick(rng);
        x = choice < 8 ? specials[choice] : static_cast<float>(std::pow(10.0, exponent(rng)));
    }
    return v;
}

// Trace 0 is switched off first so that an empty list does not leave the default trace running;
// the entries then fill the slots from 0 upwards. The list must not be longer than the traces
// array, since the index is not checked.
lmx_traces traces_of(std::initializer_list<lmx_trace_entry> entries, uint32_t avg_type, double vbw_hz = 0.0) {
    lmx_traces t = lmx::default_traces(LMX_DET_PEAK);
    t.traces[0].mode = LMX_TRACE_OFF;
    uint32_t i = 0;
    for (const lmx_trace_entry& e : entries) t.traces[i++] = e;
    t.avg_type = avg_type;
    t.vbw_hz = vbw_hz;
    return t;
}

// Renders all traces one after another into a single array and returns bit patterns, so that NaN
// results can be compared and the sign of zero counts. The descriptors are needed for the call but
// are not part of the comparison.
std::vector<uint32_t> rendered_bits(const lmx::DisplayReducer& r) {
    std::vector<float> values(std::size_t{lmx::kTraceCount} * r.n_points());
    std::vector<lmx::TraceDescriptor> descriptors(lmx::kTraceCount);
    r.traces_render(values.data(), descriptors.data());
    std::vector<uint32_t> bits;
    for (float v : values) bits.push_back(std::bit_cast<uint32_t>(v));
    return bits;
}

TEST(FrameFold, ReducerTakingFoldsMatchesOneFedEveryFrame) {
    // The shown bins run from 13 to 1013, leaving hidden bins at both ends of the frame. 1001 bins
    // on 333 points is not a whole number per point, so the ranges are uneven, and the odd period
    // rarely lines up with the runs.
    constexpr uint32_t kBins = 1037, kLo = 13, kShown = 1001, kPoints = 333, kPeriod = 23;
    const lmx_trace_entry peak{LMX_TRACE_WRITE, LMX_DET_PEAK, 1, 0};
    const lmx_trace_entry min_hold{LMX_TRACE_MIN_HOLD, LMX_DET_MIN, 1, 0};
    const lmx_trace_entry max_hold{LMX_TRACE_MAX_HOLD, LMX_DET_AUTO, 1, 0};
    const lmx_traces cases[] = {traces_of({peak}, LMX_AVG_POWER), traces_of({min_hold}, LMX_AVG_LOG),
                                traces_of({peak, min_hold, max_hold}, LMX_AVG_VOLTAGE),
                                traces_of({peak, min_hold}, LMX_AVG_LOG)};
    std::mt19937 rng(21);
    for (const lmx_traces& traces : cases) {
        SCOPED_TRACE(testing::Message() << "avg_type " << traces.avg_type);
        const lmx::ReducerGeometry g{kBins, kLo, kShown, kPoints, kPeriod, 1e-3};
        lmx::DisplayReducer every_frame(g, traces), folded(g, traces);
        // A zero mode means this set of traces takes no folds, and then the test would compare the
        // frame-by-frame path with itself.
        ASSERT_NE(folded.fold_mode(), 0u);
        lmx::FrameFold fold(kLo, kShown);
        std::uniform_int_distribution<uint32_t> run_length(1, lmx::FrameFold::kFrames);
        uint32_t folds_taken = 0;
        for (uint32_t runs = 0; runs < 40; ++runs) {
            // The frames of a run are kept because they are used up to three times: by the fold,
            // by the reference reducer, and by the folded reducer when it refuses the fold.
            std::vector<std::vector<float>> run(run_length(rng));
            // Each run starts the fold afresh in the mode the reducer asks for, so nothing carries
            // over from the run before.
            fold.start(folded.fold_mode());
            for (auto& frame : run) {
                frame = awkward_frame(kBins, rng);
                fold.add(frame.data());
            }
            bool every_ended = false;
            // Only the answer for the last frame survives. With 20 of 23 frames in the period, a
            // run of 5 ends it at its third frame, leaves 2 frames in the next one and so finishes
            // with false.
            for (const auto& frame : run) every_ended = every_frame.reducer_add_frame(frame.data());
            // As the display does: a run that would end a period before its
            // last frame goes in frame by frame.
            bool folded_ended = false;
            if (folded.takes_fold(fold)) {
                folded_ended = folded.reducer_add_fold(fold);
                ++folds_taken;
            } else {
                for (const auto& frame : run) folded_ended = folded.reducer_add_frame(frame.data());
            }
            ASSERT_EQ(folded_ended, every_ended) << "run " << runs;
            ASSERT_EQ(folded.frames_in_period(), every_frame.frames_in_period()) << "run " << runs;
            // Compared after every run, not just at the end, so a difference shows up at the run
            // that caused it, including while a period is still open.
            ASSERT_EQ(rendered_bits(folded), rendered_bits(every_frame)) << "run " << runs;
        }
        // Guards against a takes_fold that refuses too often: more than half of the 40 runs must
        // really have gone in as folds.
        EXPECT_GT(folds_taken, 20u);
    }
}

TEST(FrameFold, SumsTheVideoFilterAndSampleDetectorsTakeNoFolds) {
    const lmx::ReducerGeometry g{64, 0, 64, 16, 10, 1e-3};
    const lmx_trace_entry peak{LMX_TRACE_WRITE, LMX_DET_PEAK, 1, 0};
    // In the first set the peak trace alone could be folded, but the average trace beside it rules
    // out folding for the whole set.
    const lmx_traces no_folds[] = {
        traces_of({peak, {LMX_TRACE_AVERAGE, LMX_DET_AVERAGE, 4, 0}}, LMX_AVG_LOG),
        traces_of({{LMX_TRACE_WRITE, LMX_DET_RMS, 1, 0}}, LMX_AVG_POWER),
        traces_of({{LMX_TRACE_WRITE, LMX_DET_SAMPLE, 1, 0}}, LMX_AVG_POWER),
        traces_of({peak}, LMX_AVG_LOG, 100.0),  // the video filter
        traces_of({}, LMX_AVG_LOG),             // nothing on
    };
    for (const lmx_traces& traces : no_folds) EXPECT_EQ(lmx::DisplayReducer(g, traces).fold_mode(), 0u);

    // A fold made for another domain, or of more frames than the period has
    // left, is refused.
    lmx::DisplayReducer reducer(g, traces_of({peak}, LMX_AVG_LOG));
    std::vector<float> frame(64, 1e-3f);
    lmx::FrameFold fold(0, 64);
    // The accumulator choice is a plain maximum, but the mode is built for the power domain while
    // the reducer averages in the log domain, so the domain alone is enough for refusal.
    fold.start(lmx::fold_mode(LMX_AVG_POWER, lmx::kAccMax));
    fold.add(frame.data());
    EXPECT_FALSE(reducer.takes_fold(fold));
    fold.start(reducer.fold_mode());
    // Eleven frames are one more than the period of 10, and the reducer has taken none so far. A
    // fold cannot be split, so it is refused whole.
    for (int m = 0; m < 11; ++m) fold.add(frame.data());
    EXPECT_FALSE(reducer.takes_fold(fold));
    fold.start(reducer.fold_mode());
    // Ten frames exactly fill the period: the fold is accepted, and adding it reports the period
    // as ended.
    for (int m = 0; m < 10; ++m) fold.add(frame.data());
    EXPECT_TRUE(reducer.takes_fold(fold));
    EXPECT_TRUE(reducer.reducer_add_fold(fold));  // exactly one period
}

}  // namespace
