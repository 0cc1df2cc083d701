// The zero-span thread's handling of pool blocks: restarts, gaps, a missing
// chain, and the entries it publishes into the zero-span ring.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "api/call_frame.h"
#include "shm/shm_publisher.h"
#include "shm/zero_span_ring_writer.h"
#include "tests/shm/shm_test_support.h"
#include "timedomain/zero_span_state.h"
#include "zero_span_test_support.h"

namespace lmx {
namespace {

constexpr double kRate = 1e6;
constexpr int64_t kTicksPerSecond = 10000000;  // 10 ticks a sample
constexpr uint64_t kTag = 42;
constexpr double kCentre = 100e6;
// A point lasts 1e-5 s, which at 1e6 samples a second is 10 samples.
constexpr uint64_t kPointSamples = 10;
// A block spans 500 point periods. That is no multiple of the 256 points of a full entry, so
// entries have to run on across block boundaries.
constexpr uint32_t kBlock = 5000;

lmx_zero_span record() { return testing::zero_span_record(3000.0, 50e3, 1e-5, LMX_ZS_PEAK); }

struct Points {
    std::vector<float> db;
    std::vector<float> iq;  // (I, Q) pairs
};

// The points of a fresh chain over samples [from, to) of `iq`.
Points fresh_chain_points(const std::vector<int8_t>& iq, std::size_t from, std::size_t to) {
    // The reference takes its samples in a single process() call, so matching it shows that
    // cutting a run into blocks changes nothing.
    ZeroSpanChain chain(record(), kRate);
    chain.process(iq.data() + 2 * from, to - from);
    Points p;
    float value = 0.0f, pair[2];
    while (chain.drain(&value, pair, 1) == 1) {
        p.db.push_back(value);
        p.iq.insert(p.iq.end(), pair, pair + 2);
    }
    return p;
}

// A copy of one published entry, gathered from the separate tables of the mapping.
struct Entry {
    lmx_shm_zs_entry head;
    uint64_t position;
    std::vector<float> values;
    std::vector<float> iq;
};

class ZeroSpanStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ShmPublisher::create(testing::unique_mapping_name().c_str(), publisher_), LMX_OK)
            << last_error_text();
        writer_ = std::make_unique<ZsRingWriter>(*publisher_);
        state_ = std::make_unique<ZeroSpanState>(*writer_, ZeroSpanStream{kRate, kCentre, kTicksPerSecond, kTag},
                                                 &video_sink_);
        samples_ = testing::noise_iq(4 * kBlock, 11);
    }

    // Block k of one continuous stream: k = 1 starts at time 51000 and position 5777. The unequal
    // origins, 1000 ticks and 777 samples, expose any mix-up of the two scales.
    ZsBlock block(uint32_t k, bool restart, const lmx_zero_span& zs = record()) {
        ZsBlock b;
        b.samples = samples_.data() + 2 * std::size_t{k} * kBlock;
        b.n = kBlock;
        b.restart = restart;
        b.record = zs;
        b.time = 1000 + 10 * uint64_t{k} * kBlock;
        b.position = 777 + uint64_t{k} * kBlock;
        return b;
    }

    std::vector<Entry> entries() const {
        std::vector<Entry> out;
        const uint8_t* base = publisher_->base();
        // The entry number serves directly as the slot index, which holds only while the ring has
        // not wrapped.
        for (uint32_t e = 0; e < writer_->entries(); ++e) {
            Entry entry;
            entry.head = reinterpret_cast<const lmx_shm_zs_entry*>(base + LMX_SHM_ZS_TABLE_OFFSET)[e];
            entry.position = reinterpret_cast<const uint64_t*>(base + LMX_SHM_ZS_POSITIONS_OFFSET)[e];
            // Strides are in bytes: 1024 is 256 floats, and 2048 is 256 (I, Q) pairs.
            const auto* values = reinterpret_cast<const float*>(base + LMX_SHM_ZS_VALUES_OFFSET + 1024u * e);
            const auto* iq = reinterpret_cast<const float*>(base + LMX_SHM_ZS_IQ_OFFSET + 2048u * e);
            entry.values.assign(values, values + entry.head.count);
            entry.iq.assign(iq, iq + 2 * entry.head.count);
            out.push_back(entry);
        }
        return out;
    }

    // The entries from `first` on hold `expected` in order, anchored at the
    // restart (time, position); the first of them opens the restart.
    void expect_run(const std::vector<Entry>& all, std::size_t& first, const Points& expected, uint64_t time,
                    uint64_t position) {
        // An empty reference would skip the loop below and pass without checking anything.
        ASSERT_FALSE(expected.db.empty());
        std::size_t point = 0;
        // The expected centre uses the offset the chain reports, not the 3000 Hz asked for, so
        // expect_run() has to be called while the chain that wrote the run is still live.
        const double offset = state_->chain() != nullptr ? state_->chain()->effective_offset_hz() : 0.0;
        // The index is the caller's and ends just past this run, so a second call can check the
        // next run, or the caller can check that nothing is left over.
        for (; point < expected.db.size(); ++first) {
            ASSERT_LT(first, all.size()) << "point " << point;
            const Entry& e = all[first];
            EXPECT_EQ(e.head.flags, point == 0 ? 1u : 0u) << "entry " << first;
            // After one full entry, point 256 must be stamped 25600 ticks and 2560 samples past
            // the anchor.
            EXPECT_EQ(e.head.ticks, time + point * kPointSamples * 10) << "entry " << first;
            EXPECT_EQ(e.position, position + point * kPointSamples) << "entry " << first;
            EXPECT_EQ(e.head.tag, kTag);
            EXPECT_EQ(e.head.point_seconds, 1e-5);
            EXPECT_EQ(e.head.center_hz, kCentre + offset);
            for (uint32_t k = 0; k < e.head.count; ++k, ++point) {
                // An entry with more points than the run has left fails here, so one entry cannot
                // hold points from both sides of a restart.
                ASSERT_LT(point, expected.db.size());
                ASSERT_EQ(e.values[k], expected.db[point]) << "point " << point;
                ASSERT_EQ(e.iq[2 * k], expected.iq[2 * point]) << "point " << point;
                ASSERT_EQ(e.iq[2 * k + 1], expected.iq[2 * point + 1]) << "point " << point;
            }
        }
        EXPECT_EQ(point, expected.db.size());
    }

    // The state is given the writer and the address of the sink pointer, and the writer is given
    // the publisher. Members are destroyed in reverse order, so the state goes first; keep this
    // order.
    std::unique_ptr<ShmPublisher> publisher_;
    std::unique_ptr<ZsRingWriter> writer_;
    std::atomic<ZsSampleSink*> video_sink_{nullptr};
    std::unique_ptr<ZeroSpanState> state_;
    std::vector<int8_t> samples_;
};

TEST_F(ZeroSpanStateTest, BlocksAfterARestartContinueOneChainInFullEntries) {
    for (uint32_t k = 0; k < 3; ++k) state_->handle_block(block(k, k == 0));
    const auto all = entries();
    std::size_t first = 0;
    expect_run(all, first, fresh_chain_points(samples_, 0, 3 * kBlock), 1000, 777);
    EXPECT_EQ(first, all.size());
    for (std::size_t e = 0; e + 1 < all.size(); ++e) EXPECT_EQ(all[e].head.count, 256u) << "entry " << e;
    // The two counts agree only because this test has a single restart.
    EXPECT_EQ(state_->points_since_restart(), writer_->values_written());
}

TEST_F(ZeroSpanStateTest, AGapInsideABlockRestartsWhereTheStreamResumes) {
    ZsBlock b = block(0, true);
    // The gap is the half-open range [1000, 3000) within the block: the first run ends with sample
    // 999 and the second begins with sample 3000.
    b.first_gap = 1000;
    b.last_gap = 3000;
    state_->handle_block(b);
    state_->handle_block(block(1, false));
    const auto all = entries();
    std::size_t first = 0;
    expect_run(all, first, fresh_chain_points(samples_, 0, 1000), 1000, 777);
    // The second run is anchored at 31000 ticks and position 3777, and carries on into block 1,
    // which has no restart of its own.
    expect_run(all, first, fresh_chain_points(samples_, 3000, 2 * kBlock), 1000 + 3000 * 10, 777 + 3000);
    EXPECT_EQ(first, all.size());
}

TEST_F(ZeroSpanStateTest, ARestartBlockSwitchesToItsRecord) {
    state_->handle_block(block(0, true));
    const uint64_t before = writer_->values_written();
    ASSERT_GT(before, 0u);
    lmx_zero_span off = record();
    off.on = 0;
    // Turning the record off must drop the chain and close the open entry, and the block after it
    // must publish nothing either.
    state_->handle_block(block(1, true, off));
    state_->handle_block(block(2, false, off));
    EXPECT_EQ(writer_->values_written(), before);
    EXPECT_EQ(state_->chain(), nullptr);
    EXPECT_FALSE(writer_->entry_open());

    state_->handle_block(block(3, true));
    const auto all = entries();
    // Entries of the first run lie below position 15777, where block 3 starts, and are skipped.
    std::size_t first = 0;
    while (first < all.size() && all[first].position < 777 + 3 * kBlock) ++first;
    expect_run(all, first, fresh_chain_points(samples_, 3 * kBlock, 4 * kBlock), 1000 + 30 * kBlock, 777 + 3 * kBlock);
}

TEST_F(ZeroSpanStateTest, WithoutAChainEveryBlockTriesAgain) {
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_ZS_ALLOC, 1), LMX_OK);
    state_->handle_block(block(0, true));
    EXPECT_EQ(state_->chain(), nullptr);
    EXPECT_EQ(writer_->values_written(), 0u);
    // This block carries no restart flag, yet its points must be anchored at its own first sample,
    // time 51000 and position 5777, because block 0 never got a chain.
    state_->handle_block(block(1, false));
    ASSERT_NE(state_->chain(), nullptr);
    const auto all = entries();
    std::size_t first = 0;
    expect_run(all, first, fresh_chain_points(samples_, kBlock, 2 * kBlock), 1000 + 10 * kBlock, 777 + kBlock);
}

TEST_F(ZeroSpanStateTest, ARecordUnfitForTheLiveStreamGivesNoPoints) {
    lmx_zero_span short_points = record();
    // Half a microsecond is 0.5 sample at this rate, too short for a point. The second block tries
    // again and must fail the same way.
    short_points.point_s = 0.5e-6;
    state_->handle_block(block(0, true, short_points));
    state_->handle_block(block(1, false, short_points));
    EXPECT_EQ(state_->chain(), nullptr);
    EXPECT_EQ(writer_->entries(), 0u);
}

// Keeps just the position of a samples() call and the anchor of a restart() call; the sample
// values are ignored.
class RecordingSink : public ZsSampleSink {
public:
    void samples(const float*, const float*, uint64_t, uint64_t position) override { positions.push_back(position); }
    void restart(uint64_t position, uint64_t time) override { anchors.emplace_back(position, time); }

    std::vector<uint64_t> positions;
    std::vector<std::pair<uint64_t, uint64_t>> anchors;
};

TEST_F(ZeroSpanStateTest, TheVideoSinkHearsTheAnchorBeforeEveryRun) {
    RecordingSink sink;
    video_sink_.store(&sink);
    state_->handle_block(block(0, true));
    state_->handle_block(block(1, false));
    // Both blocks repeat the anchor of the restart, so the second pair is still (777, 1000)
    // although block 1 itself starts at 5777.
    const std::vector<std::pair<uint64_t, uint64_t>> anchors = {{777, 1000}, {777, 1000}};
    EXPECT_EQ(sink.anchors, anchors);
    ASSERT_GT(sink.positions.size(), 1000u);
    // Positions count input samples from the anchor, not from 777. They go up by 2 a call and must
    // not jump where block 1 begins.
    for (std::size_t s = 0; s < sink.positions.size(); ++s) ASSERT_EQ(sink.positions[s], 2 * s) << s;

    // The sink is a local, so the shared pointer has to be cleared before it goes out of scope.
    video_sink_.store(nullptr);
    const std::size_t heard = sink.positions.size();
    state_->handle_block(block(2, false));
    EXPECT_EQ(sink.positions.size(), heard);
    EXPECT_EQ(sink.anchors.size(), 2u);
}

}  // namespace
}  // namespace lmx
