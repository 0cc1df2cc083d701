/*
 * Cuts runs of channel samples into the shared mapping's fixed-size blocks. publish() walks a run,
 * letting append() fill the open block and begin_block() take the next slot when the block is full
 * or the run does not follow on. A Publication per channel carries the fill level, tag and
 * expected index from one run to the next.
 */
#include "channels/channel_block_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace lmx {

void ChannelBlockWriter::set_stream(double rate_hz, int64_t ticks_per_second) {
    rate_hz_ = rate_hz;
    ticks_per_second_ = ticks_per_second;
}

lmx_shm_channel_entry& ChannelBlockWriter::entry(uint32_t channel, uint64_t block) const {
    // Channels lie one after another, a ring of slots for each: with 64 slots, block 70 of channel
    // 2 uses slot 2 * 64 + 6 = 134 and overwrites block 6.
    const uint64_t slot = uint64_t{channel} * kSlots + block % kSlots;
    return *reinterpret_cast<lmx_shm_channel_entry*>(publisher_.base() + LMX_SHM_CHANNEL_TABLE_OFFSET +
                                                     slot * LMX_SHM_CHANNEL_TABLE_STRIDE);
}

float* ChannelBlockWriter::samples(uint32_t channel, uint64_t block) const {
    const uint64_t slot = uint64_t{channel} * kSlots + block % kSlots;
    return reinterpret_cast<float*>(publisher_.base() + LMX_SHM_CHANNEL_BLOCKS_OFFSET +
                                    slot * LMX_SHM_CHANNEL_BLOCKS_STRIDE);
}

uint32_t ChannelBlockWriter::begin_block(const ChannelOutput& output, uint64_t index, const float* from, uint32_t n,
                                         bool gap) {
    Publication& p = state_[output.channel];
    const uint64_t block = p.blocks;
    const uint32_t take = std::min(n, kBlockSamples);
    const uint64_t stream_index = index << output.stages;
    lmx_shm_channel_entry& e = entry(output.channel, block);
    // Counted from the chain's start instead of added up block by block, so rounding errors do not
    // accumulate: 40 samples at 20 MS/s and 10 MHz ticks give 20 ticks. The subtraction is
    // unsigned, so the block must not begin before the chain's start sample.
    const double since_start = static_cast<double>(stream_index - output.chain_start_sample);
    e.ticks = static_cast<uint64_t>(output.chain_start_ticks +
                                    std::llround(since_start * static_cast<double>(ticks_per_second_) / rate_hz_));
    e.samples_before = p.published;
    e.stream_index = stream_index;
    e.tag = output.tag;
    e.sample_rate_hz = output.channel_rate_hz;
    e.center_hz = output.centre_hz;
    e.gap = gap ? 1u : 0u;
    std::memcpy(samples(output.channel, block), from, 2 * std::size_t{take} * sizeof(float));
    mapped_word(e.count).store(take, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_release);
    mapped_word(publisher_.header().channel_blocks[output.channel]).store(block + 1, std::memory_order_release);
    p.blocks = block + 1;
    p.open = true;
    p.fill = take;
    p.tag = output.tag;
    return take;
}

uint32_t ChannelBlockWriter::append(const ChannelOutput& output, const float* from, uint32_t n) {
    Publication& p = state_[output.channel];
    // With 4000 of 4096 samples filled, a run of 200 puts 96 here and publish() begins a new block
    // with the other 104.
    const uint32_t take = std::min(n, kBlockSamples - p.fill);
    std::memcpy(samples(output.channel, p.blocks - 1) + 2 * std::size_t{p.fill}, from,
                2 * std::size_t{take} * sizeof(float));
    p.fill += take;
    mapped_word(entry(output.channel, p.blocks - 1).count).store(p.fill, std::memory_order_release);
    return take;
}

void ChannelBlockWriter::publish(const ChannelOutput& output) {
    Publication& p = state_[output.channel];
    uint32_t done = 0;
    while (done < output.count) {
        const uint64_t index = output.first_index + done;
        // Samples after the first pass follow on directly, so a run split over several blocks
        // flags the gap in the first alone.
        const bool gap_pending = output.gap && done == 0;
        const bool continues =
            !gap_pending && p.open && p.fill < kBlockSamples && p.tag == output.tag && p.next_index == index;
        const float* from = output.samples + 2 * std::size_t{done};
        const uint32_t n = output.count - done;
        const uint32_t taken = continues ? append(output, from, n) : begin_block(output, index, from, n, gap_pending);
        done += taken;
        p.published += taken;
        p.next_index = index + taken;
    }
}

}  // namespace lmx
