// The engine's channels and listening: the channel bank with its two threads
// and its block writer, and the demodulator that listens to channel 0. Owned
// by the engine; the control operations run under the engine lock, start and
// stop follow the engine's threads (the bank and the demodulator start before
// the dispatcher and stop after it), and feed runs on the dispatcher.
#pragma once

#include <cstdint>
#include <memory>

#include "channels/channel_bank.h"
#include "channels/channel_bank_threads.h"
#include "channels/channel_block_writer.h"
#include "channels/demodulator.h"
#include "engine/gap_list.h"
#include "lumetra_dsp.h"
#include "shm/shm_publisher.h"

namespace lmx {

class Chain;

class ChannelStages final : private ChannelSink {
public:
    explicit ChannelStages(ShmPublisher& publisher);  // throws std::bad_alloc
    ~ChannelStages();

    // ---- under the engine lock ----
    // lmx_engine_set_channel; `sample_rate_hz` is the configured rate (0
    // before any configuration).
    int32_t set_channel(int32_t index, const lmx_channel& channel, double sample_rate_hz);
    int32_t set_listen(const lmx_listen& listen) { return demodulator_.set_listen(listen); }
    void pause(bool paused) { threads_.set_paused(paused); }

    // At every start of the engine's threads, before the dispatcher: the
    // chain's stream and largest batch. Throws std::bad_alloc and
    // std::system_error (a thread that cannot start); then stop() undoes it.
    void start(const Chain& chain, int64_t ticks_per_second);
    // After the dispatcher has been joined. Does nothing when not started.
    void stop();

    // ---- dispatcher ----
    // The raw bytes [read, end) of a batch (stream positions), the time of
    // `read` and the dispatcher's gap list. Nothing when no channel is on.
    void feed(const int8_t* bytes, uint64_t read, uint64_t end, uint64_t ticks, const GapList& gaps);

    const ChannelBank& bank() const { return bank_; }

private:
    void channel_output(const ChannelOutput& output) override;

    ShmPublisher& publisher_;
    Demodulator demodulator_;
    ChannelBlockWriter writer_;
    ChannelBank bank_;
    ChannelBankThreads threads_;
};

}  // namespace lmx
