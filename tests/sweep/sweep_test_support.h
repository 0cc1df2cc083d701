// Sweep plans and blocks for the sweep tests: a plan that owns its step
// arrays, tagged blocks of tones at known RF, and a float64 reference of the
// stitching written from the rules (window, DFT in double, level correction,
// kept sub-bands onto the nearest points, passes and the smaller value).
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "lumetra_dsp.h"
#include "spectrum/window.h"
#include "tests/spectrum/dft_reference.h"

namespace lmx_test {

// A tone of `amplitude` counts at `rf_hz`.
struct RfTone {
    double rf_hz;
    double amplitude;
};

// Steps 24 kHz apart from 100 kHz at 64 kS/s, 64-point FFT (1 kHz bins),
// kept sub-bands 4..28 kHz either side, points 1 kHz apart over the span.
struct TestPlan {
    std::vector<uint64_t> headers;
    std::vector<double> rf;
    std::vector<float> level;
    std::vector<uint8_t> pass;
    std::vector<uint8_t> untrusted;
    std::vector<double> edge;
    std::vector<float> edge_level;
    lmx_sweep plan{};
    bool null_edge_levels = false;  // record() leaves step_edge_level_db null

    explicit TestPlan(uint32_t n_steps = 4) {
        for (uint32_t s = 0; s < n_steps; ++s) {
            headers.push_back(1000 + s);
            rf.push_back(100e3 + 24e3 * s);
        }
        level.assign(n_steps, 0.0f);
        pass.assign(n_steps, 0);
        untrusted.assign(n_steps, 0);
        edge.assign(n_steps, std::numeric_limits<double>::infinity());
        edge_level.assign(n_steps, 0.0f);
        lmx_sweep& p = plan;
        p.struct_size = sizeof(lmx_sweep);
        p.sample_rate_hz = 64e3;
        p.clean_inner_hz = 4e3;
        p.clean_outer_hz = 28e3;
        p.fft_size = 64;
        p.window = LMX_WIN_HANN;
        p.kaiser_beta = 8.0;
        p.points_step_hz = 1e3;
        p.points_start_hz = 100e3 - 30e3;
        p.n_points = static_cast<uint32_t>(24 * n_steps + 60);
        p.detector = LMX_DET_PEAK;
        p.header_bytes = 16;
        p.block_bytes = 16 + 2 * 96;  // 32 samples before the transformed 64
        p.display_points = 64;
        p.publish_hz = 30;
        p.persist_top_dbfs = 0.0f;
        p.persist_range_db = 100.0f;
        p.spectro_row_s = 0.0;
    }

    // The record, pointing at this object's arrays (n_steps from the arrays).
    lmx_sweep& record() {
        plan.n_steps = static_cast<uint32_t>(headers.size());
        plan.step_header_hz = headers.data();
        plan.step_rf_hz = rf.data();
        plan.step_level_db = level.data();
        plan.step_pass = pass.data();
        plan.step_untrusted = untrusted.data();
        plan.step_edge_hz = edge.data();
        plan.step_edge_level_db = null_edge_levels ? nullptr : edge_level.data();
        return plan;
    }

    uint32_t samples() const { return (plan.block_bytes - plan.header_bytes) / 2; }

    // One block of step s (header value `header`) carrying `tones`; a gain in
    // dB scales the samples as a receiver's gain error would.
    std::vector<uint8_t> block(uint32_t s, const std::vector<RfTone>& tones, double gain_db = 0.0) const {
        return block_with_header(headers[s], rf[s], tones, gain_db);
    }
    std::vector<uint8_t> block_with_header(uint64_t header, double rf_hz, const std::vector<RfTone>& tones,
                                           double gain_db = 0.0) const {
        std::vector<uint8_t> b(plan.block_bytes, 0);
        b[0] = b[1] = 0x7F;
        std::memcpy(b.data() + 2, &header, 8);
        const double g = std::pow(10.0, gain_db / 20.0);
        for (uint32_t k = 0; k < samples(); ++k) {
            std::complex<double> x = 0.0;
            for (const RfTone& t : tones) {
                if (std::fabs(t.rf_hz - rf_hz) >= plan.sample_rate_hz / 2) continue;  // outside the step's band
                x += t.amplitude * std::polar(1.0, 2.0 * std::numbers::pi * (t.rf_hz - rf_hz) / plan.sample_rate_hz * k);
            }
            b[plan.header_bytes + 2 * k] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(g * x.real())));
            b[plan.header_bytes + 2 * k + 1] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(g * x.imag())));
        }
        return b;
    }
};

inline std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& blocks) {
    std::vector<uint8_t> all;
    for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
    return all;
}

// The corrected power of every DC-centred position of a block of step s, in double.
inline std::vector<double> reference_bin_powers(const lmx_sweep& p, uint32_t s, const std::vector<uint8_t>& block) {
    const uint32_t n = p.fft_size;
    std::vector<float> w(n);
    lmx::window_fill(p.window, p.kaiser_beta, w.data(), n);
    double sum = 0.0;
    std::vector<std::complex<double>> x(n);
    const uint8_t* iq = block.data() + p.block_bytes - 2 * n;
    for (uint32_t i = 0; i < n; ++i) {
        sum += w[i];
        x[i] = {static_cast<int8_t>(iq[2 * i]) / 128.0 * w[i], static_cast<int8_t>(iq[2 * i + 1]) / 128.0 * w[i]};
    }
    const std::vector<std::complex<double>> bins = centred(dft(x));
    std::vector<double> power(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double f = p.step_rf_hz[s] + (static_cast<double>(i) - n / 2) * p.sample_rate_hz / n;
        const double db = f >= p.step_edge_hz[s] ? p.step_edge_level_db[s] : p.step_level_db[s];
        power[i] = std::norm(bins[i]) / (sum * sum) * std::pow(10.0, db / 10.0);
    }
    return power;
}

// The maximum per point of one whole sweep (blocks of steps 0 .. n-1 in
// order), per pass, and with image rejection the smaller of the two;
// NaN where no kept bin lands on a point.
inline std::vector<double> reference_sweep_max(const lmx_sweep& p, const std::vector<std::vector<uint8_t>>& blocks) {
    const uint32_t n = p.fft_size;
    std::vector<std::vector<double>> passes(2, std::vector<double>(p.n_points, std::nan("")));
    for (uint32_t s = 0; s < p.n_steps; ++s) {
        const std::vector<double> power = reference_bin_powers(p, s, blocks[s]);
        std::vector<double>& best = passes[p.image_reject ? p.step_pass[s] : 0];
        for (uint32_t i = 0; i < n; ++i) {
            const double d = (static_cast<double>(i) - n / 2) * p.sample_rate_hz / n;
            const double a = std::fabs(d);
            const bool kept = (d < 0 ? a > p.clean_inner_hz : a >= p.clean_inner_hz) &&
                              (d < 0 ? a <= p.clean_outer_hz : a < p.clean_outer_hz);
            if (!kept) continue;
            const double k = std::floor((p.step_rf_hz[s] + d - p.points_start_hz) / p.points_step_hz + 0.5);
            if (k < 0 || k >= p.n_points) continue;
            double& v = best[static_cast<std::size_t>(k)];
            v = std::isnan(v) ? power[i] : std::max(v, power[i]);
        }
    }
    std::vector<double> out(p.n_points);
    for (uint32_t j = 0; j < p.n_points; ++j) {
        const double a = passes[0][j];
        const double b = passes[1][j];
        out[j] = std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
    }
    return out;
}

inline double to_db(double power) { return 10.0 * std::log10(std::max(power, 1e-30)); }

}  // namespace lmx_test
