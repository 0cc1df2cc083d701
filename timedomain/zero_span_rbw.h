// The zero-span resolution filter: a Gaussian at the decimated rate whose
// half-power full width is rbw_hz. Evaluated with fixed taps on decimated
// samples, and with exact weights at instants that fall between them.
#pragma once

#include <cstdint>
#include <vector>

#include "timedomain/zero_span_buffer.h"

namespace lmx {

class GaussianRbw {
public:
    // `stages` half-band stages before it (decimation D = 2^stages); `piece`
    // is the most samples it receives between two runs. Throws std::bad_alloc.
    GaussianRbw(double sample_rate_hz, double rbw_hz, uint32_t stages, uint32_t piece);

    int32_t half_length() const { return half_length_; }  // h = floor(5 sigma)
    ZsSampleBuffer& input() { return input_; }

    // The output at decimated samples first .. first+n-1 (each needs h held
    // samples on either side).
    void at_samples(int64_t first, std::size_t n, float* out_i, float* out_q) const;
    // The output at input offset t (decimated sample t / D, or between two).
    void at_offset(uint64_t t, float& out_i, float& out_q) const;

private:
    void between_samples(int64_t s, uint64_t r, float& out_i, float& out_q) const;

    uint32_t stages_;
    double sigma_;  // in decimated samples
    int32_t half_length_;
    double sigma_step_;  // exp(-1/sigma^2)
    std::vector<float> taps_;  // 2h+1, tap h in the middle
    ZsSampleBuffer input_;
};

}  // namespace lmx
