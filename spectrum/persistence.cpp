#include "spectrum/persistence.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "lumetra_dsp.h"
#include "spectrum/fast_db.h"

namespace lmx {
namespace {

namespace k = persistence_kernels;

// The largest or smallest of a point's bins: short ranges inline, long
// ones by the vector kernel (both exact, so the choice never shows).
float point_max(const float* v, std::size_t n) {
    if (n >= 8) return k::range_max(v, n);
    float best = v[0];
    for (std::size_t i = 1; i < n; ++i) best = best > v[i] ? best : v[i];
    return best;
}

float point_min(const float* v, std::size_t n) {
    if (n >= 8) return k::range_min(v, n);
    float best = v[0];
    for (std::size_t i = 1; i < n; ++i) best = best < v[i] ? best : v[i];
    return best;
}

double range_sum(const float* v, std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += v[i];
    return sum;
}

bool points_follow_with_bins_each(const PointMap& map, uint32_t bins) {
    for (uint32_t i = 0; i < map.n_points(); ++i) {
        if (map.lo(i) != map.first_bin() + bins * i || map.hi(i) != map.lo(i) + bins) return false;
    }
    return true;
}

}  // namespace

FrameRow::FrameRow(const PointMap& map, uint32_t detector)
    : lo_(map.lo_data(), map.lo_data() + map.n_points()),
      hi_(map.hi_data(), map.hi_data() + map.n_points()),
      detector_(detector),
      first_bin_(map.first_bin()),
      one_bin_each_(points_follow_with_bins_each(map, 1)),
      four_bins_each_(points_follow_with_bins_each(map, 4)),
      linear_(map.n_points()),
      db_bins_(detector == LMX_DET_AVERAGE ? map.end_bin() - map.first_bin() : 0),
      row_(map.n_points()) {}

void FrameRow::compute(const float* power, float* out) {
    const std::size_t n = row_.size();
    if (one_bin_each_) {
        // One bin per point: every detector reads that bin, so the row is the
        // bin in decibels (the mean of one value is the value).
        fast_db_array(power + first_bin_, out, n);
    } else if (detector_ == LMX_DET_AVERAGE) {
        reduce_mean_db(power, out);
    } else {
        reduce_power(power);
        fast_db_array(linear_.data(), out, n);
    }
}

void FrameRow::reduce_power(const float* power) {
    const std::size_t n = linear_.size();
    if (four_bins_each_ && (detector_ == LMX_DET_PEAK || detector_ == LMX_DET_AUTO)) {
        k::quad_max(power + first_bin_, n, linear_.data());
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const float* bins = power + lo_[i];
        const std::size_t count = hi_[i] - lo_[i];
        float value;
        switch (detector_) {
            case LMX_DET_MIN: value = point_min(bins, count); break;
            case LMX_DET_SAMPLE: value = power[(uint64_t{lo_[i]} + hi_[i]) / 2]; break;
            case LMX_DET_RMS: value = static_cast<float>(range_sum(bins, count) / static_cast<double>(count)); break;
            default: value = point_max(bins, count); break;  // auto and peak
        }
        linear_[i] = value;
    }
}

void FrameRow::reduce_mean_db(const float* power, float* out) {
    fast_db_array(power + first_bin_, db_bins_.data(), db_bins_.size());
    for (std::size_t i = 0; i < row_.size(); ++i) {
        const std::size_t count = hi_[i] - lo_[i];
        out[i] = static_cast<float>(range_sum(db_bins_.data() + (lo_[i] - first_bin_), count) /
                                    static_cast<double>(count));
    }
}

Persistence::Persistence(uint32_t n_points, const PersistenceLevels& levels, double decay_s, double frame_period_s)
    : n_points_(n_points),
      levels_(levels),
      frame_period_s_(frame_period_s),
      cells_(std::size_t{n_points} * kLevels, 0.0f),
      held_levels_(std::size_t{2} * n_points * kHeldFrames) {
    set_decay(decay_s);
}

void Persistence::set_decay(double decay_s) {
    decay_s_ = decay_s;
    growth_ = decay_s > 0.0 ? std::exp(frame_period_s_ / decay_s) : 1.0;
}

void Persistence::set_frame_period(double frame_period_s) {
    frame_period_s_ = frame_period_s;
    set_decay(decay_s_);
}

void Persistence::clear() {
    held_ = 0;  // hits from before the clear are cleared with the rest
    settle();
    std::fill(cells_.begin(), cells_.end(), 0.0f);
    increment_ = 1.0;
}

void Persistence::renormalise() {
    if (increment_ > kForgetAbove) {
        held_ = 0;
        settle();
        std::fill(cells_.begin(), cells_.end(), 0.0f);
    } else {
        write_all_hits();
        k::scale_cells(cells_.data(), cells_.size(), static_cast<float>(1.0 / increment_));
    }
    increment_ = 1.0;
}

void Persistence::add_frame(const float* row_db) {
    if (growth_ != 1.0) {
        increment_ *= growth_;
        if (increment_ >= kRenormaliseAt) renormalise();
    }
    const float scale = static_cast<float>(kLevels) / levels_.range_db;
    uint16_t* levels = held_levels_.data() + (std::size_t{set_} * kHeldFrames + held_) * n_points_;
    k::row_levels(row_db, n_points_, levels_.top_dbfs, scale, levels);
    held_weight_[set_][held_] = static_cast<float>(increment_);
    held_full_[set_][held_] = static_cast<float>(kMaxCount * increment_);
    if (++held_ == kHeldFrames) write_held_hits();
}

// The row's levels first (nothing is held, so the held levels' first row is
// free), then one hit a point: each in another column of cells, so the cell
// of a point some way ahead is fetched while the hits before it are written.
void Persistence::add_row_with_gaps(const float* row_db) {
    if (growth_ != 1.0) {
        increment_ *= growth_;
        if (increment_ >= kRenormaliseAt) renormalise();
    }
    write_all_hits();
    constexpr uint32_t kAhead = 16;
    const float scale = static_cast<float>(kLevels) / levels_.range_db;
    const auto weight = static_cast<float>(increment_);
    const auto full = static_cast<float>(kMaxCount * increment_);
    uint16_t* levels = held_levels_.data() + std::size_t{set_} * kHeldFrames * n_points_;
    k::row_levels(row_db, n_points_, levels_.top_dbfs, scale, levels);
    float* cells = cells_.data();
    for (uint32_t p = 0; p < n_points_; ++p) {
        if (p + kAhead < n_points_) __builtin_prefetch(cells + std::size_t{p + kAhead} * kLevels + levels[p + kAhead], 1);
        if (row_db[p] == -std::numeric_limits<float>::infinity()) continue;
        float& cell = cells[std::size_t{p} * kLevels + levels[p]];
        cell = std::min(cell + weight, full);
    }
}

void Persistence::write_held_hits() {
    if (held_ == 0) return;
    const HeldHits hits{cells_.data(), held_levels_.data() + std::size_t{set_} * kHeldFrames * n_points_,
                        held_weight_[set_], held_full_[set_], held_, n_points_};
    if (writer_ != nullptr) {
        writer_->post(hits);  // after the set posted before it is written
        set_ ^= 1;
    } else {
        hits.write(0, n_points_);
    }
    held_ = 0;
}

void Persistence::write_all_hits() {
    write_held_hits();
    settle();
}

void Persistence::settle() {
    if (writer_ != nullptr) writer_->finish();
}

// Blocks of 32 points keep a block's cells and its held levels in the
// first-level cache while all held frames go through them.
void HeldHits::write(uint32_t first_point, uint32_t end_point) const {
    constexpr uint32_t kBlock = 32;
    for (uint32_t first = first_point; first < end_point; first += kBlock) {
        const uint32_t end = std::min(first + kBlock, end_point);
        for (uint32_t f = 0; f < frames; ++f) {
            const uint16_t* level = levels + std::size_t{f} * n_points;
            const float w = weight[f];
            const float most = full[f];
            for (uint32_t p = first; p < end; ++p) {
                float& cell = cells[std::size_t{p} * Persistence::kLevels + level[p]];
                cell = std::min(cell + w, most);
            }
        }
    }
}

const float* Persistence::cells() {
    write_all_hits();
    return cells_.data();
}

void Persistence::render(uint16_t* out) {
    write_all_hits();
    k::cells_to_counts(cells_.data(), cells_.size(), static_cast<float>(1.0 / increment_), out);
}

namespace persistence_kernels {
namespace {

constexpr float kTopLevel = static_cast<float>(Persistence::kLevels - 1);

// The per-value operations shared by the remainders and the scalar twins,
// written as the vector instructions compute them: MAXPS(a, b) is a > b ? a : b
// and MINPS(a, b) is a < b ? a : b (the second operand when either is NaN).
float max_one(float a, float b) { return a > b ? a : b; }
float min_one(float a, float b) { return a < b ? a : b; }

uint16_t level_one(float x, float top, float scale) {
    const float t = min_one(max_one((top - x) * scale, 0.0f), kTopLevel);
    return static_cast<uint16_t>(static_cast<int32_t>(t));
}

float scale_cell_one(float cell, float scale) {
    const float v = cell * scale;
    return v < Persistence::kCellFloor ? 0.0f : v;
}

uint16_t count_one(float cell, float scale) {
    const float v = min_one(cell * scale + 0.5f, Persistence::kMaxCount);
    if (!(v >= 0.0f)) return 0;  // negative (or NaN, which MINPS already turned into 65535)
    return static_cast<uint16_t>(static_cast<int32_t>(v));
}

template <typename Combine>
float horizontal(__m256 v, Combine combine) {
    __m128 m = combine(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = combine(m, _mm_movehl_ps(m, m));
    m = combine(m, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtss_f32(m);
}

}  // namespace

float range_max(const float* v, std::size_t n) {
    if (n < 8) return range_max_scalar(v, n);
    __m256 acc = _mm256_loadu_ps(v);
    std::size_t i = 8;
    for (; i + 8 <= n; i += 8) acc = _mm256_max_ps(acc, _mm256_loadu_ps(v + i));
    float best = horizontal(acc, [](__m128 a, __m128 b) { return _mm_max_ps(a, b); });
    for (; i < n; ++i) best = max_one(best, v[i]);
    return best;
}

float range_max_scalar(const float* v, std::size_t n) {
    float best = v[0];
    for (std::size_t i = 1; i < n; ++i) best = max_one(best, v[i]);
    return best;
}

// Eight points a step: their 32 values transposed so that vector t holds
// the t-th value of each point (in the order p0 p2 p4 p6 | p1 p3 p5 p7 that
// the in-lane unpacks leave), folded in value order, then put in point order.
void quad_max(const float* v, std::size_t points, float* out) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t i = 0;
    for (; i + 8 <= points; i += 8) {
        const float* p = v + 4 * i;
        const __m256 l0 = _mm256_loadu_ps(p), l1 = _mm256_loadu_ps(p + 8);
        const __m256 l2 = _mm256_loadu_ps(p + 16), l3 = _mm256_loadu_ps(p + 24);
        const __m256 t0 = _mm256_unpacklo_ps(l0, l1), t1 = _mm256_unpackhi_ps(l0, l1);
        const __m256 t2 = _mm256_unpacklo_ps(l2, l3), t3 = _mm256_unpackhi_ps(l2, l3);
        __m256 best = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        best = _mm256_max_ps(best, _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)));
        best = _mm256_max_ps(best, _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)));
        best = _mm256_max_ps(best, _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)));
        _mm256_storeu_ps(out + i, _mm256_permutevar8x32_ps(best, order));
    }
    quad_max_scalar(v + 4 * i, points - i, out + i);
}

void quad_max_scalar(const float* v, std::size_t points, float* out) {
    for (std::size_t i = 0; i < points; ++i) out[i] = range_max_scalar(v + 4 * i, 4);
}

float range_min(const float* v, std::size_t n) {
    if (n < 8) return range_min_scalar(v, n);
    __m256 acc = _mm256_loadu_ps(v);
    std::size_t i = 8;
    for (; i + 8 <= n; i += 8) acc = _mm256_min_ps(acc, _mm256_loadu_ps(v + i));
    float best = horizontal(acc, [](__m128 a, __m128 b) { return _mm_min_ps(a, b); });
    for (; i < n; ++i) best = min_one(best, v[i]);
    return best;
}

float range_min_scalar(const float* v, std::size_t n) {
    float best = v[0];
    for (std::size_t i = 1; i < n; ++i) best = min_one(best, v[i]);
    return best;
}

void row_levels(const float* row, std::size_t n, float top, float scale, uint16_t* level) {
    const __m256 top8 = _mm256_set1_ps(top);
    const __m256 scale8 = _mm256_set1_ps(scale);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 bottom = _mm256_set1_ps(kTopLevel);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 t = _mm256_mul_ps(_mm256_sub_ps(top8, _mm256_loadu_ps(row + i)), scale8);
        const __m256i levels = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(t, zero), bottom));
        // 0..511 in each 32-bit lane: pack the two halves into eight 16-bit levels.
        const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(levels), _mm256_extracti128_si256(levels, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(level + i), packed);
    }
    for (; i < n; ++i) level[i] = level_one(row[i], top, scale);
}

void row_levels_scalar(const float* row, std::size_t n, float top, float scale, uint16_t* level) {
    for (std::size_t i = 0; i < n; ++i) level[i] = level_one(row[i], top, scale);
}

void scale_cells(float* cells, std::size_t n, float scale) {
    const __m256 scale8 = _mm256_set1_ps(scale);
    const __m256 floor8 = _mm256_set1_ps(Persistence::kCellFloor);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(cells + i), scale8);
        _mm256_storeu_ps(cells + i, _mm256_andnot_ps(_mm256_cmp_ps(v, floor8, _CMP_LT_OQ), v));
    }
    for (; i < n; ++i) cells[i] = scale_cell_one(cells[i], scale);
}

void scale_cells_scalar(float* cells, std::size_t n, float scale) {
    for (std::size_t i = 0; i < n; ++i) cells[i] = scale_cell_one(cells[i], scale);
}

void cells_to_counts(const float* cells, std::size_t n, float scale, uint16_t* out) {
    const __m256 scale8 = _mm256_set1_ps(scale);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 most = _mm256_set1_ps(Persistence::kMaxCount);
    auto counts8 = [&](const float* p) {
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(p), scale8), half);
        return _mm256_cvttps_epi32(_mm256_min_ps(v, most));  // negative stays negative: packus gives 0
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i packed = _mm256_packus_epi32(counts8(cells + i), counts8(cells + i + 8));
        // packus works per 128-bit lane: put the four quarters back in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    for (; i < n; ++i) out[i] = count_one(cells[i], scale);
}

void cells_to_counts_scalar(const float* cells, std::size_t n, float scale, uint16_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = count_one(cells[i], scale);
}

}  // namespace persistence_kernels

}  // namespace lmx
