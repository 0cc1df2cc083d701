// The spectrogram accumulator: the per-point maximum of the display rows of
// frames_per_row frames, published as one row of the mapping's spectrogram
// ring with its header, then started again.
#pragma once

#include <cstdint>
#include <vector>

#include "shm/shm_publisher.h"

namespace lmx {

// Frames per spectrogram row for rows of `row_s` seconds of frames `hop`
// samples apart at `rate_hz`: rounded to the nearest, within 1 .. 2^31.
uint32_t frames_per_row(double row_s, double rate_hz, uint32_t hop);

// What a row's header says besides its flags and point count.
struct RowStamp {
    uint64_t ticks = 0;    // performance-counter time of the row
    uint64_t tag = 0;
    double start_hz = 0.0; // left edge of point 0
    double step_hz = 0.0;  // width of a point
};

class Spectrogram {
public:
    static constexpr uint32_t kMaxFramesPerRow = 0x80000000u;

    // Throws std::bad_alloc.
    Spectrogram(uint32_t n_points, uint32_t frames_per_row);

    // Takes one frame's display row (n_points decibel values) and status flags.
    void add(const float* row_db, uint32_t flags);
    // Counts the frame into the row; true when the row is full.
    bool count_frame() { return ++frames_in_row_ >= frames_per_row_; }
    void add_flags(uint32_t flags) { row_flags_ |= flags; }

    // Writes the row into ring entry spectro_rows mod 2048 and its header,
    // fences, advances the header's spectro_rows, and starts a new row.
    void publish(ShmPublisher& publisher, const RowStamp& stamp);

    uint32_t frames_in_row() const { return frames_in_row_; }
    uint32_t frames_per_row() const { return frames_per_row_; }
    void set_frames_per_row(uint32_t frames) { frames_per_row_ = frames; }
    uint32_t row_flags() const { return row_flags_; }
    const float* row_max() const { return row_max_.data(); }
    // Drops the row being accumulated: -inf, no frames, no flags.
    void restart();

private:

    std::vector<float> row_max_;
    uint32_t frames_in_row_ = 0;
    uint32_t frames_per_row_;
    uint32_t row_flags_ = 0;
};

}  // namespace lmx
