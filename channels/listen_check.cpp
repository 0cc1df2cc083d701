/*
 * Validates listen settings in two steps: first the record alone, then its filter width against a
 * channel rate. Both functions stop at the first broken rule; a record that passes the first can
 * still be refused by the second, whose limits scale with the rate.
 */
#include "channels/listen_check.h"

#include <cmath>
#include <cstdio>

namespace lmx {

const char* listen_check(const lmx_listen& listen) {
    // The size comes first, before any other field is relied on, and applies even to a record that
    // is off.
    if (listen.struct_size != static_cast<int32_t>(sizeof(lmx_listen))) {
        return "listen: struct_size is not sizeof(lmx_listen) of this library";
    }
    if (listen.mode > LMX_LISTEN_CW) return "listen: mode must be 0 to 7";
    if (listen.mode == LMX_LISTEN_OFF) return nullptr;
    if (listen.reserved != 0) return "listen: reserved must be 0";
    if (!std::isfinite(listen.filter_hz) || !(listen.filter_hz > 0.0)) {
        return "listen: the filter must be finite and over 0 Hz";
    }
    if (!std::isfinite(listen.bfo_hz) || std::fabs(listen.bfo_hz) > 3000.0) {
        return "listen: the BFO must be within +-3000 Hz";
    }
    if (listen.agc > LMX_AGC_SLOW) return "listen: agc must be 0, 1 or 2";
    if (listen.deemphasis_us != 0 && listen.deemphasis_us != 50 && listen.deemphasis_us != 75) {
        return "listen: de-emphasis must be 0, 50 or 75 us";
    }
    if (listen.mono > 1) return "listen: mono must be 0 or 1";
    return nullptr;
}

bool listen_rate_refused(const lmx_listen& listen, double r, char* message, std::size_t room) {
    const double filter = listen.filter_hz;
    if (r < kAudioRateHz) {
        std::snprintf(message, room, "listen: the channel rate must be at least 48 kHz, got %g Hz", r);
        return true;
    }
    const bool broadcast = listen.mode == LMX_LISTEN_FM_BROADCAST;
    // At 48 kHz the widest filter is 24 kHz in FM broadcast and 19.2 kHz in other modes; the exact
    // limit is accepted.
    if (broadcast ? 2.0 * filter > r : 2.5 * filter > r) {
        std::snprintf(message, room, "listen: a filter of %g Hz is too wide for a channel rate of %g Hz (%s)", filter,
                      r, broadcast ? "at most a half in FM broadcast" : "at most a 2.5th");
        return true;
    }
    // At 48 kHz this refuses filters under 120 Hz.
    if (400.0 * filter < r) {
        std::snprintf(message, room,
                      "listen: a filter of %g Hz is too narrow for a channel rate of %g Hz (at least a 400th)", filter,
                      r);
        return true;
    }
    return false;
}

lmx_listen listen_off_record() {
    lmx_listen off{};
    // Without the size, the off record would itself fail listen_check.
    off.struct_size = static_cast<int32_t>(sizeof(lmx_listen));
    return off;
}

}  // namespace lmx
