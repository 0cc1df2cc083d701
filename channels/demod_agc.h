// The demodulator's automatic gain control, updated once per block of 48
// audio samples (1 ms) from the block's samples past the warm-up. AM tracks
// the carrier level with attack, hang and a slow running mean and aims it at
// 0.28284 of full scale; the sideband modes track the audio power and aim its
// RMS at 0.1. The gain never exceeds 1000; agc 0 holds it.
#pragma once

#include <cstdint>

namespace lmx {

class DemodAgc {
public:
    static constexpr uint32_t kBlock = 48;

    enum class Kind { envelope, sideband };

    // hang_blocks: H = ceil((c + p) * 2000 / r) + 6.
    DemodAgc(Kind kind, uint32_t agc, uint32_t hang_blocks);

    // Applies a new agc setting (0 hold, 1 fast, 2 slow) keeping the state.
    void set_agc(uint32_t agc);
    // Gain 1, the estimates 0, no hang, the running mean closed.
    void clear();

    // One block's update: the mean level (AM) or mean square (sidebands)
    // of the block's samples past the warm-up.
    void update(double mean_level, double mean_square);

    double gain() const { return gain_; }
    void set_gain(double gain) { gain_ = gain; }
    bool holds() const { return agc_ == 0; }

private:
    void update_envelope(double s);
    void update_sideband(double power);

    Kind kind_;
    uint32_t agc_ = 0;
    uint32_t hang_blocks_;
    double attack_ = 0.0;
    double decay_ = 0.0;
    double slow_ = 0.0;
    double warm_blocks_ = 0.0;

    double gain_ = 1.0;
    double e_ = 0.0;      // level estimate
    double u_ = 0.0;      // its companion
    double sum_ = 0.0;    // running mean's sum
    double count_ = 1e300;
    double power_ = 0.0;  // sideband power
    uint32_t hang_ = 0;
};

}  // namespace lmx
