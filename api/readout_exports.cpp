// Readout exports: I/Q snapshots, statistics and the front-end state.
#include "api/call_frame.h"
#include "engine/engine.h"
#include "engine/stats.h"

using lmx::engine_from;
using lmx::guarded;
using lmx::set_last_error;

extern "C" {

// Opaque handles are turned into lmx::Engine objects through engine_from, and the answer goes back
// as a result code or in the caller's struct. A null pointer ends a call with LMX_ERR_NULL and a
// message before anything is written. Snapshot and front-end state run inside guarded, while the
// statistics are read without it.
LMX_API int32_t LMX_CALL lmx_engine_snapshot(lmx_engine* engine, uint32_t n_samples, uint32_t request) {
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "snapshot: null engine");
    return guarded([&] { return engine_from(engine)->snapshot(n_samples, request); });
}

// Reads header words only: no lock and nothing that can throw.
LMX_API int32_t LMX_CALL lmx_engine_stats(lmx_engine* engine, lmx_stats* out) {
    // With both pointers null the output is the one reported, since it is tested first.
    if (out == nullptr) return set_last_error(LMX_ERR_NULL, "stats: null output");
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "stats: null engine");
    lmx::Engine& e = *engine_from(engine);
    *out = lmx::read_stats(e.publisher().header(), e.stream().ui_gone.load(std::memory_order_acquire) != 0);
    return LMX_OK;
}

LMX_API int32_t LMX_CALL lmx_engine_frontend_state(lmx_engine* engine, lmx_frontend_state* out) {
    if (out == nullptr) return set_last_error(LMX_ERR_NULL, "frontend state: null output");
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "frontend state: null engine");
    return guarded([&] {
        *out = engine_from(engine)->frontend_state();
        return LMX_OK;
    });
}

}  // extern "C"
