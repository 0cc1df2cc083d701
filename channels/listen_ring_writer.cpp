/*
 * Cuts each run of demodulated audio into blocks and writes them to two rings in step, one holding
 * pairs and the other mono. publish() walks the run, and for each piece either extends the open
 * block or begins a new one. A single block counter, fill level and sample total serve both rings,
 * so the same block number describes the same stretch of audio in each.
 */
#include "channels/listen_ring_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace lmx {

// Block numbers keep growing and wrap only here: with 273 slots, block 273 reuses slot 0. One
// stride serves both tables.
lmx_shm_listen_entry& ListenRingWriter::entry(uint32_t table_offset, uint64_t block) const {
    return *reinterpret_cast<lmx_shm_listen_entry*>(publisher_.base() + table_offset +
                                                    (block % kBlocks) * LMX_SHM_LISTEN_A_TABLE_STRIDE);
}

// `from` counts samples in the run and `at` samples in the block; the pairs need both doubled
// because each sample is two floats there.
void ListenRingWriter::copy(const DemodAudio& audio, uint32_t from, uint32_t n, uint64_t block, uint32_t at) const {
    uint8_t* base = publisher_.base();
    auto* pairs = reinterpret_cast<float*>(base + LMX_SHM_LISTEN_A_DATA_OFFSET +
                                           (block % kBlocks) * LMX_SHM_LISTEN_A_DATA_STRIDE);
    auto* mono = reinterpret_cast<float*>(base + LMX_SHM_LISTEN_B_DATA_OFFSET +
                                          (block % kBlocks) * LMX_SHM_LISTEN_B_DATA_STRIDE);
    std::memcpy(pairs + 2 * std::size_t{at}, audio.pairs.data() + 2 * std::size_t{from}, 2 * std::size_t{n} * sizeof(float));
    std::memcpy(mono + at, audio.mono.data() + from, std::size_t{n} * sizeof(float));
}

uint32_t ListenRingWriter::begin_block(const DemodChain& chain, const AudioTiming& timing, uint32_t from) {
    const DemodAudio& audio = chain.audio();
    const uint32_t take = std::min(audio.count - from, kBlockSamples);
    const uint64_t j = audio.first_index + from;
    const uint64_t stream_index = chain.stream_index_of(j);
    // The time is worked out afresh from the chain's start for each block, so rounding does not
    // build up from block to block. The difference is taken in double and may be negative.
    const double since = static_cast<double>(stream_index) - static_cast<double>(timing.chain_start_sample);
    lmx_shm_listen_entry head{};
    head.ticks = static_cast<uint64_t>(
        timing.chain_start_ticks +
        std::llround(since * static_cast<double>(timing.ticks_per_second) / timing.stream_rate_hz));
    head.samples_before = published_;
    head.stream_index = stream_index;
    head.gap = gap_pending_ ? 1u : 0u;
    head.mode = chain.mode();
    // The block keeps the values of its first sample; append() does not refresh them.
    std::copy(audio.values[from].begin(), audio.values[from].end(), head.values);
    copy(audio, from, take, blocks_, 0);
    for (uint32_t table : {LMX_SHM_LISTEN_A_TABLE_OFFSET, LMX_SHM_LISTEN_B_TABLE_OFFSET}) {
        lmx_shm_listen_entry& e = entry(table, blocks_);
        e.ticks = head.ticks;
        e.samples_before = head.samples_before;
        e.stream_index = head.stream_index;
        e.gap = head.gap;
        e.mode = head.mode;
        std::copy(std::begin(head.values), std::end(head.values), e.values);
        mapped_word(e.count).store(take, std::memory_order_release);
    }
    // The counters move only after both tables and both data areas are filled, so that a reader
    // who sees the new count finds the block complete in either ring.
    std::atomic_thread_fence(std::memory_order_release);
    ++blocks_;
    lmx_shm_header& header = publisher_.header();
    mapped_word(header.listen_ab_blocks).store(blocks_, std::memory_order_release);
    mapped_word(header.listen_ab_blocks2).store(blocks_, std::memory_order_release);
    open_ = true;
    gap_pending_ = false;
    fill_ = take;
    return take;
}

uint32_t ListenRingWriter::append(const DemodAudio& audio, uint32_t from) {
    // The caller has checked that the block has room, so at least one sample is taken and the loop
    // in publish() ends.
    const uint32_t take = std::min(audio.count - from, kBlockSamples - fill_);
    copy(audio, from, take, blocks_ - 1, fill_);
    fill_ += take;
    for (uint32_t table : {LMX_SHM_LISTEN_A_TABLE_OFFSET, LMX_SHM_LISTEN_B_TABLE_OFFSET}) {
        mapped_word(entry(table, blocks_ - 1).count).store(fill_, std::memory_order_release);
    }
    return take;
}

void ListenRingWriter::publish(const DemodChain& chain, const AudioTiming& timing) {
    const DemodAudio& audio = chain.audio();
    for (uint32_t done = 0; done < audio.count;) {
        const uint64_t j = audio.first_index + done;
        // A run of 2000 samples that starts a new block is split into 960, 960 and 80; the
        // following run, if its index follows, first adds up to 880 to that last block.
        const bool continues = !gap_pending_ && open_ && fill_ < kBlockSamples && next_index_ == j;
        const uint32_t taken = continues ? append(audio, done) : begin_block(chain, timing, done);
        done += taken;
        published_ += taken;
        next_index_ = j + taken;
    }
}

}  // namespace lmx
