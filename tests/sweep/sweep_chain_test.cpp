// The sweep chain: stitching against a float64 reference, image rejection,
// points between kept runs, whole-sweep and progressive step sequences, bad
// blocks, the diagnostic entry points' arguments, and the vector kernels
// against their scalar twins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lumetra_dsp.h"
#include "spectrum/fft_plan.h"
#include "sweep/sweep_chain.h"
#include "sweep/sweep_kernels.h"
#include "tests/sweep/sweep_test_support.h"

namespace {

using lmx_test::joined;
using lmx_test::RfTone;
using lmx_test::TestPlan;
using lmx_test::to_db;

constexpr float kMinusInf = -std::numeric_limits<float>::infinity();

struct SweepRun {
    int32_t code = 0;
    int32_t sweeps = -9;
    int32_t missing = -9;
    std::vector<float> out;
};

SweepRun run_sweep(lmx_sweep& plan, const std::vector<uint8_t>& bytes, const std::vector<uint64_t>& cuts = {}) {
    SweepRun r;
    r.out.assign(plan.n_points, 0.0f);
    r.code = lmx_test_sweep_cuts(bytes.data(), bytes.size(), &plan, r.out.data(), plan.n_points, cuts.data(),
                                 static_cast<uint32_t>(cuts.size()), &r.sweeps, &r.missing);
    return r;
}

// Every point with a kept bin matches the reference within float precision:
// a float transform's error is about 1e-7 of the largest amplitude, so a
// weak bin beside a strong tone may be off by ~1e-10 of full-scale power.
void expect_matches_reference(const lmx_sweep& plan, const std::vector<std::vector<uint8_t>>& blocks,
                              const std::vector<float>& out, const std::string& name) {
    const std::vector<double> ref = lmx_test::reference_sweep_max(plan, blocks);
    int compared = 0;
    for (uint32_t j = 0; j < plan.n_points; ++j) {
        if (std::isnan(ref[j])) continue;
        const double got = std::pow(10.0, out[j] / 10.0);
        EXPECT_NEAR(got, ref[j], 1e-4 * ref[j] + 1e-9) << name << ": point " << j;
        ++compared;
    }
    EXPECT_GT(compared, static_cast<int>(plan.n_points) / 2) << name;
}

uint32_t point_of(const lmx_sweep& plan, double f) {
    return static_cast<uint32_t>(std::lround((f - plan.points_start_hz) / plan.points_step_hz));
}

struct StitchCase {
    const char* name;
    std::vector<RfTone> tones;
    std::vector<double> gain_db;    // per step, the receiver's error; the plan's level takes it out
    double edge_hz = std::numeric_limits<double>::infinity();  // step 1's edge
    float edge_db = 0.0f;
};

TEST(SweepChain, StitchingMatchesTheFloat64Reference) {
    const StitchCase cases[] = {
        {"tones on bins in several steps", {{110e3, 100}, {141e3, 40}, {163e3, 70}}, {}},
        {"tone off the bin grid", {{127.4e3, 90}}, {}},
        {"tone on the last kept bin of step 0 and first of step 1",
         {{100e3 + 27e3, 80}, {124e3 - 28e3 + 1e3, 60}},
         {}},
        {"gain error corrected per step", {{110e3, 50}, {150e3, 50}}, {3.0, -6.0, 1.5, 0.0}},
        {"edge level at and above the edge", {{118e3, 60}, {140e3, 60}}, {}, 140e3, -10.0f},
        {"noise", {}, {}},
    };
    for (const StitchCase& c : cases) {
        TestPlan t;
        for (uint32_t s = 0; s < t.headers.size() && !c.gain_db.empty(); ++s)
            t.level[s] = static_cast<float>(-c.gain_db[s]);
        t.edge[1] = c.edge_hz;
        t.edge_level[1] = c.edge_db;
        std::vector<std::vector<uint8_t>> blocks;
        std::mt19937 rng(5);
        for (uint32_t s = 0; s < t.headers.size(); ++s) {
            std::vector<RfTone> tones = c.tones;
            if (tones.empty())
                for (int k = 0; k < 6; ++k) tones.push_back({t.rf[s] + (rng() % 60) * 1e3 - 30e3, 20.0});
            blocks.push_back(t.block(s, tones, c.gain_db.empty() ? 0.0 : c.gain_db[s]));
        }
        lmx_sweep& plan = t.record();
        const SweepRun r = run_sweep(plan, joined(blocks));
        ASSERT_EQ(r.code, LMX_OK) << c.name << ": " << lmx_last_error();
        EXPECT_EQ(r.sweeps, 1) << c.name;
        EXPECT_EQ(r.missing, 0) << c.name;
        expect_matches_reference(plan, blocks, r.out, c.name);
    }
}

TEST(SweepChain, ToneOnABinReadsItsLevelWhereverItLands) {
    TestPlan t;
    const double tones[] = {110e3, 127e3, 124e3 - 27e3 + 3e3, 171e3};
    for (double f : tones) {
        std::vector<std::vector<uint8_t>> blocks;
        for (uint32_t s = 0; s < t.headers.size(); ++s) blocks.push_back(t.block(s, {{f, 100}}));
        lmx_sweep& plan = t.record();
        const SweepRun r = run_sweep(plan, joined(blocks));
        ASSERT_EQ(r.code, LMX_OK) << lmx_last_error();
        EXPECT_NEAR(r.out[point_of(plan, f)], 20.0 * std::log10(100.0 / 128.0), 0.05) << f;
    }
}

TEST(SweepChain, ImageRejectionKeepsTheSmallerPass) {
    // Pass A at 100 + 24k kHz, pass B half a step higher; a spur only in pass
    // A's blocks is removed, a real tone in both passes stays.
    TestPlan t(8);
    for (uint32_t s = 4; s < 8; ++s) {
        t.rf[s] = t.rf[s - 4] + 12e3;
        t.pass[s] = 1;
    }
    t.plan.image_reject = 1;
    const double real = 133e3;
    const double spur = 150e3;
    std::vector<std::vector<uint8_t>> blocks;
    for (uint32_t s = 0; s < 8; ++s) {
        std::vector<RfTone> tones = {{real, 60}};
        if (t.pass[s] == 0) tones.push_back({spur, 60});
        blocks.push_back(t.block(s, tones));
    }
    lmx_sweep& plan = t.record();
    const SweepRun r = run_sweep(plan, joined(blocks));
    ASSERT_EQ(r.code, LMX_OK) << lmx_last_error();
    expect_matches_reference(plan, blocks, r.out, "image rejection");
    const double level = 20.0 * std::log10(60.0 / 128.0);
    EXPECT_NEAR(r.out[point_of(plan, real)], level, 0.05);
    EXPECT_LT(r.out[point_of(plan, spur)], level - 40.0) << "the one-pass spur is gone";

    t.plan.image_reject = 0;
    const SweepRun without = run_sweep(t.record(), joined(blocks));
    EXPECT_NEAR(without.out[point_of(plan, spur)], level, 0.05) << "without image rejection it stays";
}

TEST(SweepChain, APointBetweenTheKeptRunsTakesTheNearestBin) {
    // One step: the centre +-4 kHz is dropped. The point at the centre is
    // 4 kHz from the first kept bin above it (farther than a bin width), so
    // it takes the remembered nearest bin; 2 kHz below the centre the nearest
    // is the last kept bin below (-5 kHz).
    TestPlan t(1);
    t.plan.points_start_hz = t.rf[0] - 30e3;
    t.plan.n_points = 61;
    const std::vector<uint8_t> block = t.block(0, {{t.rf[0] + 4e3, 100}, {t.rf[0] - 5e3, 30}});
    lmx_sweep& plan = t.record();
    const SweepRun r = run_sweep(plan, block);
    ASSERT_EQ(r.code, LMX_OK) << lmx_last_error();
    const std::vector<double> power = lmx_test::reference_bin_powers(plan, 0, block);
    EXPECT_NEAR(r.out[point_of(plan, t.rf[0])], to_db(power[32 + 4]), 1e-3);
    EXPECT_NEAR(r.out[point_of(plan, t.rf[0] - 2e3)], to_db(power[32 - 5]), 1e-3);
    EXPECT_NEAR(r.out[point_of(plan, t.rf[0] + 3e3)], to_db(power[32 + 4]), 1e-3);
}

TEST(SweepChain, WholeSweepModeKeepsOnlyCompleteSweepsInOrder) {
    struct Case {
        const char* name;
        std::vector<int> steps;  // -1: a block of another plan's header, -2: a block without the 0x7F 0x7F mark
        int32_t sweeps, missing;
    };
    const Case cases[] = {
        {"one sweep", {0, 1, 2, 3}, 1, 0},
        {"step 0 restarts", {0, 1, 0, 1, 2, 3}, 1, 0},
        {"out of order abandons", {0, 2, 1, 2, 3}, 0, 0},
        {"a stray block abandons nothing", {0, 1, -1, 2, 3}, 1, 1},
        {"no mark names no step", {-2, 0, 1, 2, 3, 0, 1, 2, 3}, 2, 1},
    };
    for (const Case& c : cases) {
        TestPlan t;
        std::vector<std::vector<uint8_t>> blocks;
        for (int s : c.steps) {
            if (s >= 0) {
                blocks.push_back(t.block(static_cast<uint32_t>(s), {{130e3, 60}}));
            } else if (s == -1) {
                blocks.push_back(t.block_with_header(99, t.rf[1], {{130e3, 60}}));
            } else {
                blocks.push_back(t.block(2, {{130e3, 60}}));
                blocks.back()[1] = 0x7E;
            }
        }
        lmx_sweep& plan = t.record();
        const SweepRun r = run_sweep(plan, joined(blocks));
        ASSERT_EQ(r.code, LMX_OK) << c.name << ": " << lmx_last_error();
        EXPECT_EQ(r.sweeps, c.sweeps) << c.name;
        EXPECT_EQ(r.missing, c.missing) << c.name;
        if (c.sweeps == 0) {
            for (float v : r.out) ASSERT_EQ(v, kMinusInf) << c.name;
        } else {
            EXPECT_NEAR(r.out[point_of(plan, 130e3)], 20.0 * std::log10(60.0 / 128.0), 0.05) << c.name;
        }
    }
}

TEST(SweepChain, CutsAnywhereGiveTheSameOutput) {
    TestPlan t;
    std::vector<std::vector<uint8_t>> blocks;
    for (int k = 0; k < 2; ++k)
        for (uint32_t s = 0; s < 4; ++s) blocks.push_back(t.block(s, {{112e3 + 7e3 * s, 50}, {160e3, 20}}));
    const std::vector<uint8_t> bytes = joined(blocks);
    lmx_sweep& plan = t.record();
    const SweepRun whole = run_sweep(plan, bytes);
    const SweepRun cut = run_sweep(plan, bytes, {1, 207, 0, 3, 411, 13});
    ASSERT_EQ(cut.code, LMX_OK) << lmx_last_error();
    EXPECT_EQ(cut.sweeps, 2);
    EXPECT_EQ(std::memcmp(whole.out.data(), cut.out.data(), whole.out.size() * sizeof(float)), 0);
}

TEST(SweepChain, DiagnosticEntryPointRefusesBadArguments) {
    TestPlan t;
    lmx_sweep& plan = t.record();
    const std::vector<uint8_t> bytes = t.block(0, {});
    std::vector<float> out(plan.n_points);
    int32_t sweeps = 0;
    int32_t missing = 0;
    const uint64_t too_many[] = {100, 200};
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {"null bytes", [&] { return lmx_test_sweep(nullptr, 8, &plan, out.data(), plan.n_points, &sweeps, &missing); },
         LMX_ERR_NULL, "test sweep: null argument"},
        {"null missing",
         [&] { return lmx_test_sweep(bytes.data(), bytes.size(), &plan, out.data(), plan.n_points, &sweeps, nullptr); },
         LMX_ERR_NULL, "test sweep: null argument"},
        {"null cuts",
         [&] {
             return lmx_test_sweep_cuts(bytes.data(), bytes.size(), &plan, out.data(), plan.n_points, nullptr, 1,
                                        &sweeps, &missing);
         },
         LMX_ERR_NULL, "test sweep: null argument"},
        {"part of a block",
         [&] {
             return lmx_test_sweep(bytes.data(), bytes.size() - 2, &plan, out.data(), plan.n_points, &sweeps, &missing);
         },
         LMX_ERR_INVALID, "test sweep: bytes must be whole blocks of block_bytes"},
        {"room for fewer points",
         [&] {
             return lmx_test_sweep(bytes.data(), bytes.size(), &plan, out.data(), plan.n_points - 1, &sweeps, &missing);
         },
         LMX_ERR_INVALID, "test sweep: max_points is under n_points"},
        {"cuts past the bytes",
         [&] {
             return lmx_test_sweep_cuts(bytes.data(), bytes.size(), &plan, out.data(), plan.n_points, too_many, 2,
                                        &sweeps, &missing);
         },
         LMX_ERR_INVALID, "test sweep: the cuts add up to more than bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.code) << c.name;
        EXPECT_STREQ(lmx_last_error(), c.message) << c.name;
    }
    EXPECT_EQ(lmx_test_sweep(bytes.data(), 0, &plan, out.data(), plan.n_points, &sweeps, &missing), LMX_OK);
    EXPECT_EQ(sweeps, 0);
    plan.n_steps = 0;
    EXPECT_EQ(lmx_test_sweep(bytes.data(), bytes.size(), &plan, out.data(), 4096, &sweeps, &missing),
              LMX_ERR_INVALID);
    EXPECT_STREQ(lmx_last_error(), "sweep: n_steps must be in 1..4096");
}

// Records what a progressive chain tells its sink; with `chain`, checks at
// every sweep end that the points made final are the ones the chain counts
// as final (seen by every step that reaches them).
struct RecordingSink : lmx::SweepSink {
    std::vector<std::string> events;
    std::vector<uint32_t> points_seen;
    const lmx::SweepChain* chain = nullptr;
    void begin_sweep(uint32_t s) override {
        events.push_back("begin " + std::to_string(s));
        points_seen.clear();
    }
    void step(uint32_t s) override { events.push_back("step " + std::to_string(s)); }
    void point(uint32_t j, const lmx::PointValues&) override { points_seen.push_back(j); }
    void end_sweep(uint32_t missing) override {
        events.push_back("end " + std::to_string(missing));
        if (chain == nullptr) return;
        std::vector<uint32_t> seen = points_seen;
        std::sort(seen.begin(), seen.end());
        std::vector<uint32_t> counted;
        for (uint32_t j = 0; j < chain->n_points(); ++j)
            if (chain->final_this_sweep(j, missing)) counted.push_back(j);
        EXPECT_EQ(seen, counted) << events.size() << " events, " << missing << " steps missing";
    }
};

// Every point value a progressive chain hands on, in order.
struct ValueSink : lmx::SweepSink {
    std::vector<double> values;
    void begin_sweep(uint32_t) override {}
    void step(uint32_t) override {}
    void point(uint32_t j, const lmx::PointValues& v) override {
        values.push_back(j);
        values.insert(values.end(), v.v, v.v + lmx::kPointKinds);
    }
    void end_sweep(uint32_t missing) override { values.push_back(-1.0 - missing); }
};

TEST(SweepChain, NearestPointsFromTheTableOrWorkedOutPerBlockAgree) {
    // Bins a point: 1, 3 and 4 make even stretches, the others irregular ones.
    for (const double point_bins : {1.0, 0.3, 2.7, 3.0, 4.0}) {
        TestPlan t(5);
        for (uint32_t s = 0; s < 5; ++s) t.rf[s] += 137.0 * s;  // off the point grid
        lmx_sweep& plan = t.record();
        plan.points_step_hz = point_bins * 1e3;
        plan.n_points = static_cast<uint32_t>(160e3 / plan.points_step_hz);
        lmx::SweepChain table(plan, lmx::SweepMode::progressive, lmx::kAllPointKinds);
        lmx::SweepChain computed(plan, lmx::SweepMode::progressive, lmx::kAllPointKinds, 0);
        ValueSink a, b;
        for (uint32_t s : {0u, 1u, 2u, 3u, 4u, 0u, 2u, 3u, 0u, 1u, 2u, 3u, 4u}) {
            const std::vector<uint8_t> block = t.block(s, {{110e3 + 9e3 * s, 40}, {150e3, 30}});
            table.block(block.data(), &a);
            computed.block(block.data(), &b);
        }
        ASSERT_FALSE(a.values.empty());
        ASSERT_EQ(a.values.size(), b.values.size()) << point_bins;
        EXPECT_EQ(std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)), 0) << point_bins;
    }
}

// Points whose one or two bins are handed on from the kept powers (direct)
// against the same plan's chain without the nearest-point table, which puts
// every bin into the accumulators: the same values, bit for bit, for every
// kind, whichever way the sweeps go.
TEST(SweepChain, DirectPointsHandOnWhatTheAccumulatorsWould) {
    struct Case {
        const char* name;
        double step_hz;       // between steps (24 kHz: the plan's own)
        double inner_hz;      // kept sub-bands inner..28 kHz either side
        double off_grid_hz;   // step s's rf moved by s times this
        bool untrusted_step;  // step 2 untrusted, with its own level
        bool image_reject;    // passes A, B alternating: no direct points
    };
    const Case cases[] = {
        {"two steps a point, bins on the points", 24e3, 4e3, 0.0, false, false},
        {"two steps a point, off the grid", 24e3, 4e3, 137.0, false, false},
        {"a point's steps one or two apart", 18e3, 10e3, 61.0, false, false},
        {"one step a point in places", 30e3, 4e3, 0.0, false, false},
        {"neighbouring steps overlapping by one bin", 55e3, 4e3, 0.0, false, false},
        {"an untrusted step in the overlap", 24e3, 4e3, 137.0, true, false},
        {"image rejection", 24e3, 4e3, 137.0, false, true},
    };
    // In order twice, a missing step (at either side of a pending pair), a
    // restart below the step expected, a sweep from step 2, then in order again.
    const std::vector<uint32_t> steps = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 3, 4, 5, 0, 1, 2, 4, 5,
                                         0, 1, 2, 1, 2, 3, 4, 5, 2, 3, 0, 1, 2, 3, 4, 5};
    for (const Case& c : cases) {
        TestPlan t(6);
        for (uint32_t s = 0; s < 6; ++s) {
            t.rf[s] = 100e3 + c.step_hz * s + c.off_grid_hz * s;
            t.pass[s] = c.image_reject ? s % 2 : 0;
        }
        if (c.untrusted_step) {
            t.untrusted[2] = 1;
            t.level[2] = -3.5f;
        }
        lmx_sweep& plan = t.record();
        plan.clean_inner_hz = c.inner_hz;
        plan.image_reject = c.image_reject ? 1 : 0;
        plan.n_points = static_cast<uint32_t>((6 * c.step_hz + 60e3) / plan.points_step_hz);
        for (const uint32_t kinds : {lmx::kAllPointKinds, 1u << lmx::kPointMax, 1u << lmx::kPointSample}) {
            // Runs of every length handed on directly (these plans' runs are
            // shorter than the chain's own minimum, which keeps them all out).
            lmx::SweepChain direct(plan, lmx::SweepMode::progressive, kinds, lmx::SweepChain::kNearestTableBytes, 1);
            lmx::SweepChain accumulated(plan, lmx::SweepMode::progressive, kinds, 0);
            EXPECT_EQ(lmx::SweepChain(plan, lmx::SweepMode::progressive, kinds).direct_points(), 0u) << c.name;
            if (c.image_reject) {
                EXPECT_EQ(direct.direct_points(), 0u) << c.name;
            } else {
                EXPECT_GT(direct.direct_points(), plan.n_points / 2) << c.name;
            }
            EXPECT_EQ(accumulated.direct_points(), 0u) << c.name;
            ValueSink a, b;
            std::mt19937 rng(21);
            std::uniform_real_distribution<double> offset(-30e3, 30e3);
            for (std::size_t n = 0; n < steps.size(); ++n) {
                const uint32_t s = steps[n];
                const std::vector<uint8_t> block =
                    t.block(s, {{t.rf[s] + offset(rng), 50}, {t.rf[s] + offset(rng), 20}, {t.rf[s] + 9e3, 5}});
                if (n == 8) {  // a kind more in the middle of a sweep
                    direct.set_kinds(kinds | (1u << lmx::kPointAverage));
                    accumulated.set_kinds(kinds | (1u << lmx::kPointAverage));
                }
                direct.block(block.data(), &a);
                accumulated.block(block.data(), &b);
            }
            ASSERT_FALSE(a.values.empty()) << c.name;
            ASSERT_EQ(a.values.size(), b.values.size()) << c.name << ", kinds " << kinds;
            EXPECT_EQ(std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)), 0)
                << c.name << ", kinds " << kinds;
        }
    }
}

TEST(SweepChain, ProgressiveModeEndsSweepsAndCountsSkippedSteps) {
    TestPlan t(3);
    lmx_sweep& plan = t.record();
    lmx::SweepChain chain(plan, lmx::SweepMode::progressive, lmx::kAllPointKinds);
    RecordingSink sink;
    sink.chain = &chain;
    EXPECT_EQ(chain.block(t.block(1, {}).data(), &sink).outcome, lmx::kBlockBeforeFirst) << "no sweep began at 0 yet";
    EXPECT_TRUE(sink.events.empty());
    for (uint32_t s : {0u, 1u, 2u}) chain.block(t.block(s, {}).data(), &sink);
    std::vector<uint32_t> first = sink.points_seen;
    std::sort(first.begin(), first.end());
    ASSERT_EQ(first.size(), plan.n_points) << "a complete sweep makes every point final once";
    for (uint32_t j = 0; j < plan.n_points; ++j) ASSERT_EQ(first[j], j);
    for (uint32_t s : {0u, 2u}) chain.block(t.block(s, {}).data(), &sink);
    const std::vector<std::string> expected = {"begin 0", "step 0", "step 1", "step 2", "end 0",
                                               "begin 0", "step 0", "step 2", "end 1"};
    EXPECT_EQ(sink.events, expected);
    EXPECT_EQ(chain.block(t.block_with_header(7, 0.0, {}).data(), &sink).outcome, lmx::kBlockNoStep);
    EXPECT_EQ(chain.missing_blocks(), 1u);
    // A later sweep may begin at any step; a lower step closes the one in progress.
    chain.block(t.block(1, {}).data(), &sink);
    chain.block(t.block(0, {}).data(), &sink);
    EXPECT_EQ(sink.events.back(), "step 0");
    EXPECT_EQ(sink.events[sink.events.size() - 3], "end 2");
    // In order but cut short (0, 1, then 0), then in order and complete again.
    chain.block(t.block(1, {}).data(), &sink);
    for (uint32_t s : {0u, 1u, 2u}) chain.block(t.block(s, {}).data(), &sink);
    EXPECT_EQ(sink.points_seen.size(), plan.n_points);
    EXPECT_EQ(sink.events[sink.events.size() - 6], "end 1");
}

TEST(SweepKernels, VectorKernelsMatchTheirScalarTwins) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(-128, 127);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (std::size_t n : {1u, 3u, 4u, 7u, 17u, 64u, 1001u}) {
        std::vector<int8_t> iq(2 * n);
        std::vector<float> w(2 * n);
        for (auto& v : iq) v = static_cast<int8_t>(byte(rng));
        for (auto& v : w) v = unit(rng);
        std::vector<std::complex<float>> a(n), b(n);
        lmx::sweep_kernels::window_iq8(iq.data(), w.data(), a.data(), n);
        lmx::sweep_kernels::window_iq8_scalar(iq.data(), w.data(), b.data(), n);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), n * sizeof a[0]), 0) << n;
    }
}

// One pass's accumulators for the kernel tests: every value 0.5, every
// third point already hit twice by an earlier block.
struct TestSums {
    std::vector<std::vector<double>> arrays;
    std::vector<uint32_t> hits;

    explicit TestSums(std::size_t points) : arrays(5, std::vector<double>(points, 0.5)), hits(points, 0) {
        for (std::size_t j = 0; j < points; j += 3) hits[j] = 2;
    }
    lmx::sweep_kernels::PointSums sums() {
        return {hits.data(), arrays[0].data(), arrays[1].data(), arrays[2].data(), arrays[3].data(), arrays[4].data()};
    }
};

// Powers read from the transform left in PFFFT's order, against the ordered
// transform's, over pieces starting and ending anywhere.
TEST(SweepKernels, PowersFromTheUnorderedTransformMatchTheOrderedOnes) {
    std::mt19937 rng(14);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (uint32_t size : {16u, 48u, 80u, 4096u}) {
        lmx::FftPlan plan(size);
        ASSERT_TRUE(plan.has_fast_setup()) << size;
        for (uint32_t i = 0; i < size; ++i) plan.input()[i] = {unit(rng), unit(rng)};
        const std::vector<std::complex<float>> ordered(plan.execute(), plan.execute() + size);
        const float* z = plan.execute_unordered();
        for (uint32_t first : {0u, 1u, 3u, 4u, 13u, size / 4 - 1, size / 2 + 5}) {
            for (uint32_t n : {1u, 3u, 4u, 5u, 17u, size / 2 - 5, size - first}) {
                if (first + n > size) continue;
                std::vector<double> a(n), b(n), want(n);
                lmx::sweep_kernels::z_bin_powers(z, size, first, 1.0 / 3.0, 7.0, a.data(), n);
                lmx::sweep_kernels::z_bin_powers_scalar(z, size, first, 1.0 / 3.0, 7.0, b.data(), n);
                for (uint32_t i = 0; i < n; ++i) {
                    const double re = ordered[first + i].real();
                    const double im = ordered[first + i].imag();
                    want[i] = (std::fma(re, re, im * im) * (1.0 / 3.0)) * 7.0;
                }
                const std::string at = std::to_string(size) + " " + std::to_string(first) + "+" + std::to_string(n);
                ASSERT_EQ(std::memcmp(a.data(), want.data(), n * sizeof(double)), 0) << at;
                ASSERT_EQ(std::memcmp(b.data(), want.data(), n * sizeof(double)), 0) << at;
            }
        }
    }
}

// Even stretches (the same number of bins on each of neighbouring points):
// the vector form, its twin and add_hits over the same bins agree.
TEST(SweepKernels, EvenHitsMatchTheirTwinAndAddHits) {
    namespace k = lmx::sweep_kernels;
    std::mt19937 rng(15);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (uint32_t per_point : {1u, 2u, 3u, 4u, 16u}) {
        for (std::size_t n_points : {1u, 3u, 4u, 7u, 17u, 64u}) {
            const std::size_t n = n_points * per_point;
            const uint32_t first = 3;
            std::vector<double> power(n), distance(n);
            std::vector<int32_t> point(n);
            for (std::size_t i = 0; i < n; ++i) {
                power[i] = unit(rng);
                distance[i] = std::floor(unit(rng) * 4.0) / 4.0;  // equal distances too
                point[i] = static_cast<int32_t>(first + i / per_point);
            }
            std::vector<TestSums> acc(3, TestSums(first + n_points + 1));
            for (TestSums& a : acc)
                for (std::size_t j = 1; j < a.hits.size(); j += 5) a.arrays[4][j] = 0.25;  // an earlier, nearer sample
            k::add_even_hits(power.data(), distance.data(), acc[0].sums(), first, n_points, per_point);
            k::add_even_hits_scalar(power.data(), distance.data(), acc[1].sums(), first, n_points, per_point);
            k::add_hits_scalar(point.data(), power.data(), distance.data(), acc[2].sums(), n);
            const std::string at = std::to_string(per_point) + " x " + std::to_string(n_points);
            for (int t : {0, 1}) {
                EXPECT_EQ(acc[t].hits, acc[2].hits) << at;
                for (int q = 0; q < 5; ++q) EXPECT_EQ(acc[t].arrays[q], acc[2].arrays[q]) << at << " quantity " << q;
            }
        }
    }
}

// A point's values from its two bins (earlier a, later b) in one step: the
// vector form, its twin, and two hits through add_hits from no hits agree,
// for equal powers and distances too, and a kind left out stays untouched.
TEST(SweepKernels, PairValuesAreWhatTwoHitsLeave) {
    namespace k = lmx::sweep_kernels;
    std::mt19937 rng(16);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::size_t n : {1u, 3u, 4u, 7u, 17u, 64u, 1001u}) {
        std::vector<double> a(n), b(n), da(n), db(n);
        std::vector<uint8_t> later(n);
        for (std::size_t i = 0; i < n; ++i) {
            a[i] = std::floor(unit(rng) * 8.0) / 8.0;  // equal powers too
            b[i] = i % 5 == 0 ? a[i] : unit(rng);
            da[i] = std::floor(unit(rng) * 4.0) / 4.0;
            db[i] = std::floor(unit(rng) * 4.0) / 4.0;
            later[i] = da[i] > db[i] ? 0xFF : 0;
        }
        TestSums two(n);
        std::fill(two.hits.begin(), two.hits.end(), 0u);
        const std::vector<int32_t> point = [&] {
            std::vector<int32_t> p(n);
            for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<int32_t>(i);
            return p;
        }();
        k::add_hits_scalar(point.data(), a.data(), da.data(), two.sums(), n);
        k::add_hits_scalar(point.data(), b.data(), db.data(), two.sums(), n);
        std::vector<double> average(n);
        for (std::size_t i = 0; i < n; ++i) average[i] = two.arrays[3][i] / two.hits[i];
        const std::vector<double>* want[4] = {&two.arrays[0], &two.arrays[1], &two.arrays[2], &average};
        for (const bool all : {true, false}) {
            std::vector<std::vector<double>> vec(4, std::vector<double>(n, -1.0)), sca = vec;
            auto outputs = [&](std::vector<std::vector<double>>& o) {
                return k::PairOutputs{o[0].data(), all ? o[1].data() : nullptr, all ? o[2].data() : nullptr,
                                      o[3].data()};
            };
            k::pair_values(a.data(), b.data(), later.data(), outputs(vec), n);
            k::pair_values_scalar(a.data(), b.data(), later.data(), outputs(sca), n);
            for (int q = 0; q < 4; ++q) {
                const bool computed = all || q == 0 || q == 3;
                EXPECT_EQ(vec[q], computed ? *want[q] : std::vector<double>(n, -1.0)) << n << " kind " << q;
                EXPECT_EQ(sca[q], vec[q]) << n << " kind " << q;
            }
        }
    }
}

TEST(SweepKernels, PointKernelsMatchTheirScalarTwins) {
    namespace k = lmx::sweep_kernels;
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::size_t n : {1u, 3u, 4u, 7u, 17u, 64u, 1001u}) {
        // Bins 0.7 point steps apart around a 40-point grid, some off either end.
        std::vector<double> offsets(n);
        for (std::size_t i = 0; i < n; ++i) offsets[i] = -5.3 + 0.7 * static_cast<double>(i) * 40.0 / n;
        std::vector<int32_t> pa(n), pb(n);
        std::vector<double> da(n), db(n);
        k::nearest_points(offsets.data(), 1e6, 1e6 - 2.0, 0.35, 40, pa.data(), da.data(), n);
        k::nearest_points_scalar(offsets.data(), 1e6, 1e6 - 2.0, 0.35, 40, pb.data(), db.data(), n);
        EXPECT_EQ(pa, pb) << n;
        for (std::size_t i = 0; i < n; ++i)
            if (pb[i] >= 0) ASSERT_EQ(da[i], db[i]) << n << " bin " << i;
        // Every other bin exactly half-way between two points: rounding decides.
        std::vector<double> halves(n);
        for (std::size_t i = 0; i < n; ++i) halves[i] = 0.125 * static_cast<double>(i) - 1.0;
        k::nearest_points(halves.data(), 3.0, 1.0, 0.25, 40, pa.data(), da.data(), n);
        k::nearest_points_scalar(halves.data(), 3.0, 1.0, 0.25, 40, pb.data(), db.data(), n);
        EXPECT_EQ(pa, pb) << n;
        for (std::size_t i = 0; i < n; ++i)
            if (pb[i] >= 0) ASSERT_EQ(da[i], db[i]) << n << " bin " << i;

        // Bins onto those points: -1 at the ends, then in turn 64 bins of a
        // bin a point, of short runs with points left out, and of 11 bins a point.
        std::vector<int32_t> point(n);
        int32_t k = -1;
        for (std::size_t i = 0; i < n; ++i) {
            if (i < n / 8 || i + n / 8 >= n) {
                point[i] = -1;
                continue;
            }
            const std::size_t part = i / 64 % 3;
            const bool single = part == 0;
            if (k < 0 || single || (part == 1 ? rng() % 5 < 2 : i % 11 == 0))
                k += single || k < 0 || rng() % 2 == 0 ? 1 : 2;
            point[i] = k;
        }
        const std::size_t points = static_cast<std::size_t>(std::max(k, 0)) + 1;
        std::vector<double> power(n), spacing(n);
        for (std::size_t i = 0; i < n; ++i) {
            power[i] = unit(rng);
            spacing[i] = std::floor(unit(rng) * 4.0) / 4.0;  // equal distances too
        }
        std::vector<TestSums> acc(2, TestSums(points));
        k::add_hits(point.data(), power.data(), spacing.data(), acc[0].sums(), n);
        k::add_hits_scalar(point.data(), power.data(), spacing.data(), acc[1].sums(), n);
        const std::vector<uint32_t>& hits = acc[0].hits;
        EXPECT_EQ(hits, acc[1].hits) << n;
        for (int q = 0; q < 5; ++q) EXPECT_EQ(acc[0].arrays[q], acc[1].arrays[q]) << n << " quantity " << q;

        // The first point without hits, from every start.
        for (std::size_t from = 0; from <= points; from += 1 + points / 9)
            EXPECT_EQ(k::next_zero(hits.data(), from, points), k::next_zero_scalar(hits.data(), from, points))
                << n << " from " << from;

        // The largest counted value, with and without counts.
        for (const uint32_t* c : std::vector<const uint32_t*>{nullptr, hits.data()}) {
            const std::size_t m = std::min(n, points);
            EXPECT_EQ(k::max_counted(power.data(), c, m), k::max_counted_scalar(power.data(), c, m)) << n;
        }
    }
}

// The decibels of the bin slot and the display rows: the vector logarithm
// must give exactly the float of the exact one, also right beside a float
// rounding boundary (where it hands the value to log10) and for the values
// without a logarithm.
TEST(SweepKernels, PowerDecibelsMatchTheExactLogarithm) {
    namespace k = lmx::sweep_kernels;
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> exponent(-36.0, 4.0);
    const double odd[] = {0.0, -0.0, -1.0, 1.0, 1e-30, 1e-31, 1e-300, std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (std::size_t n : {1u, 3u, 4u, 7u, 17u, 64u, 1001u, 100003u}) {
        std::vector<double> x(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (i % 13 == 5) {
                x[i] = odd[(i / 13) % std::size(odd)];
            } else if (i % 3 == 1) {
                // Right at the midpoint of two neighbouring floats of decibels.
                const auto f = static_cast<float>(10.0 * exponent(rng));
                const double mid = 0.5 * (static_cast<double>(f) + std::nextafter(f, 100.0f));
                x[i] = std::pow(10.0, mid / 10.0);
            } else {
                x[i] = std::pow(10.0, exponent(rng));
            }
        }
        std::vector<float> a(n, 5.0f), b(n, 6.0f);
        k::power_db(x.data(), a.data(), n);
        k::power_db_scalar(x.data(), b.data(), n);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(float)), 0) << n << " at " << i << ": " << x[i];
    }
    float out[3];
    const double x[3] = {1.0, 1e-40, -1.0};
    k::power_db_scalar(x, out, 3);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], -300.0f);
    EXPECT_EQ(out[2], -std::numeric_limits<float>::infinity());
}

}  // namespace
