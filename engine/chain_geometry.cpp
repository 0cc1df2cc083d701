/*
 * Derives the hop, batch size and frame rates that streaming steps by, and the input ring's size.
 */
#include "engine/chain_geometry.h"

#include <algorithm>
#include <cmath>

#include "spectrum/zoom_geometry.h"

namespace lmx {

ChainGeometry chain_geometry(const lmx_config& config) {
    ChainGeometry g;
    g.fft_size = config.fft_size;
    // fft_size 1024 at 50 percent overlap gives 512. A result of 0 is lifted to 1 below, because
    // the dispatcher divides by the hop's bytes.
    const uint64_t hop = (uint64_t{100} - config.overlap_percent) * config.fft_size / 100;
    g.hop = hop < 2 ? 1 : static_cast<uint32_t>(hop);
    g.batch = std::clamp<uint32_t>(262144u / config.fft_size, 1u, ChainGeometry::kMaxBatch);
    g.sample_rate_hz = config.sample_rate_hz;
    g.center_hz = config.center_hz;
    const ZoomGeometry zoom = zoom_geometry(config);
    g.zoom_log2 = config.zoom_log2;
    g.frame_rate_hz = zoom.sample_rate_hz;
    g.frame_center_hz = zoom.center_hz;
    return g;
}

uint64_t ring_bytes_needed(double sample_rate_hz, uint64_t unit) {
    constexpr uint64_t kFloor = 8u << 20;
    const auto two_seconds = static_cast<uint64_t>(std::llround(2.0 * sample_rate_hz));
    // two_seconds counts samples and doubling makes it bytes: at 1 MHz that is 4,000,000, so the 8
    // MiB floor wins.
    return std::max({2 * two_seconds, 8 * unit, kFloor});
}

uint64_t ring_bytes_needed(const lmx_config& config) {
    return ring_bytes_needed(config.sample_rate_hz, config.fft_size);
}

}  // namespace lmx
