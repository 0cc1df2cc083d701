// Sweep slot publication with the room checks every sweep publisher applies.
#pragma once

#include <cstdint>

#include "shm/slot_writer.h"

namespace lmx {

// 0 when a sweep slot holds n_traces x n_points; otherwise -2 with the
// calling thread's message (more than 6 traces, then more than 100001 points).
int32_t check_sweep_slot(uint32_t n_traces, uint32_t n_points);

// Checks the geometry, then writes the next sweep slot: the header fields, and
// `fill(slot)` for the traces, descriptors and statistics. Refused: nothing written.
template <typename Fill>
int32_t publish_sweep(ShmPublisher& publisher, const SlotHeaderFields& fields, Fill&& fill) {
    if (const int32_t code = check_sweep_slot(fields.n_traces, fields.n_points); code != 0) return code;
    SlotWriter writer(publisher, SlotKind::sweep);
    uint8_t* slot = writer.begin();
    write_slot_header(slot, fields);
    fill(slot);
    writer.commit();
    return 0;
}

}  // namespace lmx
