/*
 * Feeds a ChannelBank blocks of repeatable noise and compares what its sink receives with a lone
 * ChannelChain run over the same stream range. A test requests channel records, starts the bank,
 * feeds blocks into its queue and serves each thread index until no work is left. Most tests do
 * this on a single thread, which fixes the order of events; the last one serves on separate
 * threads while it feeds. Lost input must show up as a gap flag and as a chain restarted where the
 * stream resumes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "channels/channel_bank.h"
#include "channels/channel_chain.h"
#include "platform/platform.h"

namespace {

constexpr double kRate = 2.4e6;
constexpr double kCentre = 100e6;
constexpr int64_t kTicksPerSecond = 10'000'000;
// Also the largest block the queue takes: 8192 samples are accepted below and 8193 are dropped.
constexpr uint64_t kCapacity = 8192;

// Starting from the off record gives the fields not set here defined values.
lmx_channel channel(double offset_hz, double bandwidth_hz, uint32_t rate_log2) {
    lmx_channel c = lmx::channel_off_record();
    c.on = 1;
    c.offset_hz = offset_hz;
    c.bandwidth_hz = bandwidth_hz;
    c.rate_log2 = rate_log2;
    return c;
}

// The output rate is kRate / 2^rate_log2: 75 kHz for kNarrow and 600 kHz for kWide, so the two
// differ in both filter and decimation.
const lmx_channel kNarrow = channel(310e3, 20e3, 5);
const lmx_channel kWide = channel(-500e3, 100e3, 2);

// The fixed seed gives every Bench the same stream. The distribution draws int because the
// standard does not allow it an 8-bit type.
std::vector<int8_t> noise(std::size_t pairs) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> byte(-128, 127);
    std::vector<int8_t> iq(2 * pairs);
    for (int8_t& b : iq) b = static_cast<int8_t>(byte(rng));
    return iq;
}

// Every output run of every channel, flattened per channel.
struct Collected {
    std::vector<lmx::ChannelOutput> runs;  // samples pointer not kept
    std::vector<float> samples;
};

class CollectingSink final : public lmx::ChannelSink {
public:
    // Copies the samples during the call and clears the kept pointer, so no test can read the
    // bank's buffer later. There is no lock: the threaded test relies on a channel's outputs never
    // arriving from two threads at once.
    void channel_output(const lmx::ChannelOutput& output) override {
        Collected& c = per_channel[output.channel];
        lmx::ChannelOutput kept = output;
        kept.samples = nullptr;
        c.runs.push_back(kept);
        c.samples.insert(c.samples.end(), output.samples, output.samples + 2 * std::size_t{output.count});
    }
    Collected per_channel[lmx::kChannelCount];
};

// A sample lasts 25/6 ticks, so most positions need rounding: sample 1 is at tick 4, sample 6 at
// exactly 25.
int64_t ticks_of(uint64_t sample) { return std::llround(static_cast<double>(sample) * kTicksPerSecond / kRate); }

// The chain's outputs for stream samples [from, to) on their own.
std::vector<float> chain_alone(const std::vector<int8_t>& iq, const lmx_channel& ch, uint64_t from, uint64_t to) {
    lmx::ChannelChain chain(ch, kRate, static_cast<int64_t>(from));
    std::vector<float> out, part(2 * chain.max_outputs_per_push());
    for (uint64_t at = from; at < to; at += 4096) {
        chain.push(iq.data() + 2 * at, std::min<uint64_t>(4096, to - at));
        // Taking after every push keeps the waiting outputs within the size of part, which is
        // sized for one push.
        const std::size_t got = chain.take(part.data(), chain.max_outputs_per_push());
        out.insert(out.end(), part.begin(), part.begin() + 2 * got);
    }
    return out;
}

struct Bench {
    CollectingSink sink;
    // Members are built in declaration order, so the sink exists before the bank that is given it
    // and outlives it.
    lmx::ChannelBank bank{sink};
    std::vector<int8_t> iq = noise(200000);

    void start() { bank.start({kRate, kCentre, kTicksPerSecond, kCapacity}); }
    // first is both the stream index and the offset into iq, so content follows from position and
    // first + n must not exceed 200000. gaps and gap_through count bytes, two per sample: sample
    // 9000 is position 18000.
    void feed(uint64_t first, uint32_t n, std::vector<uint64_t> gaps = {}, uint64_t gap_through = 0, uint64_t tag = 5) {
        bank.feed(iq.data() + 2 * first, n, first, ticks_of(first), tag, gaps, gap_through);
    }
    void serve_all() {
        for (uint32_t t = 0; t < lmx::ChannelBank::kThreads; ++t) {
            // serve returns true as long as it found work, so this empties the queue for one
            // thread index before the next.
            while (bank.serve(t)) {
            }
        }
    }
};

// The samples of channel c from the run that starts at stream index `from`.
std::vector<float> samples_from(const Collected& c, uint64_t stream_index) {
    // Counts floats, two per output sample, in the runs that start before the wanted index. Only
    // whole runs are skipped, so the result begins with the first run at or after that index.
    std::size_t offset = 0;
    for (const auto& run : c.runs) {
        if (run.stream_index >= stream_index) break;
        offset += 2 * std::size_t{run.count};
    }
    return {c.samples.begin() + static_cast<std::ptrdiff_t>(offset), c.samples.end()};
}

TEST(ChannelBank, BlocksRunLikeOneChain) {
    Bench b;
    b.bank.set_requested(1, kNarrow);
    b.bank.set_requested(6, kWide);
    b.start();
    uint64_t at = 0;
    // The sizes include a full-capacity block, a single sample and 4097, one more than the
    // reference chain's push size. Serving after each feed means every block meets an empty queue.
    for (uint32_t n : {3000u, 8192u, 1u, 4097u, 5000u, 7777u}) {
        b.feed(at, n);
        at += n;
        b.serve_all();
    }
    for (uint32_t c : {1u, 6u}) {
        const lmx_channel& ch = c == 1 ? kNarrow : kWide;
        const Collected& got = b.sink.per_channel[c];
        EXPECT_EQ(got.samples, chain_alone(b.iq, ch, 0, at)) << "channel " << c;
        ASSERT_FALSE(got.runs.empty());
        uint64_t next_index = got.runs[0].first_index;
        for (std::size_t r = 0; r < got.runs.size(); ++r) {
            const auto& run = got.runs[r];
            EXPECT_EQ(run.gap, r == 0);
            EXPECT_EQ(run.first_index, next_index);
            // Output k stands at input sample k * 2^rate_log2, so output 10 of kNarrow is at
            // stream sample 320.
            EXPECT_EQ(run.stream_index, run.first_index << ch.rate_log2);
            EXPECT_EQ(run.ticks, ticks_of(run.stream_index));
            EXPECT_EQ(run.tag, 5u);
            EXPECT_DOUBLE_EQ(run.channel_rate_hz, std::ldexp(kRate, -int(ch.rate_log2)));
            EXPECT_NEAR(run.centre_hz, kCentre + ch.offset_hz, 1e-6);
            next_index += run.count;
        }
    }
    for (uint32_t c : {0u, 2u, 3u, 4u, 5u, 7u}) EXPECT_TRUE(b.sink.per_channel[c].runs.empty()) << "channel " << c;
}

// Each way of losing input restarts the chain where the input resumes, and
// the first output after it carries the gap flag.
TEST(ChannelBank, LossRestartsTheChain) {
    // The lambdas capture nothing, so they convert to the plain function pointer in lose.
    struct Case {
        const char* name;
        void (*lose)(Bench&);  // feeds [0, 16000) with a loss; the stream resumes at `resume`
        uint64_t resume;
    };
    const Case cases[] = {
        {"gap mark inside a block",
         [](Bench& b) {
             b.feed(0, 8000);
             // With two marks in a block the chain must restart at the later one, sample 9500, and
             // not at 9000.
             b.feed(8000, 8000, {2 * 9000, 2 * 9500});
         },
         9500},
        {"gap mark at a block's start",
         [](Bench& b) {
             b.feed(0, 8000);
             b.feed(8000, 8000, {2 * 8000});
         },
         8000},
        {"a hole in the stream",
         [](Bench& b) {
             b.feed(0, 8000);
             // No mark is passed; the bank has to notice by itself that 9000 does not follow 8000.
             b.feed(9000, 7000);
         },
         9000},
        {"a block too large for the queue",
         [](Bench& b) {
             b.feed(0, 4000);
             // One sample over capacity, so the whole block is dropped and the stream resumes at
             // 12193.
             b.feed(4000, kCapacity + 1);
             b.feed(4000 + kCapacity + 1, 16000 - 4000 - kCapacity - 1);
         },
         4000 + kCapacity + 1},
        {"a block below the gap-through position",
         [](Bench& b) {
             b.feed(0, 6000);
             // The block starts at 6000, below the limit of 7000, so all of it is lost, including
             // samples 7000 to 9999.
             b.feed(6000, 4000, {}, 2 * 7000);
             b.feed(10000, 6000);
         },
         10000},
    };
    for (const Case& c : cases) {
        Bench b;
        b.bank.set_requested(2, kNarrow);
        b.start();
        c.lose(b);
        b.feed(16000, 8000);
        b.serve_all();
        const Collected& got = b.sink.per_channel[2];
        // The search skips the first run, which carries the gap flag because the stream starts
        // there.
        const auto restarted = std::find_if(got.runs.begin() + 1, got.runs.end(), [](const auto& r) { return r.gap; });
        ASSERT_NE(restarted, got.runs.end()) << c.name;
        // Outputs lie on multiples of 32 stream samples, so the restart rounds up: resuming at
        // 9500 gives index 297, which is sample 9504.
        EXPECT_EQ(restarted->first_index, (c.resume + 31) / 32) << c.name;
        // The entry's stamp, the restart's and the run's offsets are each rounded.
        EXPECT_NEAR(restarted->ticks, ticks_of(restarted->stream_index), 1) << c.name;
        EXPECT_EQ(samples_from(got, c.resume), chain_alone(b.iq, kNarrow, c.resume, 24000)) << c.name;
    }
}

TEST(ChannelBank, FullQueueDropsAndFlagsTheNextBlock) {
    Bench b;
    b.bank.set_requested(0, kWide);
    b.start();
    // Asks a queue of the same capacity for its entry count, so the test follows the queue's own
    // sizing.
    const uint64_t entries = lmx::ChannelQueue(kCapacity).entries();
    // The samples' content does not matter here: every block reuses the first 4096.
    const auto feed = [&](uint64_t at) { b.bank.feed(b.iq.data(), 4096, at, ticks_of(at), 5, {}, 0); };
    uint64_t at = 0;
    // Nothing is served during the loop, so entries blocks fill the queue and one more finds it
    // full. Afterwards at is the position right behind the dropped block.
    for (uint64_t k = 0; k <= entries; ++k, at += 4096) feed(at);  // the last one is dropped
    b.serve_all();
    feed(at);
    b.serve_all();
    const Collected& got = b.sink.per_channel[0];
    EXPECT_TRUE(got.runs.back().gap);
    EXPECT_EQ(got.runs.back().first_index, at / 4);
    // One flag comes from the start of the stream, the other from the drop.
    EXPECT_EQ(std::count_if(got.runs.begin(), got.runs.end(), [](const auto& r) { return r.gap; }), 2);
}

TEST(ChannelBank, RecordChangeRestartsAtTheNextEntry) {
    Bench b;
    b.bank.set_requested(4, kNarrow);
    b.start();
    b.feed(0, 8000);
    b.serve_all();
    // The queue is empty at this point, so the new record takes effect exactly at sample 8000.
    b.bank.set_requested(4, kWide);
    b.feed(8000, 8000);
    b.feed(16000, 8000);
    b.serve_all();
    const Collected& got = b.sink.per_channel[4];
    EXPECT_EQ(samples_from(got, 8000), chain_alone(b.iq, kWide, 8000, 24000));
    lmx_channel off = lmx::channel_off_record();
    b.bank.set_requested(4, off);
    EXPECT_FALSE(b.bank.any_on());
}

TEST(ChannelBank, StartSwitchesOffWhatTheNewRateInvalidates) {
    Bench b;
    b.bank.set_requested(3, channel(1.0e6, 100e3, 2));  // needs a rate of at least 2 MHz
    b.bank.set_requested(5, channel(100e3, 10e3, 5));
    // At 1 MHz the band reaches 500 kHz either side of the centre. Channel 3 at 1 MHz falls
    // outside; channel 5 ends at 105 kHz, and its output rate of 31.25 kHz still exceeds its 10
    // kHz bandwidth.
    b.bank.start({1.0e6, kCentre, kTicksPerSecond, kCapacity});
    EXPECT_EQ(b.bank.requested(3).on, 0u);
    EXPECT_EQ(b.bank.requested(5).on, 1u);
    EXPECT_TRUE(b.bank.any_on());
    EXPECT_TRUE(b.bank.has_queue());
    b.bank.stop();
    EXPECT_FALSE(b.bank.has_queue());
    EXPECT_FALSE(b.bank.running());
}

TEST(ChannelBank, NoQueueWithoutAChannelUntilOneIsSet) {
    Bench b;
    b.start();
    EXPECT_FALSE(b.bank.has_queue());
    b.feed(0, 4000);  // dropped: the first queued block then follows a gap
    b.bank.set_requested(7, kWide);
    // Started without a channel, the bank has no queue, so one is requested before the next feed.
    b.bank.ensure_queue();
    b.feed(4000, 4000);
    b.serve_all();
    const Collected& got = b.sink.per_channel[7];
    ASSERT_FALSE(got.runs.empty());
    EXPECT_TRUE(got.runs[0].gap);
    // 4000 / 4: output numbering follows the stream position and does not begin at the first block
    // queued.
    EXPECT_EQ(got.runs[0].first_index, 1000u);
}

// The dispatcher feeds while both bank threads serve; what they deliver is
// what one thread delivers.
TEST(ChannelBankThreads, TwoThreadsDeliverEveryChannel) {
    Bench b;
    for (uint32_t c = 0; c < lmx::kChannelCount; ++c) b.bank.set_requested(c, c % 2 ? kNarrow : kWide);
    b.start();
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < lmx::ChannelBank::kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (true) {
                // The word is read before looking for work. If a block arrives after serve finds
                // nothing, the word no longer equals seen and the wait returns at once; reading it
                // afterwards could miss that wake-up.
                const uint32_t seen = b.bank.wake_word().load(std::memory_order_acquire);
                if (b.bank.serve(t)) continue;
                if (stopping.load(std::memory_order_acquire)) break;
                lmx::platform::wait_on_word(b.bank.wake_word(), seen, 5);
            }
        });
    }
    const uint64_t total = 160000;
    for (uint64_t at = 0; at < total; at += 4000) {
        b.feed(at, 4000);
        // 4000 samples last about 1.7 ms at kRate, so the pause feeds at roughly stream speed or
        // slower and gives the threads time to empty the queue.
        lmx::platform::sleep_ms(1);
    }
    stopping.store(true, std::memory_order_release);
    // The flag is stored before the bump, so a thread woken by it finds stopping already set.
    lmx::platform::bump_and_wake(b.bank.wake_word());
    // Joining makes the threads' writes to the sink visible here, so the checks below can read it
    // without a lock.
    for (auto& t : threads) t.join();
    for (uint32_t c = 0; c < lmx::kChannelCount; ++c) {
        const Collected& got = b.sink.per_channel[c];
        const auto gaps = std::count_if(got.runs.begin(), got.runs.end(), [](const auto& r) { return r.gap; });
        EXPECT_EQ(gaps, 1) << "channel " << c << ": no block may be dropped at this pace";
        EXPECT_EQ(got.samples, chain_alone(b.iq, c % 2 ? kNarrow : kWide, 0, total)) << "channel " << c;
    }
}

}  // namespace
