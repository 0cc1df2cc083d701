/*
 * Drives the zero-span chain from incoming blocks and writes its points to the ring. handle_block
 * decides when a chain starts, restart discards the old one and sets a new time and stream anchor,
 * run feeds samples through in pieces, and publish groups the drained points into ring entries.
 * Entry times and positions are derived from the anchor plus the count of points since it, so
 * restart must reset both together.
 */
#include "timedomain/zero_span_state.h"

#include <algorithm>
#include <cmath>

#include "timedomain/zero_span_check.h"

namespace lmx {

ZeroSpanState::ZeroSpanState(ZsRingWriter& writer, const ZeroSpanStream& stream,
                             const std::atomic<ZsSampleSink*>* video_sink)
    : writer_(writer), stream_(stream), video_sink_(video_sink) {}

// Rounds to the nearest tick: 1000 samples at 20 MHz with 10 million ticks per second give 500.
uint64_t ZeroSpanState::ticks_after(double samples) const {
    return static_cast<uint64_t>(
        std::llround(samples * static_cast<double>(stream_.ticks_per_second) / stream_.sample_rate_hz));
}

// A block starts a chain when it carries a restart, and, while zero span is
// on without a chain (its build failed), every block tries again. A gap
// inside the block restarts the chain where the stream resumes.
void ZeroSpanState::handle_block(const ZsBlock& block) {
    // The record is replaced only here, so its settings stay in force until the next block that
    // carries a restart.
    if (block.restart) {
        record_ = block.record;
        restart(block.time, block.position);
    } else if (record_.on == 0) {
        return;
    } else if (!chain_) {
        restart(block.time, block.position);
    }
    if (record_.on == 1 && chain_) run(block.samples, std::min(block.n, block.first_gap));
    // With n = 1000, first_gap = 300 and last_gap = 400, samples 0..299 go to the old chain,
    // 300..399 are skipped, and a new chain anchored at position + 400 takes the remaining 600.
    if (block.first_gap != ZsBlock::kNoGap) {
        restart(block.time + ticks_after(block.last_gap), block.position + block.last_gap);
        if (chain_) run(block.samples + 2 * std::size_t{block.last_gap}, block.n - block.last_gap);
    }
}

void ZeroSpanState::restart(uint64_t time, uint64_t position) {
    // Closed before the anchor changes, so that points of the new chain cannot join an entry of
    // the old one.
    writer_.close_entry();
    chain_.reset();
    points_since_restart_ = 0;
    restart_pending_ = true;
    restart_time_ = time;
    restart_position_ = position;
    // Leaves chain_ null when zero span is off or the record is refused; callers test chain_
    // before they run.
    if (record_.on != 1 || zero_span_live_check(record_, stream_.sample_rate_hz) != nullptr) return;
    chain_ = ZeroSpanChain::build_live(record_, stream_.sample_rate_hz);
    if (chain_) centre_hz_ = stream_.center_hz + chain_->effective_offset_hz();
}

void ZeroSpanState::run(const int8_t* iq, uint32_t n) {
    ZsSampleSink* sink = video_sink_ != nullptr ? video_sink_->load(std::memory_order_acquire) : nullptr;
    chain_->set_sink(sink);
    // The sink gets the anchor before any samples, since their positions are counted from it.
    if (sink != nullptr) sink->restart(restart_position_, restart_time_);
    for (uint32_t done = 0; done < n;) {
        // The chain is drained after each piece, until it returns no more points, before the next
        // piece goes in.
        const uint32_t len = std::min(n - done, ZeroSpanChain::kPiece);
        chain_->process(iq + 2 * std::size_t{done}, len);
        while (const uint32_t m = chain_->drain(values_, iq_, kBatch)) publish(m);
        done += len;
    }
}

bool ZeroSpanState::appends_to_open_entry() const {
    return !restart_pending_ && writer_.entry_open() && writer_.open_entry_values() < LMX_SHM_ZS_MAX_VALUES &&
           writer_.open_entry_tag() == stream_.tag;
}

// Entries never span a restart or a change of tag; each holds up to 256 values.
void ZeroSpanState::publish(uint32_t m) {
    // If the open entry holds 100 values and m is 200, the first pass appends 156 and the second
    // begins a new entry with 44.
    const uint64_t point_samples = chain_->point_samples();
    for (uint32_t k = 0; k < m;) {
        const uint32_t left = m - k;
        uint32_t n = 0;
        if (appends_to_open_entry()) {
            n = std::min(left, LMX_SHM_ZS_MAX_VALUES - writer_.open_entry_values());
            writer_.zs_append(values_ + k, iq_ + 2 * k, n);
        } else {
            n = std::min(left, LMX_SHM_ZS_MAX_VALUES);
            // Computed from the total count each time, so tick rounding does not build up from
            // entry to entry. k is added because points_since_restart_ advances only after the
            // loop.
            const double x = static_cast<double>((points_since_restart_ + k) * point_samples);
            const ZsEntryStart start{.ticks = restart_time_ + ticks_after(x),
                                     .first_sample = restart_position_ + (points_since_restart_ + k) * point_samples,
                                     .tag = stream_.tag,
                                     .point_seconds = static_cast<double>(point_samples) / stream_.sample_rate_hz,
                                     .center_hz = centre_hz_,
                                     .flags = restart_pending_ ? 1u : 0u};
            writer_.zs_begin_entry(start, values_ + k, iq_ + 2 * k, n);
            // Cleared once the flagged entry has begun, which lets later points append to it.
            restart_pending_ = false;
        }
        k += n;
    }
    points_since_restart_ += m;
}

}  // namespace lmx
