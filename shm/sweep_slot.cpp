/*
 * Tests a sweep's trace and point counts against the slot's limits separately, traces first; a
 * sweep exactly at both limits passes.
 */
#include "shm/sweep_slot.h"

#include "api/call_frame.h"

namespace lmx {

int32_t check_sweep_slot(uint32_t n_traces, uint32_t n_points) {
    if (n_traces > LMX_SHM_MAX_TRACES)
        return set_last_error(LMX_ERR_INVALID, "sweep slot: more than 6 traces; nothing published");
    if (n_points > LMX_SHM_SWEEP_MAX_POINTS) {
        return set_last_error(LMX_ERR_INVALID, "sweep slot: more than 100001 points; nothing published");
    }
    return LMX_OK;
}

}  // namespace lmx
