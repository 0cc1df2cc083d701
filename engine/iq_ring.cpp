/*
 * Passes bytes and gap positions from one writing thread to one reading thread without locks,
 * through counters published with release stores and loaded with acquire. A gap mark goes both
 * into a queue that the consumer empties and into a history that keeps the latest marks for other
 * readers. Reading behind the consumer does not hold the writer back, so it checks before and
 * after its copy whether a write has reached the bytes.
 */
#include "engine/iq_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lmx {

bool IqRing::allocate(uint64_t capacity) {
    release();
    buffer_.reset(new (std::nothrow) int8_t[capacity]);
    if (!buffer_) return false;
    capacity_ = capacity;
    return true;
}

void IqRing::release() {
    buffer_.reset();
    capacity_ = 0;
}

// Needs producer and consumer stopped, as the words are cleared one by one and not as a unit.
void IqRing::reset() {
    write_pos_.store(0, std::memory_order_relaxed);
    write_end_.store(0, std::memory_order_relaxed);
    read_pos_.store(0, std::memory_order_relaxed);
    high_water_.store(0, std::memory_order_relaxed);
    last_gap_mark_.store(kNoMark, std::memory_order_relaxed);
    gaps_added_.store(0, std::memory_order_relaxed);
    gaps_read_.store(0, std::memory_order_relaxed);
    history_count_.store(0, std::memory_order_relaxed);
    overflow_.store(0, std::memory_order_relaxed);
    mark_request_.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

void IqRing::copy_in(uint64_t pos, const int8_t* bytes, uint64_t n) {
    // With capacity 16, pos 30 and n 6, two bytes go to index 14 and the other four to index 0; n
    // must not exceed the capacity.
    const uint64_t at = pos % capacity_;
    const uint64_t first = std::min(n, capacity_ - at);
    std::memcpy(buffer_.get() + at, bytes, first);
    if (first < n) std::memcpy(buffer_.get(), bytes + first, n - first);
}

void IqRing::copy_out(uint64_t pos, int8_t* out, uint64_t n) const {
    const uint64_t at = pos % capacity_;
    const uint64_t first = std::min(n, capacity_ - at);
    std::memcpy(out, buffer_.get() + at, first);
    if (first < n) std::memcpy(out + first, buffer_.get(), n - first);
}

void IqRing::write(uint64_t pos, uint64_t held, const int8_t* bytes, uint64_t n) {
    // write_end goes out before the bytes so that a reader looking behind
    // read_pos can tell that the bytes it copies may be changing.
    write_end_.store(pos + n, std::memory_order_relaxed);
    // Pairs with the fence in read_behind: a reader that copied any of the new bytes also sees the
    // raised write_end_ in its second check.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    copy_in(pos, bytes, n);
    write_pos_.store(pos + n, std::memory_order_release);
    if (held + n > high_water_.load(std::memory_order_relaxed)) high_water_.store(held + n, std::memory_order_relaxed);
}

void IqRing::mark_gap_now() {
    const uint64_t p = write_pos_.load(std::memory_order_relaxed);
    if (p == last_gap_mark_.load(std::memory_order_relaxed)) return;
    last_gap_mark_.store(p, std::memory_order_relaxed);

    const uint64_t marks = history_count_.load(std::memory_order_relaxed);
    history_[marks % kGapSlots].store(p, std::memory_order_relaxed);
    history_count_.store(marks + 1, std::memory_order_release);

    const uint64_t added = gaps_added_.load(std::memory_order_relaxed);
    // The acquire load shows that the consumer is done with a slot before it is filled again.
    if (added - gaps_read_.load(std::memory_order_acquire) < kGapSlots) {
        gap_queue_[added % kGapSlots].store(p, std::memory_order_relaxed);
        gaps_added_.store(added + 1, std::memory_order_release);
    } else {
        overflow_.store(1, std::memory_order_release);
    }
}

bool IqRing::pop_gap_below(uint64_t end, uint64_t& position) {
    const uint64_t index = gaps_read_.load(std::memory_order_relaxed);
    if (index == gaps_added_.load(std::memory_order_acquire)) return false;
    const uint64_t p = gap_queue_[index % kGapSlots].load(std::memory_order_relaxed);
    // Marks are queued in ascending order, so if the oldest is not below end, none is.
    if (p >= end) return false;
    position = p;
    gaps_read_.store(index + 1, std::memory_order_release);
    return true;
}

void IqRing::drop_gaps_below(uint64_t position) {
    uint64_t ignored = 0;
    while (pop_gap_below(position, ignored)) {
    }
}

int32_t IqRing::read_behind(uint64_t pos, int8_t* out, uint64_t n) const {
    if (write_pos() < pos + n) return kNotWritten;
    // The byte at pos is replaced once a write ends beyond pos + capacity_: with capacity 16 and
    // pos 8, an end of 24 leaves it intact and 25 does not.
    if (pos + capacity_ < write_end_.load(std::memory_order_acquire)) return kOverwritten;
    copy_out(pos, out, n);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return pos + capacity_ < write_end_.load(std::memory_order_relaxed) ? kOverwritten : kCopied;
}

}  // namespace lmx
