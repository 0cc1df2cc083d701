// Publishes the demodulator's audio into listen rings A ((left, right)
// pairs) and B (mono values): 273 blocks of up to 960 samples each, both
// rings advancing together. Audio continues the open block while no gap is
// pending, the block has room and the audio index follows; otherwise a new
// block begins in both rings. Data first, then a release store of the
// counts, then listen_ab_blocks and after it listen_ab_blocks2. Written only
// by the demodulator thread; the counts grow across stops and starts.
#pragma once

#include <cstdint>

#include "channels/demod_chain.h"
#include "shm/shm_publisher.h"

namespace lmx {

// Where a run of audio belongs in the stream, for the blocks' times.
struct AudioTiming {
    uint64_t chain_start_sample = 0;  // stream sample index the chain (re)started at
    int64_t chain_start_ticks = 0;
    double stream_rate_hz = 1.0;
    int64_t ticks_per_second = 1;
};

class ListenRingWriter {
public:
    static constexpr uint32_t kBlockSamples = 960;
    static constexpr uint32_t kBlocks = LMX_SHM_LISTEN_A_TABLE_COUNT;

    explicit ListenRingWriter(ShmPublisher& publisher) : publisher_(publisher) {}

    // The next block begins afresh with the gap flag.
    void mark_gap() { gap_pending_ = true; }
    void publish(const DemodChain& chain, const AudioTiming& timing);

private:
    lmx_shm_listen_entry& entry(uint32_t table_offset, uint64_t block) const;
    uint32_t begin_block(const DemodChain& chain, const AudioTiming& timing, uint32_t from);
    uint32_t append(const DemodAudio& audio, uint32_t from);
    void copy(const DemodAudio& audio, uint32_t from, uint32_t n, uint64_t block, uint32_t at) const;

    ShmPublisher& publisher_;
    uint64_t blocks_ = 0;
    uint64_t published_ = 0;
    bool open_ = false;
    bool gap_pending_ = true;
    uint32_t fill_ = 0;
    uint64_t next_index_ = 0;
};

}  // namespace lmx
