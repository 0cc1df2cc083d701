// The publication protocol of a sequenced slot, in one place:
//   begin   seq |= 1 (odd: being written), release fence
//   ...     the caller writes the header fields and the payload
//   commit  seq = (seq & ~1) + 2 (release), then the kind's index word = slot (release)
// Readers copy between two reads of seq and keep the copy when both are equal
// and even. One thread writes each kind, so seq needs no read-modify-write.
#pragma once

#include <cstdint>

#include "shm/shm_publisher.h"

namespace lmx {

// Fields of the common 128-byte slot header after `seq`.
struct SlotHeaderFields {
    uint64_t tag = 0;
    uint64_t ticks = 0;
    uint64_t spectra = 0;
    double start_hz = 0.0;
    double step_hz = 0.0;
    uint32_t n_points = 0;
    uint32_t n_traces = 0;
    uint32_t flags = 0;
    uint32_t rows = 0;
    float aux0 = 0.0f;
    float aux1 = 0.0f;
};

// Writes offsets 8..71 of a slot; seq and the reserved bytes are left alone.
void write_slot_header(uint8_t* slot, const SlotHeaderFields& fields);

class SlotWriter {
public:
    SlotWriter(ShmPublisher& publisher, SlotKind kind) : publisher_(publisher), kind_(kind) {}

    // Opens the slot after the newest one (I/Q: the one not current) and
    // returns its address.
    uint8_t* begin();
    // Opens slot `index` (the gate kinds: publication k goes to slot k mod 3).
    uint8_t* begin_at(uint32_t index);
    // Seals the open slot and, for kinds with an index word, names it newest.
    void commit();

private:
    ShmPublisher& publisher_;
    SlotKind kind_;
    uint32_t index_ = 0;
    uint8_t* slot_ = nullptr;
    uint64_t seq_ = 0;
};

}  // namespace lmx
