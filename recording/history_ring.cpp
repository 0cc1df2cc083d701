/*
 * Holds the newest stream bytes in a 64-byte aligned buffer that one thread fills while another
 * copies from it without a lock. append stores the end it is heading for in writing_to_ before it
 * changes a byte, and written_ once the bytes are in place. A reader calls lapped, copy_out and
 * lapped again, and must not use the copy when the second test is true.
 */
#include "recording/history_ring.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "api/fault_table.h"
#include "recording/clip_scan_kernels.h"
#include "platform/platform.h"

namespace lmx {
namespace {

int8_t* allocate_aligned(uint64_t capacity) {
    // std::aligned_alloc wants a multiple of the alignment: 100 bytes become 128.
    const uint64_t rounded = (capacity + 63) / 64 * 64;
#if defined(_WIN32)
    return static_cast<int8_t*>(_aligned_malloc(rounded, 64));
#else
    return static_cast<int8_t*>(std::aligned_alloc(64, rounded));
#endif
}

void free_aligned(int8_t* data) {
#if defined(_WIN32)
    _aligned_free(data);
#else
    std::free(data);
#endif
}

}  // namespace

std::shared_ptr<HistoryRing> HistoryRing::make(uint64_t capacity, uint64_t id) {
    int8_t* data = allocate_aligned(capacity);
    if (data == nullptr) return nullptr;
    try {
        return std::shared_ptr<HistoryRing>(new HistoryRing(data, capacity, id));
    } catch (const std::bad_alloc&) {
        free_aligned(data);
        return nullptr;
    }
}

HistoryRing::~HistoryRing() {
    if (const uint32_t delay_ms = fault_take(FaultSite::ring_release_delay); delay_ms != 0) {
        platform::sleep_ms(delay_ms);
    }
    free_aligned(data_);
}

bool HistoryRing::append(const int8_t* bytes, uint64_t n) {
    const uint64_t pos0 = written_.load(std::memory_order_relaxed);
    writing_to_.store(pos0 + n, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const uint64_t at = pos0 % capacity_;
    // With capacity 100, pos0 90 and n 30, 10 bytes go to the end and 20 to the front. Only one
    // wrap is handled, so n must not exceed the capacity.
    const uint64_t first = std::min(n, capacity_ - at);
    bool clipped = clip_kernels::copy_finding_clips(data_ + at, bytes, first);
    if (first < n) clipped = clip_kernels::copy_finding_clips(data_, bytes + first, n - first) || clipped;
    written_.store(pos0 + n, std::memory_order_release);
    return clipped;
}

void HistoryRing::copy_out(uint64_t c, int8_t* out, uint64_t n) const {
    const uint64_t at = c % capacity_;
    const uint64_t first = std::min(n, capacity_ - at);
    std::memcpy(out, data_ + at, first);
    if (first < n) std::memcpy(out + first, data_, n - first);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

}  // namespace lmx
