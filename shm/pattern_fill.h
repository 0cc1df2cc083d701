// Counting patterns that the test writer publishes and readers check.
// Each vector kernel has a scalar twin with bit-identical results.
#pragma once

#include <cstdint>

namespace lmx {

// out[i] = (float)(first + i), rounded to nearest.
void fill_counting_floats(float* out, uint64_t first, uint32_t n);
void fill_counting_floats_scalar(float* out, uint64_t first, uint32_t n);

// 16-bit little-endian words (first + i) mod 65536 at out[2i], out[2i+1].
void fill_counting_u16(uint8_t* out, uint32_t first, uint32_t n);
void fill_counting_u16_scalar(uint8_t* out, uint32_t first, uint32_t n);

}  // namespace lmx
