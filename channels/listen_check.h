// Rules of an lmx_listen record: on its own (at every set_listen) and
// against a channel rate (when a demodulator chain is built for it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lumetra_dsp.h"

namespace lmx {

inline constexpr double kAudioRateHz = 48000.0;

// The message of the first rule the record breaks, or nullptr. Mode 0 is
// valid whatever the other fields hold. Every message goes with -2.
const char* listen_check(const lmx_listen& listen);

// Writes into `message` (room for `room` bytes) why a valid, non-off record
// cannot run at channel rate r; false when it fits.
bool listen_rate_refused(const lmx_listen& listen, double channel_rate_hz, char* message, std::size_t room);

// The record of the demodulator switched off: struct_size 40, everything else 0.
lmx_listen listen_off_record();

}  // namespace lmx
