// The channel bank's two threads: thread t serves channels 4t .. 4t + 3 on
// every queued entry and sleeps on the bank's wake word when there is none
// (or while paused). They run one step below the engine's other threads, so
// that the spectrum keeps its throughput when cores are short; the queue
// absorbs the delay, and only a bank that falls behind for longer drops
// blocks (with the gap flag). Started and stopped under the engine lock.
#pragma once

#include <atomic>
#include <thread>

#include "channels/channel_bank.h"

namespace lmx {

class ChannelBankThreads {
public:
    explicit ChannelBankThreads(ChannelBank& bank) : bank_(bank) {}
    ~ChannelBankThreads() { stop(); }
    ChannelBankThreads(const ChannelBankThreads&) = delete;
    ChannelBankThreads& operator=(const ChannelBankThreads&) = delete;

    // Throws std::system_error when a thread cannot start (the other one is
    // stopped again).
    void start();
    // Wakes and joins both threads; nothing when none runs.
    void stop();

    // While paused the threads take nothing from the queue (it fills, and
    // the bank drops blocks). Survives stops and starts.
    void set_paused(bool paused);

private:
    void run(uint32_t thread);

    ChannelBank& bank_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> paused_{false};
    std::thread threads_[ChannelBank::kThreads];
};

}  // namespace lmx
