// RDS demodulation of the broadcast multiplex into soft-decided bits. In:
// per multiplex sample n (consecutive from the reset index) the value m in Hz
// and the pilot loop's phase correction phi_c, plus the stereo flags by audio
// index for the pilot-lock test. The 57 kHz subcarrier is mixed to baseband
// with the pilot NCO tripled, low-passed and decimated by D = floor(r / 19000)
// to r' = r / D; a Costas loop follows it, and once the pilot is locked the
// BPSK phase is taken from the pilot-referenced signal window by window (104
// bits). A matched filter for the biphase pulse, a bit clock from the squared
// filtered baseband and differential decoding give one byte per bit: bit 0 the
// data bit, bits 1..7 a confidence 0..127, with the multiplex position of the
// bit centre. Built on the demodulator thread (allocates, throws
// std::bad_alloc); run() does not allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "channels/demod_design.h"

namespace lmx {

// The whole 2p + 1 taps h_-p .. h_p of a symmetric filter given h_0 .. h_p.
std::vector<float> mirror_taps(const std::vector<float>& half);

// Stereo flags by audio index, 16384 entries (written by the stereo decoder).
struct StereoHistory {
    static constexpr uint32_t kSize = 16384;
    std::vector<uint8_t> flags = std::vector<uint8_t>(kSize, 0);
    bool at(uint64_t j) const { return flags[j % kSize] != 0; }
};

class RdsDemod {
public:
    static constexpr double kBitRate = 1187.5;

    // A published bit: the byte and the multiplex index of its centre.
    struct Bit {
        uint8_t byte;
        int64_t mpx_position;
    };

    // r: the multiplex rate (>= 125 kHz); pilot_step: the pilot NCO's step;
    // ratio: the audio resampling ratio (audio j at multiplex time j M / L);
    // max_piece: the most samples handed to one run().
    RdsDemod(double r, uint64_t pilot_step, ResampleRatio ratio, const StereoHistory& history, std::size_t max_piece);

    void reset(uint64_t index);
    // Samples first .. first + count - 1; m[k] Hz, phi_c[k] the loop's
    // correction at that sample. Appends the bits made to bits().
    void run(const float* m, const double* phi_c, std::size_t count, uint64_t first);
    const std::vector<Bit>& bits() const { return bits_; }
    void clear_bits() { bits_.clear(); }

    uint32_t decimation() const { return decimation_; }
    double samples_per_bit() const { return per_bit_; }

    // The pulse rho(t) of one biphase half-symbol, and the matched filter's
    // tap at an offset of t seconds from a bit centre.
    static double pulse(double t);
    static double matched_tap(double t);
    // The same tap given cos(4 pi t / W) of the pulse width W.
    static double tap_from_cos(double t, double cos_term);

private:
    void decimated_sample(uint64_t j);
    void finish_window();
    void clock_and_bits(int64_t end);
    double soft_bit(double t) const;
    float baseband(int64_t k) const { return baseband_[static_cast<std::size_t>(k - baseband_base_)]; }

    double rate_;
    uint32_t decimation_;
    double decimated_rate_;
    double per_bit_;        // v
    uint32_t window_;       // W
    uint64_t step3_;
    ResampleRatio ratio_;
    const StereoHistory& history_;
    std::vector<float> taps_;  // the full 2p + 1 low-pass taps
    uint32_t half_;            // p
    double k1_, k2_, limit_, power_alpha_;
    int32_t matched_half_;     // h_m
    double turn_cos_, turn_sin_;  // the matched taps' cosine turns by this per decimated sample
    std::vector<float> grid_taps_;  // w_i, i = -h_m .. h_m

    uint64_t start_ = 0;       // multiplex index of the reset
    // Mixed samples i, q of multiplex indices mix_base_ .. mix_base_ + mix_count_ - 1.
    std::vector<float> mix_i_, mix_q_;
    int64_t mix_base_ = 0;
    std::size_t mix_count_ = 0;
    std::vector<double> phi_ring_;  // phi_c by decimated index, a power-of-two ring
    uint64_t phi_mask_;
    uint64_t next_decimated_ = 0;

    double psi_ = 0.0, costas_acc_ = 0.0, power_ = 0.0;
    std::vector<float> win_a_, win_b_, win_c_;
    uint32_t win_fill_ = 0;
    uint64_t win_start_ = 0;
    bool have_phase_ = false;
    double phase_ = 0.0;

    std::vector<float> baseband_;   // s of decimated indices baseband_base_ .. + baseband_count_ - 1
    int64_t baseband_base_ = 0;
    std::size_t baseband_count_ = 0;
    std::size_t baseband_keep_;     // history a window's clock and soft bits reach back to
    std::vector<float> filtered_;   // z over one window
    bool clock_started_ = false;
    double next_centre_ = 0.0;
    bool have_previous_ = false;
    double previous_ = 0.0;
    std::vector<double> soft_;
    std::vector<int64_t> soft_position_;
    std::vector<Bit> bits_;
};

}  // namespace lmx
