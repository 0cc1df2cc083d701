/*
 * Keeps one atomic counter per fault site, zero meaning disarmed, so that any thread can arm or
 * read a site without a lock. An armed value is used up either one count at a time by fault_hit or
 * all at once by fault_take.
 */
#include "api/fault_table.h"

#include <atomic>

namespace lmx {
namespace {

std::atomic<uint32_t> g_fault_sites[LMX_FAULT_SITE_COUNT] = {};

std::atomic<uint32_t>& counter(FaultSite site) { return g_fault_sites[static_cast<uint32_t>(site)]; }

}  // namespace

bool fault_hit(FaultSite site) {
    auto& c = counter(site);
    uint32_t value = c.load(std::memory_order_relaxed);
    // A failed exchange reloads `value`, so zero is tested again before each try and the counter
    // cannot wrap below 0. A site armed with 3 gives true exactly three times, however many
    // threads ask.
    while (value != 0) {
        if (c.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) return true;
    }
    return false;
}

uint32_t fault_take(FaultSite site) {
    auto& c = counter(site);
    // A disarmed site costs one plain load and no write; the exchange then hands the value to a
    // single caller.
    if (c.load(std::memory_order_relaxed) == 0) return 0;
    return c.exchange(0, std::memory_order_acq_rel);
}

// The index is not checked here; lmx_test_fault refuses sites out of range before calling.
void fault_arm(uint32_t site, uint32_t value) { g_fault_sites[site].store(value, std::memory_order_release); }

}  // namespace lmx
