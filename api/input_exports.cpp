// Input exports: feed, the receive callbacks, gap marks and drain. None takes
// the engine lock.
#include <atomic>

#include "api/call_frame.h"
#include "engine/engine.h"

using lmx::engine_from;
using lmx::set_last_error;

extern "C" {

// Feed, mark_gap and drain call the engine without guarded, so the methods behind them must not
// let an exception out.
LMX_API int32_t LMX_CALL lmx_engine_feed(lmx_engine* engine, const int8_t* data, uint32_t n_bytes) {
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "feed: null engine");
    if (data == nullptr && n_bytes > 0) return set_last_error(LMX_ERR_NULL, "feed: null buffer");
    if (n_bytes % 2 != 0) return set_last_error(LMX_ERR_INVALID, "feed: odd byte count (interleaved I/Q expected)");
    return engine_from(engine)->feed(data, n_bytes);
}

LMX_API int32_t LMX_CALL lmx_engine_rx_callback(lmx_transfer* transfer) {
    // Returns the bare code and leaves the thread's last-error text as it was.
    if (transfer == nullptr || transfer->rx_ctx == nullptr) return LMX_ERR_NULL;
    // rx_ctx is a void pointer and the cast cannot check it: it must hold the address of a live
    // Engine.
    return static_cast<lmx::Engine*>(transfer->rx_ctx)->receive_transfer(transfer->buffer, transfer->valid_length);
}

LMX_API int32_t LMX_CALL lmx_null_rx_callback(lmx_transfer* transfer) {
    if (transfer == nullptr || transfer->rx_ctx == nullptr) return LMX_ERR_NULL;
    // Here rx_ctx must point to two uint64_t counters, bytes first and then calls, aligned as
    // std::atomic_ref requires.
    auto* counters = static_cast<uint64_t*>(transfer->rx_ctx);
    // A negative length counts as 0 bytes; converted directly it would add a number close to 2^64.
    // The call itself is still counted.
    const uint64_t bytes = transfer->valid_length > 0 ? static_cast<uint64_t>(transfer->valid_length) : 0;
    // The additions are atomic, so another thread can read the counters atomically while transfers
    // arrive. Relaxed order is enough for plain totals, but a reader may see the bytes of a
    // transfer before its call is counted.
    std::atomic_ref<uint64_t>(counters[0]).fetch_add(bytes, std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(counters[1]).fetch_add(1, std::memory_order_relaxed);
    return LMX_OK;
}

LMX_API int32_t LMX_CALL lmx_engine_mark_gap(lmx_engine* engine) {
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "mark_gap: null engine");
    return engine_from(engine)->mark_gap();
}

LMX_API int32_t LMX_CALL lmx_engine_drain(lmx_engine* engine, uint32_t timeout_ms) {
    if (engine == nullptr) return set_last_error(LMX_ERR_NULL, "drain: null engine");
    return engine_from(engine)->drain(timeout_ms);
}

}  // extern "C"
