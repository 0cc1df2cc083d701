// The swept display on its own (no threads): sweep bookkeeping of missing
// steps and stray blocks, clip statistics of untrusted steps, the untrusted
// points left out of the bin slot, trace counts, and what a publication
// writes into the sweep, trace and bin slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lumetra_shm.h"
#include "shm/shm_publisher.h"
#include "spectrum/traces.h"
#include "sweep/swept_aggregator.h"
#include "tests/shm/shm_test_support.h"
#include "tests/sweep/live_engine.h"
#include "tests/sweep/sweep_test_support.h"

namespace {

using lmx_test::RfTone;
using lmx_test::TestPlan;

// Feeds a swept display tagged blocks in a chosen step order, on the test's own thread, and
// compares its bookkeeping and its published slots with values worked out from the plan. A test
// first calls make, which builds the display over the fixture's plan, ring and publisher, and then
// blocks, which turns step numbers into samples. Bookkeeping can be read straight after the
// blocks, but slot contents need a call to publish first, because the slot readers look up the
// publisher's newest index. Changes to the plan must come before the make that should see them.
constexpr int64_t kTicks = 1000000;  // ticks per second: publish_hz 30 gives 33,333 a period

class SweptAggregatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(lmx::ShmPublisher::create(lmx::testing::unique_mapping_name().c_str(), publisher_), LMX_OK)
            << lmx_last_error();
        ASSERT_TRUE(ring_.allocate(1 << 16));
        // Step 3, at 172 kHz, is untrusted in every test here. It is also the last step, so its
        // block completes a sweep.
        t_.untrusted[3] = LMX_STEP_UNTRUSTED;
    }
    void make(const lmx_traces& traces) {
        // The record points into the arrays of t_. A second call replaces the display but keeps
        // the publisher, so later publications go through the same mapping.
        display_ = std::make_unique<lmx::SweptAggregator>(*publisher_, ring_, t_.record(), traces, 9, kTicks, 0);
    }
    // A negative step gives a block with header 55, which matches none of the plan's headers 1000
    // to 1003. Its RF of 0 Hz puts the default tone outside the sampled band, so the samples are
    // zero.
    void blocks(std::initializer_list<int> steps, const std::vector<RfTone>& tones = {{130e3, 60}}) {
        for (int s : steps) {
            const std::vector<uint8_t> b = s >= 0 ? t_.block(static_cast<uint32_t>(s), tones)
                                                  : t_.block_with_header(55, 0.0, tones);
            // Time advances by one tick per block and carries on across calls, so blocks stay in
            // time order.
            display_->block(b.data(), 0, ++time_);
        }
    }
    const uint8_t* newest(lmx::SlotKind kind) const {
        return publisher_->slot_address(kind, *publisher_->current_index_word(kind));
    }
    const lmx_shm_slot_header& slot_header(lmx::SlotKind kind) const {
        return *reinterpret_cast<const lmx_shm_slot_header*>(newest(kind));
    }
    // Trace t starts t times the slot's n_points after this address. Slots that hold other value
    // types need a further cast.
    const float* values(lmx::SlotKind kind) const {
        return reinterpret_cast<const float*>(newest(kind) + LMX_SHM_SLOT_PAYLOAD);
    }
    // Rounds to the nearest point: 130 kHz gives (130 - 70) / 1 = 60. The frequency must lie on
    // the plan's points, as nothing checks the range.
    uint32_t point_of(double f) const {
        return static_cast<uint32_t>(std::lround((f - t_.plan.points_start_hz) / t_.plan.points_step_hz));
    }

    std::unique_ptr<lmx::ShmPublisher> publisher_;
    lmx::IqRing ring_;
    TestPlan t_;
    // Declared after the publisher, ring and plan, so it is destroyed before the objects it was
    // built on.
    std::unique_ptr<lmx::SweptAggregator> display_;
    uint64_t time_ = 0;
};

TEST_F(SweptAggregatorTest, MissingStepsAndStrayBlocksAreCountedAndFlagged) {
    make(lmx::default_traces(LMX_DET_PEAK));
    struct Case {
        const char* name;
        std::initializer_list<int> steps;  // -1: a block naming no step
        uint64_t missing;
        uint64_t stray;
        bool gap;
    };
    // One display runs through all the cases, so their order matters: the final 0 of the second
    // case opens the sweep that the third one finishes.
    const Case cases[] = {
        {"whole sweep", {0, 1, 2, 3}, 0, 0, false},
        {"last two steps missing (ended by the next sweep)", {0, 1, 0}, 2, 0, true},
        {"a step skipped", {1, 3}, 1, 0, true},  // continues the sweep begun at 0 above
        {"a stray block inside", {0, 1, -1, 2, 3}, 1, 1, true},
    };
    for (const Case& c : cases) {
        // Stray counts add up over the display's life, so each case compares only the increase.
        const uint64_t stray_before = display_->book().stray_in + display_->book().stray_out;
        blocks(c.steps);
        const lmx::SweepBook& b = display_->book();
        // In the last case all four steps arrive, yet one is expected missing, because a stray
        // block counts as a missing step.
        EXPECT_EQ(b.completed_missing, c.missing) << c.name;
        EXPECT_EQ((b.completed_flags & LMX_FLAG_GAP) != 0, c.gap) << c.name;
        EXPECT_EQ(b.stray_in + b.stray_out - stray_before, c.stray) << c.name;
    }
}

TEST_F(SweptAggregatorTest, ARunOfStrayBlocksLongerThanTheStepsWarnsOnce) {
    make(lmx::default_traces(LMX_DET_PEAK));
    blocks({0, 1});
    testing::internal::CaptureStderr();
    // With four steps, the fifth stray in a row is the first to exceed the step count. The other
    // five show that the warning is not repeated.
    blocks({-1, -1, -1, -1, -1, -1, -1, -1, -1, -1});
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed,
              "lumetra_dsp: sweep: 5 blocks in a row name no step of the sweep (the stream off the block grid, or "
              "another sweep's); each is counted missing and flagged FLAG_GAP\n");
    // Steps 0 and 1 left a sweep open, so all ten strays fall inside it, and the flag is read from
    // the running sweep.
    EXPECT_EQ(display_->book().stray_in, 10u);
    EXPECT_NE(display_->book().sweep_flags & LMX_FLAG_GAP, 0u);
}

TEST_F(SweptAggregatorTest, PublicationWritesSweepTraceAndBinSlots) {
    make(lmx_test::traces_with({{LMX_TRACE_WRITE, LMX_DET_PEAK, 10, 0}, {LMX_TRACE_MAX_HOLD, LMX_DET_PEAK, 10, 0}}));
    // Full-scale samples in the untrusted step 3 go to their own counter.
    blocks({0, 1, 2, 3, 0, 1, 2}, {{130e3, 60}, {178e3, 50}});
    // Step 3 closes the second sweep at amplitude 127, which rounds to full-scale samples. The
    // trusted steps stay below that: step 2 holds both tones, at most 60 + 50 = 110.
    blocks({3}, {{178e3, 127}});
    display_->publish(100000);

    const lmx_shm_slot_header& sweep = slot_header(lmx::SlotKind::sweep);
    EXPECT_EQ(sweep.tag, 9u);
    EXPECT_EQ(sweep.n_points, t_.plan.n_points);
    EXPECT_EQ(sweep.n_traces, 6u);
    EXPECT_EQ(sweep.start_hz, t_.plan.points_start_hz);
    EXPECT_EQ(sweep.step_hz, t_.plan.points_step_hz);
    EXPECT_EQ(sweep.flags & (LMX_FLAG_GAP | LMX_FLAG_SWEEP_PARTIAL), 0u);
    const float level = static_cast<float>(lmx_test::dbfs(60));
    EXPECT_NEAR(values(lmx::SlotKind::sweep)[point_of(130e3)], level, 0.05);
    const uint8_t* slot = newest(lmx::SlotKind::sweep);
    uint64_t counts[4];
    uint32_t words[4];
    std::memcpy(counts, slot + LMX_SHM_SWEEP_STATISTICS, sizeof counts);
    std::memcpy(words, slot + LMX_SHM_SWEEP_STATISTICS_WORDS, sizeof words);
    EXPECT_EQ(counts[0], 0u) << "steps missing";
    EXPECT_EQ(words[0], 4u) << "steps";
    EXPECT_EQ(words[1], 4u) << "steps done";
    EXPECT_EQ(words[2], 1u) << "passes";
    EXPECT_EQ(words[3], 2u) << "sweeps";
    const auto* descriptors = reinterpret_cast<const lmx::TraceDescriptor*>(slot + LMX_SHM_SWEEP_DESCRIPTORS);
    EXPECT_EQ(descriptors[0].updates, 2u) << "sweep counts as update counts";
    EXPECT_EQ(descriptors[2].mode, LMX_TRACE_OFF);
    // Trace 2 is off, and its values begin after two traces of n_points each.
    EXPECT_EQ(values(lmx::SlotKind::sweep)[2 * t_.plan.n_points], -std::numeric_limits<float>::infinity());

    const lmx_shm_header& h = publisher_->header();
    EXPECT_EQ(h.spectra, 8u);
    EXPECT_GT(h.clipped_untrusted, 0u);
    EXPECT_EQ(h.clipped_samples, 0u);
    // Six of the eight blocks come from steps 0 to 2, giving 6 * 96 = 576 samples.
    EXPECT_EQ(h.samples_in, 6u * t_.samples()) << "trusted steps only";

    // The display: 64 columns over the points, max hold keeps the tone.
    const lmx_shm_slot_header& traces = slot_header(lmx::SlotKind::trace);
    EXPECT_EQ(traces.n_points, 64u);
    // The axis starts half a 1 kHz point before the first point's centre.
    EXPECT_DOUBLE_EQ(traces.start_hz, t_.plan.points_start_hz - 500.0);
    float best = -1000.0f;
    // Offset 64 selects the second trace, the max hold.
    for (uint32_t c = 0; c < 64; ++c) best = std::max(best, values(lmx::SlotKind::trace)[64 + c]);
    EXPECT_NEAR(best, lmx_test::dbfs(127), 0.5);

    // The bin slot leaves out what only the untrusted step reached (178 kHz),
    // not the tone that trusted steps saw (130 kHz).
    const float* bins = values(lmx::SlotKind::bins);
    EXPECT_EQ(slot_header(lmx::SlotKind::bins).n_points, t_.plan.n_points);
    EXPECT_NEAR(bins[point_of(130e3)], level, 0.05);
    const std::vector<uint8_t>& marks = display_->untrusted_marks();
    // 178 kHz lies 6 kHz above step 3, inside its kept sub-band, but 30 kHz above step 2, past the
    // 28 kHz limit. 130 kHz is kept by steps 1 and 2.
    EXPECT_EQ(marks[point_of(178e3)], 1);
    EXPECT_EQ(marks[point_of(130e3)], 0);
    EXPECT_EQ(bins[point_of(178e3)], -std::numeric_limits<float>::infinity());
    EXPECT_NEAR(values(lmx::SlotKind::sweep)[point_of(178e3)], lmx_test::dbfs(127), 0.1)
        << "the traces keep untrusted points";
}

// A display of other points that takes a running sweep over draws the same
// row as one that saw the whole sweep: the points handed to the first count.
TEST_F(SweptAggregatorTest, ASweepTakenOverByOtherDisplayPointsDrawsTheWholeSweep) {
    const std::vector<RfTone> tones = {{130e3, 60}, {178e3, 50}, {-100e3, 40}};
    const lmx_traces traces = lmx_test::traces_with({{LMX_TRACE_WRITE, LMX_DET_PEAK, 10, 0}});
    make(traces);
    blocks({0, 1}, tones);
    t_.plan.display_points = 16;
    auto taker = std::make_unique<lmx::SweptAggregator>(*publisher_, ring_, t_.record(), traces, 9, kTicks, 0);
    // The old display must still exist here, since the move on the next line destroys it.
    taker->continue_from(*display_, false, true);
    display_ = std::move(taker);
    blocks({2, 3}, tones);
    display_->publish(100000);
    // Copied out before the comparison display publishes through the same publisher.
    const std::vector<uint16_t> taken_over(reinterpret_cast<const uint16_t*>(values(lmx::SlotKind::persistence)),
                                           reinterpret_cast<const uint16_t*>(values(lmx::SlotKind::persistence)) +
                                               16 * lmx::Persistence::kLevels);

    // Restarting the clock gives the second run the same block times, 1 to 4. The plan still has
    // 16 display points.
    time_ = 0;
    make(traces);
    blocks({0, 1, 2, 3}, tones);
    display_->publish(200000);
    const auto* whole = reinterpret_cast<const uint16_t*>(values(lmx::SlotKind::persistence));
    EXPECT_EQ(taken_over, std::vector<uint16_t>(whole, whole + 16 * lmx::Persistence::kLevels));
    // Rules out a match between two empty histograms.
    EXPECT_GT(*std::max_element(taken_over.begin(), taken_over.end()), 0u);
}

TEST_F(SweptAggregatorTest, ATraceChangedDuringASweepDoesNotCountIt) {
    const lmx_traces traces = lmx_test::traces_with({{LMX_TRACE_AVERAGE, LMX_DET_PEAK, 4, 0}});
    make(traces);
    blocks({0, 1, 2, 3, 0, 1});
    lmx_traces changed = traces;
    changed.traces[0].clear_seq = 1;
    display_->post_traces(changed);
    // Steps 2 and 3 finish the sweep that was open at the change, and only the full sweep after it
    // counts. The sweep completed before the change is gone too, as clear_seq differs.
    blocks({2, 3, 0, 1, 2, 3});
    EXPECT_EQ(display_->traces().sweeps(0), 1u) << "the sweep changed midway is not counted";
}

}  // namespace
