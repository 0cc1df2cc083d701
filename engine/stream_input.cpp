/*
 * Moves input bytes into the ring and lets callers wait for them to be processed. Both producers
 * apply a requested gap mark, write, then stamp the time and wake the data word. Feed and drain
 * sleep on the space and drain words, which the consuming side bumps. close_input clears the
 * flags, wakes those sleepers and waits for them to leave.
 */
#include "engine/stream_input.h"

#include <algorithm>

#include "api/call_frame.h"
#include "platform/platform.h"

namespace lmx {
namespace {

void note_write(StreamState& stream) {
    // The time is stored before the wake, so a thread woken by this write finds its time in place.
    store_to(stream.header.last_feed_ticks, static_cast<uint64_t>(platform::perf_counter()));
    platform::bump_and_wake(stream.words.data);
}

void take_mark_request(StreamState& stream) {
    if (stream.ring.take_mark_request()) stream.ring.mark_gap_now();
}

bool drained(const StreamState& stream) {
    // read_pos first: a batch taken after this read shows in the counters.
    if (stream.ring.unconsumed() >= stream.drain_unit.load(std::memory_order_acquire)) return false;
    return stream.counters.all_published();
}

}  // namespace

int32_t feed_input(StreamState& stream, const int8_t* data, uint32_t n_bytes) {
    InCall call(stream);
    IqRing& ring = stream.ring;
    uint64_t done = 0;
    for (;;) {
        // Read before the checks: if space is freed or input closes after this, the word has
        // changed and the wait below returns at once.
        const uint32_t space_seen = stream.words.space.load(std::memory_order_acquire);
        // Tested before `done`, so even an empty feed fails once input is closed.
        if (!stream.takes_input()) return set_last_error(LMX_ERR_STATE, "feed: the engine is not streaming");
        if (done == n_bytes) return LMX_OK;
        take_mark_request(stream);
        const uint64_t pos = ring.write_pos();
        const uint64_t held = pos - ring.read_pos();
        // With 1000 bytes of capacity, 900 held and 300 left to feed, this writes 100 and the next
        // round waits unless space was freed.
        const uint64_t chunk = std::min(ring.capacity() - held, uint64_t{n_bytes} - done);
        if (chunk > 0) {
            ring.write(pos, held, data + done, chunk);
            done += chunk;
            add_to(stream.header.bytes_fed, chunk);
            note_write(stream);
        } else {
            platform::wait_on_word(stream.words.space, space_seen, platform::kWaitForever);
        }
    }
}

int32_t receive_transfer(StreamState& stream, const uint8_t* buffer, int32_t valid_length) {
    InCall call(stream);
    if (!stream.takes_input()) return LMX_ERR_NULL;
    add_to(stream.header.transfers, 1);
    if (buffer == nullptr || valid_length <= 0) return LMX_OK;

    const auto n = static_cast<uint64_t>(valid_length);
    // Counted before the space check, so bytes_fed includes dropped transfers here.
    add_to(stream.header.bytes_fed, n);
    take_mark_request(stream);
    IqRing& ring = stream.ring;
    const uint64_t pos = ring.write_pos();
    const uint64_t held = pos - ring.read_pos();
    if (ring.capacity() - held >= n) {
        ring.write(pos, held, reinterpret_cast<const int8_t*>(buffer), n);
        note_write(stream);
    } else {
        // The mark makes the loss visible at the point where the next stored transfer begins.
        ring.mark_gap_now();
        add_to(stream.header.dropped_transfers, 1);
    }
    return LMX_OK;
}

int32_t request_gap_mark(StreamState& stream) {
    if (!stream.is_streaming()) return set_last_error(LMX_ERR_STATE, "mark_gap: the engine is not streaming");
    stream.ring.request_mark();
    return LMX_OK;
}

int32_t drain_input(StreamState& stream, uint32_t timeout_ms) {
    InCall call(stream);
    const int64_t tps = stream.ticks_per_second;
    const int64_t deadline = platform::perf_counter() + static_cast<int64_t>(timeout_ms) * tps / 1000;
    for (;;) {
        const uint32_t seen = stream.words.drain.load(std::memory_order_acquire);
        if (!stream.is_streaming()) return set_last_error(LMX_ERR_STATE, "drain: the engine is not streaming");
        // Checked before the time limit, so a timeout of 0 still succeeds on a drained stream.
        if (drained(stream)) return LMX_OK;
        const int64_t left = deadline - platform::perf_counter();
        if (left <= 0) return set_last_error(LMX_ERR_TIMEOUT, "drain: timed out before every frame was published");
        platform::wait_on_word(stream.words.drain, seen, wait_ms_for_ticks(left, tps));
    }
}

void close_input(StreamState& stream) {
    stream.input_open.exchange(0, std::memory_order_seq_cst);
    stream.streaming.exchange(0, std::memory_order_acq_rel);
    // Bumped after the flags are cleared: a sleeping feed or drain wakes, sees the closed state
    // and returns. Without these bumps the wait below could last forever.
    platform::bump_and_wake(stream.words.space);
    platform::bump_and_wake(stream.words.drain);
    wait_for_no_calls(stream);
}

}  // namespace lmx
