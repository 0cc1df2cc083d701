// Publishes the channels' outputs into the channel block table and channel
// blocks of the mapping: per channel a ring of 64 blocks of up to 4096
// complex floats. A run continues the open block while no gap is pending,
// the block has room, the tag is the block's and the indices follow; any
// other run begins a new block. Samples first, then a release store of the
// block's count; for a new block the header's channel_blocks word last.
// Channel c is written only by bank thread c / 4; the counts keep growing
// across stops and starts.
#pragma once

#include <array>
#include <cstdint>

#include "channels/channel_bank.h"
#include "shm/shm_publisher.h"

namespace lmx {

class ChannelBlockWriter {
public:
    static constexpr uint32_t kBlockSamples = LMX_SHM_CHANNEL_MAX_SAMPLES;
    static constexpr uint32_t kSlots = LMX_SHM_CHANNEL_SLOTS;

    explicit ChannelBlockWriter(ShmPublisher& publisher) : publisher_(publisher) {}

    // The stream's rate and the counter frequency, for the blocks' times.
    void set_stream(double rate_hz, int64_t ticks_per_second);

    void publish(const ChannelOutput& output);

    uint64_t blocks_begun(uint32_t channel) const { return state_[channel].blocks; }

private:
    struct alignas(64) Publication {
        uint64_t blocks = 0;     // blocks begun
        uint64_t published = 0;  // samples published
        bool open = false;
        uint32_t fill = 0;       // samples in the open block
        uint64_t tag = 0;        // of the open block
        uint64_t next_index = 0; // channel sample index that continues it
    };

    lmx_shm_channel_entry& entry(uint32_t channel, uint64_t block) const;
    float* samples(uint32_t channel, uint64_t block) const;
    uint32_t begin_block(const ChannelOutput& output, uint64_t index, const float* from, uint32_t n, bool gap);
    uint32_t append(const ChannelOutput& output, const float* from, uint32_t n);

    ShmPublisher& publisher_;
    double rate_hz_ = 1.0;
    int64_t ticks_per_second_ = 1;
    std::array<Publication, LMX_SHM_CHANNELS> state_{};
};

}  // namespace lmx
