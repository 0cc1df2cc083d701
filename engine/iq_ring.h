// The engine's input ring: interleaved int8 I/Q bytes plus the gap marks that
// say where the input does not continue the bytes before it.
//
// Positions are byte counts since the last start, never wrapped; the byte at
// position p lives at buffer[p mod capacity]. One producer at a time (the
// host's feed or the driver's callback thread) writes; one consumer (the
// dispatcher) reads and advances read_pos. Bytes in [read_pos, write_pos) are
// never overwritten.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace lmx {

class IqRing {
public:
    static constexpr uint64_t kNoMark = UINT64_MAX;
    static constexpr uint32_t kGapSlots = 64;

    // read_behind results.
    enum ReadBehind : int32_t { kCopied = 0, kNotWritten = 1, kOverwritten = 2 };

    IqRing() = default;
    IqRing(const IqRing&) = delete;
    IqRing& operator=(const IqRing&) = delete;

    // Replaces the storage with `capacity` bytes of undefined content. False
    // when the memory cannot be had; the ring then has no storage at all.
    bool allocate(uint64_t capacity);
    void release();
    uint64_t capacity() const { return capacity_; }
    bool has_storage() const { return buffer_ != nullptr; }

    // Back to an empty stream at position 0: positions, high-water mark, gap
    // queue, gap history, overflow and mark request.
    void reset();

    // ---- producer side ----
    uint64_t write_pos() const { return write_pos_.load(std::memory_order_acquire); }
    // read_pos first: the consumer only moves it towards write_pos, so a later
    // write_pos can never be behind it and the difference cannot wrap.
    uint64_t unconsumed() const {
        const uint64_t read = read_pos();
        return write_pos() - read;
    }
    uint64_t free_bytes() const { return capacity_ - unconsumed(); }

    // Copies n bytes to position `pos` (= write_pos); `held` is the number of
    // unconsumed bytes before the write. The caller checked the free space.
    void write(uint64_t pos, uint64_t held, const int8_t* bytes, uint64_t n);

    // Records a gap at the present write position (once per position).
    void mark_gap_now();

    // lmx_engine_mark_gap's request, consumed by the next write.
    void request_mark() { mark_request_.store(1, std::memory_order_release); }
    bool take_mark_request() {
        return mark_request_.load(std::memory_order_relaxed) != 0 &&
               mark_request_.exchange(0, std::memory_order_acq_rel) != 0;
    }

    // ---- consumer side ----
    uint64_t read_pos() const { return read_pos_.load(std::memory_order_acquire); }
    void set_read_pos(uint64_t pos) { read_pos_.store(pos, std::memory_order_release); }

    // Copies n bytes starting at `pos`, wrapping at the end of the buffer.
    void copy_out(uint64_t pos, int8_t* out, uint64_t n) const;

    // True once per overflow: a mark found the gap queue full.
    bool take_overflow() {
        return overflow_.load(std::memory_order_relaxed) != 0 && overflow_.exchange(0, std::memory_order_acq_rel) != 0;
    }
    void clear_overflow() { overflow_.store(0, std::memory_order_relaxed); }

    // Pops the oldest queued gap position when it lies below `end`.
    bool pop_gap_below(uint64_t end, uint64_t& position);
    // Drops every queued gap position below `position`.
    void drop_gaps_below(uint64_t position);

    // Copies n bytes from `pos`, which may lie below read_pos, for readers
    // that look back (the gate): kCopied, kNotWritten or kOverwritten (also
    // when a write overtook the copy).
    int32_t read_behind(uint64_t pos, int8_t* out, uint64_t n) const;

    // ---- readers ----
    uint64_t high_water() const { return high_water_.load(std::memory_order_relaxed); }
    // Gap marks since start, and the last kGapSlots of them: mark k (k from 0)
    // sits at gap_history_at(k) while gap_mark_count() - k <= kGapSlots.
    uint64_t gap_mark_count() const { return history_count_.load(std::memory_order_acquire); }
    uint64_t gap_history_at(uint64_t k) const { return history_[k % kGapSlots].load(std::memory_order_relaxed); }

private:
    void copy_in(uint64_t pos, const int8_t* bytes, uint64_t n);

    std::unique_ptr<int8_t[]> buffer_;
    uint64_t capacity_ = 0;

    // Producer-written words.
    alignas(64) std::atomic<uint64_t> write_pos_{0};
    std::atomic<uint64_t> write_end_{0};
    std::atomic<uint64_t> high_water_{0};
    std::atomic<uint64_t> last_gap_mark_{kNoMark};
    std::atomic<uint64_t> gaps_added_{0};
    std::atomic<uint64_t> history_count_{0};
    std::atomic<uint64_t> gap_queue_[kGapSlots] = {};
    std::atomic<uint64_t> history_[kGapSlots] = {};

    // Flags written by more than one thread.
    alignas(64) std::atomic<uint8_t> overflow_{0};
    std::atomic<uint8_t> mark_request_{0};

    // Consumer-written words.
    alignas(64) std::atomic<uint64_t> read_pos_{0};
    std::atomic<uint64_t> gaps_read_{0};
};

}  // namespace lmx
