/*
 * Marks a shared-memory slot odd while it is filled and even once it is sealed, so that readers
 * can reject a torn copy. Opening, filling and commit must run in that order, since commit uses
 * the slot, index and sequence that begin_at stored.
 */
#include "shm/slot_writer.h"

#include <atomic>

namespace lmx {

void write_slot_header(uint8_t* slot, const SlotHeaderFields& fields) {
    auto& h = *reinterpret_cast<lmx_shm_slot_header*>(slot);
    h.tag = fields.tag;
    h.ticks = fields.ticks;
    h.spectra = fields.spectra;
    h.start_hz = fields.start_hz;
    h.step_hz = fields.step_hz;
    h.n_points = fields.n_points;
    h.n_traces = fields.n_traces;
    h.flags = fields.flags;
    h.rows = fields.rows;
    h.aux0 = fields.aux0;
    h.aux1 = fields.aux1;
}

uint8_t* SlotWriter::begin() {
    uint32_t* word = publisher_.current_index_word(kind_);
    const uint32_t newest = word == nullptr ? 0 : mapped_word(*word).load(std::memory_order_relaxed);
    return begin_at((newest + 1) % slot_geometry(kind_).count);
}

uint8_t* SlotWriter::begin_at(uint32_t index) {
    index_ = index;
    slot_ = publisher_.slot_address(kind_, index);
    auto seq = mapped_word(*reinterpret_cast<uint64_t*>(slot_));
    // Or-ing instead of adding copes with a slot never committed: 6 becomes 7, a leftover 7 stays
    // 7, and both commit as 8.
    seq_ = seq.load(std::memory_order_relaxed) | 1u;
    seq.store(seq_, std::memory_order_relaxed);
    // Keeps the payload writes from becoming visible before the odd number.
    std::atomic_thread_fence(std::memory_order_release);
    return slot_;
}

void SlotWriter::commit() {
    mapped_word(*reinterpret_cast<uint64_t*>(slot_)).store(seq_ + 1, std::memory_order_release);
    if (uint32_t* word = publisher_.current_index_word(kind_))
        mapped_word(*word).store(index_, std::memory_order_release);
}

}  // namespace lmx
