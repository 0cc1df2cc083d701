// History and recording exports.
#include "api/call_frame.h"
#include "engine/engine.h"

using lmx::engine_from;
using lmx::guarded;
using lmx::set_last_error;

extern "C" {

// Calls from the C interface are passed to the engine or straight to its recorder, with null
// pointers refused first. Starting, stopping and saving go through the engine itself, while
// history settings, status and segments go to recorder(). Most results are the code the callee
// returns, handed back through guarded.
LMX_API int32_t LMX_CALL lmx_engine_set_history(lmx_engine* engine, double seconds) {
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "set_history: null engine");
    return guarded([&] { return engine_from(engine)->recorder().set_history(seconds); });
}

// The setter's result is not used, so any cap that does not throw is answered with LMX_OK.
LMX_API int32_t LMX_CALL lmx_test_set_history_cap(lmx_engine* engine, uint64_t cap) {
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "test history cap: null engine");
    return guarded([&] {
        engine_from(engine)->recorder().set_history_cap(cap);
        return LMX_OK;
    });
}

// The return type has no room for an error code, so a null engine and an exception both come back
// as null, with no message set here.
LMX_API const void* LMX_CALL lmx_test_history_ring_id(lmx_engine* engine) {
    if (engine == nullptr) return nullptr;
    try {
        // The static_cast shows that the id is a number and not an address: callers may compare
        // the result but must not read through it.
        return reinterpret_cast<const void*>(static_cast<uintptr_t>(engine_from(engine)->recorder().ring_id()));
    } catch (...) {
        return nullptr;
    }
}

LMX_API int32_t LMX_CALL lmx_test_history_cost(lmx_engine* engine, uint64_t* ticks_out, uint64_t* bytes_out) {
    // Both outputs must be present, because history_cost takes them dereferenced and there is no
    // way to ask for only one.
    if (ticks_out == nullptr || bytes_out == nullptr) return set_last_error(LMX_ERR_NULL, "test history cost: null output");
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "test history cost: null engine");
    engine_from(engine)->recorder().history_cost(*ticks_out, *bytes_out);
    return LMX_OK;
}

LMX_API int32_t LMX_CALL lmx_engine_record_start(lmx_engine* engine, const char* path) {
    if (path == nullptr) return set_last_error(LMX_ERR_NULL, "record start: null engine or path");
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "record start: null engine");
    // The empty optional asks for a recording without trigger windows; the record-each call below
    // fills the same argument.
    return guarded([&] { return engine_from(engine)->record_start(path, std::nullopt); });
}

LMX_API int32_t LMX_CALL lmx_engine_record_each_start(lmx_engine* engine, const char* path, double pre_s,
                                                      double post_s) {
    if (path == nullptr) return set_last_error(LMX_ERR_NULL, "record each start: null engine or path");
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "record each start: null engine");
    // The two times travel together as one EachTrigger, pre_s first, and their ranges are not
    // tested at this level.
    return guarded([&] { return engine_from(engine)->record_start(path, lmx::Recorder::EachTrigger{pre_s, post_s}); });
}

LMX_API int32_t LMX_CALL lmx_engine_record_stop(lmx_engine* engine) {
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "record stop: null engine");
    return guarded([&] { return engine_from(engine)->record_stop(); });
}

LMX_API int32_t LMX_CALL lmx_engine_save_last(lmx_engine* engine, const char* path, double seconds, int64_t moment) {
    if (path == nullptr) return set_last_error(LMX_ERR_NULL, "save last: null engine or path");
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "save last: null engine");
    // Seconds and moment are passed on as given, so their limits are for the engine to judge.
    return guarded([&] { return engine_from(engine)->save_last(path, seconds, moment); });
}

LMX_API int32_t LMX_CALL lmx_engine_record_status(lmx_engine* engine, lmx_record_status* out) {
    if (out == nullptr) return set_last_error(LMX_ERR_NULL, "record status: null engine or output");
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "record status: null engine");
    return guarded([&] { return engine_from(engine)->recorder().status(*out); });
}

LMX_API int32_t LMX_CALL lmx_engine_record_segments(lmx_engine* engine, int32_t which, uint32_t first, void* out,
                                                    uint32_t room) {
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "record segments: null engine");
    // Only the engine is tested here; which, first, out and room reach the recorder unchanged.
    return guarded([&] { return engine_from(engine)->recorder().segments(which, first, out, room); });
}

}  // extern "C"
