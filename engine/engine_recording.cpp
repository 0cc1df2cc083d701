// The engine's side of recording: what a recording start needs to know of
// the stream, and the position of a save-last moment.
#include <cmath>
#include <limits>

#include "api/call_frame.h"
#include "engine/engine.h"

namespace lmx {
namespace {

// Stream position of performance-counter time `moment` (0: now), from a
// consistent pair of the last feed's time and the write position.
uint64_t moment_position(const StreamState& stream, int64_t moment, double rate_hz) {
    uint64_t w = stream.ring.write_pos();
    if (moment == 0) return w;
    uint64_t c = load_from(stream.header.last_feed_ticks);
    for (int attempt = 0; attempt < 3; ++attempt) {
        w = stream.ring.write_pos();
        const uint64_t again = load_from(stream.header.last_feed_ticks);
        if (again == c) break;
        c = again;
    }
    const uint32_t fb = ChainGeometry::kBytesPerSample;
    // A moment far from the last feed (any int64 the host passes) must not overflow the difference.
    int64_t ticks_back = 0;
    const double back = __builtin_sub_overflow(static_cast<int64_t>(c), moment, &ticks_back)
                            ? static_cast<double>(c) - static_cast<double>(moment)
                            : static_cast<double>(ticks_back);
    const double frames = back * rate_hz / static_cast<double>(stream.ticks_per_second);
    if (frames > 0.0) {
        if (frames >= static_cast<double>(w / fb)) return 0;
        return w - static_cast<uint64_t>(std::llround(frames)) * fb;
    }
    if (frames < 0.0) return w + static_cast<uint64_t>(std::llround(std::min(-frames, 1e12))) * fb;
    return w;
}

}  // namespace

StartInfo Engine::record_start_info() {
    StartInfo info;
    const uint64_t held = stream_.held_until.load(std::memory_order_acquire);
    if (!stream_.is_streaming()) {
        info.refusal = "Nothing is being measured: press Run first.";
    } else if (swept_) {
        info.refusal = "Recording needs a real-time span: narrow the span first.";
    } else if (held == std::numeric_limits<uint64_t>::max()) {
        info.refusal = "record start: the stream is held while a device change settles";
    }
    info.not_before = held;
    info.tag = recorder_->tag_in_force();
    info.flags = stream_.sticky_flags.load(std::memory_order_acquire);
    info.stamp_of = [this](uint64_t pos) { return static_cast<int64_t>(stream_.time_of(pos)); };
    return info;
}

int32_t Engine::record_start(const char* path, std::optional<Recorder::EachTrigger> each) {
    if (each && !(each->pre_s >= 0.0 && each->pre_s <= 1.0 && each->post_s >= 0.001 && each->post_s <= 10.0)) {
        return set_last_error(LMX_ERR_INVALID, "record each start: pre_s must be 0 to 1 s and post_s 1 ms to 10 s");
    }
    std::lock_guard<std::mutex> hold(engine_lock_);
    return recorder_->record_start(path, record_start_info(), each);
}

int32_t Engine::record_stop() {
    std::lock_guard<std::mutex> hold(engine_lock_);
    return recorder_->record_stop();
}

int32_t Engine::save_last(const char* path, double seconds, int64_t moment) {
    std::lock_guard<std::mutex> hold(engine_lock_);
    const uint64_t moment_pos =
        chain_ ? moment_position(stream_, moment, chain_->geometry().sample_rate_hz) : 0;
    return recorder_->save_last(path, seconds, moment_pos, moment != 0);
}

}  // namespace lmx
