// FM broadcast through a streaming engine: rings C (the multiplex) and D
// (RDS bits) beside rings A and B, with their block rules.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "channels/channel_check.h"
#include "channels/listen_check.h"
#include "tests/channels/channel_test_signals.h"
#include "tests/channels/fm_stereo_signals.h"
#include "tests/engine/engine_fixture.h"

namespace {

using lmx_test::EngineTest;
using lmx_test::eventually;

constexpr double kStream = 2e6;  // valid_config()

struct Ring {
    std::vector<lmx_shm_channel_entry> entries;
    std::vector<uint8_t> data;  // the blocks' items back to back
};

class BroadcastEngineThreads : public EngineTest {
protected:
    uint64_t counter(uint64_t lmx_shm_header::*word) {
        return lmx::mapped_word(const_cast<lmx_shm_header&>(header()).*word).load(std::memory_order_acquire);
    }
    // Every block of a ring still held, oldest first, count read with acquire.
    Ring read_ring(uint64_t lmx_shm_header::*word, uint32_t table, uint32_t data, uint32_t stride, uint32_t slots,
                   uint32_t item) {
        Ring ring;
        const uint8_t* base = engine().publisher().base();
        const uint64_t n = counter(word);
        for (uint64_t k = n > slots ? n - slots : 0; k < n; ++k) {
            const auto* e = reinterpret_cast<const lmx_shm_channel_entry*>(base + table + 56 * (k % slots));
            // The count is the one field the writer updates while the entry
            // is readable: it is loaded atomically, the fields around it copied.
            lmx_shm_channel_entry copy{};
            copy.count = std::atomic_ref<const uint32_t>(e->count).load(std::memory_order_acquire);
            std::memcpy(&copy, e, offsetof(lmx_shm_channel_entry, count));
            copy.gap = e->gap;
            ring.entries.push_back(copy);
            const uint8_t* d = base + data + stride * (k % slots);
            ring.data.insert(ring.data.end(), d, d + std::size_t{copy.count} * item);
        }
        return ring;
    }
};

TEST_F(BroadcastEngineThreads, MultiplexAndRdsRings) {
    start_with(lmx_test::fast_config());
    lmx_channel ch = lmx::channel_off_record();
    ch.on = 1;
    ch.bandwidth_hz = 250e3;
    ch.rate_log2 = 2;  // 500 kHz
    ASSERT_EQ(lmx_engine_set_channel(handle_, 0, &ch), LMX_OK) << lmx_last_error();
    lmx_listen l = lmx::listen_off_record();
    l.mode = LMX_LISTEN_FM_BROADCAST;
    l.filter_hz = 240e3;
    ASSERT_EQ(lmx_engine_set_listen(handle_, &l), LMX_OK) << lmx_last_error();
    lmx_test::Broadcast b;
    b.rate = kStream;
    b.left_hz = 1000;
    b.rds = 0.04;
    b.data_bits.assign(26, 1);
    const std::size_t n = 2'400'000;
    const std::vector<int8_t> iq = lmx_test::to_iq8(lmx_test::broadcast_signal(b, n));
    for (std::size_t at = 0; at < iq.size(); at += 1 << 20) {
        const auto len = static_cast<uint32_t>(std::min<std::size_t>(iq.size() - at, 1 << 20));
        ASSERT_EQ(lmx_engine_feed(handle_, iq.data() + at, len), LMX_OK) << lmx_last_error();
    }
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK);
    // 600,000 channel samples: all but the bank's last partial block reach ring C.
    ASSERT_TRUE(eventually([&] { return counter(&lmx_shm_header::listen_c_blocks) >= 140; }, 60000));
    ASSERT_TRUE(eventually([&] { return counter(&lmx_shm_header::listen_d_blocks) >= 10; }, 60000));

    const Ring mpx = read_ring(&lmx_shm_header::listen_c_blocks, LMX_SHM_LISTEN_C_TABLE_OFFSET,
                               LMX_SHM_LISTEN_C_DATA_OFFSET, LMX_SHM_LISTEN_C_DATA_STRIDE, 256, 4);
    uint64_t before = mpx.entries[0].samples_before;
    for (std::size_t k = 0; k < mpx.entries.size(); ++k) {
        const lmx_shm_channel_entry& e = mpx.entries[k];
        EXPECT_EQ(e.samples_before, before) << k;
        EXPECT_EQ(e.gap, k == 0 ? 1u : 0u) << k;
        EXPECT_EQ(e.tag, 7u) << k;
        EXPECT_EQ(e.sample_rate_hz, kStream / 4) << k;
        EXPECT_EQ(e.center_hz, 100e6) << k;
        EXPECT_LE(e.count, 4096u) << k;
        if (k > 0) EXPECT_EQ(e.stream_index, mpx.entries[k - 1].stream_index + 4 * mpx.entries[k - 1].count) << k;
        before += e.count;
    }
    std::vector<float> values(mpx.data.size() / 4);
    std::memcpy(values.data(), mpx.data.data(), mpx.data.size());
    double peak = 0;
    for (std::size_t k = 1000; k < values.size(); ++k) peak = std::max(peak, std::fabs(double{values[k]}));
    EXPECT_GT(peak, 30e3);  // the tone, pilot and RDS: up to 0.54 of 75 kHz
    EXPECT_LT(peak, 75e3);

    const Ring rds = read_ring(&lmx_shm_header::listen_d_blocks, LMX_SHM_LISTEN_D_TABLE_OFFSET,
                               LMX_SHM_LISTEN_D_DATA_OFFSET, LMX_SHM_LISTEN_D_DATA_STRIDE, 630, 1);
    for (std::size_t k = 0; k < rds.entries.size(); ++k) {
        const lmx_shm_channel_entry& e = rds.entries[k];
        EXPECT_EQ(e.sample_rate_hz, 1187.5) << k;
        EXPECT_LE(e.count, 104u) << k;
        if (k > 0) EXPECT_GT(e.ticks, rds.entries[k - 1].ticks) << k;
        if (k > 5) {  // past the pilot lock, when the clock settles on the pilot-referenced signal
            // Bits 2e6 / 1187.5 stream samples apart.
            const double step = double(e.stream_index - rds.entries[k - 1].stream_index) / rds.entries[k - 1].count;
            EXPECT_NEAR(step, kStream / 1187.5, 2.0) << k;
        }
    }
    // All ones sent: once locked every data bit is 1.
    for (std::size_t k = rds.data.size() / 2; k < rds.data.size(); ++k) EXPECT_EQ(rds.data[k] & 1, 1) << k;
}

}  // namespace
