// The stand-alone configuration check: the same rules as configure, no engine.
#include "api/call_frame.h"
#include "engine/config_validation.h"

extern "C" {

LMX_API int32_t LMX_CALL lmx_config_check(const lmx_config* config) {
    if (config == nullptr) return lmx::set_last_error(LMX_ERR_NULL, "config check: null config");
    return lmx::guarded([&] { return lmx::validate_config(*config); });
}

}  // extern "C"
