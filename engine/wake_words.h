// The 32-bit words the engine's threads sleep on (wait-on-address). A waiter
// reads its word, checks its condition and sleeps only while the word still
// holds the value it read; whoever changes the condition bumps the word.
// Each word has its own cache line: they are written by different threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "platform/platform.h"

namespace lmx {

struct WakeWords {
    // lmx_test_pause_consumers: 0 run, 1 pause asked, 2 paused.
    static constexpr uint32_t kRun = 0;
    static constexpr uint32_t kPauseAsked = 1;
    static constexpr uint32_t kPaused = 2;

    alignas(64) std::atomic<uint32_t> pause{kRun};
    // Producers after writing, consumer A after freeing a batch slot, stop.
    alignas(64) std::atomic<uint32_t> data{0};
    // The dispatcher after advancing read_pos, stop.
    alignas(64) std::atomic<uint32_t> space{0};
    // FFT workers after finishing a batch, stop.
    alignas(64) std::atomic<uint32_t> consumer_a{0};
    // Consumers after publishing or taking work, the dispatcher when it finds
    // no whole frame, stop.
    alignas(64) std::atomic<uint32_t> drain{0};
    // The dispatcher after pushing a zero-span batch, stop.
    alignas(64) std::atomic<uint32_t> pool{0};
};

// Sleeps on `word` while it still holds `seen`, at most `timeout_ms`.
inline void sleep_on(const std::atomic<uint32_t>& word, uint32_t seen, uint32_t timeout_ms = platform::kWaitForever) {
    platform::wait_on_word(word, seen, timeout_ms);
}

// lmx_test_pause_consumers on the thread that takes input (dispatcher or
// sweep thread): a pause asked becomes paused (its waiters woken), and while
// paused the thread sleeps on the data word. True while paused.
inline bool honour_pause(WakeWords& words, uint32_t data_seen) {
    uint32_t state = words.pause.load(std::memory_order_acquire);
    if (state == WakeWords::kRun) return false;
    if (state == WakeWords::kPauseAsked &&
        words.pause.compare_exchange_strong(state, WakeWords::kPaused, std::memory_order_acq_rel)) {
        platform::wake_all(words.pause);
    }
    sleep_on(words.data, data_seen);
    return true;
}

// Milliseconds to sleep for `ticks` of the performance counter: rounded up,
// at least 1 and at most 60,000.
inline uint32_t wait_ms_for_ticks(int64_t ticks, int64_t ticks_per_second) {
    if (ticks <= 0) return 1;
    const double ms = std::ceil(static_cast<double>(ticks) * 1000.0 / static_cast<double>(ticks_per_second));
    return static_cast<uint32_t>(std::clamp(ms, 1.0, 60000.0));
}

}  // namespace lmx
