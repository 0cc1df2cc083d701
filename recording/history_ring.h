// The history ring: one large byte ring of raw stream bytes that the
// recorder fills on the dispatcher's thread and the writer thread copies out
// of without a lock.
//
// Ring positions count every byte ever written; position p lives at
// data[p mod capacity]. One writer (the recorder, under its mutex) stores
// writing_to, a full fence, the bytes, then written. A reader that copied
// [p, q) knows its copy is intact when p + capacity >= writing_to after the
// copy. Shared-owned: the recorder and each job that reads it hold a
// reference, so a ring replaced at a restart lives on while a job still
// reads it. Releasing the last reference frees the bytes (after the delay
// armed at fault site 7).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace lmx {

class HistoryRing {
public:
    // Null when the memory cannot be had.
    static std::shared_ptr<HistoryRing> make(uint64_t capacity, uint64_t id);
    ~HistoryRing();
    HistoryRing(const HistoryRing&) = delete;
    HistoryRing& operator=(const HistoryRing&) = delete;

    uint64_t capacity() const { return capacity_; }
    uint64_t id() const { return id_; }
    uint64_t written() const { return written_.load(std::memory_order_acquire); }
    uint64_t writing_to() const { return writing_to_.load(std::memory_order_acquire); }

    // Appends n bytes at `written` (the one writer); true when a byte of them is clipped.
    bool append(const int8_t* bytes, uint64_t n);

    // True when bytes from ring position c are no longer (or not certainly) held.
    bool lapped(uint64_t c) const { return c + capacity_ < writing_to(); }
    // Copies n bytes from ring position c, wrapping; the caller tests
    // `lapped` before and after.
    void copy_out(uint64_t c, int8_t* out, uint64_t n) const;

private:
    HistoryRing(int8_t* data, uint64_t capacity, uint64_t id) : data_(data), capacity_(capacity), id_(id) {}

    int8_t* data_;
    uint64_t capacity_;
    uint64_t id_;
    alignas(64) std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> writing_to_{0};
};

}  // namespace lmx
