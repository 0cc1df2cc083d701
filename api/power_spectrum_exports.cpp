// lmx_power_spectrum_dbfs: one block of int8 I/Q to a DC-centred spectrum in
// dBFS, built from scratch on each call with the exact logarithm.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "api/call_frame.h"
#include "spectrum/fft_plan.h"
#include "spectrum/power_stage.h"
#include "spectrum/window.h"

namespace {

constexpr uint32_t kSmallestBlock = 16;

// Checks the window arguments on a two-point scratch window, so that a bad id
// or beta is reported before any buffer of the block's size is asked for.
int32_t check_window(int32_t window, double kaiser_beta) {
    float scratch[2];
    const int32_t code = lmx::window_fill(window, kaiser_beta, scratch, 2);
    if (code == LMX_OK) return code;
    if (code == LMX_ERR_INVALID) return lmx::set_last_error(code, "window fill: invalid window id");
    return lmx::set_last_error(code, "window fill: kaiser_beta must be finite with |beta| <= 700");
}

int32_t power_spectrum_dbfs(const int8_t* iq, uint32_t n, int32_t window_id, double kaiser_beta, bool remove_dc,
                            float* out) {
    std::vector<float> window(n);
    lmx::window_fill(window_id, kaiser_beta, window.data(), n);
    double sum = 0.0;
    for (float w : window) sum += w;

    double mean_i = 0.0, mean_q = 0.0;
    if (remove_dc) {
        const lmx::power_kernels::IqSums sums = lmx::power_kernels::iq8_sums(iq, n);
        mean_i = static_cast<double>(sums.i) / n;
        mean_q = static_cast<double>(sums.q) / n;
    }

    lmx::FftPlan plan(n);
    std::complex<float>* x = plan.input();
    for (std::size_t j = 0; j < n; ++j) {
        const double w = window[j];
        x[j] = {static_cast<float>((iq[2 * j] - mean_i) * 0.0078125 * w),
                static_cast<float>((iq[2 * j + 1] - mean_q) * 0.0078125 * w)};
    }
    const std::complex<float>* spectrum = plan.execute();

    const double inverse_sum_squared = 1.0 / (sum * sum);
    const std::size_t lead = n - n / 2;  // bin shown at position 0
    for (std::size_t k = 0; k < n; ++k) {
        const std::complex<float> bin = spectrum[k + lead < n ? k + lead : k + lead - n];
        const float p = std::fma(bin.real(), bin.real(), bin.imag() * bin.imag());
        out[k] = static_cast<float>(10.0 * std::log10(std::max(p * inverse_sum_squared, 1e-30)));
    }
    return LMX_OK;
}

}  // namespace

extern "C" {

LMX_API int32_t LMX_CALL lmx_power_spectrum_dbfs(const int8_t* iq, uint32_t n, int32_t window, double kaiser_beta,
                                                 int32_t remove_dc, float* out) {
    if (iq == nullptr || out == nullptr || n < kSmallestBlock)
        return lmx::set_last_error(LMX_ERR_NULL, "null buffer or n < 16");
    return lmx::guarded(
        [&] {
            const int32_t code = check_window(window, kaiser_beta);
            if (code != LMX_OK) return code;
            return power_spectrum_dbfs(iq, n, window, kaiser_beta, remove_dc != 0, out);
        },
        "out of memory");
}

}  // extern "C"
