// The dispatcher's list of gap positions not yet passed to every consumer.
// Saved on the engine while the threads are stopped, cleared by start.
#pragma once

#include <algorithm>
#include <cstdint>

namespace lmx {

struct GapList {
    static constexpr uint32_t kCapacity = 64;

    uint64_t positions[kCapacity] = {};
    uint32_t count = 0;
    // All input below gap_through counts as a gap (positions that could not
    // be listed).
    uint64_t gap_through = 0;
    // Input below lost_through may hold gap marks that the ring could not
    // queue; every frame starting below it is flagged.
    uint64_t lost_through = 0;

    void clear() { *this = GapList{}; }

    void raise_gap_through(uint64_t position) { gap_through = std::max(gap_through, position); }

    // Lists a position, or raises gap_through past it when the list is full.
    void add(uint64_t position) {
        if (count < kCapacity) {
            positions[count++] = position;
        } else {
            raise_gap_through(position + 1);
        }
    }

    // Forgets the positions below `end` (positions are kept in stream order).
    void drop_below(uint64_t end) {
        uint32_t first_kept = 0;
        while (first_kept < count && positions[first_kept] < end) ++first_kept;
        std::copy(positions + first_kept, positions + count, positions);
        count -= first_kept;
    }

    // True when a listed position lies in [lo, hi).
    bool any_in(uint64_t lo, uint64_t hi) const {
        return std::any_of(positions, positions + count, [&](uint64_t p) { return p >= lo && p < hi; });
    }
};

}  // namespace lmx
