// Host threads calling control exports while a producer feeds: nothing
// deadlocks, every control call succeeds, and every byte fed reaches the
// ring and is taken by the dispatcher.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace {

using EngineConcurrencyThreads = lmx_test::EngineTest;

// One producer feeds a fixed number of chunks while three host threads cycle through a shared
// table of control calls until it finishes. Failed calls only bump a shared counter, which is
// checked after every thread is joined. Consumers are then unpaused and the engine drained before
// the frame log is read.
TEST_F(EngineConcurrencyThreads, ControlExportsWhileAProducerFeeds) {
    const lmx_config base = lmx_test::fast_config();
    start_with(base);
    constexpr uint64_t kChunk = 1u << 16;
    constexpr int kChunks = 512;  // 32 MiB, four rings' worth

    std::atomic<bool> feeding{true};
    std::atomic<int> failures{0};
    std::thread producer([&] {
        std::vector<int8_t> chunk(kChunk, 3);
        for (int k = 0; k < kChunks; ++k) {
            // A failed feed is counted and the loop goes on, so feeding is still cleared and the
            // hosts can stop.
            if (lmx_engine_feed(handle_, chunk.data(), kChunk) != LMX_OK) failures.fetch_add(1);
        }
        feeding.store(false);
    });

    lmx_config display_change = base;
    display_change.persist_range_db = 50.0f;
    lmx_config more_threads = base;
    more_threads.fft_threads = 4;
    // The lambdas hold references to the configs above, which must outlive the host threads.
    const std::vector<std::function<int32_t()>> controls = {
        [&] { return lmx_engine_configure(handle_, &display_change, 1); },
        [&] { return lmx_engine_configure(handle_, &more_threads, 2); },
        [&] { return lmx_engine_configure(handle_, &base, 3); },
        [&] { return lmx_engine_set_flags(handle_, LMX_FLAG_REF_UNTRUSTED); },
        [&] { return lmx_engine_set_flags(handle_, 0); },
        [&] { return lmx_engine_mark_gap(handle_); },
        [&] { return lmx_test_pause_consumers(handle_, 1); },
        [&] { return lmx_test_pause_consumers(handle_, 0); },
    };
    std::vector<std::thread> hosts;
    for (size_t h = 0; h < 3; ++h) {
        hosts.emplace_back([&, h] {
            // Starting at h staggers the hosts: thread 2 calls entries 2 to 7, then round 8 wraps
            // to entry 0.
            for (size_t round = h; feeding.load(); ++round) {
                if (controls[round % controls.size()]() != LMX_OK) failures.fetch_add(1);
            }
        });
    }
    producer.join();
    for (std::thread& t : hosts) t.join();

    EXPECT_EQ(failures.load(), 0) << lmx_last_error();
    // A host's last call may have left the consumers paused; resuming works only after the joins,
    // when no host can pause them again.
    ASSERT_EQ(lmx_test_pause_consumers(handle_, 0), LMX_OK);
    const uint64_t total = kChunk * kChunks;
    EXPECT_EQ(std::atomic_ref<const uint64_t>(header().bytes_fed).load(), total);
    EXPECT_EQ(stream().ring.write_pos(), total);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK) << lmx_last_error();
    EXPECT_LT(stream().ring.unconsumed(), 2048u) << "the dispatcher took every whole frame";

    const auto frames = log_->snapshot();
    // With no frames the loop below would pass without comparing anything.
    ASSERT_FALSE(frames.empty());
    for (size_t k = 1; k < frames.size(); ++k) {
        // Strictly greater, so a repeated index fails too, while skipped indices are allowed.
        ASSERT_GT(frames[k].sample_index, frames[k - 1].sample_index) << "frames reach the sink in stream order";
    }
}

}  // namespace
