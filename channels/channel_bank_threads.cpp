/*
 * Each bank thread serves queue entries until none is left, then sleeps on the bank's wake word.
 * Stopping, resuming and queued entries bump that one word, so a single wait covers them.
 */
#include "channels/channel_bank_threads.h"

#include <string>

#include "platform/platform.h"

namespace lmx {

void ChannelBankThreads::start() {
    stop();
    stopping_.store(false, std::memory_order_release);
    try {
        for (uint32_t t = 0; t < ChannelBank::kThreads; ++t) {
            threads_[t] = std::thread([this, t] {
                platform::name_this_thread(("lmx-channels-" + std::to_string(t)).c_str());
                run(t);
            });
        }
    } catch (...) {
        // The first thread may already be running when the second fails to start.
        stop();
        throw;
    }
}

void ChannelBankThreads::stop() {
    stopping_.store(true, std::memory_order_release);
    platform::bump_and_wake(bank_.wake_word());
    for (std::thread& t : threads_) {
        if (t.joinable()) t.join();
    }
}

void ChannelBankThreads::set_paused(bool paused) {
    paused_.store(paused, std::memory_order_release);
    if (!paused) platform::bump_and_wake(bank_.wake_word());
}

void ChannelBankThreads::run(uint32_t thread) {
    // The queue holds about 4 Mi samples (0.2 s at 20 MS/s): when cores are
    // short the spectrum's threads go first and the bank catches up after.
    platform::lower_this_thread_priority();
    std::atomic<uint32_t>& wake = bank_.wake_word();
    for (;;) {
        // Read before the flags and the queue: a bump after this read changes the word, so the
        // wait returns at once instead of sleeping through a stop or a new entry.
        const uint32_t seen = wake.load(std::memory_order_acquire);
        if (stopping_.load(std::memory_order_acquire)) return;
        if (!paused_.load(std::memory_order_acquire) && bank_.serve(thread)) continue;
        platform::wait_on_word(wake, seen, platform::kWaitForever);
    }
}

}  // namespace lmx
