// The zoom's frame cutter: frames are slices of the decimated stream at the
// frame step, stamped in stream samples, restarted at every discontinuity,
// with clip counts per frame step and the tuner's DC removed when asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "lumetra_dsp.h"
#include "spectrum/zoom_chain.h"
#include "spectrum/zoom_frames.h"

namespace {

using cf = std::complex<float>;
using cd = std::complex<double>;
constexpr double kRate = 1e6;

// The value initialisation zeroes each field not set here, so a case differs from another only in
// the arguments it passes.
lmx_config zoom_config(uint32_t fft_size, uint32_t log2, double offset, uint32_t dc_mode = LMX_DC_OFF) {
    lmx_config c{};
    c.struct_size = sizeof(lmx_config);
    c.fft_size = fft_size;
    c.sample_rate_hz = kRate;
    c.center_hz = 1e8;
    c.dc_mode = dc_mode;
    c.zoom_log2 = log2;
    c.zoom_offset_hz = offset;
    return c;
}

// The same seed gives the same stream. A spread of 126 keeps every component below 127, the
// magnitude the clip test counts from, so such noise raises no clip flag.
std::vector<int8_t> noise_iq(std::size_t pairs, int spread, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(-spread, spread);
    std::vector<int8_t> v(2 * pairs);
    for (auto& b : v) b = static_cast<int8_t>(byte(rng));
    return v;
}

// Owns copies of its samples, since run_batches reuses no buffer and each batch's output arrays
// end with their loop turn.
struct Frame {
    std::vector<cf> samples;
    lmx::ZoomFrameInfo info;
};

// One dispatcher batch: `count` frame steps of input from `start` (samples).
struct Batch {
    // Counted in I/Q pairs, whereas the gap and hold positions below count bytes, two to a pair,
    // and may be odd.
    uint64_t start;
    uint32_t count;
    std::vector<uint64_t> gaps = {};  // byte positions
    uint64_t held_until = 0;          // bytes
    uint64_t gap_through = 0;         // bytes
};

// Feeds the batches to one cutter in order, so whatever it carries from batch to batch is part of
// the test. The stream vector begins at stream position 0, which lets `start` serve both as an
// index and as the stamp.
std::vector<Frame> run_batches(lmx::ZoomFrames& frames, const std::vector<int8_t>& stream,
                               const std::vector<Batch>& batches, uint32_t sticky = 0) {
    const uint32_t n = frames.fft_size();
    std::vector<Frame> out;
    for (const Batch& b : batches) {
        std::vector<cf> samples(std::size_t{b.count} * n);
        std::vector<lmx::ZoomFrameInfo> info(b.count);
        lmx::ZoomBatch zb;
        zb.bytes = stream.data() + 2 * b.start;
        zb.position = 2 * b.start;
        // A batch of `count` steps spans count * hop input samples, while frames lie hop decimated
        // samples apart. With hop 32 and log2 1, 100 steps are 3200 input samples but only 1600
        // decimated ones, so room for `count` frames is ample.
        zb.span_bytes = 2 * uint64_t{b.count} * frames.hop();
        zb.gaps = b.gaps.data();
        zb.gap_count = static_cast<uint32_t>(b.gaps.size());
        zb.gap_through = b.gap_through;
        zb.held_until = b.held_until;
        zb.sticky_flags = sticky;
        const uint32_t placed = frames.zoom_frames_run(zb, {samples.data(), info.data(), b.count});
        EXPECT_LE(placed, b.count);
        // Only the frames reported as placed are copied; the rest of the buffers holds no result.
        for (uint32_t f = 0; f < placed; ++f)
            out.push_back({{samples.begin() + f * n, samples.begin() + (f + 1) * n}, info[f]});
    }
    return out;
}

// Contiguous batches of varying size over `pairs` samples from `start`.
std::vector<Batch> contiguous(uint64_t start, uint64_t pairs, uint32_t hop) {
    // Uneven counts put the batch borders at changing places within a frame, so a frame often has
    // to be built from several batches.
    constexpr uint32_t kCounts[] = {1, 7, 64, 3, 20};
    std::vector<Batch> batches;
    for (std::size_t i = 0;; ++i) {
        // The last batch shrinks to the whole steps left, and a remainder shorter than one hop is
        // never fed. Callers must take the end from the batches, not from `pairs`.
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(kCounts[i % 5], (pairs - start) / hop));
        if (count == 0) break;
        batches.push_back({start, count});
        start += uint64_t{count} * hop;
    }
    return batches;
}

// What the frames of a continuous stretch must be: slices of a fresh
// chain's output over it, the first one flagged as a restart.
std::vector<Frame> expected_frames(const std::vector<int8_t>& stream, uint64_t from, uint64_t to,
                                   const lmx_config& config, uint32_t hop, uint32_t sticky = 0) {
    // A new chain has no memory of input before `from`, which is just what a restart must look
    // like.
    lmx::ZoomChain chain(config.zoom_log2, config.sample_rate_hz, config.zoom_offset_hz);
    std::vector<cf> z;
    for (uint64_t p = from; p < to;) {
        // The position moves by what zoom_feed returns, which may be less than it was offered. The
        // pieces of up to 4096 samples also differ from the batch borders, so equal frames show
        // that the cutting of the input does not matter.
        p += chain.zoom_feed(stream.data() + 2 * p, static_cast<uint32_t>(std::min<uint64_t>(to - p, 4096)),
                             lmx::neutral_correction(false));
        z.insert(z.end(), chain.output(), chain.output() + chain.output_count());
    }
    std::vector<Frame> frames;
    for (uint64_t k = 0;; ++k) {
        // The first delay_out() outputs are left out of the frames; frame k begins k hops after
        // them.
        const uint64_t start = chain.delay_out() + k * hop;
        if (start + config.fft_size > z.size()) break;
        Frame f{{z.begin() + start, z.begin() + start + config.fft_size}, {}};
        // Shifting turns a decimated index into input samples. With log2 2 and hop 40,
        // neighbouring frames are stamped 160 samples apart.
        f.info.position = from + (start << config.zoom_log2);
        // The sticky flags go on each frame, the gap flag only on the first of the stretch.
        f.info.flags = sticky | (k == 0 ? LMX_FLAG_GAP : 0u);
        frames.push_back(std::move(f));
    }
    return frames;
}

// Compares stamps, flags and samples, the samples exactly and without tolerance. Clip counts and
// peaks are not compared here. A failed ASSERT leaves only this function, so the calling test goes
// on to its next case.
void expect_same_frames(const std::vector<Frame>& got, const std::vector<Frame>& want, const char* name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t f = 0; f < got.size(); ++f) {
        EXPECT_EQ(got[f].info.position, want[f].info.position) << name << " frame " << f;
        EXPECT_EQ(got[f].info.flags, want[f].info.flags) << name << " frame " << f;
        ASSERT_EQ(got[f].samples, want[f].samples) << name << " frame " << f;
    }
}

TEST(ZoomFrames, FramesAreSlicesOfTheDecimatedStream) {
    struct Case {
        uint32_t fft_size;
        uint32_t log2;
        uint32_t hop;
        double offset;
    };
    // The steps run from a single sample (256, hop 1) to a whole frame (48, hop 48), the
    // decimation from 2 to 4096, and the offsets reach half the input rate.
    const Case cases[] = {{64, 1, 32, 0.2 * kRate}, {100, 3, 90, -0.45 * kRate}, {256, 6, 1, 1234.5},
                          {48, 12, 48, kRate / 2}};
    for (const Case& c : cases) {
        const lmx_config config = zoom_config(c.fft_size, c.log2, c.offset);
        const uint64_t pairs = (uint64_t{c.fft_size} * 6 + 40) << c.log2;
        const auto stream = noise_iq(pairs, 126, c.log2);  // nothing clips
        lmx::ZoomFrames frames(config, c.hop, 64);
        const auto batches = contiguous(0, pairs, c.hop);
        // The batches can stop short of `pairs`: the second case has 5120 samples at hop 90, so 56
        // steps end at 5040. Expecting frames over the last 80 samples would be wrong.
        const uint64_t end = batches.back().start + uint64_t{batches.back().count} * c.hop;
        const auto got = run_batches(frames, stream, batches, LMX_FLAG_REF_UNTRUSTED);
        const auto want = expected_frames(stream, 0, end, config, c.hop, LMX_FLAG_REF_UNTRUSTED);
        // Keeps the comparison from passing on two empty or nearly empty lists.
        EXPECT_GE(want.size(), 3u);
        expect_same_frames(got, want, "continuous");
    }
}

TEST(ZoomFrames, RestartsAtEveryDiscontinuity) {
    const uint32_t hop = 40;
    const lmx_config config = zoom_config(64, 2, 0.07 * kRate);
    const uint64_t pairs = 40000;
    const auto stream = noise_iq(pairs, 126, 5);
    struct Case {
        const char* name;
        std::vector<Batch> batches;
        // Half-open ranges. Each one is computed with its own fresh chain, so no expected frame
        // spans two of them.
        std::vector<std::pair<uint64_t, uint64_t>> stretches;  // continuous input, samples
    };
    // In the first case the mark at 30000 lies past its batch's end at 20000 and must not cut
    // anything. Odd byte positions fall on the Q half of a sample and round differently: a mark at
    // byte 2 * 10007 + 1 restarts at sample 10007, while a gap-through of 2 * 4333 + 1 skips that
    // whole sample and restarts at 4334. The third case has no marks; the jump from 4000 to 4100
    // alone must cause the restart, and 8100 follows on without one.
    const Case cases[] = {
        {"gap mark inside a batch",
         {{0, 200}, {8000, 300, {2 * 9001, 2 * 30000}}, {20000, 100}},
         {{0, 9001}, {9001, 24000}}},
        {"two marks in one batch, one at its start",
         {{0, 150, {0}}, {6000, 200, {2 * 6000, 2 * 10007 + 1}}},
         {{0, 6000}, {6000, 10007}, {10007, 14000}}},
        {"batch not where the last one ended", {{0, 100}, {4100, 100}, {8100, 150}}, {{0, 4000}, {4100, 14100}}},
        {"held input skipped", {{0, 100}, {4000, 200, {}, 2 * 5111}}, {{0, 4000}, {5111, 12000}}},
        {"input below gap-through skipped", {{0, 100}, {4000, 200, {}, 0, 2 * 4333 + 1}}, {{0, 4000}, {4334, 12000}}},
    };
    for (const Case& c : cases) {
        // A new cutter for each case, so that no state or pending gap leaks from the one before.
        lmx::ZoomFrames frames(config, hop, 64);
        const auto got = run_batches(frames, stream, c.batches);
        std::vector<Frame> want;
        for (const auto& [from, to] : c.stretches) {
            auto part = expected_frames(stream, from, to, config, hop);
            want.insert(want.end(), part.begin(), part.end());
        }
        expect_same_frames(got, want, c.name);
    }
}

TEST(ZoomFrames, ResetFlagsTheNextFrameAndRestartsItsStamps) {
    const uint32_t hop = 32;
    const lmx_config config = zoom_config(64, 1, 0.0);
    const auto stream = noise_iq(20000, 126, 8);
    lmx::ZoomFrames frames(config, hop, 64);
    // These 100 steps end at sample 3200, exactly where the next batch starts. The input is
    // therefore continuous and only the reset can explain a restart.
    run_batches(frames, stream, {{0, 100}});
    frames.zoom_frames_reset();
    const auto got = run_batches(frames, stream, {{3200, 200}});
    expect_same_frames(got, expected_frames(stream, 3200, 3200 + 200 * hop, config, hop), "after reset");
}

TEST(ZoomFrames, ClipCountsBelongToTheFrameStepTheyFallIn) {
    for (uint32_t log2 : {1u, 4u}) {
        const uint32_t hop = 16;
        const lmx_config config = zoom_config(64, log2, 0.0);
        const uint64_t pairs = uint64_t{40} * hop << log2;
        // Noise up to 90 never reaches the clip level, so the samples planted below are the only
        // ones that count.
        auto stream = noise_iq(pairs, 90, 21);
        // The input position of the first frame: the chain's delay in decimated samples, scaled
        // back to the input rate.
        const uint64_t origin = uint64_t{lmx::ZoomChain(log2, kRate, 0.0).delay_out()} << log2;
        const uint64_t step = uint64_t{hop} << log2;
        // Samples at full scale: frame 0 (before the origin and inside its
        // step), frame 3 (twice, -128 counts 128), frame 9 at its last sample.
        const std::vector<std::pair<uint64_t, int8_t>> hits = {
            {2, 127}, {origin + 1, -127}, {origin + 3 * step, -128}, {origin + 3 * step + 5, 127},
            {origin + 10 * step - 1, 127}};
        // Only the Q byte is overwritten, so a clip on one component must be enough to count its
        // sample.
        for (const auto& [p, v] : hits) stream[2 * p + 1] = v;
        lmx::ZoomFrames frames(config, hop, 64);
        const auto got = run_batches(frames, stream, contiguous(0, pairs, hop));
        ASSERT_GE(got.size(), 12u);
        for (std::size_t k = 0; k < got.size(); ++k) {
            // A frame is charged with its own step, not with all its 64 samples: at hop 16 the
            // frames overlap, and a clip would otherwise be counted several times. Frame 0 also
            // takes everything before the origin.
            const uint64_t lo = k == 0 ? 0 : origin + k * step;
            const uint64_t hi = origin + (k + 1) * step;
            uint32_t clipped = 0, peak = 0;
            for (uint64_t p = lo; p < hi; ++p) {
                // Widening to int first lets -128 give 128, which int8_t cannot hold.
                const uint32_t m = std::max(std::abs(int{stream[2 * p]}), std::abs(int{stream[2 * p + 1]}));
                clipped += m >= 127;
                peak = std::max(peak, m);
            }
            EXPECT_EQ(got[k].info.clipped, clipped) << "S=" << log2 << " frame " << k;
            EXPECT_EQ(got[k].info.peak, peak) << "S=" << log2 << " frame " << k;
            EXPECT_EQ((got[k].info.flags & LMX_FLAG_CLIP) != 0, clipped != 0) << "S=" << log2 << " frame " << k;
        }
        // Fixed numbers beside the computed ones, so a mistake in the reference loop above cannot
        // hide.
        EXPECT_EQ(got[0].info.clipped, 2u);
        EXPECT_EQ(got[3].info.clipped, 2u);
        EXPECT_EQ(got[3].info.peak, 128u);
        EXPECT_EQ(got[9].info.clipped, 1u);
    }
}

// The tone a constant input offset becomes: amplitude of the frame's
// projection on e^(-j phi_k), phi_k = (start + k) * 2 pi * offset / rate_eff
// (start in decimated samples).
cd tone_amplitude(const std::vector<cf>& frame, uint64_t start, double turns_per_sample) {
    cd sum{};
    for (std::size_t k = 0; k < frame.size(); ++k) {
        // The whole turns are dropped before the multiplication by 2 pi, so the angle stays small
        // even late in the stream.
        const double turns = std::fmod(turns_per_sample * static_cast<double>(start + k), 1.0);
        // Turning each sample back makes a constant input offset add up in phase, while the noise
        // largely averages out.
        sum += cd(frame[k]) * std::polar(1.0, 2 * std::numbers::pi * turns);
    }
    return sum / static_cast<double>(frame.size());
}

TEST(ZoomFrames, FrameDcModeRemovesTheTunerDcOnlyInsideTheBand) {
    struct Case {
        const char* name;
        uint32_t log2;
        double offset;
        bool in_band;
    };
    // The zoomed band is the input rate divided by 2^log2, half of it on either side. At log2 2 it
    // reaches 125 kHz, so 300 kHz is outside. At log2 4 it reaches 31.25 kHz, which is exactly
    // kRate / 32, and the edge itself counts as outside.
    const Case cases[] = {
        {"small offset", 3, 0.01 * kRate, true},
        {"small negative offset", 5, -0.004 * kRate, true},
        {"no offset", 2, 0.0, true},
        {"offset outside the zoomed band", 2, 0.3 * kRate, false},
        {"offset at the band edge", 4, kRate / 32, false},
    };
    const uint32_t fft = 1024, hop = 512;
    // The offset 20 - 10j in units of 128 counts, about 0.175.
    const double dc = std::abs(cd(20.0, -10.0)) / 128;
    for (const Case& c : cases) {
        const uint64_t pairs = uint64_t{fft} * 5 << c.log2;
        auto stream = noise_iq(pairs, 30, 4);
        for (uint64_t p = 0; p < pairs; ++p) {
            // Noise within 30 moved by 20 or -10 stays between -40 and 50, so the narrowing cannot
            // wrap.
            stream[2 * p] = static_cast<int8_t>(stream[2 * p] + 20);
            stream[2 * p + 1] = static_cast<int8_t>(stream[2 * p + 1] - 10);
        }
        lmx::ZoomFrames removing(zoom_config(fft, c.log2, c.offset, LMX_DC_FRAME), hop, 64);
        lmx::ZoomFrames keeping(zoom_config(fft, c.log2, c.offset, LMX_DC_OFF), hop, 64);
        const auto got = run_batches(removing, stream, contiguous(0, pairs, hop));
        const auto kept = run_batches(keeping, stream, contiguous(0, pairs, hop));
        ASSERT_EQ(got.size(), kept.size()) << c.name;
        ASSERT_GE(got.size(), 3u) << c.name;
        // nco_step counts in 2^-64 of a turn per input sample; a decimated sample spans 2^log2 of
        // those.
        const double turns = (removing.chain().nco_step() * std::ldexp(1.0, -64)) * (1 << c.log2);
        for (std::size_t f = 0; f < got.size(); ++f) {
            const uint64_t start = got[f].info.position >> c.log2;
            if (c.in_band) {
                // The kept tone is only near dc because the noise adds its own share to the
                // projection. The removing cutter must take out that share too, hence the far
                // tighter bound on the next line.
                EXPECT_NEAR(std::abs(tone_amplitude(kept[f].samples, start, turns)), dc, 0.01) << c.name;
                EXPECT_LT(std::abs(tone_amplitude(got[f].samples, start, turns)), 1e-6) << c.name;
            } else {
                // Outside the band the mode must leave the samples exactly as they were, not
                // merely close.
                ASSERT_EQ(got[f].samples, kept[f].samples) << c.name << " frame " << f;
            }
        }
    }
}

TEST(ZoomFrames, FramesWithoutRoomAreGivenUpAndTheNextOneSaysSo) {
    const uint32_t hop = 32;
    const lmx_config config = zoom_config(64, 1, 0.0);
    const auto stream = noise_iq(20000, 126, 9);
    lmx::ZoomFrames frames(config, hop, 64);
    const auto all = expected_frames(stream, 0, 64 * 200, config, hop);
    // One batch of 200 steps but room for two frames: its later frames are
    // dropped; the next batch resumes with a flagged frame on the frame grid.
    std::vector<cf> samples(2 * 64);
    lmx::ZoomFrameInfo info[2];
    lmx::ZoomBatch zb;
    zb.bytes = stream.data();
    // 6400 input samples, or 3200 after decimation, hold far more than two frames of 64 at hop 32.
    zb.span_bytes = 2 * 200 * hop;
    ASSERT_EQ(frames.zoom_frames_run(zb, {samples.data(), info, 2}), 2u);
    EXPECT_EQ(info[1].position, all[1].info.position);
    // Starts at sample 6400, where the first batch ended, so the gap flag can only come from the
    // frames given up.
    const auto rest = run_batches(frames, stream, {{200 * hop, 10}});
    ASSERT_FALSE(rest.empty());
    EXPECT_NE(rest[0].info.flags & LMX_FLAG_GAP, 0u);
    // Positions still differ by multiples of 64 input samples, so giving up frames keeps the old
    // grid instead of starting a new one.
    EXPECT_EQ((rest[0].info.position - all[0].info.position) % (uint64_t{hop} << 1), 0u);
}

}  // namespace
