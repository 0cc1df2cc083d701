// The pending-change slot between host threads and a display thread (the
// real-time and the swept display alike): a host copies its change under the
// slot's lock and raises the change's bit; the display thread takes every
// raised bit with the values in one step before its next frame or block, and
// pays one relaxed load when nothing is pending.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "lumetra_dsp.h"
#include "spectrum/persistence.h"
#include "timedomain/trigger_types.h"

namespace lmx {

// Display parameters handed over while streaming (lmx_engine_set_display).
struct DisplayChange {
    PersistenceLevels levels;
    double persist_decay_s = 0.0;
    uint32_t frames_per_row = 1;
    uint64_t tag = 0;
};

// Pending-change bits.
inline constexpr uint32_t kPendingTraces = 1;
inline constexpr uint32_t kPendingDisplay = 2;
inline constexpr uint32_t kPendingClearPersistence = 4;
inline constexpr uint32_t kPendingTrigger = 8;

// What the display thread takes: the raised bits and the values they name.
struct PendingChange {
    uint32_t bits = 0;
    lmx_traces traces{};
    DisplayChange display{};
    TriggerView trigger{};
};

class PendingChanges {
public:
    // ---- host threads ----
    void post_traces(const lmx_traces& traces) {
        std::lock_guard<std::mutex> hold(lock_);
        value_.traces = traces;
        raise(kPendingTraces);
    }
    void post_display(const DisplayChange& change) {
        std::lock_guard<std::mutex> hold(lock_);
        value_.display = change;
        raise(kPendingDisplay);
    }
    void post_clear_persistence() {
        std::lock_guard<std::mutex> hold(lock_);
        raise(kPendingClearPersistence);
    }
    void post_trigger(const TriggerView& view) {
        std::lock_guard<std::mutex> hold(lock_);
        value_.trigger = view;
        raise(kPendingTrigger);
    }

    // ---- display thread ----
    bool any() const { return bits_.load(std::memory_order_relaxed) != 0; }
    PendingChange take() {
        std::lock_guard<std::mutex> hold(lock_);
        PendingChange taken = value_;
        taken.bits = bits_.exchange(0, std::memory_order_acquire);
        return taken;
    }

private:
    void raise(uint32_t bit) { bits_.fetch_or(bit, std::memory_order_release); }

    alignas(64) std::atomic<uint32_t> bits_{0};
    std::mutex lock_;
    PendingChange value_{};
};

}  // namespace lmx
