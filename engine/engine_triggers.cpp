// The engine's trigger controls: the simple level trigger with capture, the
// full trigger through Triggers, the mask levels, and the view of the trigger
// in force that every display receives.
#include "api/call_frame.h"
#include "engine/engine.h"
#include "timedomain/trigger_settings.h"

namespace lmx {
namespace {

// The kinds evaluated on spectrum frames (level, mask, density) need the
// frame capture, which this engine build does not have yet: they are refused
// rather than accepted and never fired.
bool frame_kind(uint32_t mode) {
    return mode == LMX_TRIG_LEVEL || mode == LMX_TRIG_MASK || mode == LMX_TRIG_DENSITY;
}

int32_t frame_kind_unavailable(const char* operation) {
    return set_last_error_f<160>(LMX_ERR_UNAVAILABLE,
                                 "%s: the level, mask and density triggers are not available in this engine build",
                                 operation);
}

}  // namespace

StreamParams Engine::trigger_stream() const {
    const ChainGeometry& g = chain_->geometry();
    StreamParams p;
    p.sample_rate_hz = g.sample_rate_hz;
    p.center_hz = g.center_hz;
    p.fft_size = g.fft_size;
    p.hop = g.hop;
    p.swept = swept_;
    p.frame_rate_hz = g.frame_rate_hz;
    p.frame_center_hz = g.frame_center_hz;
    p.zoom_log2 = g.zoom_log2;
    return p;
}

void Engine::post_trigger_view() {
    if (display_ != nullptr) display_->post_trigger(trigger_view_);
}

// The simple record bypasses Triggers: it drops a full trigger in force and
// reaches the frame capture through the view alone.
int32_t Engine::set_trigger(const lmx_trigger& record) {
    if (const char* message = trigger_violation(record)) return set_last_error(LMX_ERR_INVALID, message);
    if (frame_kind(record.mode)) return frame_kind_unavailable("set_trigger");
    std::lock_guard<std::mutex> hold(engine_lock_);
    triggers_->disarm();
    const bool level = record.mode == LMX_TRIG_LEVEL;
    trigger_view_ = TriggerView{record.mode, record.arm_id, record.level_dbfs, level ? record.window_s : 0.0f,
                                trigger_view_.seq + 1, 1, nullptr, 0};
    if (stream_.is_streaming()) post_trigger_view();
    return LMX_OK;
}

int32_t Engine::set_trigger_ex(const lmx_trigger_ex& record) {
    std::lock_guard<std::mutex> hold(engine_lock_);
    if (frame_kind(record.mode) && trigger_ex_violation(record) == nullptr) {
        return frame_kind_unavailable("set_trigger_ex");
    }
    if (const int32_t code = triggers_->set(record, swept_); code != LMX_OK) return code;
    trigger_view_ = triggers_->view(trigger_view_.seq + 1);
    if (stream_.is_streaming()) post_trigger_view();
    return LMX_OK;
}

int32_t Engine::set_trigger_mask(const float* levels, int32_t n) {
    std::lock_guard<std::mutex> hold(engine_lock_);
    return triggers_->set_mask(levels, n);
}

}  // namespace lmx
