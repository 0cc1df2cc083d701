/*
 * Sizes the FFTs for a stretch and folds each stretch's mean power into a running average that
 * persists between calls.
 */
#include "timedomain/gate_geometry.h"

#include <algorithm>
#include <bit>

#include "timedomain/gate_check.h"

namespace lmx {

uint32_t gate_fft_size(uint64_t length) {
    return static_cast<uint32_t>(std::bit_floor(std::min<uint64_t>(length, 65536)));
}

GateGeometry::GateGeometry(const lmx_gate& record, double rate, const CorrectionRecord& correction_record)
    : delay(gate_samples(rate, record.delay_s)),
      length(gate_samples(rate, record.length_s)),
      fft_n(gate_fft_size(length)),
      n_ffts(static_cast<uint32_t>(length / fft_n)),
      avg_count(record.avg_count),
      stage(fft_n, static_cast<int32_t>(record.window), record.kaiser_beta),
      correction(correction_record),
      power(fft_n),
      sum(fft_n),
      average(fft_n) {}

void GateGeometry::average_stretch(const int8_t* iq) {
    std::fill(sum.begin(), sum.end(), 0.0);
    // Samples past the last whole FFT are left out: of 100,000 samples the first 65,536 are used.
    for (uint32_t i = 0; i < n_ffts; ++i) {
        stage.run_iq8(iq + 2 * std::size_t{i} * fft_n, correction, power.data());
        for (uint32_t b = 0; b < fft_n; ++b) sum[b] += power[b];
    }
    const double k = static_cast<double>(std::min<uint64_t>(avg_count, accumulated + 1));
    // The weight goes 1, 1/2, 1/3 and so on down to 1/avg_count, so the first stretch replaces the
    // initial zeros.
    for (uint32_t b = 0; b < fft_n; ++b) average[b] += (sum[b] / n_ffts - average[b]) / k;
    ++accumulated;
}

}  // namespace lmx
