/*
 * Measures wake latency with a helper thread that sleeps on a word. The caller waits until the
 * helper is ready, pauses, notes the time and wakes it; the helper notes when it resumes.
 */
#include "engine/wake_latency.h"

#include <atomic>
#include <cmath>
#include <thread>

#include "api/call_frame.h"
#include "platform/platform.h"

namespace lmx {
namespace {

struct Waiter {
    uint32_t wait_ms = 0;
    std::atomic<uint32_t> word{0};
    std::atomic<uint32_t> ready{0};
    int64_t woke_at = 0;
    bool timed_out = false;

    // Milliseconds left of the waiter's own limit, rounded up (0 when passed).
    uint32_t time_left(int64_t start, int64_t tps) const {
        if (wait_ms == platform::kWaitForever) return platform::kWaitForever;
        const int64_t left = start + static_cast<int64_t>(wait_ms) * tps / 1000 - platform::perf_counter();
        if (left <= 0) return 0;
        // Rounding up keeps a remainder of 0.3 ms from becoming a wait of 0.
        return static_cast<uint32_t>(std::ceil(static_cast<double>(left) * 1000.0 / static_cast<double>(tps)));
    }

    void run() {
        const int64_t tps = platform::perf_frequency();
        const int64_t start = platform::perf_counter();
        ready.store(1, std::memory_order_release);
        // The loop goes back to sleep if a wait returns while the word is still 0, with only the
        // remaining time.
        while (word.load(std::memory_order_acquire) == 0) {
            if (!platform::wait_on_word(word, 0, time_left(start, tps))) {
                timed_out = true;
                return;
            }
        }
        woke_at = platform::perf_counter();
    }
};

}  // namespace

int64_t measure_wake_latency_us(uint32_t wait_ms, uint32_t sleep_ms) {
    Waiter waiter;
    waiter.wait_ms = wait_ms;
    std::thread thread;
    try {
        thread = std::thread([&waiter] { waiter.run(); });
    } catch (...) {
        return set_last_error(LMX_ERR_NOMEM, "wake test: cannot start the waiting thread");
    }
    while (waiter.ready.load(std::memory_order_acquire) == 0) platform::yield_thread();
    // `ready` is set just before the wait, so this pause gives the helper time to fall asleep.
    platform::sleep_ms(sleep_ms);
    const int64_t woken = platform::perf_counter();
    waiter.word.store(1, std::memory_order_release);
    platform::wake_all(waiter.word);
    // After the join, the plain fields woke_at and timed_out can be read without a race.
    thread.join();
    if (waiter.timed_out) return -1;
    // 250 ticks at 10,000,000 per second give 25; fractions are cut off.
    return (waiter.woke_at - woken) * 1000000 / platform::perf_frequency();
}

}  // namespace lmx
