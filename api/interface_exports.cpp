// Exports that need no engine: version, last error, fault arming.
#include "api/call_frame.h"
#include "api/fault_table.h"

extern "C" {

LMX_API int32_t LMX_CALL lmx_abi_version(void) { return LMX_ABI_VERSION; }

LMX_API const char* LMX_CALL lmx_last_error(void) { return lmx::last_error_text(); }

LMX_API int32_t LMX_CALL lmx_test_fault(uint32_t site, uint32_t value) {
    if (site >= LMX_FAULT_SITE_COUNT) {
        return lmx::set_last_error_f<64>(LMX_ERR_INVALID, "test fault: unknown site %lu", static_cast<unsigned long>(site));
    }
    lmx::fault_arm(site, value);
    return LMX_OK;
}

}  // extern "C"
