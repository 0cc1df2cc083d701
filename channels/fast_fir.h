// A long symmetric complex FIR by fast convolution (overlap-save with PFFFT):
// the same outputs as the direct form (ChannelFilter's symmetric_fir) within
// float rounding, for a fraction of its cost once the filter has thousands
// of taps. Outputs come in blocks of M = N - 2h (N the FFT length, the power
// of two from 2 (2h + 1) up): output k appears once the block holding it is
// complete, not as soon as input k + h arrives. Building allocates; running
// does not. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lmx {

class FastSymmetricFir {
public:
    // taps w_0 .. w_h; max_input: the most complex samples appended between
    // two runs. Throws std::bad_alloc (also when PFFFT cannot be set up).
    FastSymmetricFir(const std::vector<float>& taps, std::size_t max_input);
    ~FastSymmetricFir();
    FastSymmetricFir(const FastSymmetricFir&) = delete;
    FastSymmetricFir& operator=(const FastSymmetricFir&) = delete;

    // Zero history; the first input and the first output get index `first_index`.
    void reset(int64_t first_index);
    void append(const float* iq, std::size_t n);
    // Writes the outputs of every completed block; returns their count.
    std::size_t run(float* out);

    int64_t next_output_index() const { return next_output_; }
    std::size_t block_outputs() const { return block_; }
    // The most outputs one run writes.
    std::size_t max_outputs_per_run() const;

private:
    struct Buffers;

    std::size_t half_;      // h
    std::size_t fft_size_;  // N
    std::size_t block_;     // M = N - 2h new inputs per block
    std::size_t max_input_;
    std::unique_ptr<Buffers> buffers_;
    std::size_t filled_ = 0;     // new inputs after the 2h of history
    std::size_t skip_ = 0;       // outputs still to drop (those before the first input)
    int64_t next_output_ = 0;
};

}  // namespace lmx
