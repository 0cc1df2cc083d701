// lmx_test_fake_fm_add: a synthetic modulated signal mixed and accumulated.
#include <cstdint>

#include "api/call_frame.h"
#include "channels/fake_fm.h"
#include "lumetra_dsp.h"

namespace {

int32_t fake_fm(const float* samples, const float* base, const float* slope, uint32_t n_entries, uint32_t decimation,
                uint32_t offset, uint32_t count, double gain, double* out_re, double* out_im, uint32_t stride) {
    // Tested apart from the range rule below, which would let a decimation of 0 through when
    // offset and count are both 0.
    if (decimation == 0 || stride == 0) {
        return lmx::set_last_error(LMX_ERR_INVALID, "fake fm add: decimation and stride must be over 0");
    }
    // Both sides are computed in 64 bits, so neither the product nor the sum can wrap. Example: 4
    // entries at decimation 8 cover 32 samples; offset 20 with count 12 just fits, and count 13 is
    // refused.
    if (uint64_t{n_entries} * decimation < uint64_t{offset} + count) {
        return lmx::set_last_error(LMX_ERR_INVALID, "fake fm add: the block does not hold the range");
    }
    // The sizes of out_re and out_im are not among the arguments, so providing enough room for
    // `count` and `stride` is up to the caller.
    lmx::fake_fm_add(samples, base, slope, decimation, offset, count, gain, out_re, out_im, stride);
    return LMX_OK;
}

}  // namespace

extern "C" {

LMX_API int32_t LMX_CALL lmx_test_fake_fm_add(const float* samples, const float* base, const float* slope,
                                              uint32_t n_entries, uint32_t decimation, uint32_t offset, uint32_t count,
                                              double gain, double* out_re, double* out_im, uint32_t stride) {
    // Null is refused even when `count` is 0, unlike in the exports that pair each buffer with its
    // own length.
    if (samples == nullptr || base == nullptr || slope == nullptr || out_re == nullptr || out_im == nullptr) {
        return lmx::set_last_error(LMX_ERR_NULL, "test fake fm add: null argument");
    }
    return lmx::guarded(
        [&] { return fake_fm(samples, base, slope, n_entries, decimation, offset, count, gain, out_re, out_im, stride); });
}

}  // extern "C"
