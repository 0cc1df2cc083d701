/*
 * Turns spectrum frames or completed sweeps into trigger events. compile() comes first and sets
 * the edge machine, the linear thresholds and an empty density ring. frame_step() or sweep_step()
 * then reduces its input to two answers, whether the condition is entered and whether it is left,
 * and passes them to edge_, which carries the state between steps. finish() turns a reported edge
 * into an event for the sink. Mask tables are filled from outside through mask(), and input whose
 * count differs from theirs is skipped without a step.
 */
#include "timedomain/frame_triggers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "timedomain/frame_trigger_kernels.h"

namespace lmx {
namespace {

// The floor of 1e-30 makes zero power -300 dB instead of minus infinity.
float level_db(double power) { return static_cast<float>(10.0 * std::log10(std::max(power, 1e-30))); }

}  // namespace

FrameTriggerState::FrameTriggerState() : mask_(new MaskTables) {}

void FrameTriggerState::compile(const TriggerSettings& settings, const StreamParams& stream,
                                int64_t ticks_per_second) {
    stream_ = stream;
    edge_.compile(settings, stream.sample_rate_hz);
    if (stream.swept) {
        // Sweeps come at no fixed rate: the holdoff runs on the clock.
        edge_.holdoff_by_time = true;
        // In clock ticks, to match the `now` that sweep_step hands to the edge machine: 0.5 s at
        // 10,000,000 ticks per second gives 5,000,000.
        edge_.holdoff = std::llround(static_cast<double>(ticks_per_second) * settings.holdoff_s);
    }
    level_lin_ = std::pow(10.0, settings.level_dbfs / 10.0);
    // The exit level lies on the far side of the trigger level. With -50 dBFS and 3 dB, a rising
    // trigger leaves below -53 and a falling one at -47 or above.
    const double h = settings.falling ? settings.hysteresis_db : -settings.hysteresis_db;
    exit_lin_ = std::pow(10.0, (settings.level_dbfs + h) / 10.0);
    // A key that matches no real first bin, so the next density frame looks up its box with the
    // new settings.
    box_key_first_ = 0xFFFFFFFFu;
    std::memset(ring_, 0, sizeof ring_);
    ring_pos_ = ring_ones_ = 0;
    sweep_count_ = 0;
}

bool FrameTriggerState::frame_step(const float* bins, uint32_t first, uint32_t count, uint64_t position,
                                   uint64_t now, EventOut& sink) {
    namespace k = frame_trigger_kernels;
    const TriggerSettings& s = edge_.settings;
    const float* shown = bins + first;
    // The event position is the frame's centre, and d is the next frame's. For 1024 bins,
    // zoom_log2 1 and hop 512, c is position + 1024 and d is c + 1024.
    const auto c = static_cast<int64_t>(position + ((uint64_t{stream_.fft_size} << stream_.zoom_log2) >> 1));
    const int64_t d = c + (int64_t{stream_.hop} << stream_.zoom_log2);
    uint32_t bits = 0;
    switch (s.mode) {
        case LMX_TRIG_LEVEL: {
            const double v = k::largest(shown, count);
            const bool enter = s.falling ? v < level_lin_ : v >= level_lin_;
            const bool leave = s.falling ? v >= exit_lin_ : v < exit_lin_;
            bits = edge_.step(enter, leave, c, d, c, [&] { return level_db(v); });
            break;
        }
        case LMX_TRIG_MASK: {
            if (count != mask_->count) return false;
            const k::MaskCompare m = k::compare_mask(shown, mask_->enter, mask_->exit, count);
            // Falling inverts both tests: it enters when no bin reaches its enter level and leaves
            // once some bin is no longer below its exit level.
            const bool enter = s.falling ? !m.over : m.over;
            const bool leave = s.falling ? !m.clear : m.clear;
            // The level of the bin furthest over its mask, searched only when asked for.
            auto level = [&] {
                float best = 0.0f;
                for (uint32_t i = 0; i < count; ++i) best = std::max(best, shown[i] * mask_->inverse[i]);
                for (uint32_t i = 0; i < count; ++i) {
                    // Exact equality finds the bin because the same product is computed again.
                    if (shown[i] * mask_->inverse[i] == best) return level_db(shown[i]);
                }
                return -300.0f;
            };
            bits = edge_.step(enter, leave, c, d, c, level);
            break;
        }
        case LMX_TRIG_DENSITY: {
            if (first != box_key_first_ || count != box_key_count_) find_box(first, count);
            const double v = k::largest(bins + box_first_, box_end_ - box_first_);
            const uint8_t hit = v >= level_lin_ ? 1 : 0;
            // Running count of hits: add the new flag, take off the one it replaces. s.frames must
            // not exceed kDensityRing.
            ring_ones_ = ring_ones_ + hit - ring_[ring_pos_];
            ring_[ring_pos_] = hit;
            if (++ring_pos_ >= s.frames) ring_pos_ = 0;
            // With 200 frames and a share of 25, 50 hits are enough. Until the ring has filled,
            // its zeroed entries count as misses.
            const bool enter = static_cast<double>(ring_ones_) * 100.0 >=
                               static_cast<double>(s.share_pct) * static_cast<double>(s.frames);
            bits = edge_.step(enter, !enter, c, d, c, [&] { return level_db(v); });
            break;
        }
        default:
            return false;
    }
    const EdgeReport& r = edge_.last_report;
    return finish(bits, now, static_cast<double>(r.end - r.start) / edge_.rate, sink);
}

void FrameTriggerState::find_box(uint32_t first, uint32_t count) {
    box_key_first_ = first;
    box_key_count_ = count;
    // An empty box, kept when no shown bin lies in f1 to f2; its largest power is then 0.
    box_first_ = box_end_ = first;
    if (stream_.fft_size == 0) return;
    const double width = stream_.frame_rate_hz / stream_.fft_size;
    const double half = static_cast<double>(stream_.fft_size / 2);
    bool found = false;
    for (uint32_t i = first; i < first + count; ++i) {
        const double f = (static_cast<double>(i) - half) * width + stream_.frame_center_hz;
        if (f < edge_.settings.f1_hz || f > edge_.settings.f2_hz) continue;
        if (!found) box_first_ = i;
        found = true;
        box_end_ = i + 1;
    }
}

bool FrameTriggerState::sweep_step(const double* values, uint32_t count, uint64_t now, EventOut& sink) {
    if (edge_.settings.mode != LMX_TRIG_MASK || count != mask_->count) return false;
    const auto c = static_cast<int64_t>(sweep_count_++);
    bool over = false;
    bool clear = true;
    uint32_t strongest = 0;
    float best_margin = 0.0f;
    bool any = false;
    for (uint32_t i = 0; i < count; ++i) {
        const double v = values[i];
        // Written this way round so that NaN is skipped along with negative values.
        if (!(v >= 0.0)) continue;
        over = over || v >= mask_->enter[i];
        clear = clear && v < mask_->exit[i];
        // The reported point is the one with the largest margin over its mask in dB, which need
        // not be the strongest.
        const float margin = level_db(v) - static_cast<float>(mask_->level[i]);
        if (!any || margin > best_margin) {
            best_margin = margin;
            strongest = i;
            any = true;
        }
    }
    const bool falling = edge_.settings.falling;
    const bool enter = falling ? !over : over;
    const bool leave = falling ? !clear : clear;
    const double chosen = values[strongest] > 0.0 ? values[strongest] : 0.0;
    const uint32_t bits =
        edge_.step(enter, leave, c, c + 1, static_cast<int64_t>(now), [&] { return level_db(chosen); });
    return finish(bits, now, 0.0, sink);
}

bool FrameTriggerState::finish(uint32_t bits, uint64_t now, double duration_s, EventOut& sink) {
    // Must precede the report test: an edge may start and be reported in one step, or be reported
    // steps later with the time kept here.
    if (bits & EdgeState::kStarted) event_time_ = now;
    if (!(bits & EdgeState::kReported)) return false;
    const EdgeReport& r = edge_.last_report;
    TriggerEvent event;
    event.start = static_cast<uint64_t>(r.start);
    event.end = static_cast<uint64_t>(r.end);
    event.time = event_time_;
    event.kind = edge_.settings.mode;
    event.peak_dbfs = r.peak_db;
    event.duration_s = duration_s;
    event.first_flag = 0;
    sink.emit(event);
    return true;
}

}  // namespace lmx
