// Write traces that follow the maxima between publications (their values
// not kept, taken from the display's maxima when read) publish what traces
// written as they go publish: the same random scenarios (trace changes,
// skipped, repeated and stray steps) through a display published now and
// then, and through one published after every block, which never lets a
// sweep go by without a publication and so keeps writing its traces.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "lumetra_shm.h"
#include "shm/shm_publisher.h"
#include "sweep/swept_aggregator.h"
#include "tests/shm/shm_test_support.h"
#include "tests/sweep/swept_scenario.h"

namespace {

struct Display {
    std::unique_ptr<lmx::ShmPublisher> publisher;
    lmx::IqRing ring;
    std::unique_ptr<lmx::SweptAggregator> display;

    Display(const lmx_test::SweptScenario& s, const char* name) {
        EXPECT_EQ(lmx::ShmPublisher::create(lmx::testing::unique_mapping_name(name).c_str(), publisher), LMX_OK);
        ring.allocate(1 << 12);
        display = std::make_unique<lmx::SweptAggregator>(*publisher, ring, s.plan, s.traces, 3, 1000000, 0);
    }
    // Trace t's published values in the newest slot of `kind`, n a trace.
    std::vector<float> trace(lmx::SlotKind kind, uint32_t t, uint32_t n) const {
        const uint8_t* slot = publisher->slot_address(kind, *publisher->current_index_word(kind));
        const auto* values = reinterpret_cast<const float*>(slot + LMX_SHM_SLOT_PAYLOAD) + std::size_t{t} * n;
        return std::vector<float>(values, values + n);
    }
};

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(SweepTracesFollowing, TracesFollowingTheMaximaPublishWhatWrittenTracesPublish) {
    uint32_t followed = 0;
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        lmx_test::SweptScenario scenario(seed);
        // A write trace of the maximum among the random ones.
        scenario.traces.traces[seed % lmx::kTraceCount] = lmx_trace_entry{LMX_TRACE_WRITE, LMX_DET_PEAK, 1, 0};
        Display rare(scenario, "-rare"), every(scenario, "-every");
        std::mt19937 rng(seed * 17 + 3);
        int step = -1;
        int64_t now = 0;
        for (uint32_t k = 0; k < 400; ++k) {
            step = scenario.next_step(rng, step);
            const std::vector<uint8_t> b = scenario.block(rng, step);
            now += 1000;
            for (Display* d : {&rare, &every}) d->display->block(b.data(), 0, static_cast<uint64_t>(now));
            if (rng() % 37 == 0) {
                lmx_traces traces = lmx_test::SweptScenario::random_traces(rng);
                if (rng() % 2 == 0) traces.traces[0] = lmx_trace_entry{LMX_TRACE_WRITE, LMX_DET_AUTO, 1, 0};
                for (Display* d : {&rare, &every}) d->display->post_traces(traces);
            }
            every.display->publish(now);
            if (rng() % 23 != 0) continue;
            followed += rare.display->traces().following() != 0 ? 1 : 0;
            rare.display->publish(now);
            const lmx::SweepTraces& traces = every.display->traces();
            const uint32_t n_display = every.display->display_points();
            for (uint32_t t = 0; t < lmx::kTraceCount; ++t) {
                if (!traces.is_on(t)) continue;
                ASSERT_TRUE(same_bits(rare.trace(lmx::SlotKind::sweep, t, traces.n_points()),
                                      every.trace(lmx::SlotKind::sweep, t, traces.n_points())))
                    << "seed " << seed << " block " << k << " trace " << t;
                ASSERT_TRUE(same_bits(rare.trace(lmx::SlotKind::trace, t, n_display),
                                      every.trace(lmx::SlotKind::trace, t, n_display)))
                    << "seed " << seed << " block " << k << " trace " << t;
            }
        }
    }
    EXPECT_GT(followed, 20u) << "publications while traces followed the maxima";
}

}  // namespace
