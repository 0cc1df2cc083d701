// One Engine serves one receiver stream for one user-interface process: it
// owns the mapping, the input ring, the chain in force and the threads that
// run it, and walks the lifecycle created -> configured -> streaming <->
// stopped. Every control operation runs under the engine lock; the input
// paths (feed, the receive callback, mark_gap, drain) take no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "channels/channel_stages.h"
#include "engine/chain.h"
#include "engine/engine_threads.h"
#include "engine/gap_list.h"
#include "engine/stream_state.h"
#include "engine/swept_chain.h"
#include "engine/watchdog.h"
#include "engine/zero_span_settings.h"
#include "lumetra_dsp.h"
#include "recording/recorder.h"
#include "shm/shm_publisher.h"
#include "shm/zero_span_ring_writer.h"
#include "sweep/aggregator.h"
#include "timedomain/gate.h"
#include "timedomain/trigger_types.h"
#include "timedomain/triggers.h"
#include "sweep/sweep_plan.h"

namespace lmx {

class alignas(64) Engine {
public:
    // Null on failure, with the calling thread's message set.
    static Engine* create(const char* mapping_name, uint32_t ui_pid);
    // Stops the stream if it runs, then frees everything.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- lifecycle (under the engine lock) ----
    int32_t configure(const lmx_config& config, uint64_t tag);
    int32_t configure_sweep(const lmx_sweep& sweep, uint64_t tag);
    int32_t start();
    int32_t stop();
    int32_t settle(uint64_t settle_bytes);
    int32_t set_flags(uint32_t flags);
    int32_t pause_consumers(int32_t pause);

    // ---- channels and listening (under the engine lock; engine/engine_channels.cpp) ----
    int32_t set_channel(int32_t index, const lmx_channel& channel);
    int32_t set_listen(const lmx_listen& listen);
    int32_t pause_channels(int32_t pause);

    // ---- display and readouts (under the engine lock); lmx_traces and lmx_display arrive validated ----
    int32_t set_traces(const lmx_traces& traces);
    int32_t set_display(const lmx_display& display);
    int32_t clear_persistence();
    int32_t snapshot(uint32_t n_samples, uint32_t request);
    lmx_frontend_state frontend_state();

    // ---- recording (under the engine lock; the recorder's own calls take only its mutex) ----
    StartInfo record_start_info();
    int32_t record_start(const char* path, std::optional<Recorder::EachTrigger> each);
    int32_t record_stop();
    int32_t save_last(const char* path, double seconds, int64_t moment);
    Recorder& recorder() { return *recorder_; }

    // ---- zero span and triggers (under the engine lock; records arrive unchecked) ----
    int32_t set_zero_span(const lmx_zero_span& record);
    int32_t pause_zero_span(int32_t pause);
    uint64_t zero_span_skips() const { return zero_span_.skips(); }
    int32_t set_trigger(const lmx_trigger& record);
    int32_t set_trigger_ex(const lmx_trigger_ex& record);
    int32_t set_trigger_mask(const float* levels, int32_t n);
    int32_t set_gate(const lmx_gate& record);
    int32_t pause_gate(int32_t pause);

    // ---- input paths (no lock) ----
    int32_t feed(const int8_t* data, uint32_t n_bytes);
    int32_t receive_transfer(const uint8_t* buffer, int32_t valid_length);
    int32_t mark_gap();
    int32_t drain(uint32_t timeout_ms);

    // ---- for the stages and readouts built on the engine ----
    ShmPublisher& publisher() { return *publisher_; }
    StreamState& stream() { return stream_; }
    const StreamState& stream() const { return stream_; }
    ZeroSpanSettings& zero_span() { return zero_span_; }
    Triggers& triggers() { return *triggers_; }
    int64_t ticks_per_second() const { return stream_.ticks_per_second; }
    // The chain in force; null before the first start.
    const Chain* chain() const { return chain_.get(); }
    std::mutex& engine_lock() { return engine_lock_; }

    // Replaces the builder of every later chain's display side (the
    // Aggregator's seam; tests install their own sinks here).
    void set_sink_factory(SinkFactory factory);

private:
    Engine() = default;

    // Lifecycle steps, all with the engine lock held.
    int32_t stop_locked();
    void stop_stream_threads();
    int32_t reconfigure_locked(const lmx_config& config, uint64_t tag);
    // Builds a chain for `config` published under `tag`; null (and -4 with "<op>: out of memory")
    // when memory runs out.
    std::unique_ptr<Chain> build_chain(const lmx_config& config, uint64_t tag, ChainReason reason,
                                       const char* operation);
    // Stops the running threads, lets the new chain take over from the old
    // one and installs it.
    void swap_chain(std::unique_ptr<Chain> next, const SinkContinuation& how);
    void wire_chain();
    // The swept counterparts: a chain for `plan`, its installation in place
    // of whatever chain is in force (threads stopped), and its wiring.
    std::unique_ptr<SweptChain> build_swept_chain(const SweepPlan& plan, uint64_t tag, ChainReason reason,
                                                  const char* operation);
    void install_swept_chain(std::unique_ptr<SweptChain> next, bool frames_lost);
    void wire_swept_chain();
    int32_t reconfigure_sweep_locked(SweepPlan plan, uint64_t tag);
    int32_t settle_sweep_locked(uint64_t settle_bytes);
    // The stored plan's display values and the tag to the running swept display.
    void post_sweep_display();
    // Starts the threads of the chain in force; on failure stops the engine,
    // writes engine_state 4 and reports `message` with -4.
    int32_t start_threads(const char* message);
    // engine_state, under the state lock (3 for good once the UI is gone).
    void write_engine_state(uint32_t state);
    // After a configuration took effect: zero span that no longer fits its
    // rate is turned off.
    void recheck_zero_span();
    // Hands the trigger view to the display of the chain in force.
    void post_trigger_view();
    void settle_single_shot();
    void clear_single_shot();
    // The chain's geometry for the triggers.
    StreamParams trigger_stream() const;
    // The watchdog's action when the UI process ended: closes the input for
    // good, writes engine_state 3 and wakes a feed waiting for space. Takes
    // no engine lock.
    void ui_gone();

    std::unique_ptr<ShmPublisher> publisher_;
    std::mutex engine_lock_;
    std::mutex state_lock_;

    bool configured_ = false;
    bool swept_ = false;
    lmx_config config_{};
    SweepPlan plan_;  // the accepted sweep plan with its step arrays
    uint64_t tag_ = 0;

    StreamState stream_;
    GapList saved_gaps_;
    ZeroSpanSettings zero_span_;
    lmx_zero_span zero_span_record_{};  // the last record accepted (all zero: off)
    TriggerView trigger_view_{};
    // The host's traces, kept for every later display once set.
    lmx_traces traces_{};
    bool traces_set_ = false;
    SinkFactory make_sink_ = make_aggregator;
    std::unique_ptr<Chain> chain_;
    // The swept chain while a sweep is in force (then chain_ is null).
    std::unique_ptr<SweptChain> swept_chain_;
    // The chain's sink when it is an Aggregator: where display changes go.
    Aggregator* display_ = nullptr;
    EngineThreads threads_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<ChannelStages> channels_;
    // Created after the publisher, in this order, as their stages land: the
    // recorder, the demodulator's auxiliary state, the demodulator, the
    // channel bank, the triggers, the gate.
    std::unique_ptr<ZsRingWriter> zs_writer_;
    std::unique_ptr<Triggers> triggers_;
    std::unique_ptr<Gate> gate_;

    // Created last and destroyed first; present only for a UI pid.
    std::unique_ptr<Watchdog> watchdog_;
};

// The opaque handle of the C interface is the Engine itself.
inline Engine* engine_from(lmx_engine* handle) { return reinterpret_cast<Engine*>(handle); }
inline lmx_engine* handle_of(Engine* engine) { return reinterpret_cast<lmx_engine*>(engine); }

}  // namespace lmx
