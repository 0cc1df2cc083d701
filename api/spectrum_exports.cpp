// Exports of the spectrum primitives that run on caller buffers.
#include "api/call_frame.h"
#include "spectrum/window.h"

extern "C" {

// The caller's buffer is filled by lmx::window_fill, and each failure code is given its own
// message text.
LMX_API int32_t LMX_CALL lmx_window_fill(int32_t window, double kaiser_beta, float* out, uint32_t n) {
    return lmx::guarded([&] {
        const int32_t code = lmx::window_fill(window, kaiser_beta, out, n);
        switch (code) {
            case LMX_OK: return code;
            case LMX_ERR_NULL: return lmx::set_last_error(code, "window fill: null output or n < 2");
            case LMX_ERR_INVALID: return lmx::set_last_error(code, "window fill: invalid window id");
            // Codes other than the three above are reported as a bad beta, so a new failure code
            // needs its own case.
            default: return lmx::set_last_error(code, "window fill: kaiser_beta must be finite with |beta| <= 700");
        }
    });
}

}  // extern "C"
