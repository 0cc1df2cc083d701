// The dispatcher's zoom step: a batch's raw input goes through the chain's
// ZoomFrames, and the zoomed frames it completes replace the slot's frames.
#pragma once

#include <cstdint>

#include "engine/fft_worker.h"
#include "engine/gap_list.h"
#include "spectrum/zoom_frames.h"

namespace lmx {

struct ZoomHandoff {
    uint64_t read = 0;        // stream position of the batch's first byte
    uint64_t span_bytes = 0;  // the input the batch moves the stream on by (frames * hop bytes)
    const GapList* gaps = nullptr;
    uint64_t held_until = 0;
    uint32_t sticky_flags = 0;
};

// Feeds the span with the raw frames' correction records (one per hop),
// places the completed zoomed frames into the slot with their stamps,
// flags, clip counts and peaks, and returns their count (the slot's new
// frame count, 0 when the batch completed none). Dispatcher thread only; no
// allocation.
uint32_t zoom_batch(ZoomFrames& zoom, BatchSlot& slot, uint32_t raw_frames, uint32_t room, const ZoomHandoff& in);

}  // namespace lmx
