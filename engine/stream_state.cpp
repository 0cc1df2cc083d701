/*
 * Converts between stream positions and performance-counter times, both anchored at the last
 * write, and waits for input calls to leave.
 */
#include "engine/stream_state.h"

#include <algorithm>
#include <cmath>

namespace lmx {

uint64_t StreamState::time_of(uint64_t pos) const {
    const uint64_t last = load_from(header.last_feed_ticks);
    const double bytes_back = static_cast<double>(ring.write_pos()) - static_cast<double>(pos);
    const double rate = sample_rate_hz.load(std::memory_order_relaxed);
    // A sample is two bytes, hence the 0.5: 2,000,000 bytes at 1 MHz and 10,000,000 ticks per
    // second are 10,000,000 ticks.
    const double ticks_back = bytes_back * 0.5 * static_cast<double>(ticks_per_second) / rate;
    return last - static_cast<uint64_t>(std::llround(ticks_back));
}

uint64_t StreamState::pos_of(uint64_t ticks) const {
    const uint64_t last = load_from(header.last_feed_ticks);
    const uint64_t w = ring.write_pos();
    const double rate = sample_rate_hz.load(std::memory_order_relaxed);
    // The signed cast turns a time after the last write into a negative distance, which leads to
    // the future branch.
    const double ticks_back = static_cast<double>(static_cast<int64_t>(last - ticks));
    const double samples_back = ticks_back * rate / static_cast<double>(ticks_per_second);
    if (samples_back > 0.0) {
        if (samples_back >= static_cast<double>(w) / 2.0) return 0;
        return w - 2 * static_cast<uint64_t>(std::llround(samples_back));
    }
    return w + 2 * static_cast<uint64_t>(std::llround(std::min(-samples_back, 1e12)));
}

void wait_for_no_calls(StreamState& stream) {
    for (;;) {
        const uint32_t calls = stream.in_calls.load(std::memory_order_seq_cst);
        if (calls == 0) return;
        // A count that changed since the read ends the wait at once; otherwise the last InCall to
        // leave wakes it.
        platform::wait_on_word(stream.in_calls, calls, platform::kWaitForever);
    }
}

}  // namespace lmx
