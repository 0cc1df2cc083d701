// The input paths into the ring: the host's blocking feed, the driver's
// never-blocking receive callback, gap marks and drain. None takes the engine
// lock; each runs inside an InCall so that stop can wait for it to leave.
#pragma once

#include <cstdint>

#include "engine/stream_state.h"

namespace lmx {

// lmx_engine_feed after its argument checks: writes all n bytes, waiting for
// space while the ring is full. 0, or -5 once input is closed (bytes already
// written stay written).
int32_t feed_input(StreamState& stream, const int8_t* data, uint32_t n_bytes);

// lmx_engine_rx_callback for one transfer: stores it whole or drops it whole
// (with a gap mark). 0, or -1 when the engine takes no input. Never waits,
// never touches the last-error text.
int32_t receive_transfer(StreamState& stream, const uint8_t* buffer, int32_t valid_length);

// lmx_engine_mark_gap: the next written byte does not continue the ones
// before it. 0, or -5 when not streaming.
int32_t request_gap_mark(StreamState& stream);

// lmx_engine_drain: waits until fewer than one drain unit of bytes is
// unconsumed and every frame has been published. 0, -5 or -6.
int32_t drain_input(StreamState& stream, uint32_t timeout_ms);

// Stop's first step: closes input and waits until no input call is inside.
void close_input(StreamState& stream);

}  // namespace lmx
