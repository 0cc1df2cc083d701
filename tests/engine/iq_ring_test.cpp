// The input ring on its own: wrapping copies, gap marks and their queue,
// looking behind read_pos; and the chain's derived numbers.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/chain_geometry.h"
#include "engine/iq_ring.h"
#include "engine/stream_state.h"
#include "tests/engine/config_fixture.h"

namespace {

using lmx::IqRing;

// When the start value equals the stream position, each byte holds its own position, which lets a
// test check where a copy came from.
std::vector<int8_t> counting_bytes(size_t n, int start) {
    std::vector<int8_t> v(n);
    std::iota(v.begin(), v.end(), static_cast<int8_t>(start));
    return v;
}

// Appends `bytes` at the write position as a producer does.
void append(IqRing& ring, const std::vector<int8_t>& bytes) {
    // The second argument to write is the number of unread bytes before the write. Nothing here
    // waits for room, so the caller must move the read position first when the ring is full.
    const uint64_t pos = ring.write_pos();
    ring.write(pos, pos - ring.read_pos(), bytes.data(), bytes.size());
}

class IqRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sixteen bytes make wrapping and overwriting easy to follow by hand.
        ASSERT_TRUE(ring.allocate(16));
        ring.reset();
    }
    IqRing ring;
};

TEST_F(IqRingTest, WritesAndReadsAcrossTheEndOfTheBuffer) {
    append(ring, counting_bytes(12, 0));
    // Two bytes stay unread, so the next 14 fill the ring to exactly 16, the expected high water.
    // Positions keep counting up to 26; only the place in the buffer wraps.
    ring.set_read_pos(10);
    const auto second = counting_bytes(14, 50);  // wraps: positions 12..25
    append(ring, second);
    EXPECT_EQ(ring.write_pos(), 26u);
    EXPECT_EQ(ring.high_water(), 16u);

    std::vector<int8_t> out(14);
    ring.copy_out(12, out.data(), out.size());
    EXPECT_EQ(out, second);
}

TEST_F(IqRingTest, OneGapMarkPerPosition) {
    ring.mark_gap_now();
    ring.mark_gap_now();
    append(ring, counting_bytes(4, 0));
    ring.mark_gap_now();
    EXPECT_EQ(ring.gap_mark_count(), 2u);
    EXPECT_EQ(ring.gap_history_at(0), 0u);
    EXPECT_EQ(ring.gap_history_at(1), 4u);

    uint64_t p = 0;
    // The bound is exclusive and marks come out oldest first: 0 lies below 1, while 4 does not lie
    // below 4 but does lie below 5.
    EXPECT_TRUE(ring.pop_gap_below(1, p));
    EXPECT_EQ(p, 0u);
    EXPECT_FALSE(ring.pop_gap_below(4, p)) << "a mark at the end of a range is not inside it";
    EXPECT_TRUE(ring.pop_gap_below(5, p));
    EXPECT_EQ(p, 4u);
}

TEST_F(IqRingTest, FullGapQueueSetsOverflowButHistoryKeepsCounting) {
    const std::vector<int8_t> pair = {1, 2};
    // The loop makes one mark more than the queue holds. Each pair moves the write position on, so
    // the marks at 0, 2, 4 and so on are distinct, and moving the read position keeps the small
    // ring from filling.
    for (uint32_t k = 0; k <= IqRing::kGapSlots; ++k) {
        ring.mark_gap_now();
        append(ring, pair);
        ring.set_read_pos(ring.write_pos());
    }
    EXPECT_EQ(ring.gap_mark_count(), IqRing::kGapSlots + 1);
    // The last mark found no room in the queue, yet the history has it.
    EXPECT_EQ(ring.gap_history_at(IqRing::kGapSlots), 2u * IqRing::kGapSlots);
    EXPECT_TRUE(ring.take_overflow());
    EXPECT_FALSE(ring.take_overflow()) << "taking the overflow clears it";

    // This empties the queue, whose newest entry is at 2 * (kGapSlots - 1). The mark that
    // overflowed was never queued, so the next pop returns the new one at the current write
    // position.
    ring.drop_gaps_below(2 * IqRing::kGapSlots);
    ring.mark_gap_now();  // room again
    EXPECT_FALSE(ring.take_overflow());
    uint64_t p = 0;
    EXPECT_TRUE(ring.pop_gap_below(UINT64_MAX, p));
    EXPECT_EQ(p, 2u * (IqRing::kGapSlots + 1));
}

TEST_F(IqRingTest, MarkRequestIsTakenOnce) {
    EXPECT_FALSE(ring.take_mark_request());
    ring.request_mark();
    EXPECT_TRUE(ring.take_mark_request());
    EXPECT_FALSE(ring.take_mark_request());
}

TEST_F(IqRingTest, ReadBehindTellsWrittenFromOverwritten) {
    append(ring, counting_bytes(10, 0));
    ring.set_read_pos(10);
    append(ring, counting_bytes(10, 10));  // positions 10..19: 0..3 overwritten

    struct Case {
        uint64_t pos;
        uint64_t n;
        int32_t expected;
    };
    for (const Case& c : {Case{4, 6, IqRing::kCopied}, Case{4, 16, IqRing::kCopied}, Case{3, 4, IqRing::kOverwritten},
                          Case{18, 4, IqRing::kNotWritten}}) {
        // The fill value -1 matches no expected byte, so a byte that was not copied shows up in
        // the comparison.
        std::vector<int8_t> out(c.n, -1);
        // With 20 bytes written, the ring holds positions 4 to 19. Reading all 16 from 4 just
        // works, starting at 3 is one too early, and 18 plus 4 runs past the end.
        EXPECT_EQ(ring.read_behind(c.pos, out.data(), c.n), c.expected) << "pos " << c.pos << " n " << c.n;
        if (c.expected == IqRing::kCopied) EXPECT_EQ(out, counting_bytes(c.n, static_cast<int>(c.pos)));
    }
}

TEST_F(IqRingTest, ResetForgetsPositionsAndMarks) {
    append(ring, counting_bytes(8, 0));
    ring.mark_gap_now();
    ring.request_mark();
    ring.reset();
    EXPECT_EQ(ring.write_pos(), 0u);
    EXPECT_EQ(ring.high_water(), 0u);
    EXPECT_EQ(ring.gap_mark_count(), 0u);
    EXPECT_FALSE(ring.take_mark_request());
    uint64_t p = 0;
    EXPECT_FALSE(ring.pop_gap_below(UINT64_MAX, p));
    ring.mark_gap_now();  // position 0 again, but the last mark is forgotten
    EXPECT_EQ(ring.gap_mark_count(), 1u);
}

TEST(StreamClock, PositionsAndTimesConvertAtTheSampleRate) {
    lmx::StreamState stream;
    ASSERT_TRUE(stream.ring.allocate(1 << 20));
    stream.ring.reset();
    uint64_t header_words[4] = {};
    // The stream gets pointers into the local array, so writing a word below changes what it sees.
    // The fourth word is the tick of the last feed.
    stream.header = lmx::InputCounters{&header_words[0], &header_words[1], &header_words[2], &header_words[3]};
    stream.ticks_per_second = 1000000;  // 1 tick = 1 us
    stream.sample_rate_hz.store(1e6);   // 1 sample per tick
    std::vector<int8_t> bytes(200000);
    stream.ring.write(0, 0, bytes.data(), bytes.size());  // write_pos 200,000 = 100,000 samples
    header_words[3] = 5000000;                            // last feed at t = 5 s

    // The last feed ties the write position to a time, and other positions count back from there
    // at two bytes per sample: byte 0 is 100,000 samples, so 100,000 ticks, earlier.
    EXPECT_EQ(stream.time_of(200000), 5000000u);
    EXPECT_EQ(stream.time_of(0), 4900000u);
    EXPECT_EQ(stream.time_of(3), 4900001u) << "99,998.5 ticks back round to 99,999";
    EXPECT_EQ(stream.pos_of(5000000), 200000u);
    // 50,000 ticks back are 50,000 samples, or 100,000 bytes before the write position.
    EXPECT_EQ(stream.pos_of(4950000), 100000u);
    EXPECT_EQ(stream.pos_of(4900000), 0u) << "the start of the stream";
    EXPECT_EQ(stream.pos_of(1000), 0u) << "before the stream";
    EXPECT_EQ(stream.pos_of(5000010), 200020u) << "a moment in the future";
    EXPECT_EQ(stream.pos_of(UINT64_MAX / 2), 200000u + 2000000000000u) << "at most 10^12 samples ahead";
}

TEST(ChainGeometry, HopBatchAndRingSize) {
    struct Case {
        uint32_t fft_size;
        uint32_t overlap;
        double rate;
        uint32_t hop;
        uint32_t batch;
        uint64_t ring;
    };
    // The hop is the part of the frame that does not overlap, rounded down: 99 percent of 65,535
    // gives 64,879. The batch stays at 64 up to a size of 4096, then shrinks so that batch times
    // size does not pass 262,144. The ring takes two seconds at two bytes per sample, but never
    // less than 8 MiB; at 1e9 samples per second that is 4,000,000,000 bytes.
    const Case cases[] = {
        {1024, 50, 2e6, 512, 64, 8388608},  // 2 s of samples is 8,000,000 bytes: the 8 MiB floor wins
        {16, 90, 1e6, 1, 64, 8388608},      // floor(10 * 16 / 100) = 1
        {16, 0, 1e6, 16, 64, 8388608},
        {100, 90, 3e6, 10, 64, 12000000},  // two seconds at 3 MS/s
        {4096, 25, 1e9, 3072, 64, 4000000000},
        {16384, 75, 2e6, 4096, 16, 8388608},
        {65536, 0, 2e6, 65536, 4, 8388608},
        {65535, 1, 1.25e6, 64879, 4, 8388608},       // 2 * 2,500,000 bytes
        {1000, 0, 2.1e6 + 0.25, 1000, 64, 8400002},  // 4,200,000.5 samples round up
    };
    for (const Case& c : cases) {
        lmx_config config = lmx_test::valid_config();
        config.fft_size = c.fft_size;
        config.overlap_percent = c.overlap;
        config.sample_rate_hz = c.rate;
        const lmx::ChainGeometry g = lmx::chain_geometry(config);
        EXPECT_EQ(g.hop, c.hop) << c.fft_size << "/" << c.overlap;
        EXPECT_EQ(g.batch, c.batch) << c.fft_size;
        EXPECT_EQ(lmx::ring_bytes_needed(config), c.ring) << c.rate;
    }
    // Here the block size decides: eight blocks of 2,000,000 bytes outweigh both the 4,000,000
    // bytes of two seconds at 1 MS/s and the 8 MiB floor.
    EXPECT_EQ(lmx::ring_bytes_needed(1e6, 2000000), 16000000u) << "eight sweep blocks";
}

}  // namespace
