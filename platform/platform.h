// The engine's view of the operating system: waiting on words, time, sleeping,
// the process id. One interface, one backend per system (posix/, win32/).
#pragma once

#include <atomic>
#include <cstdint>

namespace lmx::platform {

// Sleeps while *word still equals `expected`, at most timeout_ms milliseconds
// (kWaitForever: no limit). Returns false when the time ran out; spurious
// wake-ups return true, so callers re-check their condition in a loop.
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
bool wait_on_word(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeout_ms);

// Wakes every thread sleeping on `word`.
void wake_all(const std::atomic<uint32_t>& word);

// Increments a wake word (release) and wakes its waiters.
inline void bump_and_wake(std::atomic<uint32_t>& word) {
    word.fetch_add(1, std::memory_order_release);
    wake_all(word);
}

// The high-resolution performance counter and its ticks per second.
int64_t perf_counter();
int64_t perf_frequency();

void sleep_ms(uint32_t ms);
void yield_thread();

// Puts the calling thread one step below the process's other threads (Linux:
// its nice value + 5; Windows: below normal), for work behind a deep queue
// that should give way to the real-time path when cores are short. Threads
// it starts later inherit the lower priority. Best effort: failures are
// ignored.
void lower_this_thread_priority();

inline void spin_pause() {
#if defined(__x86_64__) || defined(_M_X64)
    __builtin_ia32_pause();
#endif
}

uint32_t current_process_id();

// Names the calling thread, as debuggers and per-thread CPU readouts show it
// (Linux keeps the first 15 characters). Best effort: failures are ignored.
void name_this_thread(const char* name);

}  // namespace lmx::platform
