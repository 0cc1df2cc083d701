// The FM broadcast multiplex decoder of an FM broadcast DemodChain. Per
// multiplex sample (the IF-filtered FM output in Hz, at the channel rate r) it
// tracks the 19 kHz pilot with a phase-locked loop, forms the de-emphasised
// L + R and L - R for the audio resampler and, when r >= 125 kHz, mixes the
// 57 kHz RDS subcarrier down (RdsDemod). Per 48 kHz audio sample it measures
// the noise at 17 kHz, decides stereo by the pilot's SNR with 1 dB of
// hysteresis, moves the blend toward its target and gives left, right (Hz of
// deviation) and the four block values of rings A and B. Below 125 kHz the
// audio is L + R on both sides, the block values 0 and no RDS is made. Built
// and run on the demodulator thread: the constructor allocates (throws
// std::bad_alloc), running does not.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "channels/demod_design.h"
#include "channels/rds_demod.h"

namespace lmx {

class StereoDecoder {
public:
    static constexpr double kMinStereoRateHz = 125000.0;
    static constexpr double kBlendStep = 6.944444444444444e-05;

    struct Output {
        float left, right;                // Hz of deviation
        std::array<uint32_t, 4> values;   // stereo flag, blend x 1000, pilot dB (float bits), 0
    };

    // r: the multiplex rate; ratio: audio j at multiplex time j M / L; c: the
    // half-length of the 15 kHz audio filter; max_piece: the most samples one
    // mpx() call takes.
    StereoDecoder(double r, uint32_t deemphasis_us, bool mono, ResampleRatio ratio, uint32_t c, std::size_t max_piece);

    // Every history, loop and meter cleared; the next multiplex sample is `index`.
    void reset(uint64_t index);
    void update(uint32_t deemphasis_us, bool mono);

    // Samples first .. first + count - 1 (consecutive), f in Hz; writes L + R
    // to sum and L - R to diff (diff untouched when not capable).
    void mpx(const float* f, std::size_t count, uint64_t first, float* sum, float* diff);
    // Audio sample j: a = resampled L + R, delta = resampled L - R, wide = the
    // FM output through the 20 kHz audio filter (used when capable).
    Output audio(uint64_t j, float a, float delta, float wide);

    bool capable() const { return capable_; }
    bool stereo() const { return stereo_; }
    double blend() const { return blend_; }
    double deemphasis_gain() const { return deemph_; }
    // RDS bits made since the last clear (empty when not capable).
    const std::vector<RdsDemod::Bit>& rds_bits() const;
    void clear_rds_bits();
    uint32_t rds_decimation() const { return rds_ ? rds_->decimation() : 0; }

private:
    // The pilot loop runs in blocks of samples with the correction predicted
    // from each block's start (stereo_decoder.cpp).
    static constexpr uint32_t kLoopBlock = 8;
    void start_loop_block();
    void loop_block(const float* f, std::size_t count, uint64_t first, uint32_t offset, float* sum, float* diff,
                    double* phi);
    double snr_db(double amplitude) const;

    double rate_;
    bool capable_;
    bool mono_;
    double deemph_ = 1.0;
    uint64_t step_;
    double k1_, k2_, limit_;
    double fast_alpha_, slow_alpha_;
    ResampleRatio ratio_;

    std::vector<float> slow_c_ring_, slow_s_ring_;  // slow detectors by multiplex index
    uint64_t ring_mask_;
    std::vector<double> phi_;                       // the loop's correction per sample of one call

    std::vector<float> noise_taps_;                 // 2 p_n + 1
    double noise_bandwidth_;                        // B_n
    double noise_alpha_;
    std::array<double, 48> cos17_, sin17_;
    std::vector<float> noise_i_, noise_q_;          // doubled rings of 2 p_n + 1
    std::size_t noise_at_ = 0, noise_fill_ = 0;

    uint64_t start_ = 0;
    double phase_ = 0.0, acc_ = 0.0;                // phi_c and the frequency accumulator
    // The current loop block: phi_c and acc at its start, in radians and as
    // 64-bit turn counts.
    double block_phase_ = 0.0, block_step_ = 0.0;
    uint64_t block_turns_ = 0, block_step_turns_ = 0;
    double c_fast_ = 0.0, s_fast_ = 0.0, c_slow_ = 0.0, s_slow_ = 0.0;
    double diff_ = 0.0, sum_ = 0.0;
    double noise_power_ = 0.0, noise_n_ = 0.0;
    bool stereo_ = false;
    double blend_ = 0.0;
    StereoHistory history_;
    std::unique_ptr<RdsDemod> rds_;
};

}  // namespace lmx
