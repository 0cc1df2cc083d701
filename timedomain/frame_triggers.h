// The triggers evaluated on spectrum frames: the level, mask and density
// tests that feed the edge state machine once per frame, and the mask's test
// once per completed sweep. The state is compiled from the settings, the
// stream and the clock's rate; the density ring and the sweep count restart
// with every compilation. One thread uses a state; nothing here allocates
// or locks once it is built.
#pragma once

#include <cstdint>
#include <memory>

#include "timedomain/edge_state.h"
#include "timedomain/mask_tables.h"
#include "timedomain/trigger_settings.h"
#include "timedomain/trigger_types.h"

namespace lmx {

class FrameTriggerState {
public:
    static constexpr uint32_t kDensityRing = 1000;

    // Throws std::bad_alloc.
    FrameTriggerState();

    void compile(const TriggerSettings& settings, const StreamParams& stream, int64_t ticks_per_second);
    MaskTables& mask() { return *mask_; }

    // One frame of N linear full-scale powers in DC-centred order; [first,
    // first + count) are the shown bins. Returns whether an event went to `sink`.
    bool frame_step(const float* bins, uint32_t first, uint32_t count, uint64_t position, uint64_t now,
                    EventOut& sink);
    // One completed sweep: count linear powers, one per point (NaN or
    // negative: no value). Only the mask runs here.
    bool sweep_step(const double* values, uint32_t count, uint64_t now, EventOut& sink);

    const TriggerSettings& settings() const { return edge_.settings; }

    // The generations this state was built from (kept by Triggers).
    uint64_t settings_generation = 0;
    uint64_t mask_generation = 0;

private:
    void find_box(uint32_t first, uint32_t count);
    bool finish(uint32_t bits, uint64_t now, double duration_s, EventOut& sink);

    EdgeState edge_;
    StreamParams stream_;
    double level_lin_ = 0.0;
    double exit_lin_ = 0.0;
    std::unique_ptr<MaskTables> mask_;
    uint32_t box_first_ = 0;
    uint32_t box_end_ = 0;
    uint32_t box_key_first_ = 0xFFFFFFFFu;
    uint32_t box_key_count_ = 0;
    uint8_t ring_[kDensityRing] = {};
    uint32_t ring_pos_ = 0;
    uint32_t ring_ones_ = 0;
    uint64_t sweep_count_ = 0;
    uint64_t event_time_ = 0;
};

}  // namespace lmx
