#include "channels/fast_fir.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "pffft.h"

namespace lmx {

namespace {

struct AlignedFree {
    void operator()(float* p) const { pffft_aligned_free(p); }
};
using AlignedFloats = std::unique_ptr<float, AlignedFree>;

struct SetupDestroy {
    void operator()(PFFFT_Setup* s) const { pffft_destroy_setup(s); }
};

AlignedFloats aligned_floats(std::size_t n) {
    AlignedFloats p(static_cast<float*>(pffft_aligned_malloc(n * sizeof(float))));
    if (!p) throw std::bad_alloc();
    std::fill(p.get(), p.get() + n, 0.0f);
    return p;
}

std::size_t fft_size_for(std::size_t taps) {
    std::size_t n = 1024;
    while (n < 2 * taps) n *= 2;
    return n;
}

}  // namespace

struct FastSymmetricFir::Buffers {
    std::unique_ptr<PFFFT_Setup, SetupDestroy> setup;
    AlignedFloats input;     // 2h history, then the new samples (room for a block and one append)
    AlignedFloats spectrum;  // of the input block
    AlignedFloats product;
    AlignedFloats response;  // of the causal taps, scaled by 1 / N
    AlignedFloats work;
};

FastSymmetricFir::FastSymmetricFir(const std::vector<float>& taps, std::size_t max_input)
    : half_(taps.size() - 1),
      fft_size_(fft_size_for(2 * half_ + 1)),
      block_(fft_size_ - 2 * half_),
      max_input_(max_input),
      buffers_(std::make_unique<Buffers>()) {
    const std::size_t n = fft_size_;
    Buffers& b = *buffers_;
    b.setup.reset(pffft_new_setup(static_cast<int>(n), PFFFT_COMPLEX));
    if (!b.setup) throw std::bad_alloc();
    b.input = aligned_floats(2 * (n + max_input));
    b.spectrum = aligned_floats(2 * n);
    b.product = aligned_floats(2 * n);
    b.response = aligned_floats(2 * n);
    b.work = aligned_floats(2 * n);
    // Causal taps t_j = w_|j - h|, j = 0 .. 2h, real, scaled by 1 / N for the
    // unnormalised inverse transform.
    AlignedFloats causal = aligned_floats(2 * n);
    const float scale = 1.0f / static_cast<float>(n);
    for (std::size_t j = 0; j <= 2 * half_; ++j) {
        const std::size_t i = j > half_ ? j - half_ : half_ - j;
        causal.get()[2 * j] = taps[i] * scale;
    }
    pffft_transform(b.setup.get(), causal.get(), b.response.get(), b.work.get(), PFFFT_FORWARD);
    reset(0);
}

FastSymmetricFir::~FastSymmetricFir() = default;

std::size_t FastSymmetricFir::max_outputs_per_run() const {
    return block_ * ((block_ + max_input_ - 1) / block_ + 1);
}

void FastSymmetricFir::reset(int64_t first_index) {
    std::fill(buffers_->input.get(), buffers_->input.get() + 2 * (fft_size_ + max_input_), 0.0f);
    filled_ = 0;
    skip_ = half_;
    next_output_ = first_index;
}

void FastSymmetricFir::append(const float* iq, std::size_t n) {
    std::memcpy(buffers_->input.get() + 2 * (2 * half_ + filled_), iq, 2 * n * sizeof(float));
    filled_ += n;
}

std::size_t FastSymmetricFir::run(float* out) {
    Buffers& b = *buffers_;
    std::size_t written = 0;
    while (filled_ >= block_) {
        pffft_transform(b.setup.get(), b.input.get(), b.spectrum.get(), b.work.get(), PFFFT_FORWARD);
        std::fill(b.product.get(), b.product.get() + 2 * fft_size_, 0.0f);
        pffft_zconvolve_accumulate(b.setup.get(), b.spectrum.get(), b.response.get(), b.product.get(), 1.0f);
        pffft_transform(b.setup.get(), b.product.get(), b.product.get(), b.work.get(), PFFFT_BACKWARD);
        // The last M points are the causal outputs of the new inputs, which
        // are the centred outputs h samples earlier.
        const std::size_t dropped = std::min(skip_, block_);
        const std::size_t kept = block_ - dropped;
        std::memcpy(out + 2 * written, b.product.get() + 2 * (2 * half_ + dropped), 2 * kept * sizeof(float));
        written += kept;
        skip_ -= dropped;
        next_output_ += static_cast<int64_t>(kept);
        // The last 2h inputs of the block become the next block's history.
        const std::size_t remaining = 2 * half_ + filled_ - block_;
        std::memmove(b.input.get(), b.input.get() + 2 * block_, 2 * remaining * sizeof(float));
        filled_ -= block_;
    }
    return written;
}

}  // namespace lmx
