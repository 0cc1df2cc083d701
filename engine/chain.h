// A real-time processing chain: everything built for one configuration and
// replaced whole when the configuration changes (start, reconfiguration,
// settle). Built under the engine lock with the threads of the previous chain
// still running, so a failed build never disturbs them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/chain_geometry.h"
#include "engine/fft_worker.h"
#include "engine/frame_sink.h"
#include "engine/snapshot.h"
#include "engine/zs_batch_pool.h"
#include "lumetra_dsp.h"
#include "spectrum/correction.h"
#include "spectrum/correction_record.h"
#include "spectrum/zoom_frames.h"

namespace lmx {

class ShmPublisher;
struct StreamState;

// What every chain of an engine is built around.
struct ChainSurroundings {
    int64_t ticks_per_second = 1;
    ShmPublisher* publisher = nullptr;  // the engine's mapping
    StreamState* stream = nullptr;      // the input ring and its positions
    const lmx_traces* traces = nullptr; // the host's traces; null: the defaults for the configuration
    uint64_t tag = 0;                   // the tag the chain is built under
};

// What a sink factory gets to build the display side of a chain.
struct SinkContext {
    const lmx_config& config;
    const ChainGeometry& geometry;
    const ChainSurroundings& surroundings;
    HitsWriter* hits_writer = nullptr;  // the FFT workers' help with persistence hits; null: none
    std::atomic<uint32_t>* fold_mode = nullptr;  // the display reducer's fold mode, read by the FFT workers
};
using SinkFactory = std::function<std::unique_ptr<FrameSink>(const SinkContext&)>;

// A display side that only keeps the publication clock (for exercising the
// engine's timing without a display).
std::unique_ptr<FrameSink> make_clock_only_sink(const SinkContext& context);

class Chain {
public:
    // Throws std::bad_alloc (and whatever the sink factory throws).
    Chain(const lmx_config& config, ChainReason reason, const SinkFactory& make_sink,
          const ChainSurroundings& surroundings);
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    const lmx_config& config() const { return config_; }
    const ChainGeometry& geometry() const { return geometry_; }
    ChainReason reason() const { return reason_; }

    // The record every frame gets while the configuration needs no samples
    // for its correction: neutral, with the frame's own mean subtracted under
    // LMX_DC_FRAME.
    const CorrectionRecord& fixed_correction() const { return fixed_correction_; }
    const CorrectionCoefficients& corrections() const { return corrections_; }
    // The zoom's frame cutter; null without a zoom.
    ZoomFrames* zoom() { return zoom_.get(); }

    uint32_t worker_count() const { return static_cast<uint32_t>(workers_.size()); }
    FftWorker& worker(uint32_t w) { return *workers_[w]; }

    FrameSink& sink() { return *sink_; }
    const FrameSink& sink() const { return *sink_; }
    ZsBatchPool& zs_pool() { return zs_pool_; }
    const ZsBatchPool& zs_pool() const { return zs_pool_; }
    Snapshots& snapshots() { return snapshots_; }

private:
    lmx_config config_;
    ChainGeometry geometry_;
    ChainReason reason_;
    CorrectionRecord fixed_correction_;
    CorrectionCoefficients corrections_;
    std::unique_ptr<ZoomFrames> zoom_;
    std::unique_ptr<SplitHits> split_hits_;  // with three or four workers
    std::atomic<uint32_t> fold_mode_{0};     // written by the sink, read by the workers
    std::vector<std::unique_ptr<FftWorker>> workers_;
    std::unique_ptr<FrameSink> sink_;
    ZsBatchPool zs_pool_;
    Snapshots snapshots_;
};

}  // namespace lmx
