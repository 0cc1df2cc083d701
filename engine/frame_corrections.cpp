/*
 * Prepares the per-frame records of a batch, either by running the estimator over the samples or
 * by copying one fixed record, then stores the running statistics once for the whole batch.
 */
#include "engine/frame_corrections.h"

#include <algorithm>

namespace lmx {

void form_corrections(const Chain& chain, StreamState& stream, BatchSlot& slot, uint32_t count) {
    const ChainGeometry& g = chain.geometry();
    const CorrectionCoefficients& k = chain.corrections();
    CorrectionStats& stats = stream.correction_stats;
    if (correction_needs_samples(k)) {
        // Stepping by one hop per frame feeds overlapped samples to the estimator only once.
        for (uint32_t m = 0; m < count; ++m)
            slot.info[m] = FrameInfo{correction_for_frame(stats, slot.frame_bytes(m, g), g.hop, k), 0, 0, 0};
    } else {
        std::fill(slot.info.get(), slot.info.get() + count, FrameInfo{chain.fixed_correction(), 0, 0, 0});
        stats.frames += count;
    }
    stream.corrections.store(stats);
}

}  // namespace lmx
