// The Engine's swept side: accepting a sweep plan, building and installing
// swept chains, and settling a sweep. Every function runs under the engine
// lock.
#include <limits>
#include <new>

#include "api/call_frame.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "spectrum/traces.h"

namespace lmx {
namespace {

uint64_t sweep_ring_bytes(const lmx_sweep& plan) { return ring_bytes_needed(plan.sample_rate_hz, plan.block_bytes); }

// held-until after a swept settle: past `write` by `settle_bytes`, rounded up
// onto the block grid, or the largest position on overflow.
uint64_t held_on_block_grid(uint64_t write, uint64_t settle_bytes, uint64_t block_bytes) {
    // With write 10000, settle_bytes 3000 and blocks of 4096, end is 13000, rounded is 17095, and
    // the result is 4 * 4096 = 16384. An end already on the grid stays put: 8192 plus 4095 still
    // divides to 2 blocks. block_bytes must not be 0.
    uint64_t end = 0;
    uint64_t rounded = 0;
    const uint64_t up = block_bytes - 1;
    if (__builtin_add_overflow(write, settle_bytes, &end) || __builtin_add_overflow(end, up, &rounded))
        return std::numeric_limits<uint64_t>::max();
    return rounded / block_bytes * block_bytes;
}

DisplayChange display_change(const lmx_sweep& plan, uint64_t tag) {
    DisplayChange change;
    change.levels = PersistenceLevels{plan.persist_top_dbfs, plan.persist_range_db};
    change.persist_decay_s = plan.persist_decay_s;
    // On the swept side a spectrogram row is counted in sweeps, where a real-time chain counts FFT
    // frames.
    change.frames_per_row = sweeps_per_row(plan);
    change.tag = tag;
    return change;
}

}  // namespace

// Checking and copying the plan happen before the lock, so a bad record or a lack of memory
// changes nothing and holds nobody up. While stopped, the plan is only stored, and swept_ makes
// start() take the swept side.
int32_t Engine::configure_sweep(const lmx_sweep& sweep, uint64_t tag) {
    if (const int32_t code = sweep_validate(sweep); code != LMX_OK) return code;
    SweepPlan plan;
    try {
        plan = SweepPlan(sweep);
    } catch (const std::bad_alloc&) {
        return set_last_error(LMX_ERR_NOMEM, "configure sweep: out of memory");
    }
    std::lock_guard<std::mutex> hold(engine_lock_);
    if (stream_.is_streaming()) return reconfigure_sweep_locked(std::move(plan), tag);
    plan_ = std::move(plan);
    tag_ = tag;
    swept_ = true;
    configured_ = true;
    return LMX_OK;
}

int32_t Engine::reconfigure_sweep_locked(SweepPlan plan, uint64_t tag) {
    // A reference into `plan`, not a copy. It must not be used once plan has been moved into
    // plan_, which is why the shortcut below posts its display change before the move.
    const lmx_sweep& next_plan = plan.record();
    const uint64_t needed = sweep_ring_bytes(next_plan);
    if (stream_.ring.capacity() < needed) {
        return set_last_error_f<200>(LMX_ERR_UNAVAILABLE,
                                     "%s: the IQ ring holds %llu bytes and %.0f Hz needs %llu (2 s); stop and start "
                                     "to resize the ring",
                                     "configure sweep", static_cast<unsigned long long>(stream_.ring.capacity()),
                                     next_plan.sample_rate_hz, static_cast<unsigned long long>(needed));
    }
    // The cheap way out: the threads keep running and the sweep in progress goes on. The display
    // points must match as well, because another display size needs a new chain.
    if (swept_chain_ && same_plan(swept_chain_->plan(), next_plan) &&
        sweep_display_points(swept_chain_->plan()) == sweep_display_points(next_plan)) {
        // The same plan on the same display: only the display values and the tag change.
        swept_chain_->display().post_display(display_change(next_plan, tag));
        plan_ = std::move(plan);
        tag_ = tag;
        return LMX_OK;
    }
    // Built before anything stops, so running out of memory leaves the current chain at work under
    // its old plan and tag.
    std::unique_ptr<SweptChain> next = build_swept_chain(plan, tag, ChainReason::reconfigure, "configure sweep");
    if (!next) return LMX_ERR_NOMEM;
    threads_.stop();
    // Read once the threads have stopped and before installation, since wire_swept_chain calls
    // make_equal on the same counters.
    const bool lost = stream_.counters.in_flight() != 0;
    plan_ = std::move(plan);
    tag_ = tag;
    swept_ = true;
    install_swept_chain(std::move(next), lost);
    return start_threads("configure sweep: cannot start the engine threads; the engine is stopped");
}

int32_t Engine::settle_sweep_locked(uint64_t settle_bytes) {
    std::unique_ptr<SweptChain> next = build_swept_chain(plan_, tag_, ChainReason::settle, "settle");
    if (!next) return LMX_ERR_NOMEM;
    threads_.stop();
    // The end of the held range is put on the block grid, so the first input kept after a settle
    // starts on a whole block. The plan and tag stay as they were.
    stream_.held_until.store(
        held_on_block_grid(stream_.ring.write_pos(), settle_bytes, plan_.record().block_bytes),
        std::memory_order_release);
    // Only the publication clock carries over: the traces restart, no gap is carried.
    if (swept_chain_) next->display().continue_clock(swept_chain_->display().last_publish_ticks());
    chain_.reset();
    swept_chain_ = std::move(next);
    wire_swept_chain();
    return start_threads("settle: cannot start the engine threads; the engine is stopped");
}

// Takes plan and tag as arguments because a reconfigure has not stored them yet. A failure comes
// back as null with the message set under the caller's operation name.
std::unique_ptr<SweptChain> Engine::build_swept_chain(const SweepPlan& plan, uint64_t tag, ChainReason reason,
                                                      const char* operation) {
    try {
        // Until the host has set traces, the defaults follow the detector named in this plan.
        const lmx_traces traces = traces_set_ ? traces_ : default_traces(plan.record().detector);
        return std::make_unique<SweptChain>(plan, reason, *publisher_, stream_, traces, tag,
                                            stream_.ticks_per_second, platform::perf_counter());
    } catch (const std::bad_alloc&) {
        set_last_error_f<64>(LMX_ERR_NOMEM, "%s: out of memory", operation);
        return nullptr;
    }
}

// Expects stopped threads. The old chain must still exist while the new display continues from it,
// so both resets come after that step. After a real-time chain only the time of the last
// publication carries over.
void Engine::install_swept_chain(std::unique_ptr<SweptChain> next, bool frames_lost) {
    if (swept_chain_) {
        // The same plan on another display takes the running sweep along.
        const bool take_sweep = same_plan(swept_chain_->plan(), next->plan());
        next->display().continue_from(swept_chain_->display(), frames_lost, take_sweep);
    } else if (chain_) {
        next->display().continue_clock(chain_->sink().last_publish_ticks());
    }
    // The single-shot trigger settles and the new chain receives the trigger
    // view here, as for a real-time chain.
    chain_.reset();
    swept_chain_ = std::move(next);
    wire_swept_chain();
}

void Engine::wire_swept_chain() {
    const lmx_sweep& plan = swept_chain_->plan();
    // display_ pointed into the real-time chain's sink, which is gone by now. Null makes the
    // setters leave it alone and use the swept display.
    display_ = nullptr;
    lmx_shm_header& header = publisher_->header();
    mapped_word(header.display_points).store(sweep_display_points(plan), std::memory_order_release);
    // Only the rate and the swept mark are filled in; the other fields keep their defaults.
    StreamParams stream;
    stream.sample_rate_hz = plan.sample_rate_hz;
    stream.swept = true;
    triggers_->set_stream(stream);
    mapped_word(header.tag).store(tag_, std::memory_order_release);
    publisher_->set_swept(1u);
    // A sweep drains in whole blocks, where wire_chain sets the size of one frame.
    stream_.drain_unit.store(plan.block_bytes, std::memory_order_release);
    stream_.sample_rate_hz.store(plan.sample_rate_hz, std::memory_order_release);
    stream_.counters.make_equal();
    recorder_->stream_change(static_cast<int32_t>(swept_chain_->reason()), plan.sample_rate_hz,
                             ChainGeometry::kBytesPerSample, true);
    swept_chain_->display().adopt_trigger(trigger_view_);
}

// The caller checks that swept_chain_ exists and has already stored the new values in plan_ and
// tag_, since both are read from there.
void Engine::post_sweep_display() { swept_chain_->display().post_display(display_change(plan_.record(), tag_)); }

}  // namespace lmx
