/*
 * Moves the bytes still unread in the input ring into the recording history piece by piece, with
 * the gap positions that fall inside each piece. Input below held_until is skipped first, and each
 * piece is handed over before the read position passes it. Marks from the ring join a copy of the
 * saved list, so the caller's list stays as it was.
 */
#include "engine/history_flush.h"

#include <algorithm>
#include <memory>
#include <new>

#include "recording/history_feed.h"
#include "recording/recorder.h"

namespace lmx {
namespace {

constexpr uint64_t kPieceBytes = 524288;

}  // namespace

void flush_to_history(StreamState& stream, const GapList& saved_gaps, Recorder& recorder) {
    IqRing& ring = stream.ring;
    const uint64_t held_until = stream.held_until.load(std::memory_order_acquire);
    const uint64_t write = ring.write_pos();
    uint64_t read = ring.read_pos();
    if (read < held_until) {
        read = std::min(held_until, write);
        ring.drop_gaps_below(read);
        ring.set_read_pos(read);
        if (read < held_until) return;
    }
    GapList gaps = saved_gaps;
    // Both amounts are rounded down to even byte counts, so a piece never splits an I/Q pair.
    const uint64_t want = recorder.writer_room() / 2 * 2;
    const uint64_t have = (write - read) / 2 * 2;
    uint64_t left = std::min(want, have);
    if (left == 0) return;
    std::unique_ptr<int8_t[]> piece(new (std::nothrow) int8_t[std::min(left, kPieceBytes)]);
    if (!piece) return;
    while (left > 0) {
        const uint64_t n = std::min(left, kPieceBytes);
        const uint64_t end = read + n;
        ring.copy_out(read, piece.get(), n);
        // Marks were lost at unknown positions, so all input up to and including write counts as a
        // gap.
        if (ring.take_overflow()) gaps.raise_gap_through(write + 1);
        uint64_t position = 0;
        while (ring.pop_gap_below(end, position)) gaps.add(position);
        hand_to_history(stream, piece.get(), read, n, gaps);
        gaps.drop_below(end);
        read = end;
        ring.set_read_pos(read);
        left -= n;
    }
}

}  // namespace lmx
