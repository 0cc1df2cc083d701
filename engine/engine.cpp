/*
 * Builds the engine, moves it between stopped and streaming, and passes display changes to
 * whatever chain is running. A running real-time chain is replaced along one path: build_chain
 * makes the successor while the old one still works, stop_stream_threads ends the threads,
 * swap_chain carries over what may be kept, wire_chain publishes the new geometry, and
 * start_threads resumes. Running out of memory while building therefore leaves the stream as it
 * was. config_, plan_, tag_ and swept_ hold what the next chain is built from and change under the
 * engine lock. ui_gone runs without that lock, so the engine state has its own.
 */
#include "engine/engine.h"

#include <cstring>
#include <limits>
#include <new>

#include "api/call_frame.h"
#include "engine/config_validation.h"
#include "engine/history_flush.h"
#include "engine/stream_input.h"
#include "platform/platform.h"

namespace lmx {
namespace {

int32_t ring_too_small(const char* operation, uint64_t capacity, double rate_hz, uint64_t needed) {
    return set_last_error_f<200>(LMX_ERR_UNAVAILABLE,
                                 "%s: the IQ ring holds %llu bytes and %.0f Hz needs %llu (2 s); stop and start to "
                                 "resize the ring",
                                 operation, static_cast<unsigned long long>(capacity), rate_hz,
                                 static_cast<unsigned long long>(needed));
}

// True when `next` differs from `previous` only in settings that leave the
// averaged traces valid: persistence, spectrogram row time and FFT threads.
bool only_display_or_threads_changed(const lmx_config& previous, const lmx_config& next) {
    // Blanks the fields that may differ, so that comparing the two copies covers all the others. A
    // field added to lmx_config counts as invalidating the traces unless it is blanked here too.
    auto core = [](lmx_config c) {
        c.persist_top_dbfs = c.persist_range_db = c.persist_decay_s = 0.0f;
        c.spectro_row_s = 0.0;
        c.fft_threads = 0;
        c.reserved0 = c.reserved1 = c.reserved2 = c.reserved3 = 0;
        return c;
    };
    const lmx_config a = core(previous);
    const lmx_config b = core(next);
    // This compares bytes, not values: 0.0 and -0.0 count as different, which costs only the kept
    // traces.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// held-until after a settle: `settle_bytes` rounded up to even past `write`,
// or the largest position (held until the next settle or start) on overflow.
uint64_t held_position(uint64_t write, uint64_t settle_bytes) {
    // An odd settle length gains one byte: write 1000 and settle_bytes 5 give even 6 and held
    // 1006. Both additions are checked, since settle_bytes comes from the caller and may be any
    // 64-bit value.
    uint64_t even = 0;
    uint64_t held = 0;
    if (__builtin_add_overflow(settle_bytes, settle_bytes & 1u, &even) || __builtin_add_overflow(write, even, &held)) {
        return std::numeric_limits<uint64_t>::max();
    }
    return held;
}

}  // namespace

// Each early return destroys the half-built engine through ~Engine. That works because nothing is
// streaming yet, so stop_locked returns before it touches the recorder, gate or triggers, and the
// destructor tests publisher_ for null.
Engine* Engine::create(const char* mapping_name, uint32_t ui_pid) {
    std::unique_ptr<Engine> engine(new (std::nothrow) Engine());
    if (!engine) {
        set_last_error(LMX_ERR_NOMEM, kCreateFailed);
        return nullptr;
    }
    if (ShmPublisher::create(mapping_name, engine->publisher_) != LMX_OK) return nullptr;
    lmx_shm_header& header = engine->publisher_->header();
    // The tick rate must be set before the recorder, triggers and gate are made, as each takes it
    // as a constructor argument. The input counters are pointers into the mapping, so they are
    // usable only while the publisher keeps it.
    engine->stream_.ticks_per_second = platform::perf_frequency();
    engine->stream_.header =
        InputCounters{&header.bytes_fed, &header.transfers, &header.dropped_transfers, &header.last_feed_ticks};
    engine->zs_writer_ = std::make_unique<ZsRingWriter>(*engine->publisher_);
    engine->recorder_ = std::make_unique<Recorder>(engine->stream_.ticks_per_second, *engine->publisher_);
    engine->stream_.recorder = engine->recorder_.get();
    // The recorder, the demodulator's auxiliary state, the demodulator, the
    // channel bank, the triggers and the gate are created here in that
    // order; then, for ui_pid != 0, the watch on that process and its thread.
    engine->channels_.reset(new (std::nothrow) ChannelStages(*engine->publisher_));
    if (!engine->channels_) {
        set_last_error(LMX_ERR_NOMEM, kCreateFailed);
        return nullptr;
    }
    engine->stream_.channels = engine->channels_.get();
    engine->triggers_ = std::make_unique<Triggers>(*engine->publisher_, engine->stream_.ticks_per_second);
    engine->gate_ = std::make_unique<Gate>(*engine->publisher_, engine->stream_.ring, engine->stream_.ticks_per_second);
    if (ui_pid != 0) {
        // The callback keeps a plain pointer, which stays valid after release() because the Engine
        // object does not move. The watchdog starts last: ui_gone may run at once and needs
        // publisher_ and stream_ ready.
        Engine* watched = engine.get();
        engine->watchdog_ = Watchdog::start(ui_pid, [watched] { watched->ui_gone(); });
        if (!engine->watchdog_) return nullptr;
    }
    return engine.release();
}

// The watchdog goes first because its callback uses the publisher and the stream. Stopping comes
// before the resets since stop_locked still needs the recorder, and wait_for_no_calls covers the
// input paths, which the engine lock does not hold back. The inner scope releases the lock before
// the mutex itself is destroyed.
Engine::~Engine() {
    watchdog_.reset();
    {
        std::lock_guard<std::mutex> hold(engine_lock_);
        stop_locked();
        wait_for_no_calls(stream_);
    }
    // Each raw pointer in stream_ is cleared before its owner frees the object, so stream_ does
    // not point at a destroyed stage.
    stream_.channels = nullptr;
    channels_.reset();
    stream_.recorder = nullptr;
    recorder_.reset();
    chain_.reset();
    stream_.ring.release();
    if (publisher_) publisher_->close();
}

void Engine::set_sink_factory(SinkFactory factory) {
    std::lock_guard<std::mutex> hold(engine_lock_);
    make_sink_ = std::move(factory);
}

// Once ui_gone is set, the requested state is replaced by LMX_ENGINE_UI_GONE. The flag is read
// under the state lock: a writer that still saw 0 finishes before ui_gone's own write, which then
// has the last word.
void Engine::write_engine_state(uint32_t state) {
    std::lock_guard<std::mutex> hold(state_lock_);
    publisher_->set_engine_state(stream_.ui_gone.load(std::memory_order_acquire) != 0 ? LMX_ENGINE_UI_GONE : state);
}

// The flag is set before the state is written and before the wake, so a feed that wakes up finds
// it already set. This runs on the watchdog's side and must not wait for the engine lock, which
// pause_consumers can hold for seconds.
void Engine::ui_gone() {
    stream_.ui_gone.exchange(1, std::memory_order_acq_rel);
    write_engine_state(LMX_ENGINE_UI_GONE);
    platform::bump_and_wake(stream_.words.space);
}

// config and tag are parameters rather than read from the members, because a reconfigure builds
// its chain before it commits either one. The traces pointer is null until set_traces has been
// called once.
std::unique_ptr<Chain> Engine::build_chain(const lmx_config& config, uint64_t tag, ChainReason reason,
                                           const char* operation) {
    try {
        const ChainSurroundings surroundings{stream_.ticks_per_second, publisher_.get(), &stream_,
                                             traces_set_ ? &traces_ : nullptr, tag};
        return std::make_unique<Chain>(config, reason, make_sink_, surroundings);
    } catch (const std::bad_alloc&) {
        set_last_error_f<64>(LMX_ERR_NOMEM, "%s: out of memory", operation);
        return nullptr;
    }
}

// Expects the threads to be stopped and config_, tag_ and swept_ to hold the new values already.
// From a real-time chain the new sink takes over as `how` says; from a swept chain it takes only
// the publication clock and a gap, the latter if frames were lost or if keep_gap is set and the
// old display had one pending.
void Engine::swap_chain(std::unique_ptr<Chain> next, const SinkContinuation& how) {
    if (chain_) {
        next->sink().continue_from(chain_->sink(), how);
    } else if (swept_chain_) {
        const SweptAggregator& old = swept_chain_->display();
        next->sink().continue_clock(old.last_publish_ticks(), old.next_deadline_ticks(),
                                    how.frames_lost || (how.keep_gap && old.gap_pending()));
    }
    swept_chain_.reset();
    // The single-shot trigger settles here as at stop; the new chain takes
    // the engine's trigger view at its wiring.
    settle_single_shot();
    // This frees the old chain while display_ may still point at its sink; wire_chain replaces
    // that pointer straight away.
    chain_ = std::move(next);
    wire_chain();
}

void Engine::wire_chain() {
    Chain& chain = *chain_;
    // A sink from another factory need not be an Aggregator. display_ is then null, and the
    // setters below skip the running display.
    display_ = dynamic_cast<Aggregator*>(&chain.sink());
    lmx_shm_header& header = publisher_->header();
    mapped_word(header.display_points).store(chain.config().display_points, std::memory_order_release);
    // The chain's reason, rate, bytes per sample and swept flag go to the
    // recorder here.
    triggers_->set_stream(trigger_stream());
    mapped_word(header.tag).store(tag_, std::memory_order_release);
    publisher_->set_swept(swept_ ? 1u : 0u);
    stream_.drain_unit.store(chain.geometry().frame_bytes(), std::memory_order_release);
    stream_.sample_rate_hz.store(chain.geometry().sample_rate_hz, std::memory_order_release);
    stream_.counters.make_equal();
    recorder_->stream_change(static_cast<int32_t>(chain.reason()), chain.geometry().sample_rate_hz,
                             ChainGeometry::kBytesPerSample, swept_);
    if (display_ != nullptr) display_->adopt_trigger(trigger_view_);
}

// Expects streaming to be set, since the failure path relies on stop_locked, which does nothing
// otherwise. That path also writes the stopped state, so LMX_ENGINE_THREADS_FAILED has to be
// written after it. The gate is started only if the other threads did start.
int32_t Engine::start_threads(const char* message) {
    const bool started = swept_chain_ ? threads_.start_sweep(stream_, *swept_chain_)
                                      : threads_.start(stream_, *chain_, saved_gaps_,
                                                       SampleStages{zero_span_, *zs_writer_, *triggers_});
    // A missing chain_ means a sweep is in force, which counts as a plain start whatever the swept
    // chain's own reason is.
    const bool plain_start = !chain_ || chain_->reason() == ChainReason::start;
    if (started && gate_->start(config_, tag_, plain_start, swept_)) return LMX_OK;
    stop_locked();
    write_engine_state(LMX_ENGINE_THREADS_FAILED);
    return set_last_error(LMX_ERR_NOMEM, message);
}

// The record is validated before the lock is taken, so a bad one changes nothing. While stopped,
// the values are only stored; start() allocates the ring and builds the chain from them.
int32_t Engine::configure(const lmx_config& config, uint64_t tag) {
    if (const int32_t code = validate_config(config); code != LMX_OK) return code;
    std::lock_guard<std::mutex> hold(engine_lock_);
    if (stream_.is_streaming()) return reconfigure_locked(config, tag);
    config_ = config;
    tag_ = tag;
    configured_ = true;
    swept_ = false;
    recheck_zero_span();
    return LMX_OK;
}

int32_t Engine::reconfigure_locked(const lmx_config& config, uint64_t tag) {
    const uint64_t needed = ring_bytes_needed(config);
    // A running stream keeps its ring, so only a ring that is too small is refused here; a larger
    // one will do. start() is stricter and reallocates unless the size matches exactly.
    if (stream_.ring.capacity() < needed) {
        return ring_too_small("configure", stream_.ring.capacity(), config.sample_rate_hz, needed);
    }
    std::unique_ptr<Chain> next = build_chain(config, tag, ChainReason::reconfigure, "configure");
    if (!next) return LMX_ERR_NOMEM;

    stop_stream_threads();
    SinkContinuation how;
    // Read after the threads have stopped, when they no longer change the counters, and before
    // swap_chain, because wire_chain calls make_equal on them.
    how.frames_lost = stream_.counters.in_flight() != 0;
    // This needs the old config_ and swept_, so it must stay above the assignments that follow.
    // Coming from a sweep, the traces are not kept.
    how.keep_traces = !swept_ && only_display_or_threads_changed(config_, config);
    how.keep_gap = true;
    config_ = config;
    tag_ = tag;
    swept_ = false;
    swap_chain(std::move(next), how);
    recheck_zero_span();
    return start_threads("configure: cannot start the engine threads; the engine is stopped");
}

// Refusals come first, then the ring, then the chain. The streaming flag is set only after the
// chain is built and wired, so a failure before that leaves the engine stopped.
int32_t Engine::start() {
    std::lock_guard<std::mutex> hold(engine_lock_);
    if (!configured_) return set_last_error(LMX_ERR_STATE, "start: configure the engine first");
    if (stream_.is_streaming()) return set_last_error(LMX_ERR_STATE, "start: the engine is already started");
    if (stream_.ui_gone.load(std::memory_order_acquire) != 0) {
        return set_last_error(LMX_ERR_STATE, "start: the UI process is gone");
    }

    IqRing& ring = stream_.ring;
    const uint64_t needed = swept_ ? ring_bytes_needed(plan_.record().sample_rate_hz, plan_.record().block_bytes)
                                   : ring_bytes_needed(config_);
    if (!ring.has_storage() || ring.capacity() != needed) {
        if (!ring.allocate(needed)) return set_last_error(LMX_ERR_NOMEM, "start: out of memory");
    }
    ring.reset();

    if (swept_) {
        // The new chain is built before the old one is freed, so both exist for a moment. chain_
        // and swept_chain_ are not both kept: whichever side starts resets the other.
        std::unique_ptr<SweptChain> next = build_swept_chain(plan_, tag_, ChainReason::start, "start");
        if (!next) return LMX_ERR_NOMEM;
        chain_.reset();
        swept_chain_ = std::move(next);
        recorder_->stream_begin(swept_chain_->plan().sample_rate_hz, ChainGeometry::kBytesPerSample);
        wire_swept_chain();
    } else {
        std::unique_ptr<Chain> next = build_chain(config_, tag_, ChainReason::start, "start");
        if (!next) return LMX_ERR_NOMEM;
        swept_chain_.reset();
        chain_ = std::move(next);
        recorder_->stream_begin(chain_->geometry().sample_rate_hz, ChainGeometry::kBytesPerSample);
        // The chain receives the trigger view here.
        wire_chain();
    }

    // Clears what the previous run left behind: the held range, the gap list and the correction
    // means. Positions start again with the reset ring, so an old held_until or gap mark would
    // refer to the wrong bytes.
    stream_.held_until.store(0, std::memory_order_release);
    saved_gaps_.clear();
    correction_reset(stream_.correction_stats);
    stream_.corrections.clear();
    mapped_word(publisher_->header().peak_dbfs)
        .store(-std::numeric_limits<float>::infinity(), std::memory_order_release);

    // Streaming must be on before start_threads, whose failure path ends in stop_locked and would
    // otherwise return without undoing anything.
    stream_.streaming.exchange(1, std::memory_order_acq_rel);
    stream_.input_open.exchange(1, std::memory_order_acq_rel);
    write_engine_state(LMX_ENGINE_STREAMING);
    return start_threads("start: cannot start the engine threads");
}

int32_t Engine::stop() {
    std::lock_guard<std::mutex> hold(engine_lock_);
    return stop_locked();
}

// Does the work of stop() for callers that already hold the engine lock, which is not recursive;
// when nothing streams it returns LMX_OK. The input closes first so that nothing new arrives while
// the threads end.
int32_t Engine::stop_locked() {
    if (!stream_.is_streaming()) return LMX_OK;
    close_input(stream_);
    stop_stream_threads();
    // The dispatcher writes its gap list back to saved_gaps_ as it leaves, so the flush to history
    // may run only after the threads have stopped. A sweep skips the flush.
    recorder_->stream_end([this] {
        if (!swept_) flush_to_history(stream_, saved_gaps_, *recorder_);
    });
    // A trigger never survives a stop.
    clear_single_shot();
    triggers_->disarm();
    write_engine_state(LMX_ENGINE_STOPPED);
    return LMX_OK;
}

// The gate is told first, so that it ends while the other threads do.
void Engine::stop_stream_threads() {
    gate_->ask_stop();
    threads_.stop();
    gate_->stop();
}

int32_t Engine::settle(uint64_t settle_bytes) {
    std::lock_guard<std::mutex> hold(engine_lock_);
    if (!stream_.is_streaming()) return set_last_error(LMX_ERR_STATE, "settle: the engine is not streaming");
    if (swept_) return settle_sweep_locked(settle_bytes);
    std::unique_ptr<Chain> next = build_chain(config_, tag_, ChainReason::settle, "settle");
    if (!next) return LMX_ERR_NOMEM;

    stop_stream_threads();
    // Stored while the threads are stopped, so the new dispatcher sees the new limit from its
    // first round. An overflowing length gives the largest position, which holds all input until
    // the next settle or start.
    stream_.held_until.store(held_position(stream_.ring.write_pos(), settle_bytes), std::memory_order_release);
    // The tracked means restart after a retune. Only the publication clock
    // carries over: averaging restarts and no gap is carried.
    correction_settle(stream_.correction_stats);
    stream_.corrections.store(stream_.correction_stats);
    swap_chain(std::move(next), SinkContinuation{});
    return start_threads("settle: cannot start the engine threads; the engine is stopped");
}

// The value replaces the earlier flags, so 0 clears them. One unknown bit refuses the whole call
// and leaves the old flags in force.
int32_t Engine::set_flags(uint32_t flags) {
    if ((flags & ~LMX_FLAG_REF_UNTRUSTED) != 0) {
        return set_last_error(LMX_ERR_INVALID, "set_flags: only LMX_FLAG_REF_UNTRUSTED is sticky");
    }
    stream_.sticky_flags.store(flags, std::memory_order_release);
    return LMX_OK;
}

// A handshake through one word: this call stores kPauseAsked, and the dispatcher answers by
// changing it. Resuming stores kRun and wakes the data word, so a sleeping thread looks again.
// Pausing when the word is not kRun returns LMX_OK without waiting.
int32_t Engine::pause_consumers(int32_t pause) {
    std::lock_guard<std::mutex> hold(engine_lock_);
    std::atomic<uint32_t>& word = stream_.words.pause;
    if (pause == 0) {
        word.store(WakeWords::kRun, std::memory_order_release);
        platform::bump_and_wake(stream_.words.data);
        return LMX_OK;
    }
    if (word.load(std::memory_order_acquire) != WakeWords::kRun) return LMX_OK;
    word.store(WakeWords::kPauseAsked, std::memory_order_release);
    // With no threads running nobody can answer, so the request is left in the word and the call
    // returns.
    if (!stream_.is_streaming()) return LMX_OK;

    platform::bump_and_wake(stream_.words.data);
    const int64_t give_up = platform::perf_counter() + 5 * stream_.ticks_per_second;
    while (word.load(std::memory_order_acquire) == WakeWords::kPauseAsked) {
        if (platform::perf_counter() >= give_up) {
            return set_last_error(LMX_ERR_TIMEOUT, "test pause: the dispatcher did not stop within 5 s");
        }
        // The wait is limited so that the loop gets back to its deadline check even if no wake
        // comes.
        platform::wait_on_word(word, WakeWords::kPauseAsked, 100);
    }
    return LMX_OK;
}

// The traces are stored first, so chains built later get them too, then posted to the display that
// is running. display_ is null during a sweep, so only one of the two posts applies.
int32_t Engine::set_traces(const lmx_traces& traces) {
    std::lock_guard<std::mutex> hold(engine_lock_);
    traces_ = traces;
    traces_set_ = true;
    if (stream_.is_streaming() && display_ != nullptr) display_->post_traces(traces);
    if (stream_.is_streaming() && swept_chain_) swept_chain_->display().post_traces(traces);
    return LMX_OK;
}

// The values go into both config_ and plan_, so they survive a switch between real-time and swept
// operation. tag_ and plan_ must be updated before post_sweep_display, which reads them. The
// header's tag is not written here: the new tag travels with the posted change.
int32_t Engine::set_display(const lmx_display& display) {
    std::lock_guard<std::mutex> hold(engine_lock_);
    config_.persist_top_dbfs = display.persist_top_dbfs;
    config_.persist_range_db = display.persist_range_db;
    config_.persist_decay_s = display.persist_decay_s;
    config_.spectro_row_s = display.spectro_row_s;
    tag_ = display.tag;
    plan_.set_display(display);
    if (stream_.is_streaming() && swept_chain_) post_sweep_display();
    if (stream_.is_streaming() && display_ != nullptr) {
        const ChainGeometry& g = chain_->geometry();
        DisplayChange change;
        change.levels = PersistenceLevels{display.persist_top_dbfs, display.persist_range_db};
        change.persist_decay_s = display.persist_decay_s;
        // The row time becomes a frame count using the geometry of the running chain, not that of
        // a configuration still to come.
        change.frames_per_row = frames_per_row(display.spectro_row_s, g.frame_rate_hz, g.hop);
        change.tag = display.tag;
        display_->post_display(change);
    }
    return LMX_OK;
}

int32_t Engine::clear_persistence() {
    std::lock_guard<std::mutex> hold(engine_lock_);
    if (!stream_.is_streaming()) return set_last_error(LMX_ERR_STATE, "clear_persistence: the engine is not streaming");
    if (display_ != nullptr) display_->post_clear_persistence();
    if (swept_chain_) swept_chain_->display().post_clear_persistence();
    return LMX_OK;
}

int32_t Engine::snapshot(uint32_t n_samples, uint32_t request) {
    if (n_samples < 1 || n_samples > Snapshots::kMaxSamples) {
        return set_last_error(LMX_ERR_INVALID, "snapshot: n_samples must be in 1..1048576");
    }
    if (request == 0) return set_last_error(LMX_ERR_INVALID, "snapshot: request must be 1 or more (0 answers no request)");
    std::lock_guard<std::mutex> hold(engine_lock_);
    if (!stream_.is_streaming()) return set_last_error(LMX_ERR_UNAVAILABLE, "snapshot: the engine is not streaming");
    if (swept_) return set_last_error(LMX_ERR_UNAVAILABLE, "The counter needs a real-time span: narrow the span first.");
    // chain_ is null during a sweep, so the swept_ test above also guards this call. The request
    // carries the write position at the moment of asking.
    chain_->snapshots().request(stream_.ring.write_pos(), n_samples, request);
    return LMX_OK;
}

lmx_frontend_state Engine::frontend_state() {
    std::lock_guard<std::mutex> hold(engine_lock_);
    // The lmx:: prefix picks the free function; without it the name would find this member.
    return lmx::frontend_state(config_, swept_, stream_.corrections);
}

// The input paths skip the engine lock because a feed may wait for ring space; holding the lock
// meanwhile would keep stop() from ever closing the input.
int32_t Engine::feed(const int8_t* data, uint32_t n_bytes) { return feed_input(stream_, data, n_bytes); }

int32_t Engine::receive_transfer(const uint8_t* buffer, int32_t valid_length) {
    return lmx::receive_transfer(stream_, buffer, valid_length);
}

int32_t Engine::mark_gap() { return request_gap_mark(stream_); }

int32_t Engine::drain(uint32_t timeout_ms) { return drain_input(stream_, timeout_ms); }

}  // namespace lmx
