// The platform layer's wake words and clock, on whichever backend is built.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace lmx::platform {
namespace {

double elapsed_ms(int64_t since) {
    return static_cast<double>(perf_counter() - since) * 1000.0 / static_cast<double>(perf_frequency());
}

TEST(PlatformClock, CounterIsMonotonicAndFrequencyIsFixed) {
    const int64_t frequency = perf_frequency();
    ASSERT_GE(frequency, 1000000);  // at least microsecond resolution
    int64_t previous = perf_counter();
    for (int i = 0; i < 10000; ++i) {
        const int64_t now = perf_counter();
        ASSERT_GE(now, previous);
        previous = now;
    }
    EXPECT_EQ(perf_frequency(), frequency);
}

TEST(PlatformClock, SleepLastsAtLeastItsTime) {
    const int64_t start = perf_counter();
    sleep_ms(30);
    EXPECT_GE(elapsed_ms(start), 29.0);
}

TEST(PlatformWait, ChangedWordReturnsAtOnce) {
    std::atomic<uint32_t> word{5};
    for (uint32_t timeout : {0u, 1000u, kWaitForever}) {
        const int64_t start = perf_counter();
        EXPECT_TRUE(wait_on_word(word, 4, timeout)) << "timeout " << timeout;
        EXPECT_LT(elapsed_ms(start), 500.0) << "timeout " << timeout;
    }
}

TEST(PlatformWait, UnchangedWordTimesOut) {
    std::atomic<uint32_t> word{7};
    EXPECT_FALSE(wait_on_word(word, 7, 0));
    // Woken early by a spurious wake-up the call reports true; only a timeout is false.
    const int64_t start = perf_counter();
    bool woken = true;
    while (woken && elapsed_ms(start) < 1000.0) woken = wait_on_word(word, 7, 40);
    EXPECT_FALSE(woken);
    EXPECT_GE(elapsed_ms(start), 35.0);
}

// Waiters that sleep without a time limit until the word moves off `expected`.
std::vector<std::thread> start_waiters(std::atomic<uint32_t>& word, uint32_t expected, int count,
                                       std::atomic<int>& finished) {
    std::vector<std::thread> waiters;
    for (int i = 0; i < count; ++i) {
        waiters.emplace_back([&word, expected, &finished] {
            while (word.load(std::memory_order_acquire) == expected) wait_on_word(word, expected, kWaitForever);
            finished.fetch_add(1, std::memory_order_release);
        });
    }
    return waiters;
}

TEST(PlatformWaitThreads, BumpWakesEverySleepingWaiter) {
    constexpr int kWaiters = 4;
    alignas(64) std::atomic<uint32_t> word{0};
    std::atomic<int> finished{0};
    auto waiters = start_waiters(word, 0, kWaiters, finished);
    sleep_ms(50);  // let them fall asleep; a waiter that has not yet slept sees the bump instead
    EXPECT_EQ(finished.load(), 0);
    bump_and_wake(word);
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(finished.load(), kWaiters);
}

TEST(PlatformWaitThreads, TimedWaiterWakesBeforeItsTimeout) {
    alignas(64) std::atomic<uint32_t> word{0};
    std::atomic<bool> saw_timeout{false};
    std::thread waiter([&] {
        while (word.load(std::memory_order_acquire) == 0) {
            if (!wait_on_word(word, 0, 20000)) saw_timeout = true;
        }
    });
    sleep_ms(20);
    bump_and_wake(word);
    waiter.join();
    EXPECT_FALSE(saw_timeout.load()) << "the waiter slept through the wake-up into its timeout";
}

}  // namespace
}  // namespace lmx::platform
