// Zero span on the live stream: the setter and the diagnostics of the
// zero-span thread.
#include "api/call_frame.h"
#include "engine/engine.h"

using lmx::engine_from;
using lmx::guarded;
using lmx::set_last_error;

extern "C" {

// The zero-span settings are handed to the engine, and two test calls read its skip counter and
// pause its zero-span work. Null pointers are refused first, and the setter and the pause return
// the engine's own code through guarded.
LMX_API int32_t LMX_CALL lmx_engine_set_zero_span(lmx_engine* engine, const lmx_zero_span* zero_span) {
    if (zero_span == nullptr) return set_last_error(LMX_ERR_NULL, "set_zero_span: null engine or zero span");
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "set_zero_span: null engine");
    return guarded([&] { return engine_from(engine)->set_zero_span(*zero_span); });
}

// The counter is read outside guarded, and the output is written only once both pointers have
// passed.
LMX_API int32_t LMX_CALL lmx_test_zero_span_skips(lmx_engine* engine, uint64_t* out) {
    if (out == nullptr) return set_last_error(LMX_ERR_NULL, "test zero span skips: null output");
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "test zero span skips: null engine");
    *out = engine_from(engine)->zero_span_skips();
    return LMX_OK;
}

LMX_API int32_t LMX_CALL lmx_test_pause_zero_span(lmx_engine* engine, int32_t pause) {
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "test pause zero span: null engine");
    // The pause value goes on as a plain integer, not reduced to true or false.
    return guarded([&] { return engine_from(engine)->pause_zero_span(pause); });
}

}  // extern "C"
