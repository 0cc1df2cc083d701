// The engine's trigger controls: the simple level trigger with capture, the
// full trigger through Triggers, the mask levels, and the view of the trigger
// in force that every display receives.
#include "api/call_frame.h"
#include "engine/engine.h"
#include "timedomain/frame_capture.h"
#include "timedomain/trigger_settings.h"

namespace lmx {
namespace {

bool single_shot(const TriggerView& view) { return view.mode != LMX_TRIG_OFF && view.freeze != 0; }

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

// A single shot that fired on the display being replaced or stopped is over:
// the engine's view follows what the capture did to its own copy.
void Engine::settle_single_shot() {
    if (display_ == nullptr || !single_shot(trigger_view_)) return;
    if (display_->capture().captured_seq() != trigger_view_.seq) return;
    if (trigger_view_.triggers != nullptr) {
        trigger_view_.freeze = 0;
    } else {
        trigger_view_.mode = LMX_TRIG_OFF;
    }
}

// At stop: no trigger survives, and the status block says nothing is armed.
void Engine::clear_single_shot() {
    settle_single_shot();
    const bool armed = mapped_word(publisher_->header().status_armed).load(std::memory_order_relaxed) == 1;
    if (single_shot(trigger_view_) || armed) write_unarmed_status(*publisher_, trigger_view_.arm_id);
    trigger_view_.mode = LMX_TRIG_OFF;
    trigger_view_.triggers = nullptr;
}

void Engine::post_trigger_view() {
    if (display_ != nullptr) display_->post_trigger(trigger_view_);
    if (swept_chain_) swept_chain_->display().post_trigger(trigger_view_);
}

// The simple record bypasses Triggers: it drops a full trigger in force and
// reaches the frame capture through the view alone.
int32_t Engine::set_trigger(const lmx_trigger& record) {
    if (const char* message = trigger_violation(record)) return set_last_error(LMX_ERR_INVALID, message);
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
    if (const int32_t code = triggers_->set(record, swept_); code != LMX_OK) return code;
    trigger_view_ = triggers_->view(trigger_view_.seq + 1);
    if (stream_.is_streaming()) post_trigger_view();
    return LMX_OK;
}

int32_t Engine::set_trigger_mask(const float* levels, int32_t n) {
    std::lock_guard<std::mutex> hold(engine_lock_);
    return triggers_->set_mask(levels, n);
}

// The gate takes its event times from the trigger in force.
int32_t Engine::set_gate(const lmx_gate& record) {
    std::lock_guard<std::mutex> hold(engine_lock_);
    return gate_->set(record, config_, stream_.is_streaming(), trigger_view_.mode);
}

int32_t Engine::pause_gate(int32_t pause) {
    std::lock_guard<std::mutex> hold(engine_lock_);
    gate_->pause(pause != 0);
    return LMX_OK;
}

}  // namespace lmx
