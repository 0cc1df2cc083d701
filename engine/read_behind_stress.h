// A writer thread and a reader racing on a private input ring: the writer
// pushes a known pattern, the reader copies from behind it with read_behind
// and checks every copy it was given. A correct ring never hands out a torn
// or stale copy, whatever the timing.
#pragma once

#include <cstdint>

namespace lmx {

struct ReadBehindCounts {
    uint64_t copied = 0;
    uint64_t overwritten = 0;
    uint64_t not_written = 0;
    uint64_t corrupt = 0;       // copies that did not hold the pattern
    uint64_t push_ns = 0;       // mean time of one push
    uint64_t loop_step_ns = 0;  // one step of a counting loop, for scale
};

// The pattern's word at word index j: the SplitMix64 finalizer of j + 0x9E3779B97F4A7C15.
uint64_t read_behind_pattern(uint64_t j);

// The sizes must be valid (whole words, capacity >= 2 push_bytes and >=
// read_bytes). False when the writer thread cannot start. Throws std::bad_alloc.
bool stress_read_behind(uint64_t capacity, uint32_t push_bytes, uint32_t read_bytes, uint64_t total_bytes,
                        ReadBehindCounts& counts);

}  // namespace lmx
