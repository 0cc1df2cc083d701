// The per-frame display row and the persistence image built from it.
//
// FrameRow reduces one frame of linear power to one decibel value per display
// point with the configuration's detector (not the traces' detectors); the
// persistence image and the spectrogram both take that row.
//
// Persistence keeps, per display point, a histogram of 512 levels whose
// cells fade with time constant decay_s. Instead of shrinking every cell each
// frame, the weight of a new hit (the increment) grows by exp(frame_period /
// decay_s); a published cell is cell / increment. When the increment passes
// 65536 the cells are divided by it once and it starts again at 1.
//
// A frame's hits are one read-modify-write per point, each in another 2 KiB
// column of cells, so written frame by frame they miss the cache at every
// point. Instead the levels and weights of up to kHeldFrames frames are held
// and then written block of points by block of points, all held frames of a
// block together, so that a block's cells are fetched once for all of them.
// Every cell still takes its hits in frame order, so the cells come out
// exactly as if each frame had been written at once; the held hits are
// written before anything reads or rescales the cells.
//
// Both are driven by the display's one thread; nothing allocates after
// construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "spectrum/point_map.h"

namespace lmx {

class FrameRow {
public:
    // `detector` is an LMX_DET_* id. Throws std::bad_alloc.
    FrameRow(const PointMap& map, uint32_t detector);

    // Reduces `power` (linear power, indexed by frame position) and returns
    // the n_points decibel values, valid until the next call.
    const float* compute(const float* power) {
        compute(power, row_.data());
        return row_.data();
    }
    // The same into `out` (n_points values).
    void compute(const float* power, float* out);
    const float* values() const { return row_.data(); }
    uint32_t n_points() const { return static_cast<uint32_t>(row_.size()); }

private:
    void reduce_power(const float* power);
    void reduce_mean_db(const float* power, float* out);

    std::vector<uint32_t> lo_;
    std::vector<uint32_t> hi_;
    uint32_t detector_;
    uint32_t first_bin_;
    // Every point reads exactly one bin and the points follow each other:
    // the row is the frame's bins in decibels.
    bool one_bin_each_;
    // Every point reads four bins and the points follow each other (4096
    // bins onto 1024 points): peak rows by quad_max.
    bool four_bins_each_;
    std::vector<float> linear_;  // n_points reduced powers
    std::vector<float> db_bins_; // the shown bins in decibels (average detector)
    std::vector<float> row_;
};

// The hits of the frames a Persistence holds, ready to be written into its
// cells. Points are independent, so disjoint ranges of points may be written
// by different threads at once.
struct HeldHits {
    float* cells = nullptr;            // point * 512 + level
    const uint16_t* levels = nullptr;  // per held frame, n_points levels
    const float* weight = nullptr;     // per held frame
    const float* full = nullptr;       // per held frame, the saturation weight
    uint32_t frames = 0;
    uint32_t n_points = 0;

    // cell <- min(cell + weight, full) for every held frame at points
    // [first, end), in frame order per cell.
    void write(uint32_t first, uint32_t end) const;
};

// Writes held hits for a Persistence on whichever threads it has. post()
// starts writing `hits` (after finishing those posted before); until
// finish() returns, the caller leaves their buffers and the cells alone.
class HitsWriter {
public:
    virtual ~HitsWriter() = default;
    virtual void post(const HeldHits& hits) = 0;
    virtual void finish() = 0;
};

struct PersistenceLevels {
    float top_dbfs = 0.0f;   // level 0 at and above this
    float range_db = 100.0f; // dB spanned by the 512 levels
};

class Persistence {
public:
    static constexpr uint32_t kLevels = 512;
    static constexpr uint32_t kHeldFrames = 32;
    static constexpr double kRenormaliseAt = 65536.0;
    static constexpr double kForgetAbove = 281474976710656.0;  // 2^48
    static constexpr float kCellFloor = 1.0f / 65536.0f;      // 2^-16
    static constexpr float kMaxCount = 65535.0f;

    // Throws std::bad_alloc.
    Persistence(uint32_t n_points, const PersistenceLevels& levels, double decay_s, double frame_period_s);

    // One frame: grows the increment (renormalising past 65536) and adds a
    // hit at every point's level of `row_db` (n_points decibel values).
    void add_frame(const float* row_db);
    // The same for a row in which -inf marks a point without a value (the
    // swept display, one row per sweep): such points take no hit. Written at
    // once, after the held frames.
    void add_row_with_gaps(const float* row_db);

    // Every cell to 0 and the increment back to 1.
    void clear();
    void set_levels(const PersistenceLevels& levels) { levels_ = levels; }
    // New fading time constant (0: none); cells and increment stay.
    void set_decay(double decay_s);
    // A new time between frames (the swept display: each sweep's duration);
    // cells and increment stay.
    void set_frame_period(double frame_period_s);

    // The published image: n_points * 512 counts, point-major, each
    // min(cell / increment + 0.5, 65535) truncated.
    void render(uint16_t* out);

    const PersistenceLevels& levels() const { return levels_; }
    uint32_t n_points() const { return n_points_; }
    double increment() const { return increment_; }
    double growth() const { return growth_; }
    // The cells, point * 512 + level, with every frame's hits written.
    const float* cells();
    // Held hits are written through `writer` (not owned; null: on the
    // calling thread), which must stay until the last call. While it writes
    // one set of held frames, the next frames are held in the other.
    void set_hits_writer(HitsWriter* writer) { writer_ = writer; }

private:
    void renormalise();
    // Hands the held frames to the writer (or writes them) and starts a new set.
    void write_held_hits();
    // Every frame's hits in the cells.
    void write_all_hits();
    // The writer has finished.
    void settle();

    uint32_t n_points_;
    PersistenceLevels levels_;
    double frame_period_s_;
    double decay_s_ = 0.0;
    double increment_ = 1.0;
    double growth_ = 1.0;
    std::vector<float> cells_;           // point * 512 + level
    std::vector<uint16_t> held_levels_;     // two sets: per held frame, n_points levels
    float held_weight_[2][kHeldFrames]{};   // per held frame, the increment then
    float held_full_[2][kHeldFrames]{};     // and the saturation weight 65535 * increment
    uint32_t held_ = 0;                     // frames held in set set_
    uint32_t set_ = 0;
    HitsWriter* writer_ = nullptr;
};

// The per-frame kernels: AVX2 8 values a step (render: 16 cells a step), the
// remainder one by one with the same operations; each `_scalar` twin does
// everything one by one and gives bit-identical results.
namespace persistence_kernels {

// The largest and the smallest of n >= 1 values.
float range_max(const float* v, std::size_t n);
float range_max_scalar(const float* v, std::size_t n);
float range_min(const float* v, std::size_t n);
float range_min_scalar(const float* v, std::size_t n);

// out[i] = the largest of v[4i .. 4i + 3] for i < points, taken in order as
// range_max_scalar takes them (best = best > x ? best : x).
void quad_max(const float* v, std::size_t points, float* out);
void quad_max_scalar(const float* v, std::size_t points, float* out);

// level[i] = the level of row[i]: t = (top - x) * scale clamped to
// [0, 511] (a NaN to 0) and truncated.
void row_levels(const float* row, std::size_t n, float top, float scale, uint16_t* level);
void row_levels_scalar(const float* row, std::size_t n, float top, float scale, uint16_t* level);

// cells *= scale, then every cell below 2^-16 becomes 0.
void scale_cells(float* cells, std::size_t n, float scale);
void scale_cells_scalar(float* cells, std::size_t n, float scale);

// out[i] = min(cells[i] * scale + 0.5, 65535) truncated to an unsigned
// 16-bit count (negative values give 0).
void cells_to_counts(const float* cells, std::size_t n, float scale, uint16_t* out);
void cells_to_counts_scalar(const float* cells, std::size_t n, float scale, uint16_t* out);

}  // namespace persistence_kernels

}  // namespace lmx
