// The sweep plan: every validation rule in its order with its message, the
// kept sub-bands, sweeps per spectrogram row and the same-plan rule.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "lumetra_dsp.h"
#include "sweep/sweep_plan.h"
#include "tests/sweep/sweep_test_support.h"

namespace {

using lmx_test::TestPlan;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of the validation table: an edit that is applied to a fresh, valid plan, and the result
// expected from it.
struct ValidationCase {
    const char* name;
    std::function<void(TestPlan&)> change;
    int32_t code;
    const char* message;  // null: accepted
};

// Most rows break one rule, often by the smallest step past its limit, such as 4097 steps or
// 1048578 bytes. The accepted rows among them pin down values that look wrong but are allowed,
// such as an edge at -inf.
TEST(SweepPlan, ValidationReportsTheFirstBrokenRule) {
    const ValidationCase cases[] = {
        {"valid", [](TestPlan&) {}, LMX_OK, nullptr},
        {"struct_size", [](TestPlan& t) { t.plan.struct_size = 183; }, LMX_ERR_INVALID,
         "sweep: struct_size is not sizeof(lmx_sweep) of this library"},
        {"no steps", [](TestPlan& t) { t.headers.clear(); }, LMX_ERR_INVALID, "sweep: n_steps must be in 1..4096"},
        {"4097 steps", [](TestPlan& t) { t.headers.resize(4097); }, LMX_ERR_INVALID,
         "sweep: n_steps must be in 1..4096"},
        {"null array", [](TestPlan& t) { t.null_edge_levels = true; }, LMX_ERR_NULL,
         "sweep: null step array"},
        {"same header twice", [](TestPlan& t) { t.headers[3] = t.headers[1]; }, LMX_ERR_INVALID,
         "sweep: step_header_hz must name each step once"},
        {"rf infinite", [](TestPlan& t) { t.rf[2] = kInf; }, LMX_ERR_INVALID, "sweep: step_rf_hz must be finite"},
        {"level 100.5", [](TestPlan& t) { t.level[0] = 100.5f; }, LMX_ERR_INVALID,
         "sweep: step_level_db must be finite, within +-100 dB"},
        {"level NaN", [](TestPlan& t) { t.level[0] = NAN; }, LMX_ERR_INVALID,
         "sweep: step_level_db must be finite, within +-100 dB"},
        {"edge NaN", [](TestPlan& t) { t.edge[1] = kNaN; }, LMX_ERR_INVALID,
         "sweep: step_edge_hz must be a frequency or +inf (no edge), not NaN"},
        {"edge -inf", [](TestPlan& t) { t.edge[1] = -kInf; }, LMX_OK, nullptr},
        {"edge level", [](TestPlan& t) { t.edge_level[1] = -101.0f; }, LMX_ERR_INVALID,
         "sweep: step_edge_level_db must be finite, within +-100 dB"},
        {"pass 2", [](TestPlan& t) { t.pass[0] = 2; }, LMX_ERR_INVALID,
         "sweep: step_pass must be 0 (pass A) or 1 (pass B)"},
        {"untrusted 3", [](TestPlan& t) { t.untrusted[0] = 3; }, LMX_ERR_INVALID,
         "sweep: step_untrusted must be a LMX_STEP_* code"},
        {"untrusted reserved", [](TestPlan& t) { t.untrusted[0] = LMX_STEP_RESERVED; }, LMX_OK, nullptr},
        {"rate 0", [](TestPlan& t) { t.plan.sample_rate_hz = 0.0; }, LMX_ERR_INVALID,
         "sweep: sample_rate_hz must be finite, > 0 and <= 1e9"},
        {"odd block", [](TestPlan& t) { t.plan.block_bytes = 209; }, LMX_ERR_INVALID,
         "sweep: block_bytes must be even and at most 1048576"},
        {"block too big", [](TestPlan& t) { t.plan.block_bytes = 1048578; }, LMX_ERR_INVALID,
         "sweep: block_bytes must be even and at most 1048576"},
        {"header 8", [](TestPlan& t) { t.plan.header_bytes = 8; }, LMX_ERR_INVALID,
         "sweep: header_bytes must be even, at least 10 and under block_bytes"},
        {"header = block", [](TestPlan& t) { t.plan.header_bytes = t.plan.block_bytes; }, LMX_ERR_INVALID,
         "sweep: header_bytes must be even, at least 10 and under block_bytes"},
        {"fft past the block",
         [](TestPlan& t) {
             // A sample takes two bytes, so the block holds 8192 samples, but 8 of them are the
             // header's. The limit in the message is therefore 8184, and an FFT of the full 8192
             // is too long.
             t.plan.block_bytes = 16384;
             t.plan.fft_size = 8192;
         },
         LMX_ERR_INVALID, "sweep: fft_size must be in 16..8184 (a block's samples after its header, at most 65536)"},
        {"fft 8000 fits",
         [](TestPlan& t) {
             // 8000 is 16 * 500 with only the factors 2 and 5, and it is below 8184. At 8 MHz the
             // bins are 1 kHz apart, and the outer limit of 3 MHz stays under half the rate.
             t.plan.block_bytes = 16384;
             t.plan.fft_size = 8000;
             t.plan.sample_rate_hz = 8e6;
             t.plan.clean_outer_hz = 3e6;
         },
         LMX_OK, nullptr},
        {"fft 8016 not fast",
         [](TestPlan& t) {
             t.plan.block_bytes = 16384;
             // 8016 is 16 * 3 * 167. It is a multiple of 16 and within 8184, so the range rule
             // passes and the prime factor 167 is what gets it rejected.
             t.plan.fft_size = 8016;
         },
         LMX_ERR_INVALID,
         "sweep: fft_size must be a size PFFFT takes (a multiple of 16 whose other factors are 2, 3 and 5)"},
        {"fft capped at 65536",
         [](TestPlan& t) {
             // This block holds about 131000 samples, so the fixed cap of 65536 is the limit and
             // not the block. 65552 is the next multiple of 16 above it; its factors 17 and 241
             // break the size rule too, but the range is reported first.
             t.plan.block_bytes = 262144;
             t.plan.fft_size = 65552;
         },
         LMX_ERR_INVALID, "sweep: fft_size must be in 16..65536 (a block's samples after its header, at most 65536)"},
        {"kaiser beta", [](TestPlan& t) {
             t.plan.window = LMX_WIN_KAISER;
             t.plan.kaiser_beta = 701.0;
         },
         LMX_ERR_INVALID, "sweep: kaiser_beta must be finite with |beta| <= 700"},
        {"window", [](TestPlan& t) { t.plan.window = 4; }, LMX_ERR_INVALID, "sweep: window must be a LMX_WIN_* id"},
        {"inner = outer", [](TestPlan& t) { t.plan.clean_inner_hz = t.plan.clean_outer_hz; }, LMX_ERR_INVALID,
         "sweep: clean_inner_hz and clean_outer_hz must be finite with 0 <= inner < outer <= sample_rate_hz / 2"},
        {"outer past Nyquist", [](TestPlan& t) { t.plan.clean_outer_hz = 32001.0; }, LMX_ERR_INVALID,
         "sweep: clean_inner_hz and clean_outer_hz must be finite with 0 <= inner < outer <= sample_rate_hz / 2"},
        {"no kept bin",
         [](TestPlan& t) {
             // The limits are in legal order, yet the 800 Hz between them falls between
             // neighbouring bins on both sides of the centre, so nothing would be kept.
             t.plan.clean_inner_hz = 4100.0;
             t.plan.clean_outer_hz = 4900.0;
         },
         LMX_ERR_INVALID, "sweep: the kept sub-bands hold no bin at this fft_size"},
        {"points 0", [](TestPlan& t) { t.plan.n_points = 0; }, LMX_ERR_INVALID, "sweep: n_points must be in 1..100001"},
        {"points 100002", [](TestPlan& t) { t.plan.n_points = 100002; }, LMX_ERR_INVALID,
         "sweep: n_points must be in 1..100001"},
        {"last point infinite", [](TestPlan& t) { t.plan.points_step_hz = 1e307; }, LMX_ERR_INVALID,
         "sweep: points_start_hz must be finite, points_step_hz finite and > 0, and the last point finite"},
        {"step 0", [](TestPlan& t) { t.plan.points_step_hz = 0.0; }, LMX_ERR_INVALID,
         "sweep: points_start_hz must be finite, points_step_hz finite and > 0, and the last point finite"},
        {"detector", [](TestPlan& t) { t.plan.detector = 6; }, LMX_ERR_INVALID, "sweep: detector must be a LMX_DET_* id"},
        {"image_reject", [](TestPlan& t) { t.plan.image_reject = 2; }, LMX_ERR_INVALID,
         "sweep: image_reject must be 0 or 1"},
        {"display points", [](TestPlan& t) { t.plan.display_points = 4097; }, LMX_ERR_INVALID,
         "sweep: display_points must be in 1..4096"},
        {"publish_hz", [](TestPlan& t) { t.plan.publish_hz = 121; }, LMX_ERR_INVALID,
         "sweep: publish_hz must be in 1..120"},
        {"persist top", [](TestPlan& t) { t.plan.persist_top_dbfs = INFINITY; }, LMX_ERR_INVALID,
         "sweep: persist_top_dbfs must be finite"},
        {"persist range", [](TestPlan& t) { t.plan.persist_range_db = 0.0f; }, LMX_ERR_INVALID,
         "sweep: persist_range_db must be finite and > 0"},
        {"persist decay", [](TestPlan& t) { t.plan.persist_decay_s = -1.0f; }, LMX_ERR_INVALID,
         "sweep: persist_decay_s must be finite and >= 0 (0 = infinite)"},
        {"row time", [](TestPlan& t) { t.plan.spectro_row_s = 3600.5; }, LMX_ERR_INVALID,
         "sweep: spectro_row_s must be finite, >= 0 and <= 3600 (0 = a row a sweep)"},
        {"discard", [](TestPlan& t) { t.plan.discard_blocks = 1025; }, LMX_ERR_INVALID,
         "sweep: discard_blocks must be in 0..1024"},
        {"two rules broken: the first wins",
         [](TestPlan& t) {
             // The detector is set first here but is checked later than n_points, so the message
             // must follow the order of the rules and not the order of the edits.
             t.plan.detector = 9;
             t.plan.n_points = 0;
         },
         LMX_ERR_INVALID, "sweep: n_points must be in 1..100001"},
    };
    for (const ValidationCase& c : cases) {
        // Built anew for each row, so one row's edit cannot leak into the next.
        TestPlan t;
        // The edit comes before record(), so that changes to the step arrays and the
        // null_edge_levels flag are in place when the plan is handed over.
        c.change(t);
        lmx_sweep& plan = t.record();
        // A marker that is no valid sweep count, used to show that a rejected plan leaves the
        // output unwritten.
        int32_t rows = -7;
        const int32_t code = lmx_test_sweeps_per_row(&plan, &rows);
        EXPECT_EQ(code, c.code) << c.name << ": " << lmx_last_error();
        // Accepted rows are judged by their code alone; the last error text is compared only where
        // a message is expected.
        if (c.message != nullptr) {
            EXPECT_STREQ(lmx_last_error(), c.message) << c.name;
            EXPECT_EQ(rows, -7) << c.name << ": the output is left alone";
        }
    }
}

TEST(SweepPlan, NullArgumentsOfTheDiagnosticEntryPoint) {
    TestPlan t;
    int32_t rows = 0;
    EXPECT_EQ(lmx_test_sweeps_per_row(nullptr, &rows), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "test sweeps per row: null argument");
    // The plan is valid in this call, so the error can only come from the null output pointer.
    EXPECT_EQ(lmx_test_sweeps_per_row(&t.record(), nullptr), LMX_ERR_NULL);
}

// Positions run in order of frequency from minus half the rate: position p stands for (p - fft /
// 2) * rate / fft. With 64 points at 64 kHz, position 4 is -28 kHz, 32 is the centre and 36 is +4
// kHz.
TEST(SweepPlan, KeptSubbandsAreTheRunsBetweenInnerAndOuter) {
    struct Case {
        uint32_t fft;
        double rate, inner, outer;
        // Each pair is a first position and the one past the last. For 4 to 28 kHz the lower run
        // takes -28 to -5 kHz and the upper one 4 to 27 kHz, so on either side the lower frequency
        // limit is in and the higher one is out. With inner 0 the two runs touch and come back as
        // one.
        std::vector<std::pair<uint32_t, uint32_t>> runs;
    };
    const Case cases[] = {
        {16, 16.0, 0.0, 8.0, {{0, 16}}},       // everything
        {16, 16.0, 7.5, 8.0, {{0, 1}}},        // only the position of -8
        {64, 64e3, 4e3, 28e3, {{4, 28}, {36, 60}}},
        {64, 64e3, 4e3, 4.5e3, {{36, 37}}},  // -4 kHz is in the dropped centre
    };
    for (const Case& c : cases) {
        const std::vector<lmx::PositionRun> runs = lmx::kept_subbands(c.fft, c.rate, c.inner, c.outer);
        // Stops the test on a different number of runs, as the loop below indexes the expected
        // list by the actual one.
        ASSERT_EQ(runs.size(), c.runs.size()) << c.inner;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            EXPECT_EQ(runs[r].first, c.runs[r].first) << c.inner;
            EXPECT_EQ(runs[r].end, c.runs[r].second) << c.inner;
        }
    }
}

// A row takes row_s * rate samples, divided by the samples of a sweep and rounded up. 416 samples
// make exactly 1 sweep, 417 need 2, and a row time of 0 still gives 1.
TEST(SweepPlan, SweepsPerRowRoundsUpToWholeSweepsAndSaturates) {
    struct Case {
        double rate, row_s;
        // Discarded blocks lengthen each step: with 1 discarded, a sweep is 4 * 2 * 104 = 832
        // samples, so 4160 samples make 5 sweeps.
        uint32_t discard;
        // The longest row at the highest rate is 3.6e12 samples, or over 8e9 sweeps, which is held
        // at 2^31.
        uint64_t expected;
    };
    // 4 steps of 104 samples (header included): 416 samples a sweep.
    const Case cases[] = {
        {64e3, 0.0, 0, 1},
        {64e3, 416 / 64e3, 0, 1},
        {64e3, 417 / 64e3, 0, 2},
        {64e3, 4160 / 64e3, 1, 5},
        {1e9, 3600.0, 0, uint64_t{1} << 31},
    };
    for (const Case& c : cases) {
        TestPlan t;
        t.plan.sample_rate_hz = c.rate;
        // Keeping the whole band makes the plan valid at each rate in the table, also at 1e9,
        // where the bins are so far apart that a narrow band could hold none.
        t.plan.clean_inner_hz = 0.0;
        t.plan.clean_outer_hz = c.rate / 2;
        t.plan.spectro_row_s = c.row_s;
        t.plan.discard_blocks = c.discard;
        int32_t rows = 0;
        ASSERT_EQ(lmx_test_sweeps_per_row(&t.record(), &rows), LMX_OK) << lmx_last_error();
        // The saturated 2^31 does not fit a positive int32_t, so the output is read back as
        // unsigned before it is compared.
        EXPECT_EQ(static_cast<uint32_t>(rows), c.expected) << c.row_s;
    }
}

TEST(SweepPlan, SamePlanIgnoresOnlyTheDisplayFields) {
    TestPlan a;
    TestPlan b;
    // The two plans own separate step arrays, so being the same must rest on the arrays' contents
    // and not on their addresses.
    EXPECT_TRUE(lmx::same_plan(a.record(), b.record()));
    // These four fields may differ together without making it another plan.
    b.plan.display_points = 7;
    b.plan.persist_range_db = 60.0f;
    b.plan.spectro_row_s = 1.0;
    b.plan.discard_blocks = 3;
    EXPECT_TRUE(lmx::same_plan(a.record(), b.record()));
    TestPlan c;
    // A single changed element in one step array is enough to make the plans differ.
    c.level[2] = 0.5f;
    EXPECT_FALSE(lmx::same_plan(a.record(), c.record()));
    TestPlan d;
    // The publish rate is not among the ignored fields, although it too concerns output.
    d.plan.publish_hz = 10;
    EXPECT_FALSE(lmx::same_plan(a.record(), d.record()));
    TestPlan e;
    TestPlan f;
    // Both plans hold the same NaN, yet they must count as different, so the comparison goes by
    // value; comparing raw bytes would call them the same.
    e.edge[0] = f.edge[0] = kNaN;  // NaN never equals
    EXPECT_FALSE(lmx::same_plan(e.record(), f.record()));
}

}  // namespace
