/*
 * Checks looking back into the ring while another thread writes it, and times the writes. The
 * writer never waits for the reader, which aims its copies at places likely to collide with a
 * write until the done flag is set. Each outcome is counted, and a copy reported as good is
 * compared word by word with the pattern for its position, so stale bytes show up as well as torn
 * ones.
 */
#include "engine/read_behind_stress.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/iq_ring.h"
#include "platform/platform.h"

namespace lmx {
namespace {

uint64_t ticks_to_ns(double ticks) {
    return static_cast<uint64_t>(std::llround(ticks * 1e9 / static_cast<double>(platform::perf_frequency())));
}

struct Xorshift64 {
    // The fixed seed gives the same random sequence in each run; it must not be zero, as zero maps
    // to itself.
    uint64_t x = 0x2545F4914F6CDD1Dull;
    uint64_t next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }
};

// Pushes total_bytes of the pattern; returns the summed push time in ticks.
int64_t write_pattern(IqRing& ring, uint32_t push_bytes, uint64_t total_bytes, uint64_t& pushes) {
    std::vector<uint64_t> words(push_bytes / 8);
    int64_t spent = 0;
    for (uint64_t pos = 0; pos < total_bytes;) {
        const uint64_t n = std::min<uint64_t>(push_bytes, total_bytes - pos);
        // The pattern is computed before the clock starts, so only the ring's write is timed.
        for (uint64_t w = 0; w < n / 8; ++w) words[w] = read_behind_pattern(pos / 8 + w);
        const int64_t t0 = platform::perf_counter();
        ring.write(pos, 0, reinterpret_cast<const int8_t*>(words.data()), n);
        spent += platform::perf_counter() - t0;
        pos += n;
        ++pushes;
    }
    return spent;
}

bool holds_pattern(const std::vector<uint64_t>& copy, uint64_t pos) {
    for (std::size_t w = 0; w < copy.size(); ++w) {
        if (copy[w] != read_behind_pattern(pos / 8 + w)) return false;
    }
    return true;
}

uint64_t loop_step_ns() {
    constexpr uint64_t kSteps = 1000000;
    volatile uint64_t counter = 0;
    const int64_t t0 = platform::perf_counter();
    for (uint64_t i = 0; i < kSteps; ++i) counter = counter + 1;
    return ticks_to_ns(static_cast<double>(platform::perf_counter() - t0) / kSteps);
}

}  // namespace

uint64_t read_behind_pattern(uint64_t j) {
    // Each step is reversible, so different word indices give different words and a word left from
    // an earlier lap cannot match.
    uint64_t z = j + 0x9E3779B97F4A7C15ull;
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z;
}

bool stress_read_behind(uint64_t capacity, uint32_t push_bytes, uint32_t read_bytes, uint64_t total_bytes,
                        ReadBehindCounts& counts) {
    IqRing ring;
    if (!ring.allocate(capacity)) throw std::bad_alloc();
    std::vector<uint64_t> copy(read_bytes / 8);
    std::atomic<bool> done{false};
    int64_t push_ticks = 0;
    uint64_t pushes = 0;
    std::thread writer;
    try {
        writer = std::thread([&] {
            push_ticks = write_pattern(ring, push_bytes, total_bytes, pushes);
            done.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        return false;
    }
    Xorshift64 rng;
    while (!done.load(std::memory_order_acquire)) {
        const uint64_t written = ring.write_pos();
        const uint64_t base = written > capacity ? written - capacity : 0;
        const uint64_t x = rng.next();
        uint64_t pos = 0;
        switch (x % 3) {
            // With capacity 1024, pushes of 64 and 4096 bytes written, base is 3072 and pos falls
            // in 3072 to 3199, half of which the next push overwrites.
            case 0: pos = base + rng.next() % (2 * uint64_t{push_bytes}); break;  // near the oldest edge
            case 1: pos = base + rng.next() % capacity; break;                    // anywhere
            // Half of the copy lies past the write position just read, so it succeeds only if the
            // writer gets that far in the meantime.
            default: pos = written > read_bytes / 2 ? written - read_bytes / 2 : 0; break;  // across the writer
        }
        pos &= ~uint64_t{7};
        switch (ring.read_behind(pos, reinterpret_cast<int8_t*>(copy.data()), read_bytes)) {
            case IqRing::kCopied:
                ++counts.copied;
                if (!holds_pattern(copy, pos)) ++counts.corrupt;
                break;
            case IqRing::kOverwritten: ++counts.overwritten; break;
            default: ++counts.not_written; break;
        }
    }
    // push_ticks and pushes are plain variables of the writer, so they are read only after the
    // join.
    writer.join();
    counts.push_ns = pushes == 0 ? 0 : ticks_to_ns(static_cast<double>(push_ticks) / static_cast<double>(pushes));
    counts.loop_step_ns = loop_step_ns();
    return true;
}

}  // namespace lmx
