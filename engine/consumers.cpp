/*
 * Runs the two loops that empty what the dispatcher fills. Consumer A turns a worker's finished
 * slot into frame records, gives them to the sink, frees the slot and publishes when due; consumer
 * B processes raw blocks in place and then frees them. Both read their wake word before looking
 * for work and sleep against that value, so that a bump in between is not missed. Their counters
 * and the drain word tell other threads how far they have come.
 */
#include "engine/consumers.h"

#include <algorithm>

#include "platform/platform.h"

namespace lmx {

ConsumerA::ConsumerA(StreamState& stream, Chain& chain)
    : stream_(stream), chain_(chain), sink_(chain.sink()), records_(chain.geometry().batch) {}

void ConsumerA::run() {
    for (;;) {
        const uint32_t seen = stream_.words.consumer_a.load(std::memory_order_acquire);
        if (stream_.stop_asked()) return;
        // batches_ moves on only after a batch is taken, so a later batch finished early by
        // another worker waits its turn.
        FftWorker& worker = chain_.worker(static_cast<uint32_t>(batches_ % chain_.worker_count()));
        if (!worker.has_finished_batch()) {
            wait_for_batch(seen);
            continue;
        }
        take_batch(worker);
        const int64_t now = platform::perf_counter();
        if (sink_.publish_due(now, backlog())) publish(now);
    }
}

// With nothing unpublished there is no deadline, so the sleep has no timeout. Otherwise the
// deadline is one or two periods after the last publication: for a period of 100 ticks and a last
// publication at 1000, 1100 if a period is waiting and 1200 if not. A deadline already past
// publishes at once.
void ConsumerA::wait_for_batch(uint32_t seen) {
    if (!sink_.has_unpublished()) {
        sleep_on(stream_.words.consumer_a, seen);
        return;
    }
    const int64_t periods = sink_.period_waiting() ? 1 : 2;
    const int64_t deadline = sink_.last_publish_ticks() + periods * sink_.publish_period_ticks();
    const int64_t now = platform::perf_counter();
    if (deadline > now) {
        sleep_on(stream_.words.consumer_a, seen, wait_ms_for_ticks(deadline - now, stream_.ticks_per_second));
    } else {
        publish(now);
    }
}

void ConsumerA::take_batch(FftWorker& worker) {
    const ChainGeometry& g = chain_.geometry();
    const BatchSlot& slot = worker.finished_slot();
    const uint32_t n_points = chain_.config().display_points;
    for (uint32_t m = 0; m < slot.frames; ++m) {
        const FrameInfo& info = slot.info[m];
        records_[m] = FrameRecord{slot.spectrum(m, g), info.flags, info.clipped, info.peak, slot.sample_index(m, g),
                                  slot.row(m, n_points)};
    }
    sink_.frames(records_.data(), slot.frames, slot.folds.empty() ? nullptr : slot.folds.data());
    sink_.keep_latest_spectrum(slot.spectrum(slot.frames - 1, g));
    // Copied because the slot may be refilled once it is released; the sink calls must likewise
    // come before the release.
    const uint32_t frames = slot.frames;
    worker.release_slot();
    platform::bump_and_wake(stream_.words.data);
    stream_.counters.aggregated.fetch_add(frames, std::memory_order_release);
    ++batches_;
}

uint64_t ConsumerA::backlog() const {
    if (!sink_.period_waiting()) return 0;
    const ChainGeometry& g = chain_.geometry();
    const uint64_t write = stream_.ring.write_pos();
    // Input below held_until will be discarded, so it gives no frames. If writing has not got past
    // that point, the byte count is 0.
    const uint64_t from = std::max(stream_.ring.read_pos(), stream_.held_until.load(std::memory_order_acquire));
    const uint64_t bytes = write > from ? write - from : 0;
    uint64_t still_in_ring = bytes < 2 * g.frame_bytes() ? 0 : (bytes - 2 * g.frame_bytes()) / g.hop_bytes() + 1;
    // With a zoom the hop counts decimated samples: 65536 bytes are 32768 input samples, 4096
    // after zoom_log2 3, and 8 frames at hop 512.
    if (g.zoom_log2 > 0) still_in_ring = ((bytes / 2) >> g.zoom_log2) / g.hop;
    return still_in_ring + stream_.counters.in_flight();
}

void ConsumerA::publish(int64_t now) {
    sink_.publish(now);
    // This thread is the one that advances aggregated, so a relaxed load sees its latest value.
    stream_.counters.published.store(stream_.counters.aggregated.load(std::memory_order_relaxed),
                                     std::memory_order_release);
    platform::bump_and_wake(stream_.words.drain);
}

ConsumerB::ConsumerB(StreamState& stream, Chain& chain, const SampleStages& stages)
    : stream_(stream),
      pool_(chain.zs_pool()),
      zero_span_(stages.zero_span),
      zs_writer_(stages.zs_writer),
      state_(stages.zs_writer,
             ZeroSpanStream{chain.config().sample_rate_hz, chain.config().center_hz, stream.ticks_per_second,
                            stages.zs_writer.current_tag()},
             &stages.triggers.video_sink()) {}

void ConsumerB::run() {
    for (;;) {
        const uint32_t seen = stream_.words.pool.load(std::memory_order_acquire);
        if (stream_.stop_asked()) return;
        // While paused, filled blocks stay in the pool; once it is full, the dispatcher skips
        // blocks instead of waiting.
        if (pool_.empty() || zero_span_.paused()) {
            sleep_on(stream_.words.pool, seen);
            continue;
        }
        state_.set_tag(zs_writer_.current_tag());  // lmx_engine_set_display may change it while streaming
        state_.handle_block(pool_.next_to_take());
        // The block is read in place, so it goes back to the pool only after handling.
        pool_.take();
        stream_.counters.taken_b.fetch_add(1, std::memory_order_release);
        platform::bump_and_wake(stream_.words.drain);
    }
}

}  // namespace lmx
