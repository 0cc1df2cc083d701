/*
 * Checks a channel record rule by rule and returns the first message that applies, so later tests
 * can rely on earlier ones, such as a usable sample rate before limits are derived from it.
 */
#include "channels/channel_check.h"

#include <cmath>

namespace lmx {

const char* channel_check(const lmx_channel& channel, double sample_rate_hz) {
    // An off record must pass this too; the tests after on are skipped for it.
    if (channel.struct_size != static_cast<int32_t>(sizeof(lmx_channel))) {
        return "channel: struct_size is not sizeof(lmx_channel) of this library";
    }
    if (channel.on > 1) return "channel: on must be 0 or 1";
    if (channel.on == 0) return nullptr;
    if (channel.reserved != 0) return "channel: reserved must be 0";
    const double r = sample_rate_hz;
    if (!std::isfinite(r) || !(r > 0.0) || r > 1e9) {
        return "channel: sample_rate_hz must be finite, > 0 and at most 1 GHz";
    }
    if (channel.rate_log2 < kChannelMinRateLog2 || channel.rate_log2 > kChannelMaxRateLog2) {
        return "channel: rate_log2 must be 2 to 12";
    }
    if (!std::isfinite(channel.offset_hz) || std::fabs(channel.offset_hz) > r * 0.5) {
        return "channel: offset_hz must be finite and within +-sample_rate_hz/2";
    }
    // At 20 MS/s and rate_log2 = 3, q is 2.5 MHz, so bandwidths from 9765.625 Hz to 1.25 MHz pass.
    const double q = std::ldexp(r, -static_cast<int>(channel.rate_log2));
    const double b = channel.bandwidth_hz;
    if (!std::isfinite(b) || !(b > 0.0) || b > q * 0.5) {
        return "channel: bandwidth_hz must be finite, > 0 and at most the channel rate / 2";
    }
    if (b < q * 0.00390625) return "channel: bandwidth_hz must be at least the channel rate / 256";
    return nullptr;
}

lmx_channel channel_off_record() {
    lmx_channel off{};
    off.struct_size = static_cast<int32_t>(sizeof(lmx_channel));
    return off;
}

}  // namespace lmx
