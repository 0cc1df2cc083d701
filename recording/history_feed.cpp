/*
 * Wraps a stretch of stream bytes with its time, tag and flags in a HistoryBlock for the stream's
 * recorder, and does nothing without a recorder or for an empty stretch.
 */
#include "recording/history_feed.h"

#include "recording/recorder.h"

namespace lmx {

void hand_to_history(StreamState& stream, const int8_t* bytes, uint64_t position, uint64_t n, const GapList& gaps) {
    Recorder* recorder = stream.recorder;
    if (recorder == nullptr || n == 0) return;
    HistoryBlock block;
    block.bytes = bytes;
    block.length = n;
    block.position = position;
    block.stamp = static_cast<int64_t>(stream.time_of(position));
    block.tag = recorder->tag_in_force();
    block.flags = stream.sticky_flags.load(std::memory_order_relaxed);
    recorder->on_block(block, gaps);
}

}  // namespace lmx
