/*
 * Turns pieces of complex channel samples into 48 kHz audio for one listening mode. Each run feeds
 * the IF filter, demodulates its outputs into the histories v_, and resamples those through a
 * polyphase filter as far as the input reaches. FM, PM and broadcast samples are emitted at once,
 * while AM and sideband samples wait in pending_ until their gain block is full. Samples are
 * numbered by absolute channel and audio indices, so reset must set the start before input that
 * does not follow on.
 */
#include "channels/demod_chain.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <numbers>

#include "channels/broadcast_kernels.h"
#include "channels/demod_kernels.h"

namespace lmx {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// The demodulator's one thread must run many times real time: its IF filter
// goes to fast convolution at a twentieth of the channel filters' budget.
constexpr double kIfBudget = ChannelFilter::kDirectBudget / 20;

bool is_sideband(uint32_t mode) { return mode == LMX_LISTEN_USB || mode == LMX_LISTEN_LSB || mode == LMX_LISTEN_CW; }

std::vector<float> if_taps(const lmx_listen& listen, double r) {
    // Broadcast keeps the full half width flat. In the other modes the edges lie evenly about it:
    // a filter_hz of 10000 passes up to 4000, stops from 6000 and cuts at 5000.
    if (listen.mode == LMX_LISTEN_FM_BROADCAST) {
        return design_lowpass(r, 0.5 * listen.filter_hz, 0.6 * listen.filter_hz, 80.0);
    }
    return design_lowpass(r, 0.4 * listen.filter_hz, 0.6 * listen.filter_hz, 70.0);
}

// frac(f / r) * 2^64 as an unsigned turn count.
uint64_t oscillator_step(const lmx_listen& listen, double r) {
    // The IF filter is centred on 0 Hz, so USB shifts its band up: with filter_hz 2400 and no BFO
    // offset, half is 1500 and -1200..1200 becomes 300..2700. LSB shifts it to -2700..-300, which
    // taking the real part folds back to positive audio.
    const double half = 0.5 * listen.filter_hz + 300.0;
    double f = 0.0;
    if (listen.mode == LMX_LISTEN_USB) f = half + listen.bfo_hz;
    if (listen.mode == LMX_LISTEN_LSB) f = listen.bfo_hz - half;
    if (listen.mode == LMX_LISTEN_CW) f = listen.bfo_hz;
    // floor brings a negative frequency into one turn: -1500 Hz at 48000 gives -0.03125 + 1 =
    // 0.96875. A tiny negative one can round to exactly 1.0, whose 2^64 does not fit the integer,
    // hence the 0 below.
    const double turns = f / r - std::floor(f / r);
    const double scaled = std::ldexp(turns, 64);
    return scaled >= 0x1p64 ? 0 : static_cast<uint64_t>(scaled);
}

uint32_t hang_blocks(uint32_t resampler_half, std::size_t if_half, double r) {
    return static_cast<uint32_t>(std::ceil((resampler_half + static_cast<double>(if_half)) * 2000.0 / r)) + 6;
}

std::array<uint32_t, 4> gain_values(double gain) {
    return {0u, 0u, std::bit_cast<uint32_t>(0.0f), std::bit_cast<uint32_t>(static_cast<float>(20.0 * std::log10(gain)))};
}

}  // namespace

// Members are initialised in the order of their declaration, which this list relies on: rate_hz_
// and ratio_ feed the filter designs, and if_filter_ must exist before the AGC hang and if_out_
// are sized from it.
DemodChain::DemodChain(const lmx_listen& listen, double stream_rate_hz, uint32_t rate_log2)
    : mode_(listen.mode),
      rate_hz_(std::ldexp(stream_rate_hz, -static_cast<int>(rate_log2))),
      rate_log2_(rate_log2),
      ratio_(resample_ratio(stream_rate_hz, rate_log2)),
      if_filter_(if_taps(listen, rate_hz_), kMaxPiece, rate_hz_, kIfBudget),
      resampler_(mode_ == LMX_LISTEN_FM_BROADCAST ? design_polyphase(rate_hz_, 15000.0, 19000.0, ratio_.up)
                                                  : design_polyphase(rate_hz_, 20000.0, 24000.0, ratio_.up)),
      signals_(mode_ == LMX_LISTEN_FM_BROADCAST ? 3 : 1),
      osc_step_(oscillator_step(listen, rate_hz_)),
      osc_turn_(std::polar(1.0, kTwoPi * std::ldexp(static_cast<double>(osc_step_), -64))),
      pm_alpha_(1.0 - std::exp(-1.0 / (0.05 * rate_hz_))),
      carrier_alpha_(1.0 - std::exp(-1.0 / 9600.0)),
      agc_(mode_ == LMX_LISTEN_AM ? DemodAgc::Kind::envelope : DemodAgc::Kind::sideband, listen.agc,
           hang_blocks(polyphase_half_length(rate_hz_, 20000.0, 24000.0), if_filter_.half_length(), rate_hz_)),
      if_out_(2 * (if_filter_.max_outputs_per_run() + 1)) {
    if (mode_ == LMX_LISTEN_FM_BROADCAST) {
        stereo_ = std::make_unique<StereoDecoder>(rate_hz_, listen.deemphasis_us, listen.mono != 0, ratio_,
                                                  resampler_.half_length, if_filter_.max_outputs_per_run());
        // Both filters have a transition 4000 Hz wide and so the same half-length, which lets
        // broadcast_sample run them over one window of v_.
        if (stereo_->capable()) wide_ = design_polyphase(rate_hz_, 20000.0, 24000.0, ratio_.up);
        audio_.mpx.resize(kMaxPiece);
    }
    const uint32_t c = resampler_.half_length;
    const std::size_t if_room = if_filter_.max_outputs_per_run();
    const double per_input = static_cast<double>(ratio_.up) / ratio_.down;
    // Beyond one piece's own samples, a block held back by earlier runs can come out in this run.
    const auto audio_room = static_cast<std::size_t>(std::ceil(if_room * per_input)) + 2 * DemodAgc::kBlock + 2;
    for (uint32_t s = 0; s < signals_; ++s) {
        v_[s].assign(4 * std::size_t{c} + 2 * if_room + ratio_.down / ratio_.up + 16, 0.0f);
    }
    pending_.reserve(DemodAgc::kBlock);
    audio_.pairs.resize(2 * audio_room);
    audio_.mono.resize(audio_room);
    audio_.values.resize(audio_room);
    reset(0, true);
}

void DemodChain::reset(uint64_t index, bool clear_agc) {
    const uint32_t c = resampler_.half_length;
    const uint64_t up = ratio_.up;
    const uint64_t down = ratio_.down;
    if_filter_.reset(static_cast<int64_t>(index));
    next_if_ = index;
    // 2c zeros stand for the signal before index, so the first audio samples have a full window.
    // The base is signed because a small index makes it negative.
    v_base_ = static_cast<int64_t>(index) - 2 * static_cast<int64_t>(c);
    v_count_ = 2 * std::size_t{c};
    for (uint32_t s = 0; s < signals_; ++s) std::fill(v_[s].begin(), v_[s].end(), 0.0f);
    // Rounded up to the first audio sample at or after index: with L / M = 1 / 4, index 1001 gives
    // 251, at channel sample 1004.
    next_audio_ = (index * up + down - 1) / down;
    // The first audio sample whose window, reaching back c - 1 channel samples, holds only IF
    // outputs computed wholly from real input. With c = 121, an IF half-length of 80, index 0 and
    // L / M = 1 / 4 that is 200 / 4 = 50.
    warm_end_ = ((c + if_filter_.half_length() + index - 1) * up + down - 1) / down;
    prev_i_ = prev_q_ = 0.0f;
    pm_mean_ = pm_acc_ = pm_slow_ = 0.0;
    carrier_ = carrier_n_ = dc_ = dc_n_ = 0.0;
    pending_.clear();
    raw_i_ = raw_q_ = 0.0f;
    audio_.mpx_first = index;
    audio_.mpx_count = 0;
    if (stereo_) stereo_->reset(index);
    if (clear_agc) agc_.clear();
    audio_.first_index = next_audio_;
    audio_.count = 0;
}

void DemodChain::update(const lmx_listen& listen) {
    agc_.set_agc(listen.agc);
    if (stereo_) stereo_->update(listen.deemphasis_us, listen.mono != 0);
}

uint64_t DemodChain::stream_index_of(uint64_t j) const {
    // Scaling quotient and remainder apart gives floor(j M 2^k / L) without shifting the whole
    // product. With L = 2, M = 5, k = 1 and j = 3, q is 15 and the result 7 * 2 + (1 * 2) / 2 =
    // 15.
    const uint64_t q = j * ratio_.down;
    return ((q / ratio_.up) << rate_log2_) + (((q % ratio_.up) << rate_log2_) / ratio_.up);
}

void DemodChain::run(const float* iq, std::size_t n) {
    assert(n <= kMaxPiece);
    // Samples held over from earlier runs come out first, so the output starts at the oldest of
    // them.
    audio_.first_index = pending_.empty() ? next_audio_ : pending_first_;
    audio_.count = 0;
    if (stereo_) {
        stereo_->clear_rds_bits();
        instant_frequency(iq, n);
    }
    if_filter_.append(iq, n);
    const std::size_t count = if_filter_.run(if_out_.data());
    demodulate(if_out_.data(), count, next_if_);
    next_if_ += count;
    resample();
}

void DemodChain::demodulate(const float* y, std::size_t count, uint64_t first) {
    // Drop the inputs no later audio sample reaches.
    const uint32_t c = resampler_.half_length;
    const auto lowest = static_cast<int64_t>((next_audio_ * ratio_.down) / ratio_.up) - static_cast<int64_t>(c) + 1;
    if (lowest > v_base_) {
        const auto drop = static_cast<std::size_t>(lowest - v_base_);
        for (uint32_t s = 0; s < signals_; ++s) {
            std::memmove(v_[s].data(), v_[s].data() + drop, (v_count_ - drop) * sizeof(float));
        }
        v_count_ -= drop;
        v_base_ = lowest;
    }
    assert(v_count_ + count <= v_[0].size());
    float* v0 = v_[0].data() + v_count_;
    float* v1 = v_[1].empty() ? nullptr : v_[1].data() + v_count_;
    float* v2 = v_[2].empty() ? nullptr : v_[2].data() + v_count_;
    if (stereo_) {  // FM broadcast: the frequency through the float phase kernel, then the decoder
        // The scale turns radians per sample into Hz. prev_i_ and prev_q_ carry the last IF output
        // across pieces, so the first step has its predecessor.
        broadcast_kernels::phase_steps(y, prev_i_, prev_q_, count, static_cast<float>(rate_hz_ / kTwoPi), v1);
        if (count > 0) {
            prev_i_ = y[2 * count - 2];
            prev_q_ = y[2 * count - 1];
        }
        stereo_->mpx(v1, count, first, v0, v2);
        v_count_ += count;
        return;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const float i = y[2 * k];
        const float q = y[2 * k + 1];
        if (mode_ == LMX_LISTEN_AM) {
            v0[k] = std::hypot(i, q);
        } else if (is_sideband(mode_)) {
            const std::complex<double> rotation = oscillator(first + k);
            v0[k] = static_cast<float>(i * rotation.real() - q * rotation.imag());
        } else {
            const double re = double{i} * prev_i_ + double{q} * prev_q_;
            const double im = double{q} * prev_i_ - double{i} * prev_q_;
            const double delta = (re == 0.0 && im == 0.0) ? 0.0 : std::atan2(im, re);
            prev_i_ = i;
            prev_q_ = q;
            if (mode_ == LMX_LISTEN_PM) {
                // Subtracting the mean step removes a constant carrier offset before the steps are
                // summed to a phase; pm_slow_ then takes out the slow drift of that sum. Both
                // averages have a 50 ms time constant.
                pm_mean_ += pm_alpha_ * (delta - pm_mean_);
                pm_acc_ += delta - pm_mean_;
                pm_slow_ += pm_alpha_ * (pm_acc_ - pm_slow_);
                v0[k] = static_cast<float>(pm_acc_ - pm_slow_);
            } else {
                v0[k] = static_cast<float>(delta * rate_hz_ / kTwoPi);
            }
        }
    }
    v_count_ += count;
}

// e^(j theta(m)), theta(m) = 2 pi ((m s) mod 2^64) / 2^64: exact at every
// multiple of 1024, stepped by e^(j theta(1)) in between. The steps are
// replayed from the last multiple when m does not follow the previous call,
// so the value depends only on m.
std::complex<double> DemodChain::oscillator(uint64_t m) {
    if (m % kOscillatorAnchor == 0 || m != osc_index_ + 1) {
        const uint64_t anchor = m - m % kOscillatorAnchor;
        // The unsigned product wraps modulo 2^64, which drops whole turns, so the angle stays as
        // precise however large m grows.
        osc_ = std::polar(1.0, kTwoPi * std::ldexp(static_cast<double>(anchor * osc_step_), -64));
        for (uint64_t n = anchor; n < m; ++n) osc_ *= osc_turn_;
    } else {
        osc_ *= osc_turn_;
    }
    osc_index_ = m;
    return osc_;
}

void DemodChain::resample() {
    const uint32_t c = resampler_.half_length;
    const int64_t last = v_base_ + static_cast<int64_t>(v_count_) - 1;
    for (;;) {
        const uint64_t q = next_audio_ * ratio_.down;
        const uint64_t base = q / ratio_.up;
        // The window is base - c + 1 .. base + c, so a sample waits for its newest input. With L =
        // 2, M = 5 and audio sample 3, q is 15: time 7.5 uses base 7 and phase 1.
        if (static_cast<int64_t>(base + c) > last) return;
        const float* coef = resampler_.phase(static_cast<uint32_t>(q % ratio_.up));
        const std::size_t from = static_cast<std::size_t>(static_cast<int64_t>(base) - c + 1 - v_base_);
        if (stereo_) {
            broadcast_sample(next_audio_, static_cast<uint32_t>(q % ratio_.up), from);
        } else {
            audio_sample(next_audio_, demod_kernels::dot(coef, v_[0].data() + from, 2 * std::size_t{c}));
        }
        ++next_audio_;
    }
}

// FM broadcast: L + R, the FM output and L - R through the 15 kHz filter,
// the FM output through the 20 kHz filter for the noise meter, then the
// stereo decoder.
void DemodChain::broadcast_sample(uint64_t j, uint32_t phase, std::size_t from) {
    const std::size_t taps = 2 * std::size_t{resampler_.half_length};
    const float* signals[3] = {v_[0].data() + from, v_[1].data() + from, v_[2].data() + from};
    float sums[3];
    broadcast_kernels::fused_dots(resampler_.phase(phase), signals, taps, sums);
    const float wide = stereo_->capable() ? broadcast_kernels::fused_dot(wide_.phase(phase), signals[1], taps) : 0.0f;
    const StereoDecoder::Output o = stereo_->audio(j, sums[0], sums[2], wide);
    // A deviation of 75 kHz comes out as 1.0, while the mono value stays in Hz.
    emit(o.left / 75000.0f, o.right / 75000.0f, sums[1], o.values);
}

void DemodChain::audio_sample(uint64_t j, float out0) {
    static constexpr std::array<uint32_t, 4> kNoValues{};
    switch (mode_) {
        case LMX_LISTEN_FM:
            emit(out0 / 5000.0f, out0, kNoValues);
            return;
        case LMX_LISTEN_PM:
            emit(static_cast<float>(out0 / std::numbers::pi), out0, kNoValues);
            return;
        case LMX_LISTEN_AM: {
            // During warm-up the carrier just follows the input. The first live sample has step 1
            // and replaces it, steps of 1 / n then make a plain mean, and after about 9600 samples
            // (0.2 s) the fixed step takes over.
            if (j < warm_end_) {
                carrier_ = out0;
            } else {
                carrier_n_ += 1.0;
                carrier_ += std::max(1.0 / carrier_n_, carrier_alpha_) * (out0 - carrier_);
            }
            const float modulation = carrier_ == 0.0 ? 0.0f : static_cast<float>(out0 / carrier_ - 1.0);
            to_agc(j, out0, out0, modulation);
            return;
        }
        default:
            to_agc(j, out0, out0, out0);
    }
}

void DemodChain::emit(float left, float right, float mono, const std::array<uint32_t, 4>& values) {
    const uint32_t at = audio_.count++;
    audio_.pairs[2 * at] = left;
    audio_.pairs[2 * at + 1] = right;
    audio_.mono[at] = mono;
    audio_.values[at] = values;
}

void DemodChain::to_agc(uint64_t j, float level, float audio, float mono) {
    if (pending_.empty()) pending_first_ = j;
    pending_.push_back({level, audio, mono, j < warm_end_});
    // Blocks end at multiples of kBlock in the absolute audio index, so the first one after a
    // reset may be short.
    if ((j + 1) % DemodAgc::kBlock == 0) finish_agc_block();
}

void DemodChain::finish_agc_block() {
    double level = 0.0, square = 0.0;
    uint32_t live = 0;
    for (const Pending& p : pending_) {
        // Warm-up samples stay out of both means. A block made only of them leaves the AGC
        // untouched and uses its present gain.
        if (p.warm) continue;
        level += p.level;
        square += double{p.audio} * p.audio;
        ++live;
    }
    if (live > 0) agc_.update(level / live, square / live);
    const double g = agc_.gain();
    const std::array<uint32_t, 4> values = gain_values(g);
    for (const Pending& p : pending_) {
        const double h = p.audio * g;
        double output = h;
        // The AM carrier is removed here: dc_ averages like carrier_, but after the gain, and
        // warm-up samples come out as silence.
        if (mode_ == LMX_LISTEN_AM) {
            if (p.warm) {
                dc_ = h;
                output = 0.0;
            } else {
                dc_n_ += 1.0;
                dc_ += std::max(1.0 / dc_n_, carrier_alpha_) * (h - dc_);
                output = h - dc_;
            }
        }
        emit(static_cast<float>(output), p.mono, values);
    }
    pending_.clear();
}

const std::vector<RdsDemod::Bit>& DemodChain::rds_bits() const {
    static const std::vector<RdsDemod::Bit> none;
    return stereo_ ? stereo_->rds_bits() : none;
}

// The multiplex as instantaneous frequency of the unfiltered samples:
// atan2 of x[n] conj(x[n - 1]) (0 when both parts are 0) times r / 2 pi, in float.
void DemodChain::instant_frequency(const float* iq, std::size_t n) {
    // Steps past the previous piece, so this must come before mpx_count is overwritten.
    audio_.mpx_first += audio_.mpx_count;
    broadcast_kernels::phase_steps(iq, raw_i_, raw_q_, n, static_cast<float>(rate_hz_ / kTwoPi), audio_.mpx.data());
    if (n > 0) {
        raw_i_ = iq[2 * n - 2];
        raw_q_ = iq[2 * n - 1];
    }
    audio_.mpx_count = static_cast<uint32_t>(n);
}

}  // namespace lmx
