// The process-wide table of fault-injection sites armed by lmx_test_fault.
#pragma once

#include <cstdint>

#include "lumetra_dsp.h"

namespace lmx {

enum class FaultSite : uint32_t {
    thread_start = LMX_FAULT_THREAD_START,
    shm_alloc = LMX_FAULT_SHM_ALLOC,
    zs_alloc = LMX_FAULT_ZS_ALLOC,
    dispatch_sync = LMX_FAULT_DISPATCH_SYNC,
    writer_delay = LMX_FAULT_WRITER_DELAY,
    writer_hold = LMX_FAULT_WRITER_HOLD,
    short_write = LMX_FAULT_SHORT_WRITE,
    ring_release_delay = LMX_FAULT_RING_RELEASE_DELAY,
    history_wait = LMX_FAULT_HISTORY_WAIT,
    segment_log_cap = LMX_FAULT_SEGMENT_LOG_CAP,
    save_deadline = LMX_FAULT_SAVE_DEADLINE,
};

// Counted sites: true (and one count used) when the site is armed.
bool fault_hit(FaultSite site);

// Valued sites: the armed value, taken whole (0 when disarmed).
uint32_t fault_take(FaultSite site);

// Stores `value` into site `site` (< LMX_FAULT_SITE_COUNT).
void fault_arm(uint32_t site, uint32_t value);

}  // namespace lmx
