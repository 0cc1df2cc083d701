// The history ring's clip scan: finds the 32-byte groups of a stretch of
// int8 bytes that hold a clipped byte (absolute value 127 or more: 127, -127,
// -128). The vector kernel tests 32 bytes per AVX2 step (four steps at once
// while nothing is clipped); its `_scalar` twin tests byte by byte and gives
// identical results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lmx::clip_kernels {

// One group's clipped bytes: bit i set when byte i of the group is clipped.
struct ClipGroup {
    std::size_t index = 0;  // group number from the start; equals `groups` when none is left
    uint32_t mask = 0;
};

// The first group at or after group `from` of the `groups` whole 32-byte
// groups at `bytes` that holds a clipped byte.
ClipGroup next_clipped_group(const int8_t* bytes, std::size_t groups, std::size_t from);
ClipGroup next_clipped_group_scalar(const int8_t* bytes, std::size_t groups, std::size_t from);

// Bit i set when bytes[i] is clipped, for n <= 32 bytes (the tail).
uint32_t clip_mask(const int8_t* bytes, std::size_t n);

// Copies n bytes from `src` to `dst` (not overlapping) and tells whether any
// of them is clipped: the history's copy and its test for a clean block in
// one pass.
bool copy_finding_clips(int8_t* dst, const int8_t* src, std::size_t n);
bool copy_finding_clips_scalar(int8_t* dst, const int8_t* src, std::size_t n);

}  // namespace lmx::clip_kernels
