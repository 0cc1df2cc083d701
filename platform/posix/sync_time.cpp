// POSIX backend: futex wait/wake, CLOCK_MONOTONIC in nanoseconds.
#include "platform/platform.h"

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lmx::platform {
namespace {

// Makes the raw system call, which returns -1 with errno set on failure. The kernel works on a
// plain 32-bit word, so the atomic must have exactly that size.
long futex(const std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

}  // namespace

// The kernel compares the word with `expected` and sleeps only while they match, so a change made
// just before the call is not missed. True also covers a changed word, a signal or a stray wake,
// so the caller must read the word again.
bool wait_on_word(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeout_ms) {
    if (timeout_ms == kWaitForever) {
        futex(word, FUTEX_WAIT_PRIVATE, expected, nullptr);
        return true;
    }
    // A relative time whose nanoseconds must stay below one billion: 2500 ms becomes 2 s and
    // 500000000 ns.
    timespec timeout{static_cast<time_t>(timeout_ms / 1000), static_cast<long>(timeout_ms % 1000) * 1000000L};
    if (futex(word, FUTEX_WAIT_PRIVATE, expected, &timeout) == -1 && errno == ETIMEDOUT) return false;
    return true;
}

void wake_all(const std::atomic<uint32_t>& word) {
    futex(word, FUTEX_WAKE_PRIVATE, static_cast<uint32_t>(INT32_MAX), nullptr);
}

int64_t perf_counter() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int64_t perf_frequency() { return 1000000000LL; }

void sleep_ms(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep() stores the unslept rest in `left`, so a signal does not shorten or restart the
    // sleep.
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

void yield_thread() { sched_yield(); }

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

void name_this_thread(const char* name) {
    char shortened[16] = {};
    // Linux refuses names over 15 bytes plus terminator, so longer ones are cut.
    for (std::size_t k = 0; k + 1 < sizeof shortened && name[k] != '\0'; ++k) shortened[k] = name[k];
    pthread_setname_np(pthread_self(), shortened);
}

}  // namespace lmx::platform
