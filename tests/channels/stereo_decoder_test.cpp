// FM broadcast stereo and RDS through lmx_test_demod: separation both ways,
// the mono sum's SINAD, de-emphasis against its one-pole formula, the stereo
// decision (no pilot, a pilot at the threshold, forced mono), the blend's
// pace, RDS bits against the sent bits, the 125 kHz boundary, and the
// synthetic-signal entry point.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "channels/listen_check.h"
#include "channels/rds_demod.h"
#include "lumetra_dsp.h"
#include "lumetra_shm.h"
#include "tests/channels/channel_test_signals.h"
#include "tests/channels/fm_stereo_signals.h"

namespace {

constexpr double kAudio = 48000.0;

struct Decoded {
    int32_t code = 0;
    std::string message;
    std::vector<float> pairs, mono, mpx;
    std::vector<uint8_t> rds;
    std::vector<lmx_shm_listen_entry> blocks;

    std::vector<float> side(std::size_t s) const {
        std::vector<float> x(pairs.size() / 2);
        for (std::size_t k = 0; k < x.size(); ++k) x[k] = pairs[2 * k + s];
        return x;
    }
    // The block values of the block holding audio sample j.
    const lmx_shm_listen_entry& block_at(std::size_t j) const { return blocks[j / 960]; }
};

lmx_listen broadcast_listen(double filter_hz, uint32_t deemphasis_us = 0, uint32_t mono = 0) {
    lmx_listen l = lmx::listen_off_record();
    l.mode = LMX_LISTEN_FM_BROADCAST;
    l.filter_hz = filter_hz;
    l.deemphasis_us = deemphasis_us;
    l.mono = mono;
    return l;
}

// The channel rate is stream / 2^2.
Decoded demodulate(const std::vector<float>& iq, double channel_rate, const lmx_listen& l,
                   const std::vector<uint32_t>& cuts = {}) {
    Decoded d;
    const std::size_t n = iq.size() / 2;
    const auto audio = static_cast<std::size_t>(n * kAudio / channel_rate) + 16;
    d.pairs.resize(2 * audio);
    d.mono.resize(audio);
    d.mpx.resize(n);
    d.rds.resize(n / 50 + 64);
    d.blocks.resize(audio / 960 + 2);
    lmx_demod_out out{};
    out.struct_size = sizeof out;
    out.pairs_room = out.mono_room = static_cast<uint32_t>(audio);
    out.pairs = d.pairs.data();
    out.mono = d.mono.data();
    out.mpx_room = static_cast<uint32_t>(n);
    out.mpx = d.mpx.data();
    out.rds_room = static_cast<uint32_t>(d.rds.size());
    out.rds = d.rds.data();
    out.blocks_room = static_cast<uint32_t>(d.blocks.size());
    out.blocks = d.blocks.data();
    d.code = lmx_test_demod(iq.data(), static_cast<uint32_t>(n), 4 * channel_rate, 2, &l, cuts.data(),
                            static_cast<uint32_t>(cuts.size()), &out);
    if (d.code != LMX_OK) d.message = lmx_last_error();
    d.pairs.resize(2 * std::size_t{out.pairs_count});
    d.mono.resize(out.mono_count);
    d.mpx.resize(out.mpx_count);
    d.rds.resize(out.rds_count);
    d.blocks.resize(out.blocks_count);
    return d;
}

double level_db(const std::vector<float>& x, std::size_t begin, std::size_t end, double hz) {
    return 20 * std::log10(std::max(1e-12, lmx_test::fit_sine(x, begin, end, hz, kAudio).amplitude));
}

// Left or right alone: the other side's tone relative to it, and the level
// the wanted side reaches (0.9 x tone peak of full deviation).
TEST(FmStereo, SeparationBothWays) {
    struct Case {
        double rate, filter, min_db;
    };
    for (const Case c : {Case{480000, 240000, 40}, Case{240000, 120000, 30}}) {
        for (int wanted = 0; wanted < 2; ++wanted) {
            lmx_test::Broadcast b;
            b.rate = c.rate;
            (wanted == 0 ? b.left_hz : b.right_hz) = 1000;
            const Decoded d = demodulate(lmx_test::broadcast_signal(b, static_cast<std::size_t>(c.rate)), c.rate,
                                     broadcast_listen(c.filter));
            ASSERT_EQ(d.code, LMX_OK) << d.message;
            const std::size_t end = d.mono.size() - 200, begin = end - 19200;
            const std::vector<float> on = d.side(wanted), off = d.side(1 - wanted);
            const double separation = level_db(on, begin, end, 1000) - level_db(off, begin, end, 1000);
            EXPECT_NEAR(lmx_test::fit_sine(on, begin, end, 1000, kAudio).amplitude, 0.9 * 0.45, 0.01)
                << c.rate << (wanted ? " right" : " left");
            EXPECT_GE(separation, c.min_db) << c.rate << (wanted ? " right" : " left");
            RecordProperty((std::to_string(static_cast<int>(c.rate)) + (wanted ? "_right" : "_left")).c_str(),
                           std::to_string(separation));
        }
    }
}

// Mono FM without a pilot never turns stereo, whatever the tone and its
// deviation: the pilot loop finds nothing to lock to.
TEST(FmStereo, NoPilotNeverTurnsStereo) {
    for (double rate : {480000.0, 240000.0}) {
        for (double tone : {400.0, 3000.0}) {
            for (double deviation : {10000.0, 37500.0, 75000.0}) {
                const Decoded d = demodulate(lmx_test::fm_signal(static_cast<std::size_t>(rate * 0.6), rate, 0, tone,
                                                                 deviation, 0.5),
                                             rate, broadcast_listen(rate / 2));
                ASSERT_EQ(d.code, LMX_OK) << d.message;
                bool stereo = false;
                for (const lmx_shm_listen_entry& e : d.blocks) stereo = stereo || e.values[0] != 0;
                EXPECT_FALSE(stereo) << rate << " Hz, tone " << tone << " Hz at " << deviation << " Hz";
            }
        }
    }
}

// The pilot loop works in blocks of samples: however the input is cut, the
// audio, the multiplex and the RDS bytes stay the same, bit for bit.
TEST(FmStereo, CutsNeverChangeTheOutput) {
    lmx_test::Broadcast b;
    b.left_hz = 1000;
    b.right_hz = 3000;
    b.rds = 0.04;
    b.data_bits.assign(104, 1);
    const std::vector<float> iq = lmx_test::broadcast_signal(b, 240000);
    const Decoded whole = demodulate(iq, 480000, broadcast_listen(240000));
    const Decoded cut = demodulate(iq, 480000, broadcast_listen(240000), {1, 1023, 1025, 7, 4000, 30000, 170001});
    ASSERT_EQ(cut.code, LMX_OK) << cut.message;
    ASSERT_GT(whole.rds.size(), 100u);
    EXPECT_EQ(whole.pairs, cut.pairs);
    EXPECT_EQ(whole.mono, cut.mono);
    EXPECT_EQ(whole.mpx, cut.mpx);
    EXPECT_EQ(whole.rds, cut.rds);
}

// The matched filter's tap (one cosine and one division for the pulse pair)
// against the two pulses it stands for, on a grid through the pulses' centres.
TEST(FmStereo, MatchedTapIsThePulsePair) {
    constexpr double kQuarterBit = 0.0002105263157894737, kEighthBit = 0.00010526315789473685;
    std::vector<double> times = {kQuarterBit + kEighthBit, kQuarterBit - kEighthBit, -kQuarterBit + kEighthBit,
                                 -kQuarterBit - kEighthBit, 0.0};
    for (int k = -400; k <= 400; ++k) times.push_back(k * 2.1e-6 + 1e-9);
    for (double t : times) {
        const double pair = lmx::RdsDemod::pulse(t + kQuarterBit) - lmx::RdsDemod::pulse(t - kQuarterBit);
        EXPECT_NEAR(lmx::RdsDemod::matched_tap(t), pair, 1e-9 * 3230) << t;
    }
}

// The same tone on both sides: the mono sum (left + right) / 2 is the tone
// with the SINAD the filters allow.
TEST(FmStereo, MonoSumSinad) {
    lmx_test::Broadcast b;
    b.left_hz = b.right_hz = 1000;
    b.rds = 0.04;
    b.data_bits.assign(104, 1);
    const Decoded d = demodulate(lmx_test::broadcast_signal(b, 480000), 480000, broadcast_listen(240000));
    ASSERT_EQ(d.code, LMX_OK) << d.message;
    std::vector<float> sum(d.mono.size());
    for (std::size_t k = 0; k < sum.size(); ++k) sum[k] = 0.5f * (d.pairs[2 * k] + d.pairs[2 * k + 1]);
    const std::size_t end = sum.size() - 200;
    const lmx_test::SineFit fit = lmx_test::fit_sine(sum, end - 19200, end, 1000, kAudio);
    EXPECT_NEAR(fit.amplitude, 0.9 * 0.45, 0.005);
    EXPECT_GE(fit.sinad_db, 60.0);
    RecordProperty("mono_sum_sinad_db", std::to_string(fit.sinad_db));
}


// Sent data bits (random, cyclic) against the published bytes' bit 0 after
// the pilot lock: on a clean signal every bit right at the best alignment,
// with confidence; in noise the confidence falls.
TEST(FmStereo, RdsBitsMatchTheSentBits) {
    struct Result {
        std::size_t wrong;
        double mean_confidence;
    };
    auto receive = [](double noise_hz) {
        lmx_test::Broadcast b;
        b.left_hz = 1000;
        b.right_hz = 3000;
        b.rds = 0.04;
        b.noise_hz = noise_hz;
        std::mt19937 random(3);
        for (int k = 0; k < 416; ++k) b.data_bits.push_back(static_cast<uint8_t>(random() & 1));
        const Decoded d = demodulate(lmx_test::broadcast_signal(b, 480000 * 2), 480000, broadcast_listen(240000));
        EXPECT_EQ(d.code, LMX_OK) << d.message;
        EXPECT_GT(d.rds.size(), 2200u);
        const std::size_t from = 1000, count = d.rds.size() - from - 8;  // past the lock
        std::size_t best = 0;
        for (std::size_t shift = 0; shift < b.data_bits.size(); ++shift) {
            std::size_t same = 0;
            for (std::size_t k = 0; k < count; ++k) {
                same += (d.rds[from + k] & 1) == b.data_bits[(from + k + shift) % b.data_bits.size()];
            }
            best = std::max(best, same);
        }
        double confidence = 0;
        uint32_t low = 127;
        for (std::size_t k = from; k < from + count; ++k) {
            confidence += d.rds[k] >> 1;
            low = std::min<uint32_t>(low, d.rds[k] >> 1);
        }
        if (noise_hz == 0) EXPECT_GT(low, 20u);
        return Result{count - best, confidence / count};
    };
    const Result clean = receive(0.0), noisy = receive(20000.0);
    EXPECT_EQ(clean.wrong, 0u);
    EXPECT_LT(noisy.mean_confidence, 0.8 * clean.mean_confidence);
    RecordProperty("noisy_wrong_bits", std::to_string(noisy.wrong));
    RecordProperty("confidence_clean_noisy", std::to_string(clean.mean_confidence) + " " + std::to_string(noisy.mean_confidence));
}

// The stereo decision over time: a clean pilot turns stereo a quarter of a
// second in and blends to 1000 no faster than 1/14400 a sample; forced mono
// keeps the blend at 0 while the flag still reports the pilot; without a
// pilot nothing turns stereo; a pilot near the 15 dB threshold in noise does
// not flap (at most one change after it first turns on).
TEST(FmStereo, StereoDecisionAndBlend) {
    struct Case {
        const char* name;
        double pilot, noise_hz;
        uint32_t mono;
        bool stereo;
        int blend_end;  // -1: not checked
    };
    // With 2000 Hz of noise RMS over the 240 kHz multiplex, the pilot SNR in
    // 2 kHz is 20 log10(A / sqrt(2)) - 10 log10(2000^2 * 4000 / 240000).
    const double at_threshold = std::sqrt(2.0) * std::pow(10.0, (15.2 + 10 * std::log10(4e6 * 4000 / 240000)) / 20) / 75000;
    const Case cases[] = {
        {"clean", 0.09, 0.0, 0, true, 1000},
        {"forced mono", 0.09, 0.0, 1, true, 0},
        {"no pilot", 0.0, 0.0, 0, false, 0},
        {"no pilot, noise", 0.0, 2000.0, 0, false, 0},
        {"pilot at the threshold", at_threshold, 2000.0, 0, true, -1},
    };
    for (const Case& c : cases) {
        lmx_test::Broadcast b;
        b.left_hz = 1000;
        b.pilot = c.pilot;
        b.noise_hz = c.noise_hz;
        const Decoded d = demodulate(lmx_test::broadcast_signal(b, 480000 * 3 / 2), 480000,
                                     broadcast_listen(240000, 0, c.mono));
        ASSERT_EQ(d.code, LMX_OK) << c.name << ": " << d.message;
        int changes = 0;
        bool ever = false;
        uint32_t previous = 0;
        int32_t previous_blend = 0;
        for (std::size_t k = 0; k < d.blocks.size(); ++k) {
            const uint32_t flag = d.blocks[k].values[0];
            const auto blend = static_cast<int32_t>(d.blocks[k].values[1]);
            if (k * 960 < 12000) EXPECT_EQ(flag, 0u) << c.name << " before a quarter second, block " << k;
            EXPECT_LE(blend - previous_blend, 67) << c.name << " blend pace at block " << k;  // 960 / 14.4
            if (ever && flag != previous) ++changes;
            ever = ever || flag != 0;
            previous = flag;
            previous_blend = blend;
        }
        EXPECT_EQ(ever, c.stereo) << c.name;
        EXPECT_LE(changes, 1) << c.name;
        if (c.blend_end >= 0) EXPECT_EQ(static_cast<int32_t>(d.blocks.back().values[1]), c.blend_end) << c.name;
        if (c.pilot > 0 && c.noise_hz == 0) {
            EXPECT_NEAR(std::bit_cast<float>(d.blocks.back().values[2]), 20 * std::log10(c.pilot), 0.05) << c.name;
        }
    }
}

// De-emphasis on a mono tone against g / (1 - (1 - g) e^(-j w / r)) with
// g = 1 - e^(-1 / (tau r)); 0 us leaves the tone as it is.
TEST(FmStereo, DeemphasisFollowsItsFormula) {
    const double r = 480000;
    for (uint32_t us : {0u, 50u, 75u}) {
        for (double hz : {400.0, 3000.0, 10000.0}) {
            lmx_test::Broadcast b;
            b.left_hz = b.right_hz = hz;
            b.pilot = 0.0;
            const Decoded d = demodulate(lmx_test::broadcast_signal(b, 240000), r, broadcast_listen(240000, us));
            ASSERT_EQ(d.code, LMX_OK) << d.message;
            const double g = us == 0 ? 1.0 : 1.0 - std::exp(-1.0 / (us * 1e-6 * r));
            const std::complex<double> pole = 1.0 - (1.0 - g) * std::exp(std::complex<double>(0, -2 * std::numbers::pi * hz / r));
            const double expected = 0.9 * 0.45 * g / std::abs(pole);
            const std::vector<float> left = d.side(0);
            const std::size_t end = left.size() - 200;
            EXPECT_NEAR(lmx_test::fit_sine(left, end - 9600, end, hz, kAudio).amplitude, expected, expected * 2e-3)
                << us << " us at " << hz << " Hz";
        }
    }
}

// Just under 125 kHz: mono, block values 0, no RDS, ring C still filled;
// just over: stereo and RDS.
TEST(FmStereo, StereoNeedsA125kHzMultiplex) {
    for (double rate : {124000.0, 126000.0}) {
        lmx_test::Broadcast b;
        b.rate = rate;
        b.left_hz = 1000;
        b.rds = 0.04;
        b.data_bits.assign(26, 1);
        const auto n = static_cast<std::size_t>(rate);
        const Decoded d = demodulate(lmx_test::broadcast_signal(b, n), rate, broadcast_listen(rate / 2));
        ASSERT_EQ(d.code, LMX_OK) << rate << ": " << d.message;
        EXPECT_EQ(d.mpx.size(), n) << rate;
        const bool capable = rate >= 125000;
        EXPECT_EQ(d.rds.empty(), !capable) << rate;
        EXPECT_EQ(d.blocks.back().values[0], capable ? 1u : 0u) << rate;
        if (!capable) {
            for (const lmx_shm_listen_entry& e : d.blocks) EXPECT_EQ(e.values[0] | e.values[1] | e.values[2], 0u) << rate;
            EXPECT_EQ(d.pairs[2 * 30000], d.pairs[2 * 30000 + 1]) << rate;
        }
    }
}

// Ring C holds the multiplex as instantaneous frequency of the raw samples.
TEST(FmStereo, MultiplexValuesAreTheInstantaneousFrequency) {
    const double r = 240000;
    const std::vector<float> iq = lmx_test::fm_signal(4096, r, 12000.0, 1000.0, 30000.0, 0.5);
    const Decoded d = demodulate(iq, r, broadcast_listen(120000));
    ASSERT_EQ(d.code, LMX_OK) << d.message;
    ASSERT_EQ(d.mpx.size(), 4096u);
    EXPECT_EQ(d.mpx[0], 0.0f);
    for (std::size_t k = 1; k < 4096; k += 97) {
        const std::complex<double> x(iq[2 * k], iq[2 * k + 1]), p(iq[2 * k - 2], iq[2 * k - 1]);
        EXPECT_NEAR(d.mpx[k], std::arg(x * std::conj(p)) * r / (2 * std::numbers::pi), 0.5) << k;
    }
}

TEST(FmStereo, FakeFmAdd) {
    // decimation 4, offset 2, count 3: entries 0, 0, 1 with lambda 0.5, 0.75, 0.
    const float samples[] = {0, 0, 0, 0, 1, 0, 0, 1, 2, 0};
    const float base[] = {1, 0, 0, 1};
    const float slope[] = {2, 2, 1, 0};
    double re[6] = {10, -1, 10, -1, 10, -1}, im[6] = {};
    ASSERT_EQ(lmx_test_fake_fm_add(samples, base, slope, 2, 4, 2, 3, 2.0, re, im, 2), LMX_OK);
    // z = 2 + 1j, 2.5 + 1.5j, 1j; y = 1 * z0, 1j * z1, 2 * z2.
    EXPECT_DOUBLE_EQ(re[0], 10 + 4.0);
    EXPECT_DOUBLE_EQ(im[0], 2.0);
    EXPECT_DOUBLE_EQ(re[2], 10 - 3.0);
    EXPECT_DOUBLE_EQ(im[2], 5.0);
    EXPECT_DOUBLE_EQ(re[4], 10.0);
    EXPECT_DOUBLE_EQ(im[4], 4.0);
    EXPECT_EQ(re[1], -1.0);
    struct Refusal {
        uint32_t n_entries, decimation, stride;
        int32_t code;
        const char* message;
    };
    for (const Refusal& c : {Refusal{2, 0, 1, LMX_ERR_INVALID, "fake fm add: decimation and stride must be over 0"},
                             Refusal{2, 4, 0, LMX_ERR_INVALID, "fake fm add: decimation and stride must be over 0"},
                             Refusal{1, 4, 1, LMX_ERR_INVALID, "fake fm add: the block does not hold the range"}}) {
        EXPECT_EQ(lmx_test_fake_fm_add(samples, base, slope, c.n_entries, c.decimation, 2, 3, 1.0, re, im, c.stride),
                  c.code);
        EXPECT_STREQ(lmx_last_error(), c.message);
    }
    EXPECT_EQ(lmx_test_fake_fm_add(nullptr, base, slope, 2, 4, 2, 3, 1.0, re, im, 1), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "test fake fm add: null argument");
}

}  // namespace
