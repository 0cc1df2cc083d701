/*
 * Drives lmx_test_channel with int8 I/Q pairs and checks its argument handling as well as the
 * signal it delivers. Apart from the null-argument test, which calls the export directly, the
 * tests build a channel record, make noise or a tone and hand both to run(), which returns the
 * code and just the pairs the call reported. Refusals are matched by code and by the text of
 * lmx_last_error. The signal tests compare outputs exactly across different cuts and rooms, or
 * measure level and frequency from the float pairs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "lumetra_dsp.h"

namespace {

constexpr double kRate = 2.4e6;

lmx_channel channel(double offset_hz, double bandwidth_hz, uint32_t rate_log2) {
    // Value-initialisation zeroes the fields not set here. struct_size has to equal the library's
    // own sizeof, or the record is refused.
    lmx_channel c{};
    c.struct_size = sizeof(lmx_channel);
    c.on = 1;
    c.offset_hz = offset_hz;
    c.bandwidth_hz = bandwidth_hz;
    c.rate_log2 = rate_log2;
    return c;
}

std::vector<int8_t> noise(std::size_t pairs) {
    // The fixed seed gives the same bytes on every call. The draw is made as int because the
    // standard distribution does not accept int8_t, and its bounds make the cast below lossless.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> byte(-128, 127);
    std::vector<int8_t> iq(2 * pairs);
    for (int8_t& b : iq) b = static_cast<int8_t>(byte(rng));
    return iq;
}

// A complex tone of `amplitude` counts at `hz`, as int8 pairs.
std::vector<int8_t> tone(std::size_t pairs, double hz, double amplitude) {
    std::vector<int8_t> iq(2 * pairs);
    for (std::size_t n = 0; n < pairs; ++n) {
        // Whole turns are dropped before the factor 2 pi, so the angle stays within one turn of
        // zero however large n grows.
        const double phase = 2 * std::numbers::pi * std::fmod(hz / kRate * static_cast<double>(n), 1.0);
        // The amplitude must not exceed 127, or the rounded peak would no longer fit int8_t.
        iq[2 * n] = static_cast<int8_t>(std::lround(amplitude * std::cos(phase)));
        iq[2 * n + 1] = static_cast<int8_t>(std::lround(amplitude * std::sin(phase)));
    }
    return iq;
}

struct ChannelRun {
    int32_t code;
    std::vector<float> out;
};

ChannelRun run(const std::vector<int8_t>& iq, const lmx_channel& ch, const std::vector<uint32_t>& cuts, uint32_t room,
        int64_t start = 0) {
    // Room is counted in complex pairs, so each one takes two floats.
    std::vector<float> out(2 * std::size_t{room});
    // A nonzero preset makes a refusal prove that it wrote 0: a count left untouched would give
    // 114010 floats and fail the out.empty() checks.
    uint32_t count = 0xDEAD;
    const int32_t code = lmx_test_channel(iq.data(), static_cast<uint32_t>(iq.size() / 2), kRate, start, &ch,
                                          cuts.data(), static_cast<uint32_t>(cuts.size()), out.data(), room, &count);
    out.resize(2 * std::size_t{count});
    return {code, out};
}

TEST(ChannelExport, NullArguments) {
    const lmx_channel ch = channel(0, 10e3, 4);
    int8_t iq[2] = {};
    uint32_t cut = 0;
    float out[2];
    uint32_t count = 0;
    struct Case {
        const char* name;
        const int8_t* iq;
        uint32_t n;
        const lmx_channel* ch;
        const uint32_t* cuts;
        uint32_t n_cuts;
        float* out;
        uint32_t room;
        uint32_t* count;
        int32_t code;
    };
    // Each refused row nulls one pointer whose length is 1. The last row nulls the three buffers
    // with lengths of 0, while the channel and the count stay required.
    const Case cases[] = {
        {"iq", nullptr, 1, &ch, &cut, 1, out, 1, &count, LMX_ERR_NULL},
        {"channel", iq, 1, nullptr, &cut, 1, out, 1, &count, LMX_ERR_NULL},
        {"cuts", iq, 1, &ch, nullptr, 1, out, 1, &count, LMX_ERR_NULL},
        {"out", iq, 1, &ch, &cut, 1, nullptr, 1, &count, LMX_ERR_NULL},
        {"out_count", iq, 1, &ch, &cut, 1, out, 1, nullptr, LMX_ERR_NULL},
        {"empty buffers may be null", nullptr, 0, &ch, nullptr, 0, nullptr, 0, &count, LMX_OK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lmx_test_channel(c.iq, c.n, kRate, 0, c.ch, c.cuts, c.n_cuts, c.out, c.room, c.count), c.code)
            << c.name;
        if (c.code == LMX_ERR_NULL) EXPECT_EQ(std::string(lmx_last_error()), "test channel: null argument") << c.name;
    }
}

TEST(ChannelExport, RefusalsZeroTheCount) {
    const auto iq = noise(100);
    struct Case {
        const char* name;
        lmx_channel ch;
        std::vector<uint32_t> cuts;
        const char* message;
    };
    lmx_channel bad_log2 = channel(0, 10e3, 13);
    lmx_channel wrong_size = channel(0, 10e3, 4);
    wrong_size.struct_size = 40;
    // The noise has 100 pairs, so 50 + 51 is one too many. 0xFFFFFFFF + 2 would wrap to 1 in 32
    // bits and pass as a small total, so the sum has to be held wider.
    const Case cases[] = {
        {"record", bad_log2, {}, "channel: rate_log2 must be 2 to 12"},
        {"size", wrong_size, {}, "channel: struct_size is not sizeof(lmx_channel) of this library"},
        {"cuts one too many", channel(0, 10e3, 4), {50, 51}, "test channel: the cuts add up to more than n_samples"},
        {"cuts past 32 bits", channel(0, 10e3, 4), {0xFFFFFFFFu, 2}, "test channel: the cuts add up to more than n_samples"},
    };
    for (const Case& c : cases) {
        const ChannelRun r = run(iq, c.ch, c.cuts, 10);
        EXPECT_EQ(r.code, LMX_ERR_INVALID) << c.name;
        EXPECT_TRUE(r.out.empty()) << c.name;
        EXPECT_EQ(std::string(lmx_last_error()), c.message) << c.name;
    }
    // Cuts that add up to exactly n_samples are still accepted.
    EXPECT_EQ(run(iq, channel(0, 10e3, 4), {50, 50}, 10).code, LMX_OK);
    lmx_channel off = channel(0, 10e3, 4);
    off.on = 0;
    const ChannelRun silent = run(iq, off, {}, 10);
    EXPECT_EQ(silent.code, LMX_OK);
    EXPECT_TRUE(silent.out.empty());
}

// However the input is cut, and wherever out fills, the output is the same.
TEST(ChannelExport, CutsAndRoomNeverChangeTheOutput) {
    const auto iq = noise(50000);
    const lmx_channel ch = channel(-310e3, 30e3, 3);
    // The reference run has no cuts and room to spare: 50000 pairs at rate_log2 3 make about 6250
    // output pairs. Later runs repeat its start index, so just the cuts or the room differ.
    const ChannelRun whole = run(iq, ch, {}, 10000, 12345);
    ASSERT_EQ(whole.code, LMX_OK);
    ASSERT_GT(whole.out.size(), 2 * 5000u);
    // Most tables cover only part of the input, {1} a single sample, yet the full output is
    // expected, so the remainder after the last cut must be processed too. Zero cuts must have no
    // effect.
    const std::vector<std::vector<uint32_t>> tables = {
        {1}, {7, 8, 9}, {4095, 1, 4097, 0, 0, 31}, {50000}, {0}, {4096, 4096, 4096}, {3, 1000, 2, 4099, 17, 8191},
    };
    for (const auto& cuts : tables) {
        const ChannelRun cut = run(iq, ch, cuts, 10000, 12345);
        EXPECT_EQ(cut.code, LMX_OK);
        EXPECT_EQ(cut.out, whole.out) << "cuts starting " << cuts[0];
    }
    // Each room is below the 5000 pairs asserted above, so the output must fill it exactly and
    // equal the start of the full run.
    for (uint32_t room : {1u, 1023u, 1025u, 3000u}) {
        const ChannelRun small = run(iq, ch, {4095, 1, 5000}, room, 12345);
        ASSERT_EQ(small.out.size(), 2 * std::size_t{room});
        EXPECT_TRUE(std::equal(small.out.begin(), small.out.end(), whole.out.begin())) << "room " << room;
    }
}

// A tone at centre + offset + df leaves the channel at df with its level;
// +rate/2 is mixed as -rate/2.
TEST(ChannelExport, ToneMovesToItsChannelFrequency) {
    struct Case {
        double offset, bandwidth;
        uint32_t rate_log2;
        double tone_hz, expected_hz, expected_db;
    };
    // The expected frequency is the tone minus the offset, such as 420 kHz - 400 kHz = 20 kHz. At
    // 2.4 MHz, -1.2 MHz and +1.2 MHz are the same frequency, so those rows land at 0 and 22 kHz.
    const Case cases[] = {
        {400e3, 75e3, 4, 400e3, 0.0, 0.0},
        {400e3, 75e3, 4, 420e3, 20e3, 0.0},
        {-250e3, 20e3, 5, -255e3, -5e3, 0.0},
        {1.2e6, 40e3, 4, -1.2e6, 0.0, 0.0},
        {1.2e6, 40e3, 4, -1.2e6 + 22e3, 22e3, -6.02},  // 0.55 B
        {0.0, 2000, 8, 300.0, 300.0, 0.0},
    };
    for (const Case& c : cases) {
        const double amplitude = 100.0;
        const auto iq = tone(400000, c.tone_hz, amplitude);
        const ChannelRun r = run(iq, channel(c.offset, c.bandwidth, c.rate_log2), {}, 100000);
        ASSERT_EQ(r.code, LMX_OK);
        const std::size_t n = r.out.size() / 2;
        ASSERT_GT(n, 400u);
        const double q = std::ldexp(kRate, -static_cast<int>(c.rate_log2));
        double level = 0.0;
        std::complex<double> turn{};
        // Only the second half is measured, to leave out the start-up. The loop ends one pair
        // early because b reads pair k + 1, which gives n - 1 - n / 2 terms.
        for (std::size_t k = n / 2; k + 1 < n; ++k) {
            const std::complex<double> a(r.out[2 * k], r.out[2 * k + 1]), b(r.out[2 * k + 2], r.out[2 * k + 3]);
            level += std::abs(a);
            // The angle of b conj(a) is the phase step between neighbours. Summing the products
            // before taking the angle averages without wrap trouble: 20 kHz at q = 150 kHz is
            // 0.1333 turn, and times q gives 20 kHz again.
            turn += b * std::conj(a);
        }
        level /= static_cast<double>(n - 1 - n / 2);
        const double hz = std::arg(turn) / (2 * std::numbers::pi) * q;
        // Full scale is 128 counts, so 100 counts should leave as 0.78125, which is the 0 dB
        // reference.
        EXPECT_NEAR(20 * std::log10(level / (amplitude / 128)), c.expected_db, 0.05) << "tone " << c.tone_hz;
        EXPECT_NEAR(hz, c.expected_hz, 1e-3 * q) << "tone " << c.tone_hz;
    }
}

}  // namespace
