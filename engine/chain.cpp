#include "engine/chain.h"

#include "engine/clock_only_sink.h"
#include "platform/platform.h"

namespace lmx {

std::unique_ptr<FrameSink> make_clock_only_sink(const SinkContext& context) {
    return std::make_unique<ClockOnlySink>(context.surroundings.ticks_per_second / context.config.publish_hz,
                                           platform::perf_counter());
}

Chain::Chain(const lmx_config& config, ChainReason reason, const SinkFactory& make_sink,
             const ChainSurroundings& surroundings)
    : config_(config),
      geometry_(chain_geometry(config)),
      reason_(reason),
      fixed_correction_(neutral_correction(config.dc_mode == LMX_DC_FRAME)),
      corrections_(correction_coefficients(config, geometry_.hop)),
      zs_pool_(geometry_.batch * geometry_.hop),
      snapshots_(surroundings.publisher, surroundings.stream, geometry_) {
    if (config.zoom_log2 > 0) zoom_ = std::make_unique<ZoomFrames>(config, geometry_.hop, geometry_.batch);
    // Up to two workers are as busy as consumer A once they reduce the rows
    // (at 1024 points a hit costs about as much as a frame's share of the
    // transform): they get no hits to write. Nor do workers whose frames
    // have at least four bins per display point: their transforms bound the
    // chain, and consumer A, which takes folds instead of bins, writes the
    // hits in time.
    if (config.fft_threads > 2 && uint64_t{4} * config.display_points > config.fft_size) {
        split_hits_ = std::make_unique<SplitHits>(config.fft_threads, [this] {
            for (auto& worker : workers_) worker->wake_if_idle();
        });
    }
    workers_.reserve(config.fft_threads);
    for (uint32_t w = 0; w < config.fft_threads; ++w)
        workers_.push_back(std::make_unique<FftWorker>(geometry_, config, split_hits_.get(), w, fold_mode_));
    sink_ = make_sink(SinkContext{config_, geometry_, surroundings, split_hits_.get(), &fold_mode_});
}

}  // namespace lmx
