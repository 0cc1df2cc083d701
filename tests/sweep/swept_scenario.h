// Random swept scenarios for comparing two builds of the swept display bit
// for bit: a random valid plan (sizes, overlapping or gapped steps, passes,
// untrusted steps, edge levels, point spacings from a third of a bin to 16
// bins), random traces, and a random block stream (noise and tones, skipped,
// repeated and stray steps, restarts, trace and display changes), with a
// publication every few blocks. `record` returns every byte the display
// published: the mapping header, the newest sweep, trace, persistence and bin
// slots, and every spectrogram row.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/iq_ring.h"
#include "lumetra_dsp.h"
#include "lumetra_shm.h"
#include "shm/shm_publisher.h"
#include "spectrum/traces.h"
#include "sweep/swept_aggregator.h"
#include "tests/sweep/sweep_test_support.h"

namespace lmx_test {

// Turns one seed into a whole test run whose published bytes reduce to one hash. The constructor
// draws the plan and the first traces; record then seeds a second generator, takes a step from
// next_step and its bytes from block, and feeds them to the display. After each publication it
// appends the header, slots and new rows to one buffer, which published_hash folds into 64 bits.
// Each draw moves its generator on, so an added, dropped or moved draw changes what follows and
// with it the recorded hashes. A copied scenario's headers and plan would still refer to the
// original's steps, so pass it by reference.
struct SweptScenario {
    TestPlan steps{0};  // owns the step arrays
    std::vector<uint64_t>& headers = steps.headers;
    lmx_sweep& plan = steps.plan;
    lmx_traces traces{};
    uint32_t seed;

    explicit SweptScenario(uint32_t seed_) : seed(seed_) {
        std::mt19937 rng(seed);
        auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
        auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        const uint32_t sizes[] = {16, 48, 64, 80, 240, 256, 1024, 4096};
        const uint32_t fft = sizes[pick(8)];
        const double fs = uniform(1e4, 3e6);
        const double bin = fs / fft;
        const uint32_t steps = 1 + pick(10);
        const double inner = pick(3) == 0 ? 0.0 : uniform(0.0, 0.3) * fs / 2;
        // The width is at least 1.5 bins even after the cut at fs / 2: with 16 bins, inner is at
        // most 2.4 bins and the limit is 8.
        const double outer = std::min(fs / 2, inner + bin * (1.5 + pick(static_cast<uint32_t>(fft / 2))));
        // Three scenarios in four space their steps by about one width (0.8 to 1.2), the others by
        // a fifth of it to three times it.
        const double spacing = (pick(4) == 0 ? uniform(0.2, 3.0) : uniform(0.8, 1.2)) * (outer - inner);
        const double base = uniform(1e6, 1e9);
        // The local step count hides the member of the same name, hence this->.
        TestPlan& t = this->steps;
        for (uint32_t s = 0; s < steps; ++s) {
            // The jitter of 0 to 4 cannot bridge the stride of 107: step 0 gets 1000 to 1004, step
            // 1 gets 1107 to 1111. All stay clear of 77, the header that block writes for a stray
            // step.
            t.headers.push_back(1000 + 107 * s + pick(5));  // distinct
            t.rf.push_back(base + spacing * s + uniform(-0.1, 0.1) * bin);
            t.level.push_back(static_cast<float>(uniform(-10, 10)));
            t.edge_level.push_back(static_cast<float>(uniform(-10, 10)));
            const uint32_t e = pick(4);
            // A quarter of the edges fall within half a sample rate of the step's frequency, a
            // quarter are at minus infinity and half at plus infinity. This reads rf[s], so rf
            // must be pushed first.
            t.edge.push_back(e == 0 ? t.rf[s] + uniform(-0.5, 0.5) * fs
                                    : e == 1 ? -std::numeric_limits<double>::infinity()
                                             : std::numeric_limits<double>::infinity());
            t.pass.push_back(static_cast<uint8_t>(pick(2)));
            // Nonzero for one step in six on average (1/4 times 2/3).
            t.untrusted.push_back(static_cast<uint8_t>(pick(4) == 0 ? pick(3) : 0));
        }
        const double point_bins[] = {0.3, 1.0, 1.0, 1.7, 4.0, 16.0};
        lmx_sweep& p = t.record();
        p.sample_rate_hz = fs;
        p.clean_inner_hz = inner;
        p.clean_outer_hz = outer;
        p.fft_size = fft;
        p.window = static_cast<int32_t>(pick(2) == 0 ? LMX_WIN_HANN : LMX_WIN_BLACKMAN_HARRIS);
        p.kaiser_beta = 8.0;
        p.points_step_hz = point_bins[pick(6)] * bin;
        const double lo = base - uniform(0.0, 1.2) * fs / 2;
        const double hi = base + spacing * (steps - 1) + uniform(0.0, 1.2) * fs / 2;
        p.points_start_hz = lo;
        // A range shorter than one spacing still gets one point; a long one is cut at 30000 points
        // and then ends before hi. A single step spans at most 1.2 fs, so 4096 bins at 0.3 bin a
        // point ask for at most 16384.
        p.n_points = static_cast<uint32_t>(std::clamp((hi - lo) / p.points_step_hz, 1.0, 30000.0));
        p.detector = pick(6);
        p.image_reject = pick(3) == 0 ? 1 : 0;
        // 10, 12, 14 or 16. Ten is the least that holds what block writes: two marker bytes and
        // the 8-byte header.
        p.header_bytes = 10 + 2 * pick(4);
        // Two bytes a sample, with up to 19 samples more than one transform needs.
        p.block_bytes = p.header_bytes + 2 * (fft + pick(20));
        p.display_points = 1 + pick(pick(2) == 0 ? 64 : 4096);
        p.publish_hz = 30;
        p.persist_top_dbfs = static_cast<float>(uniform(-40, 0));
        p.persist_range_db = static_cast<float>(uniform(20, 120));
        p.persist_decay_s = pick(2) == 0 ? 0.0f : static_cast<float>(uniform(0.001, 1.0));
        p.spectro_row_s = pick(2) == 0 ? 0.0 : uniform(0.0, 0.01);
        traces = random_traces(rng);
    }

    static lmx_traces random_traces(std::mt19937& rng) {
        lmx_traces t{};
        t.struct_size = sizeof(lmx_traces);
        t.traces_id = 31;
        t.avg_type = rng() % 3;
        for (auto& e : t.traces) {
            const uint32_t modes[] = {LMX_TRACE_OFF, LMX_TRACE_WRITE, LMX_TRACE_MAX_HOLD, LMX_TRACE_MIN_HOLD,
                                      LMX_TRACE_AVERAGE};
            // Braced initializers are evaluated left to right, so the three draws keep a fixed
            // order; as arguments of a function call they would not.
            e = lmx_trace_entry{modes[rng() % 5], static_cast<uint32_t>(rng() % 6), 1 + static_cast<uint32_t>(rng() % 8),
                                0};
        }
        return t;
    }

    std::vector<uint8_t> block(std::mt19937& rng, int step) const {
        std::vector<uint8_t> b(plan.block_bytes);
        b[0] = b[1] = 0x7F;
        // A negative step stands for a stray block.
        const uint64_t header = step >= 0 ? headers[static_cast<uint32_t>(step)] : 77;
        std::memcpy(b.data() + 2, &header, 8);
        const int spread = 1 + static_cast<int>(rng() % 128);
        const double tone = std::uniform_real_distribution<double>(-0.5, 0.5)(rng);
        const double amplitude = (rng() % 2) * std::uniform_real_distribution<double>(0, 100)(rng);
        for (uint32_t k = 0; k < (plan.block_bytes - plan.header_bytes) / 2; ++k) {
            const double phase = 2.0 * 3.141592653589793 * tone * k;
            for (int c = 0; c < 2; ++c) {
                const double v = amplitude * (c == 0 ? std::cos(phase) : std::sin(phase)) +
                                 static_cast<int>(rng() % (2 * spread + 1)) - spread;
                // Noise of up to 128 on a tone of up to 100 can pass the 8-bit range, so it
                // saturates. The cast goes through int8_t because converting a negative double
                // straight to an unsigned type is undefined.
                b[plan.header_bytes + 2 * k + c] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(v, -128.0, 127.0)));
            }
        }
        return b;
    }

    // The next step: mostly in order, sometimes skipped, repeated, stray or restarted.
    int next_step(std::mt19937& rng, int previous) const {
        const auto n = static_cast<int>(plan.n_steps);
        // Out of 16 draws, 13 go to the next step and wrap after the last. A stray returns -1,
        // which the caller passes back as previous, so the usual next step is 0. The skip does not
        // wrap: from the last step it repeats that step.
        switch (rng() % 16) {
            case 0: return -1;
            case 1: return static_cast<int>(rng() % n);
            case 2: return std::min(previous + 2, n - 1);
            default: return (previous + 1) % n;
        }
    }
};

inline void append(std::vector<uint8_t>& out, const uint8_t* at, std::size_t n) { out.insert(out.end(), at, at + n); }

inline void append_newest(std::vector<uint8_t>& out, const lmx::ShmPublisher& publisher, lmx::SlotKind kind) {
    const uint8_t* slot = publisher.slot_address(kind, *publisher.current_index_word(kind));
    const auto& h = *reinterpret_cast<const lmx_shm_slot_header*>(slot);
    const lmx_shm_slot_geometry& g = lmx::slot_geometry(kind);
    const std::size_t payload = std::size_t{h.n_points} * g.point_bytes * std::max<uint32_t>(1, h.n_traces);
    // Only the part of the payload in use is copied, capped so that the read stays inside this
    // slot.
    append(out, slot, LMX_SHM_SLOT_PAYLOAD + std::min<std::size_t>(payload, g.stride - LMX_SHM_SLOT_PAYLOAD));
    if (g.tail != 0) append(out, slot + g.tail, g.stride - g.tail);
}

// Everything one scenario publishes, in order.
inline std::vector<uint8_t> record(const SweptScenario& scenario, uint32_t blocks, const std::string& mapping_name) {
    std::unique_ptr<lmx::ShmPublisher> publisher;
    // An empty result means that the mapping could not be created; the caller checks for it before
    // hashing.
    if (lmx::ShmPublisher::create(mapping_name.c_str(), publisher) != 0) return {};
    lmx::IqRing ring;
    ring.allocate(1 << 12);
    constexpr int64_t kTicks = 1000000;
    lmx::SweptAggregator display(*publisher, ring, scenario.plan, scenario.traces, 3, kTicks, 0);
    std::mt19937 rng(scenario.seed * 31 + 7);
    std::vector<uint8_t> out;
    uint64_t rows = 0;
    int step = -1;
    int64_t now = 0;
    for (uint32_t k = 0; k < blocks; ++k) {
        step = scenario.next_step(rng, step);
        const std::vector<uint8_t> b = scenario.block(rng, step);
        // A counter instead of a real clock, so the times handed to the display repeat from run to
        // run.
        now += 1000;
        display.block(b.data(), rng() % 8 == 0 ? LMX_FLAG_GAP : 0u, static_cast<uint64_t>(now));
        if (rng() % 29 == 0) display.post_traces(SweptScenario::random_traces(rng));
        if (rng() % 41 == 0) display.post_clear_persistence();
        if (rng() % 43 == 0) {
            lmx::DisplayChange change;
            change.levels = lmx::PersistenceLevels{-10.0f, 60.0f};
            change.persist_decay_s = 0.05;
            change.frames_per_row = 1 + rng() % 3;
            change.tag = 4 + k;
            display.post_display(change);
        }
        // Publishes on one draw in five, or whenever a publication is pending. The draw stands
        // first so that it is taken for every block; behind the pending test it would sometimes be
        // skipped and shift all later draws.
        if (rng() % 5 != 0 && !display.publication_pending()) continue;
        display.publish(now);
        const lmx::ShmPublisher& p = *publisher;
        const std::size_t at = out.size();
        append(out, p.base(), LMX_SHM_HEADER_BYTES);
        // The process id differs between runs, so it is cleared in the copy. The place is kept as
        // an offset because append may move the buffer.
        std::memset(out.data() + at + offsetof(lmx_shm_header, creator_pid), 0, sizeof(uint32_t));
        for (lmx::SlotKind kind : {lmx::SlotKind::sweep, lmx::SlotKind::trace, lmx::SlotKind::persistence,
                                   lmx::SlotKind::bins})
            append_newest(out, p, kind);
        const uint64_t now_rows = p.header().spectro_rows;
        // rows carries over between publications, so this pass copies just the rows added since
        // the last one, each from its place in the ring.
        for (; rows < now_rows; ++rows) {
            const uint64_t entry = rows % LMX_SHM_SPECTRO_ROWS_COUNT;
            append(out, p.base() + LMX_SHM_SPECTRO_HEADERS_OFFSET + entry * LMX_SHM_SPECTRO_HEADERS_STRIDE,
                   LMX_SHM_SPECTRO_HEADERS_STRIDE);
            append(out, p.base() + LMX_SHM_SPECTRO_ROWS_OFFSET + entry * LMX_SHM_SPECTRO_ROWS_STRIDE,
                   sizeof(float) * lmx::sweep_display_points(scenario.plan));
        }
    }
    return out;
}

// FNV-1a over the 64-bit words of `bytes` (then its last bytes one by one).
inline uint64_t published_hash(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    std::size_t i = 0;
    // 19 bytes give two words, then bytes 16 to 18 one by one.
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        // memcpy avoids an unaligned read; the word takes the host's byte order, and so does the
        // hash.
        std::memcpy(&word, bytes.data() + i, sizeof word);
        h = (h ^ word) * 1099511628211ull;
    }
    for (; i < bytes.size(); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

}  // namespace lmx_test
