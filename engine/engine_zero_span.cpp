// The engine's zero-span controls: the setter, the re-check after a
// configuration, the pause of the zero-span thread.
#include "api/call_frame.h"
#include "engine/engine.h"
#include "timedomain/zero_span_chain.h"
#include "timedomain/zero_span_check.h"

namespace lmx {

int32_t Engine::set_zero_span(const lmx_zero_span& record) {
    std::lock_guard<std::mutex> hold(engine_lock_);
    const bool on = record.on == 1;
    const double rate = config_.sample_rate_hz;
    if (record.struct_size != static_cast<int32_t>(sizeof(lmx_zero_span))) {
        return set_last_error(LMX_ERR_INVALID, zero_span_live_check(record, rate));
    }
    if (on && !configured_) return set_last_error(LMX_ERR_STATE, "set_zero_span: configure the engine first");
    // Off needs only a valid `on`; its other fields are stored unchecked and never used.
    if (const char* message = zero_span_live_check(record, rate)) return set_last_error(LMX_ERR_INVALID, message);
    if (on && !ZeroSpanChain::build_live(record, rate)) {
        return set_last_error(LMX_ERR_NOMEM, "set_zero_span: out of memory for the zero-span chain");
    }
    zero_span_record_ = record;
    zero_span_.publish(record);
    return LMX_OK;
}

void Engine::recheck_zero_span() {
    if (zero_span_record_.on != 1) return;
    // The same trial build as the setter's, the allocation fault included.
    if (zero_span_live_check(zero_span_record_, config_.sample_rate_hz) == nullptr &&
        ZeroSpanChain::build_live(zero_span_record_, config_.sample_rate_hz)) {
        return;
    }
    zero_span_record_.on = 0;
    zero_span_.publish(zero_span_record_);
}

int32_t Engine::pause_zero_span(int32_t pause) {
    std::lock_guard<std::mutex> hold(engine_lock_);
    zero_span_.set_paused(pause != 0);
    if (pause == 0 && stream_.is_streaming()) platform::bump_and_wake(stream_.words.pool);
    return LMX_OK;
}

}  // namespace lmx
