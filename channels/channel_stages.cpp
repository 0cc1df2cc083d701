/*
 * Connects the channel bank to its consumers and runs their life cycle. set_channel validates a
 * request and tries its allocations before the bank sees it; feed hands raw batches to the bank,
 * whose outputs come back through channel_output to the block writer and, for channel 0, the
 * demodulator. start prepares the consumers before the bank and its threads, so both know the
 * stream rate when the first output arrives.
 */
#include "channels/channel_stages.h"

#include <cmath>
#include <new>
#include <span>

#include "api/call_frame.h"
#include "channels/channel_chain.h"
#include "channels/channel_check.h"
#include "engine/chain.h"

namespace lmx {

ChannelStages::ChannelStages(ShmPublisher& publisher)
    : publisher_(publisher), demodulator_(publisher), writer_(publisher), bank_(*this), threads_(bank_) {}

ChannelStages::~ChannelStages() { stop(); }

int32_t ChannelStages::set_channel(int32_t index, const lmx_channel& channel, double sample_rate_hz) {
    if (channel.struct_size != static_cast<int32_t>(sizeof(lmx_channel))) {
        return set_last_error(LMX_ERR_INVALID, channel_check(channel, sample_rate_hz));
    }
    // The cast turns a negative index into a huge one, so a single comparison rejects both ends.
    if (static_cast<uint32_t>(index) >= kChannelCount) {
        return set_last_error(LMX_ERR_INVALID, "set_channel: index must be 0 to 7");
    }
    if (channel.on > 1) return set_last_error(LMX_ERR_INVALID, "channel: on must be 0 or 1");
    if (channel.on == 1) {
        if (!std::isfinite(sample_rate_hz) || !(sample_rate_hz > 0.0)) {
            return set_last_error(LMX_ERR_STATE, "set_channel: configure the engine first");
        }
        if (const char* message = channel_check(channel, sample_rate_hz)) {
            return set_last_error(LMX_ERR_INVALID, message);
        }
        // The trial chain is destroyed at once; it exists to turn a failed allocation into an
        // error code here, while the previous request still stands.
        try {
            ChannelChain trial(channel, sample_rate_hz, 0);
        } catch (const std::bad_alloc&) {
            return set_last_error(LMX_ERR_NOMEM, "set_channel: out of memory for the channel's chain");
        }
        try {
            bank_.ensure_queue();
        } catch (const std::bad_alloc&) {
            return set_last_error(LMX_ERR_NOMEM, "set_channel: out of memory for the channel bank's queue");
        }
    }
    // A request with on = 0 gets here without a rate or a queue, so a channel can be switched off
    // before any configuration.
    bank_.set_requested(static_cast<uint32_t>(index), channel);
    return LMX_OK;
}

void ChannelStages::start(const Chain& chain, int64_t ticks_per_second) {
    const ChainGeometry& geometry = chain.geometry();
    const ChannelStream stream{geometry.sample_rate_hz, chain.config().center_hz, ticks_per_second,
                               uint64_t{geometry.batch} * geometry.hop};
    writer_.set_stream(stream.rate_hz, ticks_per_second);
    demodulator_.start(stream.rate_hz, ticks_per_second);
    bank_.start(stream);
    threads_.start();
}

void ChannelStages::stop() {
    // The demodulator ends while the bank threads do; its queue lives until
    // the bank, which delivers into it, has stopped.
    demodulator_.ask_stop();
    threads_.stop();
    bank_.stop();
    demodulator_.stop();
}

// Positions count bytes, two per I/Q pair: read = 1000 and end = 1400 give 200 pairs starting at
// sample 500.
void ChannelStages::feed(const int8_t* bytes, uint64_t read, uint64_t end, uint64_t ticks, const GapList& gaps) {
    if (!bank_.any_on()) return;
    const uint64_t tag = mapped_word(publisher_.header().tag).load(std::memory_order_acquire);
    bank_.feed(bytes, static_cast<uint32_t>((end - read) / 2), read / 2, static_cast<int64_t>(ticks), tag,
               std::span<const uint64_t>(gaps.positions, gaps.count), gaps.gap_through);
}

void ChannelStages::channel_output(const ChannelOutput& output) {
    writer_.publish(output);
    if (output.channel == 0) demodulator_.receive(output);
}

}  // namespace lmx
