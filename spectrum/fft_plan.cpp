#include "spectrum/fft_plan.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

// pocketfft's vector build allocates with aligned_alloc(64, size) for sizes
// that are not multiples of 64, which the C standard leaves undefined (and
// sanitizers reject). Its scalar build allocates with malloc; the 1-D complex
// plan used here runs the same scalar passes either way.
#define POCKETFFT_NO_VECTORS
#include <gemmi/third_party/pocketfft_hdronly.h>

#include "pffft.h"

namespace lmx {
namespace {

constexpr uint32_t kLargestFastSize = 1u << 26;

// PFFFT factors n / 4 into radices 5, 3, 4 and 2 and keeps them in a table of
// 13 entries that it does not bound-check: a longer factorisation would
// overwrite the setup. Such lengths (the smallest is 16 * 3^13) go to pocketfft.
constexpr int kPffftFactorTableSize = 13;

int pffft_factor_count(uint32_t n) {
    uint32_t m = n / 4;
    int count = 0;
    for (uint32_t radix : {5u, 3u, 4u, 2u}) {
        while (m % radix == 0) {
            m /= radix;
            ++count;
        }
    }
    return count;
}

struct AlignedFree {
    void operator()(float* p) const { pffft_aligned_free(p); }
};
using AlignedFloats = std::unique_ptr<float, AlignedFree>;

struct SetupDestroy {
    void operator()(PFFFT_Setup* s) const { pffft_destroy_setup(s); }
};

using pocketfft::detail::cmplx;

}  // namespace

bool is_fast_fft_size(uint32_t n) {
    if (n == 0 || n % 16 != 0 || n > kLargestFastSize) return false;
    for (uint32_t p : {2u, 3u, 5u})
        while (n % p == 0) n /= p;
    return n == 1;
}

bool pffft_can_plan(uint32_t n) { return is_fast_fft_size(n) && pffft_factor_count(n) <= kPffftFactorTableSize; }

struct FftPlan::FastPath {
    std::unique_ptr<PFFFT_Setup, SetupDestroy> setup;
    AlignedFloats in, out, work;

    // Null when PFFFT refuses n or a buffer cannot be had; never throws.
    static std::unique_ptr<FastPath> try_create(uint32_t n) {
        if (!pffft_can_plan(n)) return nullptr;
        std::unique_ptr<FastPath> path(new (std::nothrow) FastPath);
        if (!path) return nullptr;
        path->setup.reset(pffft_new_setup(static_cast<int>(n), PFFFT_COMPLEX));
        if (!path->setup) return nullptr;
        const std::size_t bytes = std::size_t{2} * n * sizeof(float);
        for (AlignedFloats* buffer : {&path->in, &path->out, &path->work}) {
            buffer->reset(static_cast<float*>(pffft_aligned_malloc(bytes)));
            if (!*buffer) return nullptr;
        }
        return path;
    }

    void transform() { pffft_transform_ordered(setup.get(), in.get(), out.get(), work.get(), PFFFT_FORWARD); }
    void transform_unordered() { pffft_transform(setup.get(), in.get(), out.get(), work.get(), PFFFT_FORWARD); }
};

struct FftPlan::FallbackPath {
    std::vector<std::complex<float>> buffer;
    pocketfft::detail::pocketfft_c<float> plan;

    explicit FallbackPath(uint32_t n) : buffer(n), plan(n) {}

    void transform_in_place(std::complex<float>* data) { plan.exec(reinterpret_cast<cmplx<float>*>(data), 1.0f, true); }
};

FftPlan::FftPlan(uint32_t n) : n_(n) {
    if (n == 0) throw std::invalid_argument("FftPlan: zero length");
    fast_ = FastPath::try_create(n);
    if (fast_) {
        input_ = reinterpret_cast<std::complex<float>*>(fast_->in.get());
    } else {
        fallback_ = std::make_unique<FallbackPath>(n);
        input_ = fallback_->buffer.data();
    }
}

FftPlan::~FftPlan() = default;

const std::complex<float>* FftPlan::execute() {
    if (fast_) {
        fast_->transform();
        return reinterpret_cast<const std::complex<float>*>(fast_->out.get());
    }
    fallback_->transform_in_place(input_);
    return input_;
}

const float* FftPlan::execute_unordered() {
    fast_->transform_unordered();
    return fast_->out.get();
}

void FftPlan::forward(const std::complex<float>* in, std::complex<float>* out) {
    if (fast_) {
        if (in != input_) std::copy_n(in, n_, input_);
        std::copy_n(execute(), n_, out);
        return;
    }
    if (in != out) std::copy_n(in, n_, out);
    fallback_->transform_in_place(out);
}

}  // namespace lmx
