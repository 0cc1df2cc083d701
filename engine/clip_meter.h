// The int8 clip meter: how many I/Q samples reached full scale, and the
// largest magnitude among them. Used on each frame's new samples, on
// snapshots and on sweep blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lmx {

struct ClipReading {
    uint64_t clipped = 0;  // samples with max(|I|, |Q|) >= 127 (|-128| counts as 128)
    uint32_t peak = 0;     // the largest |I| or |Q|, 0..128
};

// Over n interleaved int8 I/Q samples (2n bytes). 16 samples per AVX2 step,
// the remainder one by one with the same rules.
ClipReading clip_meter(const int8_t* bytes, std::size_t n_samples);

// The same reading one sample at a time (reference twin).
ClipReading clip_meter_scalar(const int8_t* bytes, std::size_t n_samples);

}  // namespace lmx
