// The engine's end of the shared mapping: creates it, writes its fixed header,
// and hands the slot writers the addresses of the slots and index words.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "lumetra_shm.h"
#include "platform/shared_mapping.h"

namespace lmx {

enum class SlotKind : uint32_t {
    trace = LMX_SHM_SLOT_TRACE,
    persistence = LMX_SHM_SLOT_PERSIST,
    bins = LMX_SHM_SLOT_BINS,
    iq = LMX_SHM_SLOT_IQ,
    sweep = LMX_SHM_SLOT_SWEEP,
    gate_trace = LMX_SHM_SLOT_GATE_TRACE,
    gate_spectrum = LMX_SHM_SLOT_GATE_SPECTRUM,
};

const lmx_shm_slot_geometry& slot_geometry(SlotKind kind);

// Atomic access to a word of the mapping, which other processes read lock-free.
template <typename T>
std::atomic_ref<T> mapped_word(T& word) {
    return std::atomic_ref<T>(word);
}

class ShmPublisher {
public:
    // Creates the named mapping and writes its header. Returns 0 with `out`
    // set, or the failure's code with the calling thread's message.
    static int32_t create(const char* name, std::unique_ptr<ShmPublisher>& out);

    ~ShmPublisher() { close(); }
    ShmPublisher(const ShmPublisher&) = delete;
    ShmPublisher& operator=(const ShmPublisher&) = delete;

    uint8_t* base() const { return mapping_.address(); }
    lmx_shm_header& header() const { return *reinterpret_cast<lmx_shm_header*>(base()); }

    // The header word naming the newest slot of `kind`; null for the gate
    // kinds, whose newest slot follows from `gate_spectra`.
    uint32_t* current_index_word(SlotKind kind) const;
    uint8_t* slot_address(SlotKind kind, uint32_t index) const;

    // Once the state is "UI gone" (3) it stays so: later changes write 3.
    void set_engine_state(uint32_t state);
    void set_swept(uint32_t swept);

    // Unmaps the view and gives up the name; readers keep their views. Safe twice.
    void close() { mapping_.close(); }

private:
    ShmPublisher() = default;
    void write_fixed_header();

    platform::SharedMapping mapping_;
};

}  // namespace lmx
