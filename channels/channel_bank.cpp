/*
 * Carries blocks of the sample stream to a set of down-converted channels: feed copies each block
 * with its gap marks into a queue, and each worker thread calls serve to run its own range of
 * channels over it and hand the results to the sink. Feeding does not wait for the workers; a
 * block that cannot be queued is dropped and the next queued one is marked as following a gap.
 * Settings travel apart from the samples, as a record under a lock plus a generation number that
 * workers compare for each block. start and stop replace plain, unlocked state, so they must not
 * overlap feed or serve.
 */
#include "channels/channel_bank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "channels/channel_mixer.h"
#include "platform/platform.h"

namespace lmx {

ChannelBank::ChannelBank(ChannelSink& sink) : sink_(sink), buffers_(2 * kOutputRoom * kThreads) {
    requested_.fill(channel_off_record());
    effective_.fill(channel_off_record());
    for (auto& generation : generation_) generation.store(1, std::memory_order_relaxed);
}

// The generation is raised while the lock is still held, so a worker that sees the new number and
// then takes the lock finds this record or a later one.
void ChannelBank::publish_effective(uint32_t index) {
    std::lock_guard<std::mutex> hold(lock_);
    effective_[index] = requested_[index];
    generation_[index].fetch_add(1, std::memory_order_release);
}

void ChannelBank::refresh_any_on() {
    const bool on = std::any_of(requested_.begin(), requested_.end(), [](const lmx_channel& c) { return c.on != 0; });
    any_on_.store(on, std::memory_order_release);
}

// A record that is off is replaced by the standard off record, so its other fields are not kept.
// This does not create a queue: after the first channel is switched on in a running bank, feed
// drops blocks until ensure_queue has run.
void ChannelBank::set_requested(uint32_t index, const lmx_channel& record) {
    requested_[index] = record.on ? record : channel_off_record();
    publish_effective(index);
    refresh_any_on();
}

void ChannelBank::ensure_queue() {
    if (!running_ || has_queue()) return;
    // Once made, the queue stays until stop, even if all channels are switched off. The release
    // store below lets feed and serve see a fully built queue.
    queue_owner_ = std::make_unique<ChannelQueue>(stream_.block_capacity);
    queue_.store(queue_owner_.get(), std::memory_order_release);
}

void ChannelBank::start(const ChannelStream& stream) {
    stream_ = stream;
    for (uint32_t c = 0; c < kChannelCount; ++c) {
        // A channel that does not pass the check at the new rate is switched off in the request
        // too, so it does not come back by itself at a later start.
        if (requested_[c].on && channel_check(requested_[c], stream.rate_hz) != nullptr) {
            requested_[c] = channel_off_record();
            publish_effective(c);
        }
    }
    refresh_any_on();
    for (ChannelState& state : states_) {
        // The chains were built for the previous stream's rate, so they are discarded, not reset.
        state.chain.reset();
        state.restart = true;
    }
    last_end_ = 0;
    // Makes the first queued block count as following a gap, whatever its position.
    dropped_since_queued_ = true;
    running_ = true;
    if (any_on()) ensure_queue();
}

void ChannelBank::stop() {
    // The pointer is cleared before the queue is freed. The requested records are kept, so the
    // next start resumes the same channels.
    queue_.store(nullptr, std::memory_order_release);
    queue_owner_.reset();
    for (ChannelState& state : states_) state.chain.reset();
    running_ = false;
}

void ChannelBank::feed(const int8_t* iq, uint32_t n, uint64_t first_sample, int64_t ticks, uint64_t tag,
                       std::span<const uint64_t> gaps, uint64_t gap_through) {
    const uint64_t previous = last_end_;
    // Advanced for dropped blocks as well, so continuity is judged against the last block fed; the
    // drop itself is remembered in dropped_since_queued_.
    last_end_ = first_sample + n;
    ChannelQueue* queue = queue_.load(std::memory_order_acquire);
    const uint64_t begin_byte = 2 * first_sample;
    if (queue == nullptr || n > queue->block_capacity() || begin_byte < gap_through || queue->full()) {
        dropped_since_queued_ = true;
        return;
    }
    ChannelEntry& entry = queue->entry_to_write();
    entry.gap_before = dropped_since_queued_ || first_sample != previous;
    entry.first_gap = entry.last_gap = -1;
    const uint64_t end_byte = begin_byte + 2 * uint64_t{n};
    // Marks are byte positions, two bytes to a sample. For a block at sample 1000 with n = 100,
    // bytes 2000 to 2199, marks 2050 and 2150 give offsets 25 and 75, while a mark at 2000 or
    // earlier only sets gap_before.
    for (uint64_t p : gaps) {
        if (p >= end_byte) continue;
        if (p <= begin_byte) {
            entry.gap_before = true;
            continue;
        }
        const auto offset = static_cast<int64_t>((p - begin_byte) / 2);
        entry.first_gap = entry.first_gap < 0 ? offset : std::min(entry.first_gap, offset);
        entry.last_gap = std::max(entry.last_gap, offset);
    }
    std::memcpy(entry.samples, iq, 2 * std::size_t{n});
    entry.n = n;
    entry.first_sample = first_sample;
    entry.ticks = ticks;
    entry.tag = tag;
    dropped_since_queued_ = false;
    // The entry must be complete before it is committed, and committed before the wake, or a woken
    // worker could find nothing to read.
    queue->commit_write();
    platform::bump_and_wake(wake_);
}

// Returns true after handling one block and false when there is nothing to do, so a worker can
// loop on it before it sleeps.
bool ChannelBank::serve(uint32_t thread) {
    ChannelQueue* queue = queue_.load(std::memory_order_acquire);
    if (queue == nullptr) return false;
    const ChannelEntry* entry = queue->entry_to_read(thread);
    if (entry == nullptr) return false;
    float* buffer = buffers_.data() + 2 * kOutputRoom * thread;
    for (uint32_t c = thread * kChannelsPerThread; c < (thread + 1) * kChannelsPerThread; ++c) {
        process(c, *entry, buffer);
    }
    // Committed only after the thread's last channel, because the channels read the samples in
    // place in the queue.
    queue->commit_read(thread);
    return true;
}

bool ChannelBank::drained() const {
    const ChannelQueue* queue = queue_.load(std::memory_order_acquire);
    if (queue == nullptr) return true;
    // A block still being processed counts as unread, since serve commits it afterwards; true
    // therefore means that each thread has finished all queued blocks.
    for (uint32_t t = 0; t < kThreads; ++t) {
        if (queue->entry_to_read(t) != nullptr) return false;
    }
    return true;
}

void ChannelBank::process(uint32_t channel, const ChannelEntry& entry, float* buffer) {
    ChannelState& state = states_[channel];
    if (generation_[channel].load(std::memory_order_acquire) != state.generation) {
        std::lock_guard<std::mutex> hold(lock_);
        state.record = effective_[channel];
        // Read again under the lock so that number and record belong together; several changes
        // since the last block are then picked up as one.
        state.generation = generation_[channel].load(std::memory_order_relaxed);
        state.chain.reset();
        state.restart = true;
    }
    if (state.record.on == 0) return;
    if (entry.gap_before) state.restart = true;
    const uint64_t n = entry.n;
    const bool gap_inside = entry.first_gap >= 0;
    // With gap offsets 25 and 75 in 100 samples, this runs 0..24 and the second call 75..99 on a
    // restarted chain. A single mark gives equal offsets, so nothing is skipped.
    run(channel, entry, 0, gap_inside ? std::min<uint64_t>(n, entry.first_gap) : n, buffer);
    if (gap_inside) {
        // The samples between the first and the last gap mark are skipped.
        state.restart = true;
        run(channel, entry, std::min<uint64_t>(n, entry.last_gap), n, buffer);
    }
}

// Callers count from a fixed origin, so the rounding to a whole tick does not add up. At 20 MS/s
// and 10,000,000 ticks per second, 32,768 samples are 16,384 ticks.
int64_t ChannelBank::ticks_after(int64_t start_ticks, uint64_t samples) const {
    const double ticks = static_cast<double>(samples) * static_cast<double>(stream_.ticks_per_second) / stream_.rate_hz;
    return start_ticks + std::llround(ticks);
}

void ChannelBank::restart_chain(ChannelState& state, const ChannelEntry& entry, uint64_t begin) {
    const uint64_t start = entry.first_sample + begin;
    try {
        // An existing chain is reused, which is valid because process discards it whenever the
        // record changes.
        if (state.chain) {
            state.chain->reset(static_cast<int64_t>(start));
        } else {
            state.chain = std::make_unique<ChannelChain>(state.record, stream_.rate_hz, static_cast<int64_t>(start));
        }
    } catch (const std::bad_alloc&) {
        state.chain.reset();  // silent until the next restart
    }
    // Cleared even when the allocation failed, so that it is not tried again for each block.
    state.restart = false;
    state.gap_pending = true;
    state.chain_start_sample = start;
    state.chain_start_ticks = ticks_after(entry.ticks, begin);
    // The centre is computed from the integer phase step, not from the requested offset, so it
    // includes the step's rounding. A step of 2^60 is 1/16 turn per sample, or 1.25 MHz at 20
    // MS/s.
    const int64_t step = channel_phase_step(state.record.offset_hz, stream_.rate_hz);
    state.centre_hz = static_cast<double>(step) * 0x1p-64 * stream_.rate_hz + stream_.centre_hz;
}

void ChannelBank::run(uint32_t channel, const ChannelEntry& entry, uint64_t begin, uint64_t end, float* buffer) {
    if (begin >= end) return;
    ChannelState& state = states_[channel];
    if (state.restart) restart_chain(state, entry, begin);
    ChannelChain* chain = state.chain.get();
    if (chain == nullptr) return;
    for (uint64_t at = begin; at < end;) {
        const auto part = static_cast<std::size_t>(std::min<uint64_t>(end - at, ChannelChain::kMaxPiece));
        chain->push(entry.samples + 2 * at, part);
        at += part;
        // Output is taken after each piece, so it does not pile up in the chain over a long block.
        publish_available(channel, state, *chain, entry.tag, buffer);
    }
}

void ChannelBank::publish_available(uint32_t channel, ChannelState& state, ChannelChain& chain, uint64_t tag,
                                    float* buffer) {
    // A fast-convolution filter hands over whole blocks: more than one take's room.
    for (;;) {
        // Must be read before take, which consumes the samples this index refers to.
        const auto first = static_cast<uint64_t>(chain.first_available_index());
        const std::size_t count = chain.take(buffer, kOutputRoom);
        if (count == 0) return;
        ChannelOutput output;
        output.channel = channel;
        // Points into the thread's shared buffer, which the next take overwrites, so the sink has
        // to use or copy the samples before it returns.
        output.samples = buffer;
        output.count = static_cast<uint32_t>(count);
        output.first_index = first;
        // Each stage halves the rate, so output index 1000 after 3 stages stands for stream sample
        // 8000.
        output.stream_index = first << chain.stages();
        output.ticks = ticks_after(state.chain_start_ticks, output.stream_index - state.chain_start_sample);
        output.tag = tag;
        output.gap = state.gap_pending;
        output.channel_rate_hz = chain.channel_rate_hz();
        output.centre_hz = state.centre_hz;
        output.stages = chain.stages();
        output.chain_start_sample = state.chain_start_sample;
        output.chain_start_ticks = state.chain_start_ticks;
        sink_.channel_output(output);
        // Cleared only after an output was delivered: a restarted chain that yields nothing yet
        // keeps the mark for its first samples.
        state.gap_pending = false;
    }
}

}  // namespace lmx
