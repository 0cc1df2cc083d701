/*
 * Copies a requested run of samples out of successive batches into one buffer and publishes it
 * when full. A request waits under the lock until refresh notices its generation number; step then
 * fixes the start, appends each batch's share and gathers clip, gap and batch flags. Refresh has
 * to run before step for a new request to be seen.
 */
#include "engine/snapshot.h"

#include <algorithm>
#include <cstring>

#include "engine/clip_meter.h"
#include "engine/stream_state.h"
#include "lumetra_dsp.h"
#include "shm/iq_slot_writer.h"
#include "shm/shm_publisher.h"

namespace lmx {

Snapshots::Snapshots(ShmPublisher* publisher, const StreamState* stream, const ChainGeometry& geometry)
    : publisher_(publisher),
      stream_(stream),
      center_hz_(geometry.center_hz),
      sample_rate_hz_(geometry.sample_rate_hz),
      samples_(new int8_t[2 * std::size_t{kMaxSamples}]) {}

void Snapshots::request(uint64_t position, uint32_t n_samples, uint32_t number) {
    std::lock_guard<std::mutex> hold(lock_);
    posted_ = Request{posted_.generation + 1, position, n_samples, number};
    generation_.store(posted_.generation, std::memory_order_release);
}

void Snapshots::refresh() {
    if (generation_.load(std::memory_order_acquire) == seen_generation_) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        serving_ = posted_;
    }
    // Taken from the copied request, not from the first load, since a newer one may have been
    // posted in between.
    seen_generation_ = serving_.generation;
    started_ = false;
    collected_ = 0;
    flags_ = 0;
}

void Snapshots::step(const SnapshotBatch& batch) {
    if (!serving()) return;
    if (!started_) {
        if (serving_.position >= batch.end) return;  // the request lies in a later batch
        started_ = true;
        // A position already passed moves up to the batch: a request for 1000 met by batch [4000,
        // 8000) starts at 4000.
        start_ = std::max(serving_.position, batch.first);
        first_ticks_ = stream_->time_of(start_);
    }
    collect(batch);
    flag_gaps(batch);
    if (collected_ == serving_.n_samples) publish();
}

void Snapshots::collect(const SnapshotBatch& batch) {
    const uint64_t next = start_ + 2 * uint64_t{collected_};
    // Positions count bytes, two per sample: from 4000, 3000 samples end at 10000, so a batch
    // ending at 8000 gives 2000 of them.
    const uint64_t end = start_ + 2 * uint64_t{serving_.n_samples};
    const uint64_t stop = std::min(end, batch.end);
    if (next >= stop || next < batch.first) return;
    const auto count = static_cast<uint32_t>((stop - next) / 2);
    int8_t* into = samples_.get() + 2 * std::size_t{collected_};
    std::memcpy(into, batch.bytes + (next - batch.first), 2 * std::size_t{count});
    if (clip_meter(into, count).clipped != 0) flags_ |= LMX_FLAG_CLIP;
    flags_ |= batch.sticky_flags;
    collected_ += count;
}

void Snapshots::flag_gaps(const SnapshotBatch& batch) {
    const GapList& gaps = *batch.gaps;
    const uint64_t end = start_ + 2 * uint64_t{serving_.n_samples};
    for (uint32_t i = 0; i < gaps.count; ++i) {
        // A gap right at start_ or at end lies between the snapshot and its neighbours, not inside
        // it.
        if (gaps.positions[i] > start_ && gaps.positions[i] < end) flags_ |= LMX_FLAG_GAP;
    }
    if (start_ + 1 < gaps.gap_through) flags_ |= LMX_FLAG_GAP;
}

void Snapshots::publish() {
    IqSlotHeader header;
    header.tag = mapped_word(publisher_->header().tag).load(std::memory_order_acquire);
    header.ticks = first_ticks_;
    header.sample_index = start_ / 2;
    header.center_hz = center_hz_;
    header.sample_rate_hz = sample_rate_hz_;
    header.n_samples = serving_.n_samples;
    header.request = serving_.number;
    header.flags = flags_;
    publish_iq(*publisher_, header, samples_.get());
    // Zero ends serving, so later batches are ignored until refresh brings a new request.
    serving_.number = 0;
}

}  // namespace lmx
