/*
 * Copies multiplex values or RDS bits into blocks of shared memory, with one put() serving both
 * rings through the Ring description. put() either opens block blocks_ or extends block blocks_ -
 * 1, and reports how much it took so that a long run can spill into further blocks. The gap flag,
 * tag and next index carried between calls decide which of the two happens.
 */
#include "channels/listen_cd_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace lmx {

const ListenCdWriter::Ring ListenCdWriter::kMpx{LMX_SHM_LISTEN_C_TABLE_OFFSET, LMX_SHM_LISTEN_C_DATA_OFFSET,
                                                LMX_SHM_LISTEN_C_DATA_STRIDE,  LMX_SHM_LISTEN_C_TABLE_COUNT,
                                                4096,                          sizeof(float),
                                                &lmx_shm_header::listen_c_blocks, true};
// Follow-on checking stays off here because publish_rds passes index 0 for each bit; with it on,
// next_index_ would be 1 and each bit would open its own block.
const ListenCdWriter::Ring ListenCdWriter::kRds{LMX_SHM_LISTEN_D_TABLE_OFFSET, LMX_SHM_LISTEN_D_DATA_OFFSET,
                                                LMX_SHM_LISTEN_D_DATA_STRIDE,  LMX_SHM_LISTEN_D_TABLE_COUNT,
                                                104,                           1,
                                                &lmx_shm_header::listen_d_blocks, false};

lmx_shm_channel_entry& ListenCdWriter::entry(uint64_t block) const {
    return *reinterpret_cast<lmx_shm_channel_entry*>(publisher_.base() + ring_.table_offset +
                                                     (block % ring_.blocks) * LMX_SHM_LISTEN_C_TABLE_STRIDE);
}

uint8_t* ListenCdWriter::data(uint64_t block) const {
    return publisher_.base() + ring_.data_offset + (block % ring_.blocks) * ring_.data_stride;
}

uint32_t ListenCdWriter::put(const uint8_t* items, uint32_t n, uint64_t index, uint64_t stream_index, double rate_hz,
                             const AudioTiming& timing, const ListenRun& run) {
    // open_ guards blocks_ - 1 before the first block exists, and the fill test ensures that at
    // least one item fits, so the loop in publish_mpx advances.
    const bool continues = !gap_pending_ && open_ && fill_ < ring_.capacity && run.tag == tag_ &&
                           (!ring_.indices_follow || index == next_index_);
    uint32_t take = 0;
    if (!continues) {
        take = std::min(n, ring_.capacity);
        std::memcpy(data(blocks_), items, std::size_t{take} * ring_.item_bytes);
        // Both indices become doubles before the subtraction, so an item earlier than the chain
        // start gives a negative offset instead of wrapping. An offset of 1,000,000 samples at 2
        // MHz with 10,000,000 ticks per second adds 5,000,000 ticks.
        const double since = static_cast<double>(stream_index) - static_cast<double>(timing.chain_start_sample);
        lmx_shm_channel_entry& e = entry(blocks_);
        e.ticks = static_cast<uint64_t>(
            timing.chain_start_ticks +
            std::llround(since * static_cast<double>(timing.ticks_per_second) / timing.stream_rate_hz));
        // published_ grows only at the end of put(), so this is the total without the new block's
        // own items.
        e.samples_before = published_;
        e.stream_index = stream_index;
        e.tag = run.tag;
        e.sample_rate_hz = rate_hz;
        e.center_hz = run.centre_hz;
        e.gap = gap_pending_ ? 1u : 0u;
        mapped_word(e.count).store(take, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_release);
        ++blocks_;
        mapped_word(publisher_.header().*ring_.counter).store(blocks_, std::memory_order_release);
        open_ = true;
        gap_pending_ = false;
        tag_ = run.tag;
        fill_ = take;
    } else {
        take = std::min(n, ring_.capacity - fill_);
        // Only bytes past the published count are written, so items a reader has already been told
        // of stay untouched.
        std::memcpy(data(blocks_ - 1) + std::size_t{fill_} * ring_.item_bytes, items, std::size_t{take} * ring_.item_bytes);
        fill_ += take;
        mapped_word(entry(blocks_ - 1).count).store(fill_, std::memory_order_release);
    }
    published_ += take;
    next_index_ = index + take;
    return take;
}

void ListenCdWriter::publish_mpx(const DemodChain& chain, const AudioTiming& timing, const ListenRun& run) {
    const DemodAudio& audio = chain.audio();
    const auto* items = reinterpret_cast<const uint8_t*>(audio.mpx.data());
    for (uint32_t done = 0; done < audio.mpx_count;) {
        const uint64_t index = audio.mpx_first + done;
        // The shift turns a channel index into a stream index: 1000 at rate_log2 3 becomes 8000.
        done += put(items + std::size_t{done} * sizeof(float), audio.mpx_count - done, index,
                    index << chain.rate_log2(), chain.channel_rate_hz(), timing, run);
    }
}

void ListenCdWriter::publish_rds(const DemodChain& chain, const AudioTiming& timing, const ListenRun& run) {
    for (const RdsDemod::Bit& bit : chain.rds_bits()) {
        // A negative position is clamped to 0, as the unsigned cast would turn it into a huge
        // index.
        const uint64_t stream_index = bit.mpx_position < 0 ? 0 : static_cast<uint64_t>(bit.mpx_position) << chain.rate_log2();
        put(&bit.byte, 1, 0, stream_index, RdsDemod::kBitRate, timing, run);
    }
}

}  // namespace lmx
