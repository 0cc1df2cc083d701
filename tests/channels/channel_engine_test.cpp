// The channel bank and the demodulator driven by a streaming engine: what the
// mapping shows in the channel blocks and the listen rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "channels/channel_check.h"
#include "channels/listen_check.h"
#include "tests/channels/channel_test_signals.h"
#include "tests/engine/engine_fixture.h"

namespace {

using lmx_test::EngineTest;
using lmx_test::eventually;

constexpr double kRate = 2e6;      // valid_config()
constexpr double kCentre = 100e6;  // valid_config()

lmx_channel channel(double offset_hz, double bandwidth_hz, uint32_t rate_log2) {
    lmx_channel c = lmx::channel_off_record();
    c.on = 1;
    c.offset_hz = offset_hz;
    c.bandwidth_hz = bandwidth_hz;
    c.rate_log2 = rate_log2;
    return c;
}

// Fields not set here keep their values from the off record; the tests change single ones
// afterwards.
lmx_listen listen(uint32_t mode, double filter_hz) {
    lmx_listen l = lmx::listen_off_record();
    l.mode = mode;
    l.filter_hz = filter_hz;
    l.agc = LMX_AGC_FAST;
    return l;
}

// A copy of one ring slot, which stays as it was read when the engine writes that slot again.
struct Block {
    lmx_shm_channel_entry entry;
    std::vector<std::complex<float>> samples;
};

// Reads the shared mapping directly, as a client process would, and feeds a tone whose phase runs
// on between calls.
class ChannelEngineThreads : public EngineTest {
protected:
    // A running total of published blocks, not a ring position. Engine threads advance it, hence
    // the atomic load.
    uint64_t blocks(uint32_t c) { return lmx::mapped_word(engine().publisher().header().channel_blocks[c]).load(); }
    uint64_t listen_blocks() { return lmx::mapped_word(engine().publisher().header().listen_ab_blocks2).load(); }

    // Every block of channel c still in its ring, oldest first.
    std::vector<Block> read_blocks(uint32_t c) {
        std::vector<Block> out;
        const uint64_t n = blocks(c);
        const uint8_t* base = engine().publisher().base();
        // The ring keeps the last 64 blocks of a channel: with 70 published, the loop runs from 6
        // to 69.
        for (uint64_t b = n > 64 ? n - 64 : 0; b < n; ++b) {
            // Each channel owns 64 consecutive slots: block 70 of channel 2 is in slot 128 + 6 =
            // 134.
            const uint64_t slot = 64 * c + b % 64;
            Block block;
            // The count last and with acquire: the samples it covers are whole.
            const auto* entry = reinterpret_cast<const lmx_shm_channel_entry*>(base + LMX_SHM_CHANNEL_TABLE_OFFSET + 56 * slot);
            // Stops short of count, which is loaded atomically below; gap lies behind it and needs
            // its own copy.
            std::memcpy(&block.entry, entry, offsetof(lmx_shm_channel_entry, count));
            block.entry.count = std::atomic_ref<const uint32_t>(entry->count).load(std::memory_order_acquire);
            block.entry.gap = entry->gap;
            const auto* z = reinterpret_cast<const std::complex<float>*>(base + LMX_SHM_CHANNEL_BLOCKS_OFFSET +
                                                                         LMX_SHM_CHANNEL_BLOCKS_STRIDE * slot);
            block.samples.assign(z, z + block.entry.count);
            out.push_back(std::move(block));
        }
        return out;
    }

    // The last entry carries the running total, so blocks the ring has already overwritten still
    // count: 20480 before it and 4096 in it make 24576.
    uint64_t channel_samples(uint32_t c) {
        const std::vector<Block> all = read_blocks(c);
        return all.empty() ? 0 : all.back().entry.samples_before + all.back().entry.count;
    }

    // Feeds int8 pairs in pieces the ring takes.
    void feed_iq(const std::vector<int8_t>& iq) {
        // The piece size is in bytes and even, so an I/Q pair is never split between two calls.
        for (std::size_t at = 0; at < iq.size(); at += 1 << 20) {
            const auto n = static_cast<uint32_t>(std::min<std::size_t>(iq.size() - at, 1 << 20));
            // A fatal assertion in a helper leaves the helper only; the calling test goes on.
            ASSERT_EQ(lmx_engine_feed(handle_, iq.data() + at, n), LMX_OK) << lmx_last_error();
        }
    }
    void feed_tone(std::size_t n, double offset_hz, double amplitude) {
        // The phase is taken at fed_ + k, so a second call continues the tone without a jump. fed_
        // may advance only once the signal has been built, since the lambda reads it by reference.
        feed_iq(lmx_test::to_iq8(lmx_test::complex_signal(
            n, [&](std::size_t k) { return lmx_test::tone_phase(offset_hz, kRate, fed_ + k); },
            [&](std::size_t) { return amplitude; })));
        fed_ += n;
    }

    // I/Q pairs fed so far, not bytes.
    uint64_t fed_ = 0;
};

TEST_F(ChannelEngineThreads, SetChannelChecksInOrder) {
    struct Case {
        const char* name;
        int32_t index;
        lmx_channel record;
        // Configures the engine before the call. The first two rows leave it out, to see what a
        // fresh engine accepts.
        bool configure;
        int32_t code;
        const char* message;
    };
    lmx_channel short_record = channel(0, 20e3, 4);
    short_record.struct_size = 31;
    lmx_channel on_two = channel(0, 20e3, 4);
    on_two.on = 2;
    // Switching off needs neither a configured engine nor sensible values in the other fields.
    lmx_channel off_garbage = lmx::channel_off_record();
    off_garbage.offset_hz = NAN;
    off_garbage.reserved = 9;
    // At 2 MHz and rate_log2 4 the channel rate q is 125 kHz, so bandwidths run from 488.28 Hz to
    // 62.5 kHz: 488 and 62500.5 fall just outside, and the last row sits on the upper edges of
    // offset and bandwidth.
    const Case cases[] = {  // the engine stays configured from the first case that configures it
        {"on before configure", 0, channel(0, 20e3, 4), false, LMX_ERR_STATE, "set_channel: configure the engine first"},
        {"off before configure", 0, off_garbage, false, LMX_OK, ""},
        {"wrong size", 0, short_record, true, LMX_ERR_INVALID,
         "channel: struct_size is not sizeof(lmx_channel) of this library"},
        {"index 8", 8, channel(0, 20e3, 4), true, LMX_ERR_INVALID, "set_channel: index must be 0 to 7"},
        {"index -1", -1, channel(0, 20e3, 4), true, LMX_ERR_INVALID, "set_channel: index must be 0 to 7"},
        {"on 2", 0, on_two, true, LMX_ERR_INVALID, "channel: on must be 0 or 1"},
        {"rate_log2 13", 3, channel(0, 20e3, 13), true, LMX_ERR_INVALID, "channel: rate_log2 must be 2 to 12"},
        {"offset beyond half the rate", 3, channel(1e6 + 1, 20e3, 4), true, LMX_ERR_INVALID,
         "channel: offset_hz must be finite and within +-sample_rate_hz/2"},
        {"bandwidth over q/2", 7, channel(0, 62500.5, 4), true, LMX_ERR_INVALID,
         "channel: bandwidth_hz must be finite, > 0 and at most the channel rate / 2"},
        {"bandwidth under q/256", 7, channel(0, 488, 4), true, LMX_ERR_INVALID,
         "channel: bandwidth_hz must be at least the channel rate / 256"},
        {"valid at the edges", 7, channel(1e6, 62500, 4), true, LMX_OK, ""},
    };
    for (const Case& c : cases) {
        if (c.configure) {
            const lmx_config config = lmx_test::fast_config();
            ASSERT_EQ(lmx_engine_configure(handle_, &config, 7), LMX_OK);
        }
        EXPECT_EQ(lmx_engine_set_channel(handle_, c.index, &c.record), c.code) << c.name;
        // The text is compared for refusals only; the empty strings of the accepted rows are not
        // checked.
        if (c.code != LMX_OK) EXPECT_STREQ(lmx_last_error(), c.message) << c.name;
    }
    EXPECT_EQ(lmx_engine_set_channel(nullptr, 0, &cases[1].record), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "set_channel: null engine");
    EXPECT_EQ(lmx_engine_set_channel(handle_, 0, nullptr), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "set_channel: null engine or channel");
    EXPECT_EQ(lmx_test_pause_channels(nullptr, 1), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "test pause channels: null engine");
}

// A tone at centre + offset comes out of the channel at 0 Hz, and block
// sample m is stream sample m * 2^rate_log2, with contiguous counts.
TEST_F(ChannelEngineThreads, ToneAtTheOffsetLandsAtZeroHertz) {
    const lmx_channel ch = channel(250e3, 20e3, 4);
    start_with(lmx_test::fast_config());
    ASSERT_EQ(lmx_engine_set_channel(handle_, 2, &ch), LMX_OK) << lmx_last_error();
    feed_tone(400000, 250e3, 0.45);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK);
    // 400,000 samples at 1/16 make 25,000. The wait asks for 24,000, because the final filter
    // gives no output for its newest inputs.
    ASSERT_TRUE(eventually([&] { return channel_samples(2) >= 24000; }, 60000)) << channel_samples(2);

    const std::vector<Block> got = read_blocks(2);
    ASSERT_GE(got.size(), 6u);
    uint64_t next_before = got[0].entry.samples_before;
    // The channel is set on a running engine, so its first index is read from the first block, not
    // assumed to be 0.
    const uint64_t first_index = got[0].entry.stream_index >> 4;
    for (std::size_t b = 0; b < got.size(); ++b) {
        const lmx_shm_channel_entry& e = got[b].entry;
        // The first block after switching on has nothing before it and carries the gap flag too;
        // later ones must follow without a break.
        EXPECT_EQ(e.gap, b == 0 ? 1u : 0u) << b;
        EXPECT_EQ(e.samples_before, next_before) << b;
        // Counts and indices must advance together: 4096 channel samples further on, the stream
        // index is 65,536 higher.
        EXPECT_EQ(e.stream_index, (first_index + e.samples_before - got[0].entry.samples_before) << 4) << b;
        EXPECT_EQ(e.tag, 7u);
        EXPECT_DOUBLE_EQ(e.sample_rate_hz, 125000.0);
        EXPECT_NEAR(e.center_hz, kCentre + 250e3, 1e-6);
        EXPECT_LE(e.count, 4096u);
        if (b > 0) EXPECT_GT(e.ticks, got[b - 1].entry.ticks);
        next_before += e.count;
    }
    // Past the filters' start-up the samples stand still at 0 Hz.
    std::vector<std::complex<float>> z;
    for (const Block& block : got) z.insert(z.end(), block.samples.begin(), block.samples.end());
    // A tone at exactly 0 Hz is one fixed complex number, so a single sample serves as the
    // reference for amplitude and phase.
    const std::complex<float> ref = z[2000];
    EXPECT_NEAR(std::abs(ref), 0.45, 0.01);
    // Sample 2000 is well past the start-up. Holding within 0.01 of a 0.45 amplitude limits the
    // phase drift to about 0.022 rad over some 22,000 samples, so even a small frequency error
    // would show.
    for (std::size_t k = 2000; k < z.size() - 64; k += 97) {
        EXPECT_NEAR(std::abs(z[k] - ref), 0.0, 0.01) << k;
    }
}

// While the bank is paused its queue fills and blocks are dropped; after
// resuming, the channel's next block carries the gap flag.
TEST_F(ChannelEngineThreads, PausedBankDropsAndFlagsTheNextBlock) {
    const lmx_channel ch = channel(-300e3, 50e3, 3);
    start_with(lmx_test::fast_config());
    ASSERT_EQ(lmx_engine_set_channel(handle_, 5, &ch), LMX_OK);
    // Paused before the first sample is fed, so that no block can come out ahead of the drop.
    ASSERT_EQ(lmx_test_pause_channels(handle_, 1), LMX_OK);
    // The queue holds about 4M samples: feed well over it.
    feed_tone(6'000'000, -300e3, 0.3);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK);
    // The drain above succeeds although the bank has done nothing: it does not wait for the
    // channels. That is why these tests poll the block counters after a drain.
    EXPECT_EQ(blocks(5), 0u);
    ASSERT_EQ(lmx_test_pause_channels(handle_, 0), LMX_OK);
    feed_tone(200000, -300e3, 0.3);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK);
    // Out: what the queue held (up to ~4M samples: the dispatcher's pieces
    // may fill its entries only in part) and the 200,000 after the drop, at
    // 1/8, in blocks of up to 4096. The ring laps meanwhile: it is read once
    // the bank has stood still for a second.
    uint64_t seen = 0;
    // The predicate keeps state: it holds once two readings a second apart agree. seen starts at 0
    // and now must exceed 25,000 / 4096 = 6, so neither the first reading nor an idle bank can
    // satisfy it.
    ASSERT_TRUE(eventually([&] {
        const uint64_t now = blocks(5);
        const bool still = now > 200'000 / 8 / 4096 && now == seen;
        seen = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return still;
    }, 300000)) << blocks(5);
    // The channel's very first block is flagged as well. It must have left the ring by now, or the
    // search below would stop at it instead of at the block after the drop.
    const std::vector<Block> got = read_blocks(5);
    const auto flagged = std::count_if(got.begin(), got.end(), [](const Block& b) { return b.entry.gap == 1; });
    EXPECT_GE(flagged, 1) << "a block after the drop is flagged";
    const auto after_drop = std::find_if(got.begin(), got.end(), [](const Block& b) { return b.entry.gap == 1; });
    ASSERT_NE(after_drop, got.end());
    // The lost input ended at sample 6,000,000; the 1024 stream samples of slack are 128 channel
    // samples at 1/8.
    EXPECT_GE(after_drop->entry.stream_index, 6'000'000u - 1024u) << "the flagged block follows the lost input";
}

// A start at a rate that makes a channel invalid switches it off without a
// report; a channel still valid goes on.
TEST_F(ChannelEngineThreads, NewRateSwitchesInvalidChannelsOff) {
    lmx_config config = lmx_test::fast_config();
    ASSERT_EQ(lmx_engine_configure(handle_, &config, 7), LMX_OK);
    // At 2 MHz the channel rate is 500 kHz and 200 kHz fits under its half. At 1 MHz it is 250
    // kHz, whose half of 125 kHz is too narrow, while the second channel's 20 kHz still fits.
    const lmx_channel wide = channel(0, 200e3, 2);    // needs q >= 400 kHz
    const lmx_channel narrow = channel(0, 20e3, 3);
    ASSERT_EQ(lmx_engine_set_channel(handle_, 0, &wide), LMX_OK);
    ASSERT_EQ(lmx_engine_set_channel(handle_, 1, &narrow), LMX_OK);
    config.sample_rate_hz = 1e6;
    ASSERT_EQ(lmx_engine_configure(handle_, &config, 7), LMX_OK);
    ASSERT_EQ(lmx_engine_start(handle_), LMX_OK) << lmx_last_error();
    // Only the number of samples matters here, so a constant will do: 200,000 at 1/8 make 25,000,
    // above the 20,000 waited for.
    feed_iq(std::vector<int8_t>(2 * 200000, 3));
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK);
    ASSERT_TRUE(eventually([&] { return channel_samples(1) >= 20000; }, 60000));
    // Looked at only after channel 1 has delivered; before that, an empty channel 0 would prove
    // nothing.
    EXPECT_EQ(blocks(0), 0u);
}

}  // namespace

namespace {

using lmx_test::EngineTest;
using lmx_test::eventually;

// Reads the two listen rings back as continuous audio and feeds an FM signal that runs on between
// calls.
class ListenEngineThreads : public EngineTest {
protected:
    // One counter serves both rings, so block k is in the same slot of A and of B.
    uint64_t listen_blocks() { return lmx::mapped_word(engine().publisher().header().listen_ab_blocks2).load(); }

    // pairs holds ring A's interleaved left and right samples, mono holds ring B's; sample j of
    // mono belongs to pairs[2 * j] and pairs[2 * j + 1].
    struct Audio {
        std::vector<lmx_shm_listen_entry> a, b;
        std::vector<float> pairs, mono;
    };
    // A copy of a ring A or B entry, its count read last with acquire.
    static lmx_shm_listen_entry entry_at(const uint8_t* address) {
        const auto* entry = reinterpret_cast<const lmx_shm_listen_entry*>(address);
        // Starts from zero, so a member not copied below reads as zero. This matters because
        // FmStationInRingsAAndB compares whole entries byte by byte.
        lmx_shm_listen_entry copy{};
        std::memcpy(&copy, entry, offsetof(lmx_shm_listen_entry, count));
        copy.count = std::atomic_ref<const uint32_t>(entry->count).load(std::memory_order_acquire);
        copy.gap = entry->gap;
        copy.mode = entry->mode;
        std::memcpy(copy.values, entry->values, sizeof copy.values);
        return copy;
    }
    Audio read_audio() {
        Audio audio;
        const uint8_t* base = engine().publisher().base();
        const uint64_t n = listen_blocks();
        // Both rings keep the last 273 blocks; block 300, for instance, is in slot 27.
        for (uint64_t k = n > 273 ? n - 273 : 0; k < n; ++k) {
            const uint64_t slot = k % 273;
            const lmx_shm_listen_entry a = entry_at(base + LMX_SHM_LISTEN_A_TABLE_OFFSET + 56 * slot);
            const lmx_shm_listen_entry b = entry_at(base + LMX_SHM_LISTEN_B_TABLE_OFFSET + 56 * slot);
            // The slots are of fixed size in bytes: 7680 hold 960 float pairs in A, 3840 hold 960
            // floats in B, which is 20 ms at 48 kHz.
            const auto* p = reinterpret_cast<const float*>(base + LMX_SHM_LISTEN_A_DATA_OFFSET + 7680 * slot);
            const auto* m = reinterpret_cast<const float*>(base + LMX_SHM_LISTEN_B_DATA_OFFSET + 3840 * slot);
            audio.pairs.insert(audio.pairs.end(), p, p + 2 * a.count);
            audio.mono.insert(audio.mono.end(), m, m + b.count);
            audio.a.push_back(a);
            audio.b.push_back(b);
        }
        return audio;
    }
    void feed_fm(std::size_t n, double offset_hz, double tone_hz, double deviation_hz) {
        const std::vector<int8_t> iq =
            lmx_test::to_iq8(lmx_test::fm_signal(n, kRate, offset_hz, tone_hz, deviation_hz, 0.4, fed_));
        for (std::size_t at = 0; at < iq.size(); at += 1 << 20) {
            const auto len = static_cast<uint32_t>(std::min<std::size_t>(iq.size() - at, 1 << 20));
            ASSERT_EQ(lmx_engine_feed(handle_, iq.data() + at, len), LMX_OK) << lmx_last_error();
        }
        fed_ += n;
    }
    // Not atomic, so one thread at a time may call feed_fm; ModeChangesInABurst leaves it to its
    // feeder thread.
    uint64_t fed_ = 0;
};

TEST_F(ListenEngineThreads, SetListenRefusals) {
    lmx_listen bad = listen(LMX_LISTEN_FM, 12500);
    bad.deemphasis_us = 25;
    EXPECT_EQ(lmx_engine_set_listen(handle_, &bad), LMX_ERR_INVALID);
    EXPECT_STREQ(lmx_last_error(), "listen: de-emphasis must be 0, 50 or 75 us");
    EXPECT_EQ(lmx_engine_set_listen(nullptr, &bad), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "set_listen: null engine");
    EXPECT_EQ(lmx_engine_set_listen(handle_, nullptr), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "set_listen: null engine or listen");
    // A record that does not fit channel 0's rate is accepted and stays silent.
    const lmx_listen too_wide = listen(LMX_LISTEN_AM, 200e3);
    // The record is taken before the engine is configured and before channel 0 is set, so the
    // bandwidth cannot be held against a channel rate at this point.
    EXPECT_EQ(lmx_engine_set_listen(handle_, &too_wide), LMX_OK);
    start_with(lmx_test::fast_config());
    const lmx_channel ch = channel(0, 20e3, 3);
    ASSERT_EQ(lmx_engine_set_channel(handle_, 0, &ch), LMX_OK);
    feed_fm(200000, 0, 1000, 2500);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK);
    // 200,000 samples at 1/8 fill six blocks of 4096. Waiting for them shows that the channel ran,
    // so the silence checked next comes from the listen record.
    ASSERT_TRUE(eventually([&] { return lmx::mapped_word(engine().publisher().header().channel_blocks[0]).load() >= 6; }));
    EXPECT_EQ(listen_blocks(), 0u);
}

// An FM station on channel 0 comes out of rings A and B as its tone, with
// contiguous block counts and stream indices that advance with the audio.
TEST_F(ListenEngineThreads, FmStationInRingsAAndB) {
    start_with(lmx_test::fast_config());
    const lmx_channel ch = channel(-400e3, 25e3, 3);  // 250 kHz
    ASSERT_EQ(lmx_engine_set_channel(handle_, 0, &ch), LMX_OK);
    const lmx_listen fm = listen(LMX_LISTEN_FM, 12500);
    ASSERT_EQ(lmx_engine_set_listen(handle_, &fm), LMX_OK);
    feed_fm(1'000'000, -400e3, 1000, 2500);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK);
    // Half a second of input is 24,000 audio samples, or 25 blocks of 960; one block is left for
    // the filters' start-up.
    ASSERT_TRUE(eventually([&] { return listen_blocks() >= 24; }, 60000)) << listen_blocks();

    const Audio audio = read_audio();
    uint64_t before = audio.a[0].samples_before;
    for (std::size_t k = 0; k < audio.a.size(); ++k) {
        const lmx_shm_listen_entry& e = audio.a[k];
        // Both rings must describe a block identically, down to its time stamp and values.
        EXPECT_EQ(std::memcmp(&e, &audio.b[k], sizeof e), 0) << k;
        EXPECT_EQ(e.samples_before, before) << k;
        EXPECT_EQ(e.gap, k == 0 ? 1u : 0u) << k;
        EXPECT_EQ(e.mode, LMX_LISTEN_FM);
        // 2 MHz / 48 kHz = 125 / 3 stream samples per audio sample.
        if (k > 0) {
            // The distance between two stream indices spans the earlier block, so its count is the
            // divisor: 960 samples should cover 40,000 stream samples.
            const double step = double(e.stream_index - audio.a[k - 1].stream_index) / audio.a[k - 1].count;
            EXPECT_NEAR(step, 125.0 / 3.0, 0.01) << k;
            EXPECT_GT(e.ticks, audio.a[k - 1].ticks);
        }
        before += e.count;
    }
    const std::size_t end = audio.mono.size() - 100;
    // Leaves out the first 4000 samples, about 83 ms of start-up, and the last 100. The stride of
    // 2 from position 0 picks the left channel out of the pairs.
    const lmx_test::SineFit left = lmx_test::fit_sine(audio.pairs, 4000, end, 1000, 48000, 2, 0);
    // The peak deviation of 2500 Hz over the 5000 in the comparison of the rings below gives 0.5.
    EXPECT_NEAR(left.amplitude, 0.5, 0.01);
    EXPECT_GT(left.sinad_db, 35.0);
    // Ring B holds 5000 times ring A's left sample. Comparing index by index also shows that the
    // two rings are aligned.
    for (std::size_t j = 0; j < audio.mono.size(); j += 101) EXPECT_FLOAT_EQ(audio.mono[j] / 5000.0f, audio.pairs[2 * j]);
}

// Mode changes in a burst from several host threads while audio flows: every
// call succeeds, and the audio goes on in the mode set last.
TEST_F(ListenEngineThreads, ModeChangesInABurst) {
    start_with(lmx_test::fast_config());
    const lmx_channel ch = channel(0, 40e3, 3);
    ASSERT_EQ(lmx_engine_set_channel(handle_, 0, &ch), LMX_OK);
    std::atomic<bool> feeding{true};
    // Feeds without pause until told to stop, so that the mode changes meet audio in flight.
    std::thread feeder([&] {
        while (feeding.load()) feed_fm(100000, 0, 1000, 2500);
    });
    std::vector<std::thread> hosts;
    for (uint32_t t = 0; t < 4; ++t) {
        // t is captured by value, because the loop changes it while the threads start. It also
        // seeds the generator, giving each host its own sequence.
        hosts.emplace_back([&, t] {
            std::mt19937 rng(t);
            for (int i = 0; i < 100; ++i) {
                // Covers the mode values 0 to 7 with filters of 6 to 9 kHz.
                const lmx_listen l = listen(rng() % 8, 6000 + 1000 * (rng() % 4));
                EXPECT_EQ(lmx_engine_set_listen(handle_, &l), LMX_OK);
            }
        });
    }
    // All hosts must be done before the final call, or one of them could still overwrite the mode
    // that is expected to stay.
    for (std::thread& h : hosts) h.join();
    const lmx_listen last = listen(LMX_LISTEN_USB, 3000);
    ASSERT_EQ(lmx_engine_set_listen(handle_, &last), LMX_OK);
    const uint64_t seen = listen_blocks();
    ASSERT_TRUE(eventually([&] {
        const uint64_t n = listen_blocks();
        // Waits for three blocks beyond the count taken after the last change. This also makes
        // sure that audio.a is not empty when back() is called.
        if (n < seen + 3) return false;
        const Audio audio = read_audio();
        return audio.a.back().mode == LMX_LISTEN_USB;
    }, 60000));
    // The feeder stops only after the new mode has been seen, since without input no further audio
    // blocks would appear.
    feeding.store(false);
    feeder.join();
}

}  // namespace
