/*
 * Folds decibel rows into a running maximum per point and copies the result into a ring in shared
 * memory. add merges the values, count_frame separately tells when the row is full, and publish
 * writes the entry, raises the row counter last and clears the accumulator.
 */
#include "spectrum/spectrogram.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "spectrum/display_reducer_kernels.h"

namespace lmx {

uint32_t frames_per_row(double row_s, double rate_hz, uint32_t hop) {
    // 0.05 s at 1 MHz with a hop of 1024 is 48.8 frames, so 49. The clamp comes before the cast
    // because a double too large for uint32_t has no defined conversion.
    const double frames = std::round(row_s * rate_hz / static_cast<double>(hop));  // halves away from zero
    return static_cast<uint32_t>(std::clamp(frames, 1.0, static_cast<double>(Spectrogram::kMaxFramesPerRow)));
}

Spectrogram::Spectrogram(uint32_t n_points, uint32_t frames_per_row)
    : row_max_(n_points), frames_per_row_(frames_per_row) {
    restart();
}

void Spectrogram::restart() {
    // Minus infinity loses to any finite value, so the first row added sets the points without a
    // special case.
    std::fill(row_max_.begin(), row_max_.end(), -std::numeric_limits<float>::infinity());
    frames_in_row_ = 0;
    row_flags_ = 0;
}

void Spectrogram::add(const float* row_db, uint32_t flags) {
    reducer_kernels::max_into(row_max_.data(), row_db, row_max_.size());
    row_flags_ |= flags;
}

void Spectrogram::publish(ShmPublisher& publisher, const RowStamp& stamp) {
    lmx_shm_header& header = publisher.header();
    const uint64_t row = mapped_word(header.spectro_rows).load(std::memory_order_relaxed);
    const uint64_t entry = row % LMX_SHM_SPECTRO_ROWS_COUNT;
    uint8_t* base = publisher.base();
    std::memcpy(base + LMX_SHM_SPECTRO_ROWS_OFFSET + entry * LMX_SHM_SPECTRO_ROWS_STRIDE, row_max_.data(),
                row_max_.size() * sizeof(float));
    auto& row_header = *reinterpret_cast<lmx_shm_spectro_row*>(base + LMX_SHM_SPECTRO_HEADERS_OFFSET +
                                                               entry * LMX_SHM_SPECTRO_HEADERS_STRIDE);
    row_header.ticks = stamp.ticks;
    row_header.tag = stamp.tag;
    row_header.flags = row_flags_;
    row_header.count = static_cast<uint32_t>(row_max_.size());
    row_header.start_hz = stamp.start_hz;
    row_header.step_hz = stamp.step_hz;
    std::atomic_thread_fence(std::memory_order_release);
    // Must stay after the row and header writes: a reader that acquires the new count then sees
    // both complete.
    mapped_word(header.spectro_rows).store(row + 1, std::memory_order_release);
    restart();
}

}  // namespace lmx
