// The demodulator's chain for one lmx_listen record at one channel rate r =
// S / 2^k: a Kaiser IF filter at r, the mode's demodulation, a polyphase
// resampler to 48 kHz (audio sample j at channel time j * M / L), the AM
// carrier tracker and the AGC. Input: complex floats (I, Q) at r, in pieces
// of at most 1024; output per audio sample a (left, right) pair, a mono
// value and the four block values of rings A and B. Built and run on the
// demodulator thread (or by lmx_test_demod); building allocates, running
// does not. Throws std::bad_alloc from the constructor.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "channels/channel_filter.h"
#include "channels/demod_agc.h"
#include "channels/demod_design.h"
#include "channels/stereo_decoder.h"
#include "lumetra_dsp.h"

namespace lmx {

// The audio one piece produced: samples j = first_index .. first_index + count - 1.
struct DemodAudio {
    uint64_t first_index = 0;
    uint32_t count = 0;
    std::vector<float> pairs;                       // left, right
    std::vector<float> mono;
    std::vector<std::array<uint32_t, 4>> values;    // block values of each sample
    // FM broadcast: the multiplex as instantaneous frequency (Hz) of the
    // unfiltered channel samples mpx_first .. mpx_first + mpx_count - 1.
    uint64_t mpx_first = 0;
    uint32_t mpx_count = 0;
    std::vector<float> mpx;
};

class DemodChain {
public:
    static constexpr std::size_t kMaxPiece = 1024;

    // `listen` valid with a mode other than 0 and fitting r (listen_check,
    // listen_rate_refused); r = stream_rate_hz / 2^rate_log2.
    DemodChain(const lmx_listen& listen, double stream_rate_hz, uint32_t rate_log2);

    // Empties every history; the next input is channel sample `index`. The
    // AGC keeps its state unless `clear_agc`.
    void reset(uint64_t index, bool clear_agc);
    // agc, de-emphasis and mono of `listen` applied in place.
    void update(const lmx_listen& listen);

    // Runs n <= kMaxPiece samples; the audio made is in audio() until the next run.
    void run(const float* iq, std::size_t n);
    const DemodAudio& audio() const { return audio_; }
    // FM broadcast: the RDS bits of the last run (positions are channel indices).
    const std::vector<RdsDemod::Bit>& rds_bits() const;
    const StereoDecoder* stereo() const { return stereo_.get(); }

    // Stream sample index of audio sample j: floor(j M / L) * 2^k, exactly.
    uint64_t stream_index_of(uint64_t j) const;

    double gain() const { return agc_.gain(); }
    void set_gain(double gain) { agc_.set_gain(gain); }
    uint32_t mode() const { return mode_; }
    uint32_t rate_log2() const { return rate_log2_; }
    double channel_rate_hz() const { return rate_hz_; }
    ResampleRatio ratio() const { return ratio_; }
    std::size_t if_half_length() const { return if_filter_.half_length(); }
    uint32_t resampler_half_length() const { return resampler_.half_length; }
    uint64_t warm_up_end() const { return warm_end_; }

private:
    struct Pending {  // an AGC block sample
        float level, audio, mono;
        bool warm;
    };

    void demodulate(const float* y, std::size_t count, uint64_t first);
    void resample();
    void audio_sample(uint64_t j, float out0);
    void broadcast_sample(uint64_t j, uint32_t phase, std::size_t from);
    void emit(float output, float mono, const std::array<uint32_t, 4>& values) { emit(output, output, mono, values); }
    void emit(float left, float right, float mono, const std::array<uint32_t, 4>& values);
    void instant_frequency(const float* iq, std::size_t n);
    void to_agc(uint64_t j, float level, float audio, float mono);
    void finish_agc_block();

    uint32_t mode_;
    double rate_hz_;
    uint32_t rate_log2_;
    ResampleRatio ratio_;
    ChannelFilter if_filter_;
    PolyphaseFilter resampler_;
    uint32_t signals_;        // resampled signals: 2 in FM broadcast (L + R and the MPX), else 1
    static constexpr uint64_t kOscillatorAnchor = 1024;
    std::complex<double> oscillator(uint64_t m);

    uint64_t osc_step_ = 0;   // sideband oscillator, turns * 2^64 per sample
    std::complex<double> osc_turn_;  // e^(j theta(1))
    std::complex<double> osc_{1.0, 0.0};
    uint64_t osc_index_ = ~uint64_t{0} - 1;  // m of osc_
    double pm_alpha_, carrier_alpha_;
    DemodAgc agc_;
    PolyphaseFilter wide_;                  // FM broadcast: the 20 kHz filter for the noise meter
    std::unique_ptr<StereoDecoder> stereo_; // FM broadcast only
    float raw_i_ = 0.0f, raw_q_ = 0.0f;     // x[n - 1] of the multiplex values

    std::vector<float> if_out_;
    // Resampler inputs from channel index v_base_: the mode's signal, or in FM
    // broadcast L + R, the FM output and L - R.
    std::array<std::vector<float>, 3> v_;
    int64_t v_base_ = 0;
    std::size_t v_count_ = 0;
    uint64_t next_if_ = 0;     // channel index of the next IF output
    uint64_t next_audio_ = 0;  // audio index of the next resampled sample
    uint64_t warm_end_ = 0;

    float prev_i_ = 0.0f, prev_q_ = 0.0f;  // y[m - 1]
    double pm_mean_ = 0.0, pm_acc_ = 0.0, pm_slow_ = 0.0;
    double carrier_ = 0.0, carrier_n_ = 0.0;
    double dc_ = 0.0, dc_n_ = 0.0;
    std::vector<Pending> pending_;
    uint64_t pending_first_ = 0;

    DemodAudio audio_;
};

}  // namespace lmx
