// The engine's complex FFT: PFFFT where the length suits it, pocketfft otherwise.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>

namespace lmx {

// True for the lengths PFFFT transforms: a non-zero multiple of 16, at most
// 2^26, with no prime factor other than 2, 3 and 5.
bool is_fast_fft_size(uint32_t n);

// True when FftPlan(n) asks PFFFT for a setup: n is a fast size and PFFFT's
// fixed factor table can hold its factorisation (false from 16 * 3^13 on for
// some sizes, which then run on pocketfft).
bool pffft_can_plan(uint32_t n);

// Forward complex DFT of a fixed length n, unnormalised, natural bin order
// (DC first, then positive, then negative frequencies). Complex samples are
// interleaved float pairs, real part first.
//
// Construction picks PFFFT with three 64-byte aligned buffers when
// is_fast_fft_size(n) holds and PFFFT can set it up; when the setup or a
// buffer cannot be had the plan silently uses pocketfft on one buffer
// instead. Construction throws std::bad_alloc when even that cannot be
// built, and std::invalid_argument for n = 0.
//
// A plan owns working buffers: one thread at a time. The PFFFT path never
// allocates once built; the pocketfft path allocates scratch inside pocketfft
// on each transform (and may throw std::bad_alloc there).
class FftPlan {
public:
    explicit FftPlan(uint32_t n);
    ~FftPlan();
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;

    uint32_t size() const { return n_; }
    bool has_fast_setup() const { return fast_ != nullptr; }

    // The n complex points that the next execute() transforms.
    std::complex<float>* input() { return input_; }

    // Transforms input() and returns the n results. They stay valid until the
    // next transform; on the pocketfft path they overwrite input().
    const std::complex<float>* execute();

    // PFFFT plans only (has_fast_setup()): transforms input() without putting
    // the results in order and returns PFFFT's own order, saving that pass:
    // bins 4g .. 4g + 3 sit as their 4 real parts, then their 4 imaginary
    // parts, at floats 8k .. 8k + 7 with g = k / 4 + (k % 4) * (n / 16).
    // Valid until the next transform.
    const float* execute_unordered();

    // Transforms n points from `in` to `out`; `in` may equal `out`.
    void forward(const std::complex<float>* in, std::complex<float>* out);

private:
    struct FastPath;
    struct FallbackPath;

    uint32_t n_;
    std::unique_ptr<FastPath> fast_;
    std::unique_ptr<FallbackPath> fallback_;
    std::complex<float>* input_ = nullptr;
};

}  // namespace lmx
