/*
 * Turns multiplex samples into L + R and L - R, then audio samples into a blended left and right.
 * mpx() runs first: it locks an oscillator to the pilot, writes both signals for an outside
 * resampler, leaves the slow pilot detectors in rings by multiplex index and passes the phase
 * corrections to the RDS demodulator. audio() follows with the resampled values, looks up the
 * detectors at its own instant, measures noise and sets the stereo flag, which the RDS demodulator
 * reads back through history_. Both need consecutive indices after reset(); below the minimum rate
 * only the L + R path runs.
 */
#include "channels/stereo_decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "channels/broadcast_kernels.h"

namespace lmx {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kAudioRate = 48000.0;
const std::vector<RdsDemod::Bit> kNoBits;

// Fraction of a turn per sample, scaled to 2^64, so index * step wraps modulo one turn without
// drift. 19000 Hz at 192000 Hz is 0.09896 turns. A fraction rounded up to a whole turn becomes 0,
// since 2^64 does not fit.
uint64_t turn_step(double hz, double rate) {
    const double turns = hz / rate - std::floor(hz / rate);
    const double scaled = std::ldexp(turns, 64);
    return scaled >= 0x1p64 ? 0 : static_cast<uint64_t>(scaled);
}

// An angle in radians as a 64-bit turn count (two's complement), for adding
// to an oscillator's phase.
uint64_t turn_count(double radians) {
    // Reducing to half a turn either side keeps the scaled value inside int64_t. For example -pi/2
    // gives -0.25 turns, or -2^62, which as unsigned is three quarters of a turn: the same angle.
    double turns = radians / kTwoPi;
    turns -= std::floor(turns + 0.5);  // [-0.5, 0.5)
    return static_cast<uint64_t>(static_cast<int64_t>(std::ldexp(turns, 64)));
}

}  // namespace

// The gains form a second-order loop, and limit_ holds its frequency correction to 50 Hz either
// way (100 pi / r radians per sample). The detectors average over 1 ms for the loop and 50 ms for
// the stereo decision.
StereoDecoder::StereoDecoder(double r, uint32_t deemphasis_us, bool mono, ResampleRatio ratio, uint32_t c,
                             std::size_t max_piece)
    : rate_(r),
      capable_(r >= kMinStereoRateHz),
      mono_(mono),
      step_(turn_step(19000.0, r)),
      k1_(26.666666666666664 / r),
      k2_(std::pow(18.856180831641264 / r, 2)),
      limit_(314.1592653589793 / r),
      fast_alpha_(1.0 - std::exp(-1.0 / (0.001 * r))),
      slow_alpha_(1.0 - std::exp(-1.0 / (0.05 * r))),
      ratio_(ratio) {
    update(deemphasis_us, mono);
    if (!capable_) return;
    // A power of two lets a mask replace the modulo; c = 200 gives 1288, rounded up to 2048. The
    // length bounds how far audio() may lag behind mpx().
    const std::size_t ring = std::bit_ceil(std::size_t{c} + 1024 + 64);
    slow_c_ring_.assign(ring, 0.0f);
    slow_s_ring_.assign(ring, 0.0f);
    ring_mask_ = ring - 1;
    phi_.resize(max_piece);
    noise_taps_ = mirror_taps(design_lowpass(kAudioRate, 800.0, 1800.0, 90.0));
    double square = 0.0;
    for (float h : noise_taps_) square += double{h} * h;
    // Equivalent noise bandwidth of the filter, by which snr_db() turns measured power into a
    // density.
    noise_bandwidth_ = kAudioRate * square;
    noise_alpha_ = 1.0 - std::exp(-1.0 / 2400.0);
    // 17 kHz makes exactly 17 turns in 48 samples at 48 kHz, so the table repeats without a phase
    // step.
    for (std::size_t k = 0; k < 48; ++k) {
        cos17_[k] = std::cos(kTwoPi * 17000.0 * static_cast<double>(k) / kAudioRate);
        sin17_[k] = -std::sin(kTwoPi * 17000.0 * static_cast<double>(k) / kAudioRate);
    }
    noise_i_.assign(2 * noise_taps_.size(), 0.0f);
    noise_q_.assign(2 * noise_taps_.size(), 0.0f);
    rds_ = std::make_unique<RdsDemod>(r, step_, ratio, history_, max_piece);
    reset(0);
}

void StereoDecoder::update(uint32_t deemphasis_us, bool mono) {
    // A gain of 1 passes the input through unchanged. 50 us at 192 kHz gives about 0.099. The
    // running values stay, so this can change between calls.
    deemph_ = deemphasis_us == 0 ? 1.0 : 1.0 - std::exp(-1.0 / (deemphasis_us * 1e-6 * rate_));
    mono_ = mono;
}

void StereoDecoder::reset(uint64_t index) {
    start_ = index;
    phase_ = acc_ = 0.0;
    // Must follow the clearing of phase_ and acc_: an index inside a block would otherwise run to
    // the next boundary on the old prediction.
    start_loop_block();
    c_fast_ = s_fast_ = c_slow_ = s_slow_ = 0.0;
    diff_ = sum_ = 0.0;
    noise_power_ = noise_n_ = 0.0;
    stereo_ = false;
    blend_ = 0.0;
    std::fill(history_.flags.begin(), history_.flags.end(), uint8_t{0});
    if (!capable_) return;
    std::fill(slow_c_ring_.begin(), slow_c_ring_.end(), 0.0f);
    std::fill(slow_s_ring_.begin(), slow_s_ring_.end(), 0.0f);
    std::fill(noise_i_.begin(), noise_i_.end(), 0.0f);
    std::fill(noise_q_.begin(), noise_q_.end(), 0.0f);
    noise_at_ = noise_fill_ = 0;
    rds_->reset(index);
}

const std::vector<RdsDemod::Bit>& StereoDecoder::rds_bits() const { return rds_ ? rds_->bits() : kNoBits; }

void StereoDecoder::clear_rds_bits() {
    if (rds_) rds_->clear_bits();
}

// The loop's correction inside a block of kLoopBlock samples is predicted
// from the block's start as phi_c + k * acc (the loop's frequency; its
// proportional part, which follows the multiplex's ripple, is left out:
// held over a block, that ripple alone could make the loop lock without a
// pilot). The phase no longer waits for the previous sample's error, so the
// samples of a block are independent (theta by one vector oscillator, the
// errors by one vector atan2) and only the accumulator and phase run sample
// by sample. Blocks start at multiples of kLoopBlock of the sample index, so
// cutting the input never changes the result.
void StereoDecoder::start_loop_block() {
    block_phase_ = phase_;
    block_step_ = acc_;
    block_turns_ = turn_count(block_phase_);
    block_step_turns_ = turn_count(block_step_);
}

void StereoDecoder::mpx(const float* f, std::size_t count, uint64_t first, float* sum, float* diff) {
    if (!capable_) {
        for (std::size_t k = 0; k < count; ++k) {
            sum_ += deemph_ * (f[k] - sum_);
            sum[k] = static_cast<float>(sum_);
        }
        return;
    }
    for (std::size_t k = 0; k < count;) {
        // With first = 13 and count = 10 the runs are 3 samples (offset 5) and 7 (offset 0). A
        // block cut by the end of a call resumes with the prediction it started with.
        const auto offset = static_cast<uint32_t>((first + k) % kLoopBlock);
        if (offset == 0) start_loop_block();
        const std::size_t run = std::min<std::size_t>(count - k, kLoopBlock - offset);
        loop_block(f + k, run, first + k, offset, sum + k, diff + k, phi_.data() + k);
        k += run;
    }
    // Runs last because it needs the correction of every sample in the call; phi_ holds max_piece
    // of them, which bounds count.
    rds_->run(f, phi_.data(), count, first);
}

// Multiplex samples first .. first + count - 1 at offsets offset .. of the
// current block; phi receives each sample's correction.
void StereoDecoder::loop_block(const float* f, std::size_t count, uint64_t first, uint32_t offset, float* sum,
                               float* diff, double* phi) {
    float cosine[kLoopBlock], sine[kLoopBlock];
    broadcast_kernels::oscillator(first * step_ + block_turns_ + offset * block_step_turns_, step_ + block_step_turns_,
                                  count, cosine, sine);
    for (std::size_t k = 0; k < count; ++k) phi[k] = block_phase_ + block_step_ * static_cast<double>(offset + k);
    // The detectors and de-emphasis as y = (1 - a) y + a x: one fused step
    // per sample on each running value.
    float fast_c[kLoopBlock], fast_s[kLoopBlock];
    double c_fast = c_fast_, s_fast = s_fast_, c_slow = c_slow_, s_slow = s_slow_, d = diff_, u = sum_;
    const double fast_keep = 1.0 - fast_alpha_, slow_keep = 1.0 - slow_alpha_, deemph_keep = 1.0 - deemph_;
    float* ring_c = slow_c_ring_.data();
    float* ring_s = slow_s_ring_.data();
    for (std::size_t k = 0; k < count; ++k) {
        const uint64_t n = first + k;
        // For a pilot A sin(theta + e), ms averages to A cos(e) and mc to A sin(e), so their angle
        // is the phase error whatever the amplitude.
        const double m = f[k], ms = 2.0 * m * sine[k], mc = 2.0 * m * cosine[k];
        c_fast = std::fma(fast_keep, c_fast, fast_alpha_ * mc);
        s_fast = std::fma(fast_keep, s_fast, fast_alpha_ * ms);
        c_slow = std::fma(slow_keep, c_slow, slow_alpha_ * mc);
        s_slow = std::fma(slow_keep, s_slow, slow_alpha_ * ms);
        // 4 m sin cos equals 2 m sin(2 theta), which brings the 38 kHz difference signal to
        // baseband in step with the pilot.
        d = std::fma(deemph_keep, d, deemph_ * (2.0 * ms * cosine[k]));
        u = std::fma(deemph_keep, u, deemph_ * m);
        fast_c[k] = static_cast<float>(c_fast);
        fast_s[k] = static_cast<float>(s_fast);
        ring_c[n & ring_mask_] = static_cast<float>(c_slow);
        ring_s[n & ring_mask_] = static_cast<float>(s_slow);
        sum[k] = static_cast<float>(u);
        diff[k] = static_cast<float>(d);
    }
    c_fast_ = c_fast, s_fast_ = s_fast, c_slow_ = c_slow, s_slow_ = s_slow, diff_ = d, sum_ = u;
    float error[kLoopBlock];
    broadcast_kernels::atan2_each(fast_c, fast_s, count, error);
    double phase = phase_, acc = acc_;
    for (std::size_t k = 0; k < count; ++k) {
        // The loop filter runs over the block's errors after the mixing, so the new phase and
        // frequency first act at the next block start.
        acc = std::clamp(acc + k2_ * error[k], -limit_, limit_);
        phase += acc + k1_ * error[k];
        if (std::fabs(phase) >= kTwoPi) phase = std::fmod(phase, kTwoPi);
    }
    phase_ = phase, acc_ = acc;
}

double StereoDecoder::snr_db(double amplitude) const {
    // Scales the noise to a 2 kHz band; the factor 2 makes up for the complex mix seeing one side
    // of the real spectrum. Before the noise filter has filled, the power is 0 and the result
    // infinite.
    const double noise = noise_power_ * 2.0 * 2000.0 / noise_bandwidth_;
    if (noise <= 0.0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(std::max(1e-300, amplitude * amplitude / 2.0) / noise);
}

StereoDecoder::Output StereoDecoder::audio(uint64_t j, float a, float delta, float wide) {
    if (!capable_) return {a, a, {}};
    const std::size_t taps = noise_taps_.size();
    // Each value is stored twice, one filter length apart, so the latest window is always
    // contiguous from noise_at_. With 5 taps, writing slots 4 and 9 moves noise_at_ to 0 and the
    // window is slots 0 to 4.
    noise_i_[noise_at_] = noise_i_[noise_at_ + taps] = static_cast<float>(wide * cos17_[j % 48]);
    noise_q_[noise_at_] = noise_q_[noise_at_ + taps] = static_cast<float>(wide * sin17_[j % 48]);
    noise_at_ = (noise_at_ + 1) % taps;
    if (noise_fill_ < taps) ++noise_fill_;
    if (noise_fill_ == taps) {
        const float* mixed[2] = {noise_i_.data() + noise_at_, noise_q_.data() + noise_at_};
        float filtered[2];
        broadcast_kernels::fused_dots(noise_taps_.data(), mixed, taps, filtered);
        const double i = filtered[0], q = filtered[1];
        noise_n_ += 1.0;
        // A plain mean while 1 / n exceeds the fixed gain (about 2400 samples), then an
        // exponential one, so the estimate has no start-up bias toward 0.
        noise_power_ += std::max(1.0 / noise_n_, noise_alpha_) * (i * i + q * q - noise_power_);
    }
    // Multiplex index of this audio sample, rounded down; mpx() must already have passed it.
    const uint64_t n = j * ratio_.down / ratio_.up;
    const double c_slow = slow_c_ring_[n & ring_mask_];
    const double s_slow = slow_s_ring_[n & ring_mask_];
    const double amplitude = std::hypot(s_slow, c_slow);
    const double snr = snr_db(amplitude);
    // A quarter second is five time constants of the slow detectors.
    const bool settled = static_cast<double>(n - start_) >= 0.25 * rate_;
    // The half-amplitude test demands a phase within 60 degrees of lock. Stereo starts at 15 dB
    // and holds down to 14 dB.
    stereo_ = settled && s_slow > amplitude / 2.0 && amplitude > 0.0 && snr >= (stereo_ ? 14.0 : 15.0);
    history_.flags[j % StereoHistory::kSize] = stereo_ ? 1 : 0;
    // 15 dB gives 0, 22.5 dB gives 0.5 and 30 dB or more gives 1. The step limit makes a full
    // swing take 14400 samples, 0.3 s, so switching does not click.
    const double target = (mono_ || !stereo_) ? 0.0 : std::clamp((snr - 15.0) / 15.0, 0.0, 1.0);
    blend_ += std::clamp(target - blend_, -kBlendStep, kBlendStep);
    const float left = static_cast<float>(a + delta * blend_);
    const float right = static_cast<float>(a - delta * blend_);
    // Pilot level relative to 75 kHz deviation: 7500 Hz reads -20 dB. The floor keeps the
    // logarithm finite without a pilot.
    const auto level = static_cast<float>(20.0 * std::log10(std::max(1e-30, amplitude) / 75000.0));
    return {left,
            right,
            {stereo_ ? 1u : 0u, static_cast<uint32_t>(static_cast<int32_t>(std::llround(1000.0 * blend_))),
             std::bit_cast<uint32_t>(level), 0u}};
}

}  // namespace lmx
