// lmx_test_wake_latency_us: how long the system's address wake takes to
// resume a thread that waits on a word.
#pragma once

#include <cstdint>

namespace lmx {

// Microseconds from the wake to the waiter's resumption; -1 when the waiter's
// own wait (wait_ms, 0xFFFFFFFF for none) ran out first; -4 with its message
// when the waiting thread cannot be started.
int64_t measure_wake_latency_us(uint32_t wait_ms, uint32_t sleep_ms);

}  // namespace lmx
