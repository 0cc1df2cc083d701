// The gate: for every video or IF power event in the trigger log, the
// stretch of input that starts delay_s after the event, averaged into a
// spectrum and published in the gate slots of the mapping.
//
// Threads: host threads (under the engine lock) set the record and build
// contexts, handed over under the context lock with an atomic generation.
// The gate thread alone uses the context it took; it reads the input ring
// behind the consumer through read_behind and the event log by its entries'
// leading words, without locks. A processing pass holds the processing lock
// so that a pause can wait for it to end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/iq_ring.h"
#include "lumetra_dsp.h"
#include "shm/shm_publisher.h"
#include "timedomain/gate_context.h"

namespace lmx {

class Gate {
public:
    Gate(ShmPublisher& publisher, const IqRing& ring, int64_t ticks_per_second);
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // lmx_engine_set_gate under the engine lock; `config` is the configuration
    // in force, `trigger_mode` the mode of the engine's trigger view.
    int32_t set(const lmx_gate& record, const lmx_config& config, bool streaming, uint32_t trigger_mode);
    // At every chain start while streaming. `plain_start`: the chain comes from
    // lmx_engine_start, which ends any setting. False when the thread cannot start.
    bool start(const lmx_config& config, uint64_t tag, bool plain_start, bool swept);
    // Tells the thread to end without waiting for it, so that it ends while
    // the engine's other threads do; stop() then joins it.
    void ask_stop();
    void stop();
    void pause(bool paused);

private:
    void hand_over(std::unique_ptr<GateContext> context);
    std::unique_ptr<GateContext> build(const lmx_config& config) const;
    void run();
    void take_context();
    void pass();
    // One event; false when its stretch is not written yet.
    bool process_event(uint64_t number);
    bool gap_in(uint64_t event_start, uint64_t stretch_end) const;
    void publish(int64_t now);
    void publish_trace(int64_t now);
    void publish_spectrum(int64_t now);
    void count_dropped(uint64_t n);
    bool halted() const;

    ShmPublisher& publisher_;
    const IqRing& ring_;
    const int64_t ticks_per_second_;
    lmx_gate record_{};

    std::mutex context_lock_;
    std::unique_ptr<GateContext> pending_;
    uint64_t events_at_hand_over_ = 0;
    std::atomic<uint64_t> generation_{0};
    uint64_t tag_ = 0;

    std::thread thread_;
    std::atomic<uint8_t> stop_{0};
    std::atomic<uint8_t> paused_{0};
    std::mutex processing_lock_;
    std::atomic<uint32_t> wake_{0};

    // The gate thread's own.
    std::unique_ptr<GateContext> context_;
    uint64_t taken_generation_ = 0;
    uint64_t next_event_ = 0;
    int64_t last_publication_ = 0;
    uint64_t publications_ = 0;
    bool averaged_ = false;
};

}  // namespace lmx
