/*
 * Recovers RDS bits from the FM multiplex. run() mixes the input down and filters it at a reduced
 * rate; decimated_sample() turns each result by two candidate carrier phases and collects them in
 * a window. finish_window() chooses one candidate for the whole window, and clock_and_bits() finds
 * the bit timing and decides the bits, calling soft_bit() at each bit centre. Filter history,
 * carrier phase, bit clock and last soft value carry over between windows, so after a reset() the
 * runs must follow one another without gaps.
 */
#include "channels/rds_demod.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "channels/broadcast_kernels.h"

namespace lmx {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// These four belong together: with W the pulse width they are W / 4, W / 8, W and 2W. The single
// shared cosine in tap_from_cos() depends on those ratios.
constexpr double kQuarterBit = 0.0002105263157894737;
constexpr double kEighthBit = 0.00010526315789473685;
constexpr double kPulseWidth = 0.0008421052631578948;
constexpr double kPulseDenominator = 0.0016842105263157896;

double sinc(double y) {
    if (y == 0.0) return 1.0;
    const double x = std::numbers::pi * y;
    return std::sin(x) / x;
}

// sin and cos in float precision of an angle of a few turns at most.
void sincos_radians(double angle, float& s, float& c) {
    // Whole turns are removed in double before narrowing to float, leaving -0.5 to 0.5 turns, so
    // that precision is not spent on them.
    double turns = angle / kTwoPi;
    turns -= std::nearbyint(turns);
    broadcast_kernels::sincos_turns(static_cast<float>(turns), s, c);
}

}  // namespace

// Unfolds the half {w0, w1, w2} into {w2, w1, w0, w1, w2}. The half must not be empty, or the size
// minus one wraps.
std::vector<float> mirror_taps(const std::vector<float>& half) {
    const std::size_t p = half.size() - 1;
    std::vector<float> full(2 * p + 1);
    for (std::size_t n = 0; n <= p; ++n) full[p + n] = full[p - n] = half[n];
    return full;
}

double RdsDemod::pulse(double t) {
    const double sigma = t >= 0.0 ? 1.0 : -1.0;
    const double x = t - sigma * kEighthBit;
    const double y = 4.0 * x / kPulseWidth;
    // sigma x equals |t| - W / 8, so the denominator is 8 |t| + W and cannot reach zero.
    return 4.0 * sinc(y) / (8.0 * sigma * x + kPulseDenominator);
}

// With the pulse width W = 0.0008421052631578948 s and x = t' - sigma W / 8,
// sin(pi y) of both pulses of a tap at t (t' = t +- W / 4) is sigma cos(4 pi
// t / W): one cosine serves the pair, and along the decimated grid it turns
// by a fixed angle per sample.
// Near a pulse's centre (|y| < 1e-4) the cosine has lost its relative
// precision: sinc(y) comes from its series there.
double RdsDemod::tap_from_cos(double t, double cos_term) {
    constexpr double kNearCentre = 1e-4;
    auto half = [cos_term](double t1) {
        const double sigma = t1 >= 0.0 ? 1.0 : -1.0;
        const double x = t1 - sigma * kEighthBit;
        const double y = 4.0 * x / kPulseWidth;
        const double py = std::numbers::pi * y;
        const double sinc = std::fabs(y) < kNearCentre ? 1.0 - py * py / 6.0 : sigma * cos_term / py;
        return 4.0 * sinc / (8.0 * sigma * x + kPulseDenominator);
    };
    const double t1 = t + kQuarterBit, t2 = t - kQuarterBit;
    const double sigma1 = t1 >= 0.0 ? 1.0 : -1.0, sigma2 = t2 >= 0.0 ? 1.0 : -1.0;
    const double x1 = t1 - sigma1 * kEighthBit, x2 = t2 - sigma2 * kEighthBit;
    // This is the |y| < 1e-4 test expressed in x. Close to either centre b1 or b2 goes to zero,
    // and the combined formula below would divide by it.
    if (std::fmin(std::fabs(x1), std::fabs(x2)) < kNearCentre * kPulseWidth / 4.0) return half(t1) - half(t2);
    // Elsewhere each half is sigma W cos / (pi x (8 sigma x + 2W)): the
    // difference over one common denominator.
    const double b1 = x1 * (8.0 * sigma1 * x1 + kPulseDenominator), b2 = x2 * (8.0 * sigma2 * x2 + kPulseDenominator);
    return cos_term * (kPulseWidth / std::numbers::pi) * (sigma1 * b2 - sigma2 * b1) / (b1 * b2);
}

double RdsDemod::matched_tap(double t) { return tap_from_cos(t, std::cos(4.0 * std::numbers::pi * t / kPulseWidth)); }

// The rate must be at least 19 kHz, or the decimation is 0 and the next line divides by it. At r =
// 190000 the decimation is 10, the decimated rate 19000, a bit 16 samples, the window 1664 samples
// and matched_half_ 64. Later initialisers read earlier members, so the order of declaration in
// the class matters.
RdsDemod::RdsDemod(double r, uint64_t pilot_step, ResampleRatio ratio, const StereoHistory& history,
                   std::size_t max_piece)
    : rate_(r),
      decimation_(static_cast<uint32_t>(std::floor(r / 19000.0))),
      decimated_rate_(r / decimation_),
      per_bit_(decimated_rate_ / kBitRate),
      window_(static_cast<uint32_t>(std::llround(104.0 * per_bit_))),
      step3_(3 * pilot_step),
      ratio_(ratio),
      history_(history),
      taps_(mirror_taps(design_lowpass(r, 2400.0, 4000.0, 70.0))),
      half_(static_cast<uint32_t>(taps_.size() / 2)),
      k1_(53.33333333333333 / decimated_rate_),
      k2_(std::pow(37.71236166328253 / decimated_rate_, 2)),
      limit_(314.1592653589793 / decimated_rate_),
      power_alpha_(1.0 - std::exp(-1.0 / (0.02 * decimated_rate_))),
      matched_half_(static_cast<int32_t>(std::ceil(4.0 * per_bit_))),
      turn_cos_(std::cos(4.0 * std::numbers::pi / (kPulseWidth * decimated_rate_))),
      turn_sin_(std::sin(4.0 * std::numbers::pi / (kPulseWidth * decimated_rate_))),
      mix_i_(taps_.size() + 2 * std::size_t{decimation_} + max_piece + 8),
      mix_q_(mix_i_.size()),
      phi_ring_(std::bit_ceil((taps_.size() + max_piece) / decimation_ + 8)),
      phi_mask_(phi_ring_.size() - 1),
      win_a_(window_),
      win_b_(window_),
      win_c_(window_),
      baseband_keep_(2 * static_cast<std::size_t>(matched_half_) + static_cast<std::size_t>(std::ceil(per_bit_)) + 4),
      filtered_(window_) {
    // These taps sit at whole-sample offsets and serve the clock search; soft_bit() needs
    // fractional offsets and works out its own.
    grid_taps_.resize(2 * static_cast<std::size_t>(matched_half_) + 1);
    for (int32_t i = -matched_half_; i <= matched_half_; ++i) {
        grid_taps_[static_cast<std::size_t>(i + matched_half_)] = static_cast<float>(matched_tap(i / decimated_rate_));
    }
    baseband_.resize(baseband_keep_ + window_);
    const auto bits_per_window = static_cast<std::size_t>(std::ceil(window_ / per_bit_)) + 4;
    soft_.reserve(bits_per_window);
    soft_position_.reserve(bits_per_window);
    const std::size_t windows_per_run = max_piece / (std::size_t{decimation_} * window_) + 2;
    bits_.reserve(windows_per_run * bits_per_window);
    reset(0);
}

void RdsDemod::reset(uint64_t index) {
    start_ = index;
    // The first decimated index at or after `index`: 25 with decimation 10 gives 3.
    const uint64_t j0 = (index + decimation_ - 1) / decimation_;
    // half_ zeros stand in for the input before `index`, so the base can be negative and is kept
    // signed.
    mix_base_ = static_cast<int64_t>(index) - half_;
    mix_count_ = half_;
    std::fill(mix_i_.begin(), mix_i_.end(), 0.0f);
    std::fill(mix_q_.begin(), mix_q_.end(), 0.0f);
    std::fill(phi_ring_.begin(), phi_ring_.end(), 0.0);
    next_decimated_ = j0;
    psi_ = costas_acc_ = power_ = 0.0;
    win_fill_ = 0;
    win_start_ = j0;
    have_phase_ = false;
    phase_ = 0.0;
    std::fill(baseband_.begin(), baseband_.end(), 0.0f);
    baseband_base_ = static_cast<int64_t>(j0) - static_cast<int64_t>(baseband_keep_);
    baseband_count_ = baseband_keep_;
    clock_started_ = false;
    next_centre_ = 0.0;
    have_previous_ = false;
    previous_ = 0.0;
    bits_.clear();
}

void RdsDemod::run(const float* m, const double* phi_c, std::size_t count, uint64_t first) {
    float* i_out = mix_i_.data() + mix_count_;
    float* q_out = mix_q_.data() + mix_count_;
    broadcast_kernels::mix_down(m, first, step3_, count, i_out, q_out);
    // Starts at the first multiple of the decimation in this run. The phase is stored because
    // sample j is filtered only once half_ later inputs are in, which may be in a later run.
    for (uint64_t n = (first + decimation_ - 1) / decimation_ * decimation_; n < first + count; n += decimation_) {
        phi_ring_[(n / decimation_) & phi_mask_] = phi_c[n - first];
    }
    mix_count_ += count;
    // Sample j is ready when the right edge of its filter, j * decimation_ + half_, has arrived:
    // with decimation 10 and half_ 200, sample 3 waits for input 230.
    const int64_t last = mix_base_ + static_cast<int64_t>(mix_count_) - 1;
    while (static_cast<int64_t>(next_decimated_ * decimation_ + half_) <= last) decimated_sample(next_decimated_++);
    // Input left of the next filter's span is no longer needed; dropping it makes room for the
    // next run.
    const int64_t lowest = static_cast<int64_t>(next_decimated_ * decimation_) - half_;
    if (lowest > mix_base_) {
        const auto drop = static_cast<std::size_t>(lowest - mix_base_);
        std::memmove(mix_i_.data(), mix_i_.data() + drop, (mix_count_ - drop) * sizeof(float));
        std::memmove(mix_q_.data(), mix_q_.data() + drop, (mix_count_ - drop) * sizeof(float));
        mix_count_ -= drop;
        mix_base_ = lowest;
    }
}

void RdsDemod::decimated_sample(uint64_t j) {
    const auto from = static_cast<std::size_t>(static_cast<int64_t>(j * decimation_) - half_ - mix_base_);
    const float* mixed[2] = {mix_i_.data() + from, mix_q_.data() + from};
    float filtered[2];
    broadcast_kernels::fused_dots(taps_.data(), mixed, taps_.size(), filtered);
    const double i = filtered[0], q = filtered[1];
    float cf, sf, cp, sp;
    // The same sample is turned twice: by three times the supplied phase for win_a_ and win_b_,
    // and by the loop's own psi_ for win_c_. Both are collected because the choice is made only
    // when the window is full.
    sincos_radians(3.0 * phi_ring_[j & phi_mask_], sf, cf);
    sincos_radians(psi_, sp, cp);
    const double c = i * cp + q * sp;
    const double e_q = q * cp - i * sp;
    power_ += power_alpha_ * (i * i + q * q - power_);
    // Dividing by the smoothed power makes the loop's response independent of signal level; zero
    // power gives no error instead of a division by zero. The product c * e_q is unchanged when
    // the data sign flips, so modulation does not push the loop.
    const double e = power_ > 0.0 ? c * e_q / power_ : 0.0;
    costas_acc_ = std::clamp(costas_acc_ + k2_ * e, -limit_, limit_);
    psi_ += costas_acc_ + k1_ * e;
    // Keeps psi_ within one turn, as sincos_radians() expects small angles.
    if (std::fabs(psi_) >= kTwoPi) psi_ = std::fmod(psi_, kTwoPi);
    win_a_[win_fill_] = static_cast<float>(i * cf + q * sf);
    win_b_[win_fill_] = static_cast<float>(q * cf - i * sf);
    win_c_[win_fill_] = static_cast<float>(c);
    if (++win_fill_ == window_) finish_window();
}

void RdsDemod::finish_window() {
    const uint64_t ws = win_start_;
    const double since = static_cast<double>((ws + window_ - 1) * decimation_) - static_cast<double>(start_);
    const uint64_t start_mpx = ws * decimation_;
    const uint64_t audio_index = (start_mpx * ratio_.up + ratio_.down - 1) / ratio_.down;
    // The supplied phase is used only when the window's last sample lies a quarter second or more
    // past the reset and the history holds at the window's start. That start is converted to an
    // audio index rounded up: 16640 at a ratio of 6 / 25 is 3993.6, so 3994.
    const bool locked = since >= 0.25 * rate_ && history_.at(audio_index);
    if (baseband_count_ + window_ > baseband_.size()) {
        // The retained tail covers two matched-filter halves plus just over one bit, which leaves
        // room for a bit centre that the clock moves back.
        const std::size_t drop = baseband_count_ - baseband_keep_;
        std::memmove(baseband_.data(), baseband_.data() + drop, baseband_keep_ * sizeof(float));
        baseband_base_ += static_cast<int64_t>(drop);
        baseband_count_ = baseband_keep_;
    }
    float* s = baseband_.data() + baseband_count_;
    if (locked) {
        // Summing the squared samples cancels the data sign and leaves twice the axis angle:
        // points at (1, 1) and (-1, -1) both give cross 2 and diff 0, hence pi / 4.
        double cross = 0.0, diff = 0.0;
        for (uint32_t k = 0; k < window_; ++k) {
            cross += 2.0 * win_a_[k] * win_b_[k];
            diff += double{win_a_[k]} * win_a_[k] - double{win_b_[k]} * win_b_[k];
        }
        double c = std::atan2(cross, diff) / 2.0;
        // Halving the angle leaves it uncertain by pi, so the multiple nearest the last window's
        // phase is added: after 1.5, a new -1.5 becomes about 1.64. Otherwise the sign could flip
        // between windows and invert a bit.
        if (have_phase_) c += std::numbers::pi * std::nearbyint((phase_ - c) / std::numbers::pi);
        phase_ = c;
        have_phase_ = true;
        const double cc = std::cos(c), sc = std::sin(c);
        for (uint32_t k = 0; k < window_; ++k) s[k] = static_cast<float>(win_a_[k] * cc + win_b_[k] * sc);
    } else {
        std::copy(win_c_.begin(), win_c_.end(), s);
    }
    baseband_count_ += window_;
    win_start_ += window_;
    win_fill_ = 0;
    // win_start_ has already advanced, so this passes the end of the window just stored.
    clock_and_bits(static_cast<int64_t>(win_start_));
}

void RdsDemod::clock_and_bits(int64_t end) {
    // The range trails the stored samples by matched_half_, because the filter reaches that far
    // ahead; ranges of successive windows join exactly.
    const int64_t zs = end - window_ - matched_half_;
    const int64_t ze = end - matched_half_;
    const std::size_t taps = grid_taps_.size();
    double re = 0.0, im = 0.0;
    for (int64_t i = zs; i < ze; ++i) {
        const float* at = baseband_.data() + static_cast<std::size_t>(i - matched_half_ - baseband_base_);
        const double z = broadcast_kernels::fused_dot(grid_taps_.data(), at, taps);
        float s, c;
        // Correlates the squared filter output, which no longer shows the data sign, with one turn
        // per bit; the angle of the sum tells where in the bit the energy peaks.
        sincos_radians(kTwoPi * std::fmod(static_cast<double>(i), per_bit_) / per_bit_, s, c);
        re += z * z * c;
        im -= z * z * s;
    }
    if (re != 0.0 || im != 0.0) {
        // An angle of -pi / 2 at 16 samples per bit gives an offset of 4.
        double o = std::fmod(per_bit_ * -std::atan2(im, re) / kTwoPi, per_bit_);
        if (o < 0.0) o += per_bit_;
        // Adding per_bit_ to a tiny negative offset can round to per_bit_ itself.
        if (o >= per_bit_) o = 0.0;
        if (!clock_started_) {
            const auto start = static_cast<double>(zs);
            next_centre_ = start - std::fmod(start, per_bit_) + o;
            if (next_centre_ < start) next_centre_ += per_bit_;
            clock_started_ = true;
        } else {
            const double delta = o - std::fmod(next_centre_, per_bit_);
            // Moves the clock the short way round, by half a bit at most: from offset 15 to 1 at
            // 16 samples per bit is +2, not -14, so no bit is skipped or repeated.
            next_centre_ += delta - per_bit_ * std::nearbyint(delta / per_bit_);
        }
    }
    // Without energy no clock can start; once started, it coasts through a silent window.
    if (!clock_started_) return;
    soft_.clear();
    soft_position_.clear();
    double square = 0.0;
    for (; next_centre_ < static_cast<double>(ze); next_centre_ += per_bit_) {
        const double g = soft_bit(next_centre_);
        soft_.push_back(g);
        soft_position_.push_back(std::llround(decimation_ * next_centre_));
        square += g * g;
    }
    if (soft_.empty()) return;
    const double rms = std::sqrt(square / static_cast<double>(soft_.size()));
    for (std::size_t b = 0; b < soft_.size(); ++b) {
        const double g = soft_[b];
        if (have_previous_) {
            // A change of sign is a 1, so a signal inverted throughout decodes the same.
            const uint8_t bit = (previous_ > 0.0) != (g > 0.0) ? 1 : 0;
            // The weaker of the two soft values sets the confidence: at the window's rms it is 64,
            // and from twice the rms it stays at 127. The byte holds the bit lowest and the
            // confidence above it, so a 1 at 64 is 129.
            const long long confidence =
                rms > 0.0 ? std::clamp(std::llround(63.5 * std::min(std::fabs(g), std::fabs(previous_)) / rms), 0LL, 127LL)
                          : 0;
            bits_.push_back({static_cast<uint8_t>(bit + 2 * confidence), soft_position_[b]});
        }
        // Kept across windows, so a window's first bit is compared with the last of the one
        // before; the first soft value after a reset yields no bit.
        previous_ = g;
        have_previous_ = true;
    }
}

double RdsDemod::soft_bit(double t) const {
    // Only whole samples inside the filter's span count: t = 100.25 with matched_half_ 64 runs
    // from 37 to 164.
    const auto lo = static_cast<int64_t>(std::ceil(t - matched_half_));
    const auto hi = static_cast<int64_t>(std::floor(t + matched_half_));
    const double first = (static_cast<double>(lo) - t) / decimated_rate_;
    double c = std::cos(4.0 * std::numbers::pi * first / kPulseWidth);
    double s = std::sin(4.0 * std::numbers::pi * first / kPulseWidth);
    double g = 0.0;
    for (int64_t k = lo; k <= hi; ++k) {
        g += tap_from_cos((static_cast<double>(k) - t) / decimated_rate_, c) * baseband(k);
        // Turns the cosine by one sample's angle instead of calling cos for each tap. next_c is
        // held back because the sine update still needs the old cosine; each call starts from
        // exact values, so rounding errors do not carry from bit to bit.
        const double next_c = c * turn_cos_ - s * turn_sin_;
        s = s * turn_cos_ + c * turn_sin_;
        c = next_c;
    }
    return g;
}

}  // namespace lmx
