// The dispatcher and its threads: frame cutting and batches, stream order
// over several FFT workers, frame flags from gap marks and sticky flags,
// consumer B's pool and skips, pausing, fault site 3, and the wake test.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "tests/engine/engine_fixture.h"

namespace {

using lmx_test::EngineTest;
using lmx_test::eventually;
using lmx_test::fast_config;

// Shared helpers for reading the stream's counters and checking the logged frames.
class DispatcherThreads : public EngineTest {
protected:
    uint64_t dispatched() { return stream().counters.dispatched.load(); }
    uint64_t published() { return stream().counters.published.load(); }

    // Checks positions only: an empty log passes, so the tests compare the frame count themselves.
    // Positions are in samples, not bytes, so at a hop of 512 frame 2 starts at 1024.
    void expect_frames_every_hop(uint32_t hop, uint64_t first_index = 0) {
        const auto frames = log_->snapshot();
        for (size_t k = 0; k < frames.size(); ++k) {
            ASSERT_EQ(frames[k].sample_index, first_index + k * hop) << "frame " << k;
        }
    }

    // Publishes the settings straight to the engine's zero-span object. The tests call it before
    // feeding, so that the first batch already sees them.
    void turn_zero_span_on() {
        lmx_zero_span zs{};
        zs.struct_size = sizeof zs;
        zs.on = 1;
        zs.rbw_hz = 1000.0;
        zs.point_s = 0.001;
        engine().zero_span().publish(zs);
    }
};

TEST_F(DispatcherThreads, CutsOneBatchOfSixtyFourFramesAndKeepsTheRest) {
    start_with(fast_config());
    // Holding the dispatcher until all input is in the ring makes it see 64 frames at once;
    // otherwise it could cut several smaller batches.
    ASSERT_EQ(lmx_test_pause_consumers(handle_, 1), LMX_OK);
    // The last of 64 frames starts at sample 63 * 512 = 32,256 and ends at 33,280, which is 66,560
    // bytes at two bytes a sample.
    ASSERT_EQ(feed_ramp((1024 + 63 * 512) * 2), LMX_OK);  // 66,560 bytes
    ASSERT_EQ(lmx_test_pause_consumers(handle_, 0), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK) << lmx_last_error();

    EXPECT_EQ(log_->snapshot().size(), 64u);
    expect_frames_every_hop(512);
    // Reading advances by hops, not by whole frames: 64 * 1024 bytes are released, and the last
    // 1024 stay because the next frame overlaps them.
    EXPECT_EQ(stream().ring.read_pos(), 64u * 512 * 2);
    EXPECT_EQ(stream().ring.unconsumed(), 1024u) << "half a frame waits for the next batch";
    EXPECT_EQ(dispatched(), 64u);
}

TEST_F(DispatcherThreads, WorkersHandSpectraOverInStreamOrder) {
    struct Case {
        uint32_t fft_size;
        uint32_t overlap;
        uint32_t threads;
        uint64_t bytes;
    };
    // The sizes include lengths that are no power of two, and between them the rows use one to
    // four workers. The 65,536-point row without overlap yields 48 frames from 6 MiB.
    const Case cases[] = {
        {1024, 50, 4, 4u << 20}, {1000, 25, 3, 4u << 20}, {16, 90, 2, 1u << 16},
        {65536, 0, 4, 6u << 20}, {4099, 10, 1, 1u << 20},
    };
    for (const Case& c : cases) {
        lmx_config config = fast_config();
        config.fft_size = c.fft_size;
        config.overlap_percent = c.overlap;
        config.fft_threads = c.threads;
        // bin_hi may not exceed the frame length, nor display_points 4096, so both follow the size
        // of the case.
        config.bin_hi = c.fft_size;
        config.display_points = std::min<uint32_t>(c.fft_size, 4096);
        // The log outlives a case, and frames left from the last one would spoil the count and the
        // positions.
        log_->clear();
        start_with(config);
        ASSERT_EQ(feed_ramp(c.bytes), LMX_OK);
        ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK) << c.fft_size << ": " << lmx_last_error();
        const lmx::ChainGeometry g = lmx::chain_geometry(config);
        // One frame for the first full length, then one per complete hop. The integer division
        // drops an unfinished hop: 4 MiB at 1024 points and 50 % give 4095 frames.
        EXPECT_EQ(log_->snapshot().size(), (c.bytes - g.frame_bytes()) / g.hop_bytes() + 1) << c.fft_size;
        expect_frames_every_hop(g.hop);
        ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);
    }
}

TEST_F(DispatcherThreads, StickyFlagReachesFramesFromTheNextBatchOn) {
    start_with(fast_config());
    ASSERT_EQ(lmx_engine_set_flags(handle_, LMX_FLAG_REF_UNTRUSTED), LMX_OK);
    ASSERT_EQ(feed_ramp(66560), LMX_OK);
    // The first 64 frames must be through before the flags change, or some of them could be cut
    // with the new value.
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK);
    ASSERT_EQ(lmx_engine_set_flags(handle_, 0), LMX_OK);
    // 65,536 bytes are 64 hops. With the overlap still in the ring they complete exactly 64 more
    // frames, 128 in all.
    ASSERT_EQ(feed_ramp(65536), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK);
    const auto frames = log_->snapshot();
    ASSERT_EQ(frames.size(), 128u);
    for (size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k].flags, k < 64 ? LMX_FLAG_REF_UNTRUSTED : 0u) << k;
    }
}

TEST_F(DispatcherThreads, LostGapMarksFlagInputUpToTheWritePositionAndSkipZeroSpan) {
    start_with(fast_config());
    turn_zero_span_on();
    // While paused the dispatcher takes no marks off the queue, so the 65th is sure to find it
    // full.
    ASSERT_EQ(lmx_test_pause_consumers(handle_, 1), LMX_OK);
    const int8_t pair[2] = {1, 2};
    for (int k = 0; k < 65; ++k) {  // marks at 0, 2, ..., 128: the 65th finds the queue full
        ASSERT_EQ(lmx_engine_mark_gap(handle_), LMX_OK);
        ASSERT_EQ(lmx_engine_feed(handle_, pair, 2), LMX_OK);
    }
    // The loop has already fed 65 pairs, or 130 bytes; this brings the total to 66,560, exactly
    // one batch of 64 frames.
    ASSERT_EQ(feed_ramp(66560 - 130), LMX_OK);
    ASSERT_EQ(lmx_test_pause_consumers(handle_, 0), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK) << lmx_last_error();
    EXPECT_EQ(engine().zero_span().skips(), 1u) << "the batch lies below gap-through";
    EXPECT_EQ(stream().counters.pushed_b.load(), 0u);

    // Everything below byte 66,561 counts as a gap: the next batch (from
    // 65,536) is skipped too, the one after it reaches consumer B.
    ASSERT_EQ(feed_ramp(65536), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK);
    EXPECT_EQ(engine().zero_span().skips(), 2u);
    // This batch starts at byte 131,072, past the gap range, so it is the first one handed to
    // consumer B.
    ASSERT_EQ(feed_ramp(65536), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK) << "consumer B took what was pushed";
    EXPECT_EQ(engine().zero_span().skips(), 2u);
    EXPECT_EQ(stream().counters.taken_b.load(), 1u);

    const auto frames = log_->snapshot();
    // 197,632 bytes in all give (197,632 - 2048) / 1024 + 1 = 192 frames. Frame 65 starts at byte
    // 66,560 and is still flagged; frame 66 starts at 67,584 and is not.
    ASSERT_EQ(frames.size(), 192u);
    for (size_t k = 0; k < frames.size(); ++k) {
        // Frames 0..65 start below 66,561.
        EXPECT_EQ(frames[k].flags, k <= 65 ? LMX_FLAG_GAP : 0u) << k;
    }
}

TEST_F(DispatcherThreads, ZeroSpanBatchesCarryTheirGapsToConsumerB) {
    start_with(fast_config());
    turn_zero_span_on();
    ASSERT_EQ(feed_ramp(66560), LMX_OK);
    // Draining between the two feeds keeps them in separate batches, so the pool entries 0 and 1
    // below are known.
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK);
    ASSERT_EQ(lmx_engine_mark_gap(handle_), LMX_OK);
    ASSERT_EQ(feed_ramp(65536), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK);
    EXPECT_EQ(stream().counters.pushed_b.load(), 2u);
    EXPECT_EQ(stream().counters.taken_b.load(), 2u);
    EXPECT_EQ(engine().zero_span().skips(), 0u);

    const lmx::ZsBatchPool& pool = engine().chain()->zs_pool();
    const lmx::ZsBlock& first = pool.entry(0);
    EXPECT_TRUE(first.restart) << "new settings restart the zero-span chain";
    EXPECT_EQ(first.position, 0u);
    // A block covers the 64 hops of its batch, 64 * 512 samples. The overlap after them belongs to
    // the next block, which is why that one starts at 32,768 with no samples repeated.
    EXPECT_EQ(first.n, 32768u);
    EXPECT_EQ(first.first_gap, lmx::ZsBlock::kNoGap);
    EXPECT_EQ(first.record.on, 1u);
    const lmx::ZsBlock& second = pool.entry(1);
    EXPECT_FALSE(second.restart);
    EXPECT_EQ(second.position, 32768u);
    EXPECT_EQ(second.first_gap, 512u) << "the mark at byte 66,560 lies 512 samples into the batch";
    // There is a single mark in this batch, so its first and last gap are the same.
    EXPECT_EQ(second.last_gap, 512u);
    for (uint64_t i = 0; i < 64; ++i) {
        EXPECT_EQ(first.samples[i], stream_byte(i)) << "byte " << i << " of the first batch";
        EXPECT_EQ(second.samples[i], stream_byte(65536 + i)) << "byte " << i << " of the second batch";
    }
}

TEST_F(DispatcherThreads, PauseHoldsTheRingAndResumeDrainsIt) {
    const lmx_config config = fast_config();
    ASSERT_EQ(lmx_engine_configure(handle_, &config, 0), LMX_OK);
    EXPECT_EQ(lmx_test_pause_consumers(handle_, 1), LMX_OK) << "a stopped engine pauses at once";
    ASSERT_EQ(lmx_engine_start(handle_), LMX_OK);
    // The pause was asked for before the threads ran, so the test has to wait for the dispatcher
    // to confirm it.
    ASSERT_TRUE(eventually([&] { return stream().words.pause.load() == lmx::WakeWords::kPaused; }))
        << "the dispatcher honours the pause when it first runs";
    ASSERT_EQ(feed_ramp(1u << 20), LMX_OK);
    // Gives a dispatcher that ignores the pause time to move the read position. On a slow machine
    // the wait may miss such an error, but it cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stream().ring.read_pos(), 0u);
    EXPECT_EQ(lmx_test_pause_consumers(handle_, 1), LMX_OK) << "already paused";

    ASSERT_EQ(lmx_test_pause_consumers(handle_, 0), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK) << lmx_last_error();
    // 1 MiB at 1024 points and a hop of 1024 bytes: 1022 + 1 = 1023 frames, so nothing fed during
    // the pause was lost.
    EXPECT_EQ(log_->snapshot().size(), ((1u << 20) - 2048) / 1024 + 1);

    ASSERT_EQ(lmx_test_pause_consumers(handle_, 1), LMX_OK);
    EXPECT_EQ(stream().words.pause.load(), lmx::WakeWords::kPaused) << "a streaming engine pauses before returning";
}

TEST_F(DispatcherThreads, DispatchSyncFaultWaitsUntilTheBatchIsPublished) {
    lmx_config config = fast_config();
    config.publish_hz = 10;  // a publication comes 200 ms after the batch
    start_with(config);
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_DISPATCH_SYNC, 1), LMX_OK);
    ASSERT_EQ(feed_ramp(66560), LMX_OK);
    // Polls the counter instead of draining: a drain waits for publication itself and would hide
    // whether the dispatcher did.
    ASSERT_TRUE(eventually([&] { return dispatched() >= 64; }));
    // Read after the dispatched count. Had the batch been counted before its publication, this
    // would most likely still be below 64.
    EXPECT_GE(published(), 64u) << "the dispatcher counted the batch only after its publication";
}

TEST(WakeLatencyThreads, MeasuresTheWakeOrReportsTheWaitersTimeout) {
    const int64_t latency = lmx_test_wake_latency_us(0xFFFFFFFFu, 10);
    // -1 is the result for a waiter that timed out, so this also proves that the wake arrived.
    EXPECT_GE(latency, 0);
    EXPECT_LT(latency, 1000000) << "a wake takes far less than a second";
    EXPECT_EQ(lmx_test_wake_latency_us(1, 50), -1);
}

}  // namespace
