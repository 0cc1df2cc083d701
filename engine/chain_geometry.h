// The numbers a real-time chain derives from its configuration, and the size
// rule of the input ring.
#pragma once

#include <cstdint>

#include "lumetra_dsp.h"

namespace lmx {

// Why a chain was built; handed to the recorder with every new chain.
enum class ChainReason : uint32_t { start = 0, reconfigure = 1, settle = 2 };

struct ChainGeometry {
    static constexpr uint32_t kBytesPerSample = 2;
    static constexpr uint32_t kMaxBatch = 64;

    uint32_t fft_size = 0;
    uint32_t hop = 0;    // samples between frame starts
    uint32_t batch = 0;  // frames per batch, 1..64
    double sample_rate_hz = 0.0;
    double center_hz = 0.0;
    // What the spectra show: the stream's rate and centre, or the zoom's
    // (rate / 2^zoom_log2 around the realised offset). With a zoom, hop is
    // in decimated samples, hop << zoom_log2 input samples apart.
    uint32_t zoom_log2 = 0;
    double frame_rate_hz = 0.0;
    double frame_center_hz = 0.0;

    uint64_t frame_bytes() const { return uint64_t{kBytesPerSample} * fft_size; }
    uint64_t hop_bytes() const { return uint64_t{kBytesPerSample} * hop; }
    uint64_t input_hop() const { return uint64_t{hop} << zoom_log2; }
    // Input bytes of a batch of `frames` frames.
    uint64_t batch_bytes(uint32_t frames) const { return frame_bytes() + (frames - 1) * hop_bytes(); }
};

// hop = floor((100 - overlap) * fft_size / 100), at least 1 when below 2;
// batch = floor(262144 / fft_size) within 1..64.
ChainGeometry chain_geometry(const lmx_config& config);

// Bytes of input ring a stream at `sample_rate_hz` cut in units of
// `unit` needs, in bytes: the largest of two seconds of samples, 8 * unit and
// 8 MiB. The unit is fft_size for real time and block_bytes for a sweep.
uint64_t ring_bytes_needed(double sample_rate_hz, uint64_t unit);
uint64_t ring_bytes_needed(const lmx_config& config);

}  // namespace lmx
