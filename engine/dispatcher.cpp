/*
 * Cuts the input ring into batches of overlapping frames and feeds every stage that needs raw
 * samples. A batch is copied into a worker's slot, corrected and flagged, shown to the sample
 * stages, optionally replaced by zoomed frames, and handed to the worker; only then does the
 * ring's read position move. The gap list ties the steps together: flag_frames fills it from the
 * ring's marks, the stages read it, and hand_to_zero_span trims it last. It is loaded when the
 * loop starts and stored when it ends, so gaps outlive a chain.
 */
#include "engine/dispatcher.h"

#include <algorithm>
#include <cstring>

#include "api/fault_table.h"
#include "channels/channel_stages.h"
#include "engine/frame_corrections.h"
#include "engine/zoom_handoff.h"
#include "platform/platform.h"
#include "recording/history_feed.h"

namespace lmx {

Dispatcher::Dispatcher(StreamState& stream, Chain& chain, GapList& saved_gaps, const SampleStages& stages)
    : stream_(stream),
      chain_(chain),
      geometry_(chain.geometry()),
      saved_gaps_(saved_gaps),
      zero_span_(stages.zero_span),
      triggers_(stages.triggers) {}

void Dispatcher::run() {
    gaps_ = saved_gaps_;
    IqRing& ring = stream_.ring;
    for (;;) {
        // Read before the positions, so that data or a freed slot arriving after the checks
        // changes the word and the sleep does not miss it.
        const uint32_t data_seen = stream_.words.data.load(std::memory_order_acquire);
        if (stream_.stop_asked()) break;
        if (paused(data_seen)) continue;

        const uint64_t write = ring.write_pos();
        const uint64_t read = ring.read_pos();
        const uint64_t held_until = stream_.held_until.load(std::memory_order_acquire);
        const uint64_t unconsumed = write - read;
        if (read < held_until) {
            discard_held(data_seen, read, held_until, unconsumed);
            continue;
        }
        // Uses the same rotation as consumer A. Both counts advance only for batches that hold
        // frames, which keeps them on the same worker.
        FftWorker& worker = chain_.worker(static_cast<uint32_t>(batches_ % chain_.worker_count()));
        if (unconsumed < geometry_.frame_bytes()) {
            // What is left cannot fill a frame, so anyone waiting for the drain is told before
            // this thread sleeps.
            platform::bump_and_wake(stream_.words.drain);
            sleep_on(stream_.words.data, data_seen);
            continue;
        }
        // Input remains here, so the drain word is left alone; consumer A bumps the data word when
        // it releases a slot.
        if (!worker.has_free_slot()) {
            sleep_on(stream_.words.data, data_seen);
            continue;
        }
        dispatch_batch(worker, read, unconsumed);
    }
    saved_gaps_ = gaps_;
}

bool Dispatcher::paused(uint32_t data_seen) { return honour_pause(stream_.words, data_seen); }

void Dispatcher::discard_held(uint32_t data_seen, uint64_t read, uint64_t held_until, uint64_t unconsumed) {
    if (unconsumed == 0) {
        platform::bump_and_wake(stream_.words.drain);
        sleep_on(stream_.words.data, data_seen);
        return;
    }
    IqRing& ring = stream_.ring;
    ring.clear_overflow();
    // Stops at held_until or at the end of the input, whichever is nearer: from 1000 with 3000
    // bytes present and a hold until 5000, reading moves to 4000 and a later pass drops the rest.
    // The gap marks of the discarded bytes go too, so they cannot flag later frames.
    const uint64_t new_read = read + std::min(held_until - read, unconsumed);
    ring.drop_gaps_below(new_read);
    ring.set_read_pos(new_read);
    platform::bump_and_wake(stream_.words.space);
}

void Dispatcher::dispatch_batch(FftWorker& worker, uint64_t read, uint64_t unconsumed) {
    // The caller has made sure of one whole frame, so the subtraction cannot wrap. For fft_size
    // 1024 and hop 512, 8192 bytes give (8192 - 2048) / 1024 = 6 hops, hence 7 frames if the batch
    // allows.
    const uint64_t whole_hops = (unconsumed - geometry_.frame_bytes()) / geometry_.hop_bytes();
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(geometry_.batch, whole_hops + 1));
    refresh_zero_span();
    Snapshots& snapshots = chain_.snapshots();
    snapshots.refresh();

    BatchSlot& slot = worker.free_slot();
    slot.frames = count;
    slot.first_sample = read / 2;
    stream_.ring.copy_out(read, slot.bytes.get(), geometry_.batch_bytes(count));
    form_corrections(chain_, stream_, slot, count);
    // Must run before the stages below, which read the gaps it collects.
    flag_frames(slot, read);
    // Only whole hops are consumed. Those 7 frames span 8192 bytes but advance by 7168, leaving
    // 1024 in the ring as overlap for the next batch.
    const uint64_t end = read + count * geometry_.hop_bytes();
    const uint32_t sticky = stream_.sticky_flags.load(std::memory_order_relaxed);

    if (snapshots.serving()) snapshots.step(SnapshotBatch{slot.bytes.get(), read, end, &gaps_, sticky});
    hand_to_history(stream_, slot.bytes.get(), read, end - read, gaps_);
    // The stages read this slot's bytes and the gap list; the zoom comes
    // last: it replaces the slot's frames.
    if (stream_.channels != nullptr) stream_.channels->feed(slot.bytes.get(), read, end, stream_.time_of(read), gaps_);
    if (triggers_.if_power_on()) {
        triggers_.on_iq_block(slot.bytes.get(), count * geometry_.hop, read / 2, stream_.time_of(read), gaps_);
    }
    if (ZoomFrames* zoom = chain_.zoom()) {
        const ZoomHandoff handoff{read, end - read, &gaps_, stream_.held_until.load(std::memory_order_relaxed), sticky};
        // The zoom may yield no frame for this input. The ring still advances then, but no worker
        // is woken and the rotation stays put.
        slot.frames = zoom_batch(*zoom, slot, count, geometry_.batch, handoff);
    }
    const uint32_t frames = slot.frames;
    hand_to_zero_span(slot, read, end);

    if (frames > 0) {
        worker.mark_produced();
        if (fault_hit(FaultSite::dispatch_sync)) {
            // The usual wake comes after the wait, so without this one the worker could sleep
            // through it.
            worker.wake();
            wait_until_published(frames);
        }
    }
    stream_.counters.dispatched.fetch_add(frames, std::memory_order_release);
    stream_.ring.set_read_pos(end);
    platform::bump_and_wake(stream_.words.space);
    if (frames > 0) {
        worker.wake();
        ++batches_;
    }
}

// The new-settings flag stays set until a block carries the record to consumer B, even if several
// batches are skipped first.
void Dispatcher::refresh_zero_span() {
    if (zero_span_.generation() == zs_generation_) return;
    zs_generation_ = zero_span_.read(zs_record_);
    zs_new_settings_ = true;
}

void Dispatcher::flag_frames(BatchSlot& slot, uint64_t read) {
    IqRing& ring = stream_.ring;
    for (uint32_t m = 0; m < slot.frames; ++m) {
        const uint64_t start = read + m * geometry_.hop_bytes();
        const uint64_t end = start + geometry_.frame_bytes();
        bool gap = false;
        if (ring.take_overflow()) {
            // Marks were lost somewhere below the present write position.
            const uint64_t lost_through = ring.write_pos() + 1;
            gaps_.raise_gap_through(lost_through);
            gaps_.lost_through = std::max(gaps_.lost_through, lost_through);
            gap = true;
        }
        uint64_t position = 0;
        while (ring.pop_gap_below(end, position)) {
            gaps_.add(position);
            gap = true;
        }
        if (start < gaps_.lost_through) gap = true;
        const uint32_t sticky = stream_.sticky_flags.load(std::memory_order_relaxed);
        slot.info[m].flags = sticky | (gap ? LMX_FLAG_GAP : 0u);
    }
}

void Dispatcher::hand_to_zero_span(const BatchSlot& slot, uint64_t read, uint64_t end) {
    ZsBatchPool& pool = chain_.zs_pool();
    const bool on = zs_record_.on != 0;
    // Changed settings are sent even when zero span is off, so consumer B learns of the switch. If
    // such a block cannot go out, the flag stays set for the next batch.
    if ((on || zs_new_settings_) && read >= gaps_.gap_through && !pool.full()) {
        ZsBlock& block = pool.next_to_fill();
        block.n = static_cast<uint32_t>((end - read) / 2);
        // Takes count hops without the overlap tail, so successive blocks adjoin without repeating
        // samples.
        std::memcpy(block.samples, slot.bytes.get(), end - read);
        block.first_gap = block.last_gap = ZsBlock::kNoGap;
        block.restart = zs_new_settings_;
        for (uint32_t i = 0; i < gaps_.count; ++i) {
            const uint64_t p = gaps_.positions[i];
            // A gap at or before the block's start forces a restart; one inside becomes a sample
            // offset. With read 1000, end 3000 and gaps at 1000, 1400 and 2200, the block
            // restarts, first_gap is 200 and last_gap 600.
            if (p <= read) {
                block.restart = true;
            } else if (p < end) {
                const auto offset = static_cast<uint32_t>((p - read) / 2);
                if (block.first_gap == ZsBlock::kNoGap) block.first_gap = offset;
                block.last_gap = offset;
            }
        }
        block.record = zs_record_;
        block.time = stream_.time_of(read);
        block.position = read / 2;
        // Counted before the push, so consumer B cannot count a block as taken before it counts as
        // pushed.
        stream_.counters.pushed_b.fetch_add(1, std::memory_order_release);
        pool.push();
        platform::bump_and_wake(stream_.words.pool);
        zs_new_settings_ = false;
    } else if (on) {
        // A skipped block breaks continuity, so the next one sent must restart the zero-span
        // state.
        zs_new_settings_ = true;
        zero_span_.count_skip();
    }
    gaps_.drop_below(end);
}

void Dispatcher::wait_until_published(uint64_t frames) {
    // These frames are not yet in dispatched, so they are added here. The wait ends after five
    // seconds or on a stop request, even if they have not been published.
    const uint64_t target = stream_.counters.dispatched.load(std::memory_order_relaxed) + frames;
    const int64_t give_up = platform::perf_counter() + 5 * stream_.ticks_per_second;
    while (!stream_.stop_asked() && platform::perf_counter() < give_up) {
        if (stream_.counters.aggregated.load(std::memory_order_acquire) >= target &&
            stream_.counters.published.load(std::memory_order_acquire) >= target) {
            return;
        }
        platform::sleep_ms(1);
    }
}

}  // namespace lmx
