// Feeding the built-in scene into an engine, over and over: as fast as the
// engine takes it, or paced at a given byte rate as a receiver delivers it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lumetra_dsp.h"
#include "platform/platform.h"

namespace lmx_bench {

// Feeds `total` bytes of `scene` (from its start, wrapping) in pieces of at
// most `piece` bytes. With bytes_per_second > 0 each piece is handed over
// once the stream time it ends at has come (measured from the call);
// `after(end_position, ticks)` runs after each piece with the stream
// position just past it and the time it was taken. False when a feed failed.
template <typename After>
bool feed_scene(lmx_engine* handle, const std::vector<int8_t>& scene, uint64_t total, uint32_t piece,
                double bytes_per_second, uint64_t& position, After after) {
    const int64_t tps = lmx::platform::perf_frequency();
    const int64_t t0 = lmx::platform::perf_counter();
    const uint64_t first = position;
    while (position - first < total) {
        const uint64_t at = position % scene.size();
        const auto n = static_cast<uint32_t>(std::min<uint64_t>({piece, scene.size() - at, total - (position - first)}));
        if (bytes_per_second > 0.0) {
            const auto due = t0 + static_cast<int64_t>(static_cast<double>(position - first + n) / bytes_per_second *
                                                       static_cast<double>(tps));
            for (int64_t now = lmx::platform::perf_counter(); now < due; now = lmx::platform::perf_counter()) {
                const int64_t left_ms = (due - now) * 1000 / tps;
                if (left_ms >= 2) lmx::platform::sleep_ms(static_cast<uint32_t>(left_ms - 1));
                else lmx::platform::spin_pause();
            }
        }
        if (lmx_engine_feed(handle, scene.data() + at, n) != LMX_OK) return false;
        position += n;
        after(position, lmx::platform::perf_counter());
    }
    return true;
}

inline bool feed_scene(lmx_engine* handle, const std::vector<int8_t>& scene, uint64_t total, uint32_t piece,
                       double bytes_per_second, uint64_t& position) {
    return feed_scene(handle, scene, total, piece, bytes_per_second, position, [](uint64_t, int64_t) {});
}

}  // namespace lmx_bench
