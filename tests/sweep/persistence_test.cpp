/*
 * Holds the fast persistence code to slower definitions of the same results. Vector kernels run
 * beside their scalar twins, Persistence beside a closed-form sum and a plain frame-by-frame
 * model, and FrameRow beside reductions worked out by hand. In the Persistence tests frames go in
 * through add_frame, and results come back as rendered 16-bit counts, raw float cells and the
 * current increment. A published count is a cell divided by that increment, so cells and increment
 * have to change together. Random inputs use fixed seeds, so a failing run can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "lumetra_dsp.h"
#include "spectrum/fast_db.h"
#include "spectrum/persistence.h"

namespace {

namespace k = lmx::persistence_kernels;
using lmx::Persistence;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Lengths just under, at and just over multiples of 8, plus two long ones, so that whole vector
// steps and leftover elements both occur. Length 1 has no full step at all.
constexpr std::size_t kAwkwardLengths[] = {1, 7, 8, 9, 15, 16, 17, 31, 1000, 4099};

std::vector<float> random_values(std::size_t n, float lo, float hi, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pick(lo, hi);
    std::vector<float> v(n);
    for (auto& x : v) x = pick(rng);
    return v;
}

TEST(PersistenceKernels, VectorAndScalarAgreeBitForBit) {
    for (std::size_t n : kAwkwardLengths) {
        SCOPED_TRACE(n);
        const std::vector<float> powers = random_values(n, 0.0f, 4.0f, 11 + n);
        // Bits are compared because float equality would accept -0.0 for 0.0 and reject two equal
        // NaNs.
        EXPECT_EQ(std::bit_cast<uint32_t>(k::range_max(powers.data(), n)),
                  std::bit_cast<uint32_t>(k::range_max_scalar(powers.data(), n)));
        EXPECT_EQ(std::bit_cast<uint32_t>(k::range_min(powers.data(), n)),
                  std::bit_cast<uint32_t>(k::range_min_scalar(powers.data(), n)));

        // Four values a point, with NaNs and ties where the order of the comparisons shows.
        std::vector<float> quads = random_values(4 * n, 0.0f, 4.0f, 13 + n);
        // Stepping by 7 through groups of 4 moves the special value about: index 0 puts a NaN
        // first in its point and 14 puts one third. Index 21 copies 22, a tie inside point 5,
        // while 7 copies 8, which belongs to the next point. The bound i + 1 keeps the copied
        // neighbour inside the array.
        for (std::size_t i = 0; i + 1 < quads.size(); i += 7) quads[i] = (i / 7) % 2 == 0 ? kNaN : quads[i + 1];
        std::vector<float> quad(n), quad_scalar(n);
        k::quad_max(quads.data(), n, quad.data());
        k::quad_max_scalar(quads.data(), n, quad_scalar.data());
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(std::bit_cast<uint32_t>(quad[i]), std::bit_cast<uint32_t>(quad_scalar[i])) << i;
        }

        // Rows reaching past both ends of the 512 levels, with the values a row must survive.
        std::vector<float> row = random_values(n, -140.0f, 20.0f, 23 + n);
        const float specials[] = {kNaN, kInf, -kInf, 0.0f, -100.0f, -99.99f, -300.0f};
        // The seven specials sit five apart, so a row needs 31 values to hold them all; length 1
        // tests just the NaN.
        for (std::size_t i = 0; i < n; i += 5) row[i] = specials[(i / 5) % 7];
        std::vector<uint16_t> levels(n), levels_scalar(n);
        k::row_levels(row.data(), n, 0.0f, 5.12f, levels.data());
        k::row_levels_scalar(row.data(), n, 0.0f, 5.12f, levels_scalar.data());
        EXPECT_EQ(levels, levels_scalar);

        // Times 1/1.7 the random weights stay below 41177, so the infinity among the specials is
        // what goes past the 16-bit range here.
        std::vector<float> weights = random_values(n, 0.0f, 70000.0f, 37 + n);
        for (std::size_t i = 0; i < n; i += 3) weights[i] = specials[(i / 3) % 7];
        std::vector<uint16_t> counts(n), counts_scalar(n);
        k::cells_to_counts(weights.data(), n, 1.0f / 1.7f, counts.data());
        k::cells_to_counts_scalar(weights.data(), n, 1.0f / 1.7f, counts_scalar.data());
        EXPECT_EQ(counts, counts_scalar);

        // Each form gets its own copy because scale_cells works in place. The copies still carry
        // the NaNs and infinities, hence the comparison of bits below.
        std::vector<float> scaled = weights, scaled_scalar = weights;
        k::scale_cells(scaled.data(), n, 1.0f / 65536.0f);
        k::scale_cells_scalar(scaled_scalar.data(), n, 1.0f / 65536.0f);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(std::bit_cast<uint32_t>(scaled[i]), std::bit_cast<uint32_t>(scaled_scalar[i])) << i;
        }
    }
}

TEST(PersistenceKernels, LevelsOfTheEdgesAndCountsOfTheExtremes) {
    struct Case {
        float x;
        // The distance below the top times 5.12, cut to a whole number and held to 0..511: -0.2 dB
        // gives 1.024, so level 1; -100 dB gives 512, so level 511. NaN counts as level 0.
        uint32_t level;
    };
    // top 0 dBFS, range 100 dB: 5.12 levels per dB.
    const Case cases[] = {{0.0f, 0},    {10.0f, 0},   {-0.1f, 0},   {-0.2f, 1},     {-50.0f, 256},
                          {-99.9f, 511}, {-100.0f, 511}, {-250.0f, 511}, {kNaN, 0}, {-kInf, 511}};
    for (const Case& c : cases) {
        // Alone (one by one), and in a row of 9 both in the vector step
        // (position 7) and in the remainder (position 8).
        uint16_t alone = 0;
        k::row_levels(&c.x, 1, 0.0f, 512.0f / 100.0f, &alone);
        EXPECT_EQ(alone, c.level) << c.x;
        std::vector<float> row(9, -50.0f);
        row[7] = row[8] = c.x;
        std::vector<uint16_t> levels(9);
        k::row_levels(row.data(), 9, 0.0f, 512.0f / 100.0f, levels.data());
        EXPECT_EQ(levels[7], c.level) << c.x << " in a vector step";
        EXPECT_EQ(levels[8], c.level) << c.x << " in the remainder";
        // An odd value at positions 7 and 8 must leave its neighbours alone: -50 dB stays at level
        // 256.
        EXPECT_EQ(levels[0], 256) << c.x;
    }
    // Weights round to the nearest count with halves going up, and stop at both ends of uint16_t:
    // 0.49 gives 0, 0.5 gives 1, -5 gives 0 and 1e9 gives 65535.
    const float weights[] = {-5.0f, 0.0f, 0.49f, 0.5f, 65534.4f, 65534.6f, 1e9f};
    const uint16_t expected[] = {0, 0, 0, 1, 65534, 65535, 65535};
    uint16_t counts[7];
    k::cells_to_counts_scalar(weights, 7, 1.0f, counts);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(counts[i], expected[i]) << weights[i];
}

// One point whose row value is the level it hits.
std::vector<uint16_t> rendered(Persistence& p) {
    // Each point owns a run of kLevels counts, so level l of point p is at p * 512 + l. The
    // product is formed in size_t to avoid 32-bit overflow.
    std::vector<uint16_t> out(std::size_t{p.n_points()} * Persistence::kLevels);
    p.render(out.data());
    return out;
}

TEST(Persistence, WithoutFadingCellsCountHitsAndSaturate) {
    Persistence p(2, lmx::PersistenceLevels{0.0f, 100.0f}, 0.0, 1e-3);
    const float row[2] = {-50.0f, -100.0f};
    // More frames than a 16-bit count can hold, so both the cell and its published count must stop
    // instead of wrapping.
    for (int i = 0; i < 70000; ++i) p.add_frame(row);
    const auto image = rendered(p);
    EXPECT_EQ(image[256], 65535);
    EXPECT_EQ(image[512 + 511], 65535);
    EXPECT_EQ(p.cells()[256], 65535.0f) << "the cell stops at 65535 hits";
    EXPECT_EQ(p.increment(), 1.0);
}

// Hits on every frame for `hits` frames, then `quiet` frames elsewhere: the
// published weight of the hit cell is the sum of exp(-age / tau).
TEST(Persistence, FadingFollowsTheExponentialAcrossRenormalisations) {
    struct Case {
        double decay_s;
        int hits;
        int quiet;
    };
    const double frame_s = 1e-3;
    // With a 0.1 s decay, 69 quiet frames leave exp(-0.69) = 0.502, which rounds to 1, and 70
    // leave 0.497, which rounds to 0. The last case sums to about 12.4, so it should publish 12.
    const Case cases[] = {{0.1, 1, 0}, {0.1, 1, 69}, {0.1, 1, 70}, {0.05, 2000, 300}, {0.02, 300, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "decay " << c.decay_s << " hits " << c.hits << " quiet " << c.quiet);
        Persistence p(1, lmx::PersistenceLevels{0.0f, 100.0f}, c.decay_s, frame_s);
        const float hit = -10.0f;
        const float elsewhere = -90.0f;
        double expected = 0.0;
        for (int i = 0; i < c.hits; ++i) p.add_frame(&hit);
        for (int i = 0; i < c.quiet; ++i) p.add_frame(&elsewhere);
        const int total = c.hits + c.quiet;
        // Hit i has age total - 1 - i, so a hit on the newest frame weighs exactly 1.
        for (int i = 0; i < c.hits; ++i) expected += std::exp(-(total - 1 - i) * frame_s / c.decay_s);
        const auto image = rendered(p);
        const double published = image[static_cast<int>(10.0f * 5.12f)];
        // One count of tolerance, since a float sum close to a half may round to either side.
        EXPECT_NEAR(published, std::floor(expected + 0.5), 1.0) << "weight " << expected;
        EXPECT_LT(p.increment(), Persistence::kRenormaliseAt);
    }
    // A single hit is gone from the image once its weight is below 0.5:
    // exp(-n / 100) < 0.5 from n = 70 on.
    Persistence p(1, lmx::PersistenceLevels{0.0f, 100.0f}, 0.1, frame_s);
    const float hit = -10.0f;
    const float elsewhere = -90.0f;
    p.add_frame(&hit);
    for (int n = 1; n <= 70; ++n) {
        p.add_frame(&elsewhere);
        // Reading after every frame also shows that a render does not disturb the fading.
        EXPECT_EQ(rendered(p)[51], n < 70 ? 1 : 0) << n;
    }
}

TEST(Persistence, HugeGrowthForgetsAndClearRestarts) {
    // exp(1 s / 1 ms) overflows past 2^48 in one frame: everything is forgotten.
    Persistence p(1, lmx::PersistenceLevels{0.0f, 100.0f}, 0.001, 1.0);
    const float hit = -10.0f;
    p.add_frame(&hit);
    p.add_frame(&hit);
    // The second frame first wipes the cells and then adds its own hit, so one hit is left, at
    // increment 1.
    EXPECT_EQ(rendered(p)[51], 1);
    EXPECT_EQ(p.increment(), 1.0);

    Persistence q(1, lmx::PersistenceLevels{0.0f, 100.0f}, 0.0, 1e-3);
    for (int i = 0; i < 5; ++i) q.add_frame(&hit);
    // No frame follows the change of decay, so the five hits must still read as five.
    q.set_decay(10.0);
    EXPECT_EQ(rendered(q)[51], 5) << "a new decay keeps the cells";
    q.clear();
    EXPECT_EQ(rendered(q)[51], 0);
    EXPECT_EQ(q.increment(), 1.0);
}

// Frame-by-frame cell updates written straight from their definition, to
// hold the blocked writing of held hits against.
struct FrameByFrame {
    std::vector<float> cells;
    // What a new hit adds. Old cells are not faded; new hits grow instead, so cell / increment is
    // the faded weight.
    double increment = 1.0;
    // Growth per frame, exp(frame / decay): 1 ms frames and 0.05 s give about 1.0202. Exactly 1.0
    // means no fading.
    double growth;
    lmx::PersistenceLevels levels;

    FrameByFrame(uint32_t points, const lmx::PersistenceLevels& l, double decay_s, double frame_s)
        : cells(std::size_t{points} * 512, 0.0f), growth(decay_s > 0 ? std::exp(frame_s / decay_s) : 1.0), levels(l) {}

    // The increment grows before the hits are added, so the newest hit is worth exactly one
    // published count.
    void add(const std::vector<float>& row) {
        if (growth != 1.0) {
            increment *= growth;
            if (increment >= 65536.0) {
                for (float& c : cells) {
                    // Dividing the cells by the increment and then resetting it to 1 leaves the
                    // published weights as they were. The factor is rounded to float once, which
                    // matters because the final cells are compared bit for bit. Remainders under
                    // 1/65536 become zero.
                    const float v = c * static_cast<float>(1.0 / increment);
                    c = increment > 281474976710656.0 || v < 1.0f / 65536.0f ? 0.0f : v;
                }
                increment = 1.0;
            }
        }
        for (std::size_t p = 0; p < row.size(); ++p) {
            float t = (levels.top_dbfs - row[p]) * (512.0f / levels.range_db);
            // NaN has to be caught before the clamp, which would pass it through to an undefined
            // integer conversion. At -40 dB, a 100 dB range gives level 204 and a 60 dB range
            // gives 341.
            t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 511.0f);
            float& c = cells[p * 512 + static_cast<uint32_t>(t)];
            // The cap grows with the increment, so a published count stops at 65535 however large
            // the increment is.
            c = std::min(c + static_cast<float>(increment), static_cast<float>(65535.0 * increment));
        }
    }
};

TEST(Persistence, HeldHitsGiveTheCellsOfFrameByFrameWrites) {
    struct Case {
        const char* name;
        double decay_s;
        int frames;
        int render_every;  // reads between hold boundaries
        int clear_at;      // -1: never
        int range_at;      // the range becomes 60 dB here; -1: never
        float spread_db;   // rows of noise this wide around -40 dB
    };
    // The second case renders every 1000 frames but runs for 300, so it checks just the final
    // cells. The saturating case is read seven times during its 70000 frames.
    const Case cases[] = {
        {"fading, renormalising every 555 frames", 0.05, 2000, 45, -1, -1, 30.0f},
        {"a clear and a new range while hits are held", 0.5, 300, 1000, 77, 150, 30.0f},
        {"no fading, saturating at 65535", 0.0, 70000, 9999, -1, -1, 1.0f},
        {"reads after every frame", 0.02, 200, 1, -1, -1, 60.0f},
    };
    constexpr uint32_t kPoints = 37;  // a block of 32 and a short one
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const lmx::PersistenceLevels levels{0.0f, 100.0f};
        Persistence held(kPoints, levels, c.decay_s, 1e-3);
        FrameByFrame reference(kPoints, levels, c.decay_s, 1e-3);
        std::mt19937 rng(41);
        std::uniform_real_distribution<float> around(-40.0f - c.spread_db, -40.0f + c.spread_db);
        std::vector<float> row(kPoints);
        for (int f = 0; f < c.frames; ++f) {
            // Clear and the new range both come before this frame's hits, in the model as in the
            // object under test; another order would put the hits in different cells.
            if (f == c.clear_at) {
                held.clear();
                std::fill(reference.cells.begin(), reference.cells.end(), 0.0f);
                reference.increment = 1.0;
            }
            // Earlier hits keep the levels they had under the old range, so the model changes its
            // mapping and leaves its cells alone.
            if (f == c.range_at) {
                held.set_levels(lmx::PersistenceLevels{0.0f, 60.0f});
                reference.levels.range_db = 60.0f;
            }
            for (float& x : row) x = around(rng);
            // Points 0 and 1 land on level 0 in every frame, through NaN and through a value above
            // the top. They are what saturates in the long case: the noise there spreads over
            // levels 199 to 209 and stays far below the cap.
            row[0] = kNaN;
            row[1] = 5.0f;
            held.add_frame(row.data());
            reference.add(row);
            if ((f + 1) % c.render_every == 0) {
                std::vector<uint16_t> expected(reference.cells.size());
                k::cells_to_counts_scalar(reference.cells.data(), expected.size(),
                                          static_cast<float>(1.0 / reference.increment), expected.data());
                ASSERT_EQ(rendered(held), expected) << "after frame " << f;
            }
        }
        EXPECT_EQ(held.increment(), reference.increment);
        // Reading the cells must bring in hits still held, as frames may have arrived since the
        // last render.
        const float* cells = held.cells();
        for (std::size_t i = 0; i < reference.cells.size(); ++i) {
            ASSERT_EQ(std::bit_cast<uint32_t>(cells[i]), std::bit_cast<uint32_t>(reference.cells[i])) << "cell " << i;
        }
    }
}

// Frame row: 10 bins on 3 points ([0,3), [3,7), [7,10)) and 3 bins on 8
// points (each point one bin, shared).
TEST(FrameRow, EachDetectorReducesItsPointsBins) {
    const float power[10] = {1, 4, 2, 8, 0.5f, 16, 2, 1e-3f, 1e-2f, 1e-1f};
    struct Case {
        uint32_t detector;
        double expected_linear[3];  // per point, before the conversion to dB
    };
    // Averaging decibels differs from averaging powers: bins 1, 4 and 2 give about 3.0 dB here,
    // while their mean power 7/3 is about 3.7 dB.
    const double mean_db_first = (lmx::fast_db(1) + lmx::fast_db(4) + lmx::fast_db(2)) / 3.0;
    const Case cases[] = {
        {LMX_DET_AUTO, {4, 16, 1e-1}},
        {LMX_DET_PEAK, {4, 16, 1e-1}},
        {LMX_DET_MIN, {1, 0.5, 1e-3}},
        {LMX_DET_SAMPLE, {4, 16, 1e-2}},  // bins 1, 5 and 8
        {LMX_DET_RMS, {7.0 / 3.0, 26.5 / 4.0, 0.111 / 3.0}},
    };
    const lmx::PointMap map(10, 3, 0);
    for (const Case& c : cases) {
        lmx::FrameRow row(map, c.detector);
        const float* db = row.compute(power);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(db[i], lmx::fast_db(static_cast<float>(c.expected_linear[i])))
                << "detector " << c.detector << " point " << i;
        }
    }
    lmx::FrameRow average(map, LMX_DET_AVERAGE);
    EXPECT_FLOAT_EQ(average.compute(power)[0], static_cast<float>(mean_db_first)) << "the mean of the bins' dB values";

    const lmx::PointMap shared(3, 8, 1);  // bins 1..3 of a 4-bin frame
    // With one bin behind each point there is nothing to reduce, so every detector code up to
    // LMX_DET_AVERAGE must give that bin's own level.
    for (uint32_t detector = 0; detector <= LMX_DET_AVERAGE; ++detector) {
        lmx::FrameRow row(shared, detector);
        const float* db = row.compute(power);
        const int bin_of_point[8] = {1, 1, 1, 2, 2, 3, 3, 3};
        for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(db[i], lmx::fast_db(power[bin_of_point[i]])) << detector << " " << i;
    }
}

TEST(FrameRow, FourBinsPerPointTakeTheLargestOfEach) {
    // The map skips the first 12 bins and ends exactly at the buffer's end. 203 points are 25
    // groups of 8 and 3 left over.
    std::vector<float> power = random_values(4 * 203 + 12, 0.0f, 1.0f, 9);
    const lmx::PointMap map(4 * 203, 203, 12);
    for (uint32_t detector : {LMX_DET_AUTO, LMX_DET_PEAK}) {
        lmx::FrameRow row(map, detector);
        const float* db = row.compute(power.data());
        for (uint32_t i = 0; i < 203; ++i) {
            ASSERT_EQ(db[i], lmx::fast_db(k::range_max_scalar(power.data() + 12 + 4 * i, 4))) << detector << " " << i;
        }
    }
}

TEST(FrameRow, OneBinPerPointReadsTheShownBins) {
    std::vector<float> power = random_values(64, 0.0f, 1.0f, 5);
    // Shows bins 8 to 55 of 64, leaving 8 unused on either side, so a wrong offset would read
    // other random values.
    const lmx::PointMap map(48, 48, 8);
    for (uint32_t detector = 0; detector <= LMX_DET_AVERAGE; ++detector) {
        lmx::FrameRow row(map, detector);
        const float* db = row.compute(power.data());
        for (int i = 0; i < 48; ++i) ASSERT_EQ(db[i], lmx::fast_db(power[8 + i])) << detector << " " << i;
    }
}

}  // namespace
