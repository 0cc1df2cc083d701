// Watches a running engine's mapping, as a reader would, for lost data:
// every new channel block and every new listen block (rings A and B) with
// the gap flag beyond the first of each since the start means input that
// channel or the demodulator dropped. A poller thread reads the tables every
// few milliseconds; a ring that moved by more than its size between two
// polls cannot be vouched for and is counted as unverified. The rest of what
// can be lost is read at the end: input transfers, zero-span skips, gate
// events the gate dropped, and the recording's end.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "engine/engine.h"
#include "lumetra_dsp.h"
#include "lumetra_shm.h"
#include "platform/platform.h"

namespace lmx_bench {

struct Losses {
    uint64_t channel_gap_blocks = 0;  // channel blocks after a drop (all channels)
    uint64_t listen_gap_blocks = 0;   // audio blocks after a drop
    uint64_t unverified = 0;          // polls that fell a ring behind
    uint64_t dropped_transfers = 0;
    uint64_t zero_span_skips = 0;
    uint64_t gate_dropped = 0;
    uint64_t trigger_events = 0;      // not a loss: shows the trigger and gate had work

    uint64_t total() const {
        return channel_gap_blocks + listen_gap_blocks + unverified + dropped_transfers + zero_span_skips + gate_dropped;
    }
};

class LossWatch {
public:
    explicit LossWatch(lmx_engine* handle) : handle_(handle), base_(lmx::engine_from(handle)->publisher().base()) {
        for (uint32_t c = 0; c < LMX_SHM_CHANNELS; ++c) channel_seen_[c] = word(header().channel_blocks[c]);
        listen_seen_ = word(header().listen_ab_blocks);
        gate_dropped_at_start_ = word(header().gate_dropped);
        events_at_start_ = word(header().trigger_events);
        poller_ = std::thread([this] {
            while (!stop_.load(std::memory_order_acquire)) {
                poll();
                lmx::platform::sleep_ms(2);
            }
        });
    }
    ~LossWatch() { finish(); }
    LossWatch(const LossWatch&) = delete;
    LossWatch& operator=(const LossWatch&) = delete;

    // Waits until the channels and the listening stand still (they run
    // behind the drained display), stops polling and adds the end counters.
    Losses finish() {
        if (poller_.joinable()) {
            settle();
            stop_.store(true, std::memory_order_release);
            poller_.join();
            poll();
            lmx_stats stats{};
            lmx_engine_stats(handle_, &stats);
            losses_.dropped_transfers = stats.dropped_transfers;
            lmx_test_zero_span_skips(handle_, &losses_.zero_span_skips);
            losses_.gate_dropped = word(header().gate_dropped) - gate_dropped_at_start_;
            losses_.trigger_events = word(header().trigger_events) - events_at_start_;
        }
        return losses_;
    }

private:
    lmx_shm_header& header() const { return *reinterpret_cast<lmx_shm_header*>(base_); }
    static uint64_t word(uint64_t& field) { return std::atomic_ref<uint64_t>(field).load(std::memory_order_acquire); }

    template <typename Entry>
    const Entry& entry(uint64_t table_offset, uint64_t stride, uint64_t index) const {
        return *reinterpret_cast<const Entry*>(base_ + table_offset + index * stride);
    }

    // Counts the gap flags of blocks [seen, now) of a ring of `slots`
    // entries; the first block ever seen counts as the start, not a loss.
    template <typename Entry>
    void scan(uint64_t& seen, uint64_t now, uint64_t slots, uint64_t table_offset, uint64_t stride, uint64_t first_slot,
              bool& started, uint64_t& gaps) {
        if (now - seen > slots) {
            ++losses_.unverified;
            seen = now - slots;
        }
        for (; seen < now; ++seen) {
            const bool gap = entry<Entry>(table_offset, stride, first_slot + seen % slots).gap != 0;
            if (gap && started) ++gaps;
            started = true;
        }
    }

    void poll() {
        for (uint32_t c = 0; c < LMX_SHM_CHANNELS; ++c) {
            scan<lmx_shm_channel_entry>(channel_seen_[c], word(header().channel_blocks[c]), LMX_SHM_CHANNEL_SLOTS,
                                        LMX_SHM_CHANNEL_TABLE_OFFSET, LMX_SHM_CHANNEL_TABLE_STRIDE,
                                        uint64_t{c} * LMX_SHM_CHANNEL_SLOTS, channel_started_[c],
                                        losses_.channel_gap_blocks);
        }
        scan<lmx_shm_listen_entry>(listen_seen_, word(header().listen_ab_blocks), LMX_SHM_LISTEN_A_TABLE_COUNT,
                                   LMX_SHM_LISTEN_A_TABLE_OFFSET, LMX_SHM_LISTEN_A_TABLE_STRIDE, 0, listen_started_,
                                   losses_.listen_gap_blocks);
    }

    // Until no channel or listen block was begun for 100 ms.
    void settle() {
        uint64_t last = ~uint64_t{0};
        for (;;) {
            uint64_t sum = word(header().listen_ab_blocks);
            for (uint32_t c = 0; c < LMX_SHM_CHANNELS; ++c) sum += word(header().channel_blocks[c]);
            if (sum == last) return;
            last = sum;
            lmx::platform::sleep_ms(100);
        }
    }

    lmx_engine* handle_;
    uint8_t* base_;
    uint64_t channel_seen_[LMX_SHM_CHANNELS] = {};
    bool channel_started_[LMX_SHM_CHANNELS] = {};
    uint64_t listen_seen_ = 0;
    bool listen_started_ = false;
    uint64_t gate_dropped_at_start_ = 0;
    uint64_t events_at_start_ = 0;
    Losses losses_;
    std::atomic<bool> stop_{false};
    std::thread poller_;
};

}  // namespace lmx_bench
