// Publishes FM broadcast's two extra listen rings: ring C, the multiplex as
// instantaneous frequency (blocks of up to 4096 floats at the channel rate),
// and ring D, the RDS bits (blocks of up to 104 bytes at 1187.5 bits/s). An
// item continues the open block while no gap is pending, the block has room,
// the tag is the block's and (ring C) its channel index follows; otherwise a
// new block begins. Data first, then a release store of the entry's count,
// then a store fence and the header's counter. Written only by the
// demodulator thread; the counts grow across stops and starts.
#pragma once

#include <cstdint>

#include "channels/demod_chain.h"
#include "channels/listen_ring_writer.h"
#include "shm/shm_publisher.h"

namespace lmx {

// What every block of one run of items shares.
struct ListenRun {
    uint64_t tag = 0;
    double centre_hz = 0.0;
};

class ListenCdWriter {
public:
    struct Ring {
        uint32_t table_offset, data_offset, data_stride, blocks, capacity, item_bytes;
        uint64_t lmx_shm_header::*counter;
        bool indices_follow;  // a block holds consecutive channel indices only
    };
    static const Ring kMpx;   // ring C
    static const Ring kRds;   // ring D

    ListenCdWriter(ShmPublisher& publisher, const Ring& ring) : publisher_(publisher), ring_(ring) {}

    void mark_gap() { gap_pending_ = true; }
    // Ring C: the chain's multiplex values of the last run.
    void publish_mpx(const DemodChain& chain, const AudioTiming& timing, const ListenRun& run);
    // Ring D: the chain's RDS bits of the last run.
    void publish_rds(const DemodChain& chain, const AudioTiming& timing, const ListenRun& run);

private:
    // Items from..from+n-1 of `items`, the first at stream index `stream_index`
    // and channel index `index`; returns how many went into the block.
    uint32_t put(const uint8_t* items, uint32_t n, uint64_t index, uint64_t stream_index, double rate_hz,
                 const AudioTiming& timing, const ListenRun& run);
    lmx_shm_channel_entry& entry(uint64_t block) const;
    uint8_t* data(uint64_t block) const;

    ShmPublisher& publisher_;
    Ring ring_;
    uint64_t blocks_ = 0;
    uint64_t published_ = 0;
    bool open_ = false;
    bool gap_pending_ = true;
    uint32_t fill_ = 0;
    uint64_t next_index_ = 0;
    uint64_t tag_ = 0;
};

}  // namespace lmx
