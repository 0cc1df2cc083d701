/*
 * Gathers a batch's raw bytes, per-frame corrections and gap state into one ZoomBatch, runs the
 * zoom over it, and overwrites the slot's frame records with those of the zoomed frames.
 */
#include "engine/zoom_handoff.h"

#include <algorithm>
#include <array>

#include "engine/chain_geometry.h"

namespace lmx {

uint32_t zoom_batch(ZoomFrames& zoom, BatchSlot& slot, uint32_t raw_frames, uint32_t room, const ZoomHandoff& in) {
    std::array<CorrectionRecord, ChainGeometry::kMaxBatch> records;
    // raw_frames must not exceed kMaxBatch, the size of the array.
    for (uint32_t m = 0; m < raw_frames; ++m) records[m] = slot.info[m].correction;
    ZoomBatch batch;
    batch.bytes = slot.bytes.get();
    batch.position = in.read;
    batch.span_bytes = in.span_bytes;
    batch.corrections = records.data();
    batch.gaps = in.gaps->positions;
    batch.gap_count = in.gaps->count;
    batch.gap_through = std::max(in.gaps->gap_through, in.gaps->lost_through);
    batch.held_until = in.held_until;
    batch.sticky_flags = in.sticky_flags;
    const uint32_t placed = zoom.zoom_frames_run(batch, ZoomFrameSlots{slot.zoomed.get(), slot.zoom_info.get(), room});
    for (uint32_t m = 0; m < placed; ++m) {
        const ZoomFrameInfo& z = slot.zoom_info[m];
        // Only the first `placed` entries are rewritten; any later ones keep their old contents.
        slot.info[m] = FrameInfo{CorrectionRecord{}, z.flags, z.clipped, z.peak};
    }
    return placed;
}

}  // namespace lmx
