// Display exports: traces, persistence and spectrogram parameters, clearing
// the persistence image.
#include <cmath>

#include "api/call_frame.h"
#include "engine/engine.h"
#include "spectrum/trace_validation.h"

using lmx::engine_from;
using lmx::guarded;
using lmx::set_last_error;

namespace {

// The first broken rule of an lmx_display, or null.
const char* display_violation(const lmx_display& d) {
    // Tested first, so no other field is read from a struct whose size differs from this library's
    // layout.
    if (d.struct_size != sizeof(lmx_display)) return "set_display: struct_size is not sizeof(lmx_display) of this library";
    if (!std::isfinite(d.persist_top_dbfs)) return "set_display: persist_top_dbfs must be finite";
    // Each limit is written as !(x > 0), which is true for NaN as well, so the refusal does not
    // hang on isfinite alone.
    if (!std::isfinite(d.persist_range_db) || !(d.persist_range_db > 0.0f)) {
        return "set_display: persist_range_db must be finite and > 0";
    }
    // Zero is allowed here, unlike the range above, because it selects infinite persistence.
    if (!std::isfinite(d.persist_decay_s) || !(d.persist_decay_s >= 0.0f)) {
        return "set_display: persist_decay_s must be finite and >= 0 (0 = infinite)";
    }
    // The upper limit is inclusive: 3600.0, one hour per row, passes.
    if (!std::isfinite(d.spectro_row_s) || !(d.spectro_row_s > 0.0) || d.spectro_row_s > 3600.0) {
        return "set_display: spectro_row_s must be finite, > 0 and <= 3600";
    }
    return nullptr;
}

}  // namespace

extern "C" {

// The order of the null tests picks the text: with both pointers null the caller reads "null
// engine or traces", and "null engine" means that only the handle was missing.
LMX_API int32_t LMX_CALL lmx_engine_set_traces(lmx_engine* engine, const lmx_traces* traces) {
    if (traces == nullptr) return set_last_error(LMX_ERR_NULL, "set_traces: null engine or traces");
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "set_traces: null engine");
    return guarded([&] {
        // The rules are checked before the engine is reached, so refused traces leave its settings
        // as they were.
        if (const int32_t code = lmx::validate_traces(*traces); code != LMX_OK) return code;
        return engine_from(engine)->set_traces(*traces);
    });
}

LMX_API int32_t LMX_CALL lmx_engine_set_display(lmx_engine* engine, const lmx_display* display) {
    if (display == nullptr) return set_last_error(LMX_ERR_NULL, "set_display: null engine or display");
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "set_display: null engine");
    return guarded([&] {
        // display_violation returns string literals, so the pointer stays valid while
        // set_last_error copies the text. As with traces, a refused lmx_display never gets to the
        // engine.
        if (const char* violation = display_violation(*display)) return set_last_error(LMX_ERR_INVALID, violation);
        return engine_from(engine)->set_display(*display);
    });
}

// There are no parameters to check beyond the handle; the result is whatever code the engine
// returns.
LMX_API int32_t LMX_CALL lmx_engine_clear_persistence(lmx_engine* engine) {
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "clear_persistence: null engine");
    return guarded([&] { return engine_from(engine)->clear_persistence(); });
}

}  // extern "C"
