// The input paths of a streaming engine: feed, the receive callbacks, gap
// marks and drain, with the dispatcher consuming behind them.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace {

using lmx_test::EngineTest;
using lmx_test::eventually;
using lmx_test::fast_config;

constexpr uint64_t kRingBytes = 8388608;  // the 8 MiB floor at 2 MS/s

// The engine's threads update these header words while the test reads them, so each read is
// atomic.
uint64_t load(const uint64_t& word) { return std::atomic_ref<const uint64_t>(word).load(); }

// A transfer record as the driver hands it over.
lmx_transfer transfer_of(void* context, std::vector<uint8_t>& bytes, int32_t valid_length) {
    // The record only borrows the buffer, so the vector must outlive it. The length is passed
    // apart from the vector's size so that tests can hand over zero or negative values.
    lmx_transfer t{};
    t.buffer = bytes.data();
    t.valid_length = valid_length;
    t.rx_ctx = context;
    return t;
}

// Indexes of the frames that carry LMX_FLAG_GAP.
std::vector<size_t> gap_frames(const std::vector<lmx_test::FrameLog::Frame>& frames) {
    // An index equals the frame's number in the stream only because the log is read from the first
    // frame on; the expected values 8191 and 8 rely on that.
    std::vector<size_t> found;
    for (size_t k = 0; k < frames.size(); ++k) {
        if (frames[k].flags & LMX_FLAG_GAP) found.push_back(k);
    }
    return found;
}

// Every test starts on a running stream. The tests' arithmetic rests on this configuration: a
// frame is 1024 samples, or 2048 bytes, and the next one starts 512 samples, or 1024 bytes, later.
class EngineInputThreads : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        start_with(fast_config());
    }
};

TEST_F(EngineInputThreads, FeedChecksItsArguments) {
    const int8_t bytes[4] = {1, 2, 3, 4};
    struct Case {
        const int8_t* data;
        uint32_t n;
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, 0, LMX_OK, nullptr},
        {nullptr, 2, LMX_ERR_NULL, "feed: null buffer"},
        {bytes, 3, LMX_ERR_INVALID, "feed: odd byte count (interleaved I/Q expected)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lmx_engine_feed(handle_, c.data, c.n), c.code) << c.n;
        if (c.message != nullptr) EXPECT_STREQ(lmx_last_error(), c.message);
    }
    // Neither the refused calls nor the empty one moved the counter or the ring.
    EXPECT_EQ(load(header().bytes_fed), 0u);
    EXPECT_EQ(stream().ring.write_pos(), 0u);
}

TEST_F(EngineInputThreads, FeedLargerThanTheRingCompletes) {
    // 20 MiB is two and a half rings, so the call can return only if the dispatcher frees space
    // while it waits.
    const uint64_t n = 20u << 20;
    ASSERT_EQ(feed_ramp(n), LMX_OK) << lmx_last_error();
    EXPECT_EQ(load(header().bytes_fed), n);
    EXPECT_NE(load(header().last_feed_ticks), 0u);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK) << lmx_last_error();
    const auto frames = log_->snapshot();
    // For 20,971,520 bytes this gives 20,478 + 1 = 20,479 frames.
    ASSERT_EQ(frames.size(), (n - 2048) / 1024 + 1);
    for (size_t k = 0; k < frames.size(); ++k) ASSERT_EQ(frames[k].sample_index, k * 512) << k;
    EXPECT_TRUE(gap_frames(frames).empty());
    EXPECT_EQ(stream().ring.high_water(), kRingBytes) << "the feed waited for the dispatcher";
}

TEST_F(EngineInputThreads, FullRingBlocksFeedUntilStop) {
    // With the consumers paused nothing frees space, so the feed stops at exactly one full ring
    // with 4096 bytes still in hand.
    ASSERT_EQ(lmx_test_pause_consumers(handle_, 1), LMX_OK);
    auto blocked = std::async(std::launch::async, [this] { return feed_ramp(kRingBytes + 4096); });
    ASSERT_TRUE(eventually([&] { return load(header().bytes_fed) == kRingBytes; }));
    // The future must still be pending here, which shows that the feed waits for space instead of
    // returning short.
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Stopping is what releases the waiting feed; it then reports the state error instead of
    // success.
    ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);
    EXPECT_EQ(blocked.get(), LMX_ERR_STATE);
    EXPECT_EQ(load(header().bytes_fed), kRingBytes) << "nothing was written after stop";
}

TEST_F(EngineInputThreads, DroppedTransferFlagsTheFirstFrameAfterIt) {
    // Eight transfers of 1 MiB fill the 8 MiB ring exactly.
    constexpr int32_t kTransfer = 1 << 20;
    std::vector<uint8_t> bytes(kTransfer, 5);
    lmx_transfer t = transfer_of(handle_, bytes, kTransfer);
    ASSERT_EQ(lmx_test_pause_consumers(handle_, 1), LMX_OK);
    for (int k = 0; k < 9; ++k) ASSERT_EQ(lmx_engine_rx_callback(&t), LMX_OK) << k;
    EXPECT_EQ(load(header().transfers), 9u);
    EXPECT_EQ(load(header().dropped_transfers), 1u) << "the ninth did not fit";
    EXPECT_EQ(load(header().bytes_fed), 9u * kTransfer) << "dropped bytes count as received";
    EXPECT_EQ(stream().ring.write_pos(), kRingBytes);

    ASSERT_EQ(lmx_test_pause_consumers(handle_, 0), LMX_OK);
    // The callback drops what does not fit instead of waiting as feed does, so without this wait
    // the next transfer could be lost too.
    ASSERT_TRUE(eventually([&] { return stream().ring.free_bytes() >= uint64_t{kTransfer}; }));
    ASSERT_EQ(lmx_engine_rx_callback(&t), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK) << lmx_last_error();
    // Frame k spans [1024 k, 1024 k + 2048); the first to end past 8 MiB is 8191.
    EXPECT_EQ(gap_frames(log_->snapshot()), std::vector<size_t>{8191});
}

TEST_F(EngineInputThreads, MarkGapFlagsTheFrameThatCoversTheNextByte) {
    // 10,000 bytes complete frames 0 to 7, the last ending at byte 9216. Frame 8 needs bytes up to
    // 10,240 and so waits for the second feed.
    ASSERT_EQ(feed_ramp(10000), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK);
    ASSERT_EQ(lmx_engine_mark_gap(handle_), LMX_OK);
    ASSERT_EQ(lmx_engine_mark_gap(handle_), LMX_OK);  // same position: one mark
    ASSERT_EQ(feed_ramp(10000), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK);
    // The gap sits at byte 10,000; frame 8 spans [8192, 10240).
    EXPECT_EQ(gap_frames(log_->snapshot()), std::vector<size_t>{8});
    EXPECT_EQ(stream().ring.gap_mark_count(), 1u);
}

TEST_F(EngineInputThreads, ReceiveCallbacksCountAndRefuse) {
    std::vector<uint8_t> bytes(64, 1);
    const int8_t pair[2] = {0, 0};
    ASSERT_EQ(lmx_engine_feed(handle_, pair, 3), LMX_ERR_INVALID);  // leaves a known message
    // The text is copied so that the comparison at the end does not depend on the library's own
    // buffer.
    const std::string before = lmx_last_error();

    lmx_transfer no_context = transfer_of(nullptr, bytes, 64);
    EXPECT_EQ(lmx_engine_rx_callback(nullptr), LMX_ERR_NULL);
    EXPECT_EQ(lmx_engine_rx_callback(&no_context), LMX_ERR_NULL);
    EXPECT_EQ(lmx_null_rx_callback(nullptr), LMX_ERR_NULL);
    EXPECT_EQ(lmx_null_rx_callback(&no_context), LMX_ERR_NULL);

    // A transfer with no bytes or no buffer is not an error: it raises the transfer count and
    // leaves the byte count alone.
    lmx_transfer empty = transfer_of(handle_, bytes, 0);
    lmx_transfer no_buffer = transfer_of(handle_, bytes, 64);
    no_buffer.buffer = nullptr;
    EXPECT_EQ(lmx_engine_rx_callback(&empty), LMX_OK);
    EXPECT_EQ(lmx_engine_rx_callback(&no_buffer), LMX_OK);
    EXPECT_EQ(load(header().transfers), 2u) << "empty transfers are counted";
    EXPECT_EQ(load(header().bytes_fed), 0u);

    ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);
    lmx_transfer full = transfer_of(handle_, bytes, 64);
    EXPECT_EQ(lmx_engine_rx_callback(&full), LMX_ERR_NULL) << "a stopped engine takes nothing";
    EXPECT_EQ(load(header().transfers), 2u);
    EXPECT_EQ(lmx_last_error(), before) << "the callbacks never set the last error";

    // This callback takes its context as two counters, bytes first and calls second. The length of
    // -5 adds no bytes but counts as a call, so the totals end at 100 and 2.
    uint64_t counters[2] = {0, 0};
    lmx_transfer counted = transfer_of(counters, bytes, -5);
    EXPECT_EQ(lmx_null_rx_callback(&counted), LMX_OK);
    counted.valid_length = 100;
    EXPECT_EQ(lmx_null_rx_callback(&counted), LMX_OK);
    EXPECT_EQ(counters[0], 100u);
    EXPECT_EQ(counters[1], 2u);
}

TEST_F(EngineInputThreads, DrainWaitsForEveryFrameToBePublished) {
    ASSERT_EQ(feed_ramp(100), LMX_OK);
    EXPECT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK) << "less than a frame: nothing to wait for";
    EXPECT_TRUE(log_->snapshot().empty());
    // A timeout of zero still succeeds when nothing is pending, so it works as a plain check for
    // idleness.
    EXPECT_EQ(lmx_engine_drain(handle_, 0), LMX_OK) << "idle and published";

    ASSERT_EQ(lmx_test_pause_consumers(handle_, 1), LMX_OK);
    // With the 100 bytes already there, the frames end at 2048, 3072 and 4096, and 100 bytes stay
    // over.
    ASSERT_EQ(feed_ramp(4096), LMX_OK);
    EXPECT_EQ(lmx_engine_drain(handle_, 0), LMX_ERR_TIMEOUT);
    EXPECT_STREQ(lmx_last_error(), "drain: timed out before every frame was published");
    ASSERT_EQ(lmx_test_pause_consumers(handle_, 0), LMX_OK);
    // The timeout above lost nothing: the same frames come out once the consumers run again.
    EXPECT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK) << lmx_last_error();
    EXPECT_EQ(log_->snapshot().size(), 3u) << "4,196 bytes hold three frames";
}

}  // namespace
