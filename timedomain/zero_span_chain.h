// The zero-span chain: mixer, half-band decimators, Gaussian RBW filter and
// point detector, from int8 I/Q to one value per point. Continuous across
// calls of process(): however the input is split, the points are the same.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lumetra_dsp.h"
#include "timedomain/half_band_stage.h"
#include "timedomain/zero_span_mixer.h"
#include "timedomain/zero_span_rbw.h"
#include "timedomain/zero_span_sample_sink.h"

namespace lmx {

class ZeroSpanChain {
public:
    static constexpr uint32_t kPiece = 4096;  // most input samples between two runs of the stages

    // Designs the chain for a record that passed zero_span_check at this
    // rate. Fails only by running out of memory (std::bad_alloc).
    ZeroSpanChain(const lmx_zero_span& record, double sample_rate_hz);
    ZeroSpanChain(const ZeroSpanChain&) = delete;
    ZeroSpanChain& operator=(const ZeroSpanChain&) = delete;

    // The chain of the live stream, or null when memory runs out or the
    // zero-span allocation fault is armed.
    static std::unique_ptr<ZeroSpanChain> build_live(const lmx_zero_span& record, double sample_rate_hz);

    // Half-band stages for a rate and RBW: none when rate/(2 rbw) < 6, else the
    // fewest that leave a decimated rate below 12 rbw.
    static uint32_t stages_for(double sample_rate_hz, double rbw_hz);

    // Mixes, decimates, filters and detects n samples (2n bytes, I first),
    // after forgetting the points already drained.
    void process(const int8_t* iq, uint64_t n);
    // Copies up to `max` of the oldest undrained points: dB values, and (I, Q)
    // pairs at the points' starts. Returns how many.
    uint32_t drain(float* values, float* iq, uint32_t max);

    double effective_offset_hz() const;  // the offset the mixer really uses
    void set_sink(ZsSampleSink* sink) { sink_ = sink; }

    uint64_t point_samples() const { return point_samples_; }
    uint32_t stages() const { return static_cast<uint32_t>(halfband_.size()); }
    uint64_t decimation() const { return uint64_t{1} << stages(); }
    uint64_t points_done() const { return points_done_; }
    const HalfbandStage& halfband(uint32_t j) const { return halfband_[j]; }

private:
    struct IqPair {
        float i;
        float q;
    };

    void discard_drained();
    ZsSampleBuffer& first_input() { return halfband_.empty() ? rbw_.input() : halfband_.front().input(); }
    void decimate();
    void detect();
    std::size_t visit_run(std::size_t v, std::size_t n);
    void add_inner(const float* i, const float* q, std::size_t n);
    void finish_point();
    void take_boundary();

    double rate_;
    uint32_t detector_;
    uint64_t point_samples_;
    ZeroSpanMixer mixer_;
    std::vector<HalfbandStage> halfband_;
    GaussianRbw rbw_;
    std::vector<float> visit_i_;  // RBW outputs at the samples of one run
    std::vector<float> visit_q_;

    int64_t next_sample_ = 0;
    uint64_t points_done_ = 0;
    uint64_t point_start_ = 0;
    bool boundary_ready_ = false;
    IqPair boundary_{};
    double power_sum_ = 0.0;
    double power_max_ = 0.0;
    uint64_t inner_count_ = 0;
    std::vector<float> out_db_;
    std::vector<IqPair> out_iq_;
    std::size_t out_read_ = 0;
    uint64_t samples_in_ = 0;
    ZsSampleSink* sink_ = nullptr;
};

}  // namespace lmx
