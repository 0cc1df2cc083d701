// Lifecycle exports and the engine's timing diagnostics.
#include <new>

#include "api/call_frame.h"
#include "engine/engine.h"
#include "engine/wake_latency.h"

using lmx::engine_from;
using lmx::guarded;
using lmx::set_last_error;

extern "C" {

// Has its own try block because guarded can only return an int32_t code. On an exception the
// caller gets null and finds the reason in lmx_last_error, which must be read on the same thread
// since the text is per thread.
LMX_API lmx_engine* LMX_CALL lmx_engine_create(const char* mapping_name, uint32_t ui_pid) {
    try {
        return lmx::handle_of(lmx::Engine::create(mapping_name, ui_pid));
    } catch (...) {
        set_last_error(LMX_ERR_NOMEM, lmx::kCreateFailed);
        return nullptr;
    }
}

// Null is accepted and does nothing, as with free. After any other call the handle is dangling and
// must not be passed to another export.
LMX_API void LMX_CALL lmx_engine_destroy(lmx_engine* engine) {
    if (engine == nullptr) return;
    guarded([&] {
        delete engine_from(engine);
        // Returned only because guarded expects a code from its operation; the export is void and
        // drops it.
        return LMX_OK;
    });
}

// `tag` goes to the engine unchanged and is not checked here.
LMX_API int32_t LMX_CALL lmx_engine_configure(lmx_engine* engine, const lmx_config* config, uint64_t tag) {
    if (engine == nullptr || config == nullptr) return set_last_error(LMX_ERR_NULL, "configure: null engine or config");
    return guarded([&] { return engine_from(engine)->configure(*config, tag); });
}

// As in lmx_engine_set_traces, the parameter struct is tested before the handle, which decides the
// text when both are null.
LMX_API int32_t LMX_CALL lmx_engine_configure_sweep(lmx_engine* engine, const lmx_sweep* sweep, uint64_t tag) {
    if (sweep == nullptr) return set_last_error(LMX_ERR_NULL, "configure sweep: null engine or sweep");
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "configure sweep: null engine");
    return guarded([&] { return engine_from(engine)->configure_sweep(*sweep, tag); });
}

// Start, stop and settle add nothing but the null test and the exception barrier; whether the call
// suits the engine's present state is decided by the engine.
LMX_API int32_t LMX_CALL lmx_engine_start(lmx_engine* engine) {
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "start: null engine");
    return guarded([&] { return engine_from(engine)->start(); });
}

LMX_API int32_t LMX_CALL lmx_engine_stop(lmx_engine* engine) {
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "stop: null engine");
    return guarded([&] { return engine_from(engine)->stop(); });
}

LMX_API int32_t LMX_CALL lmx_engine_settle(lmx_engine* engine, uint64_t settle_bytes) {
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "settle: null engine");
    return guarded([&] { return engine_from(engine)->settle(settle_bytes); });
}

LMX_API int32_t LMX_CALL lmx_engine_set_flags(lmx_engine* engine, uint32_t flags) {
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "set_flags: null engine");
    // Called without the exception barrier, so Engine::set_flags has to keep its exceptions to
    // itself: one that escaped would cross the C boundary.
    return engine_from(engine)->set_flags(flags);
}

LMX_API int32_t LMX_CALL lmx_test_pause_consumers(lmx_engine* engine, int32_t pause) {
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "test pause: null engine");
    return guarded([&] { return engine_from(engine)->pause_consumers(pause); });
}

// Needs no engine. The result is an int64_t count of microseconds, which the int32_t return of
// guarded could not carry, so this call too runs without the barrier.
LMX_API int64_t LMX_CALL lmx_test_wake_latency_us(uint32_t wait_ms, uint32_t sleep_ms) {
    return lmx::measure_wake_latency_us(wait_ms, sleep_ms);
}

}  // extern "C"
