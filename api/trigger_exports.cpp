// Trigger exports: the level trigger with capture, the full trigger, the mask.
#include "api/call_frame.h"
#include "engine/engine.h"

using lmx::engine_from;
using lmx::guarded;
using lmx::set_last_error;

extern "C" {

// Trigger settings and mask levels go from the caller to the engine, which judges their values and
// supplies the result code. The caller's argument is tested before the engine, so its message wins
// when both are null. The engine calls run inside guarded.
LMX_API int32_t LMX_CALL lmx_engine_set_trigger(lmx_engine* engine, const lmx_trigger* trigger) {
    if (trigger == nullptr) return set_last_error(LMX_ERR_NULL, "set_trigger: null engine or trigger");
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "set_trigger: null engine");
    return guarded([&] { return engine_from(engine)->set_trigger(*trigger); });
}

LMX_API int32_t LMX_CALL lmx_engine_set_trigger_ex(lmx_engine* engine, const lmx_trigger_ex* trigger) {
    if (trigger == nullptr) return set_last_error(LMX_ERR_NULL, "set_trigger_ex: null engine or trigger");
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "set_trigger_ex: null engine");
    return guarded([&] { return engine_from(engine)->set_trigger_ex(*trigger); });
}

LMX_API int32_t LMX_CALL lmx_engine_set_trigger_mask(lmx_engine* engine, const float* levels, int32_t n) {
    // Null levels with n equal to 0 pass this test and reach the engine as an empty mask; with any
    // other n, negative ones included, they are refused.
    if (levels == nullptr && n != 0) return set_last_error(LMX_ERR_NULL, "set_trigger_mask: null engine or levels");
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "set_trigger_mask: null engine");
    return guarded([&] { return engine_from(engine)->set_trigger_mask(levels, n); });
}

}  // extern "C"
