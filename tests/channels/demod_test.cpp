// The demodulator's chain through lmx_test_demod: validation, the rate
// check, the resampling ratio, and each mode recovering a known tone with the
// level its scaling gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "channels/demod_design.h"
#include "channels/listen_check.h"
#include "lumetra_dsp.h"
#include "lumetra_shm.h"
#include "tests/channels/channel_test_signals.h"

namespace {

constexpr double kStream = 1.92e6;  // with rate_log2 3: a 240 kHz channel, L/M = 1/5
constexpr uint32_t kLog2 = 3;
constexpr double kChannel = kStream / 8;
constexpr double kAudio = 48000.0;

lmx_listen listen(uint32_t mode, double filter_hz, double bfo_hz = 0.0, uint32_t agc = LMX_AGC_FAST) {
    lmx_listen l = lmx::listen_off_record();
    l.mode = mode;
    l.filter_hz = filter_hz;
    l.bfo_hz = bfo_hz;
    l.agc = agc;
    return l;
}

struct Demod {
    int32_t code = 0;
    std::string message;
    std::vector<float> pairs, mono, mpx;
    std::vector<uint8_t> rds;
    std::vector<lmx_shm_listen_entry> blocks;
};

Demod demod(const std::vector<float>& iq, const lmx_listen& l, std::vector<uint32_t> cuts = {},
            double stream = kStream, uint32_t log2 = kLog2, uint32_t room = 1u << 20) {
    Demod d;
    d.pairs.resize(2 * std::size_t{room});
    d.mono.resize(room);
    d.blocks.resize(room / 960 + 2);
    d.mpx.resize(iq.size() / 2);
    d.rds.resize(room / 40 + 1);
    lmx_demod_out out{};
    out.struct_size = sizeof out;
    out.pairs_room = out.mono_room = room;
    out.pairs = d.pairs.data();
    out.mono = d.mono.data();
    out.blocks_room = static_cast<uint32_t>(d.blocks.size());
    out.blocks = d.blocks.data();
    out.mpx_room = static_cast<uint32_t>(d.mpx.size());
    out.mpx = d.mpx.data();
    out.rds_room = static_cast<uint32_t>(d.rds.size());
    out.rds = d.rds.data();
    d.code = lmx_test_demod(iq.data(), static_cast<uint32_t>(iq.size() / 2), stream, log2, &l, cuts.data(),
                            static_cast<uint32_t>(cuts.size()), &out);
    if (d.code != LMX_OK) d.message = lmx_last_error();
    d.pairs.resize(2 * std::size_t{out.pairs_count});
    d.mono.resize(out.mono_count);
    d.blocks.resize(out.blocks_count);
    d.mpx.resize(out.mpx_count);
    d.rds.resize(out.rds_count);
    return d;
}

TEST(Demod, RecordRulesInOrder) {
    struct Case {
        const char* name;
        void (*edit)(lmx_listen&);
        const char* message;
    };
    const Case cases[] = {
        {"size", [](lmx_listen& l) { l.struct_size = 41; }, "listen: struct_size is not sizeof(lmx_listen) of this library"},
        {"mode 8", [](lmx_listen& l) { l.mode = 8; }, "listen: mode must be 0 to 7"},
        {"reserved", [](lmx_listen& l) { l.reserved = 1; }, "listen: reserved must be 0"},
        {"filter 0", [](lmx_listen& l) { l.filter_hz = 0; }, "listen: the filter must be finite and over 0 Hz"},
        {"filter NaN", [](lmx_listen& l) { l.filter_hz = NAN; }, "listen: the filter must be finite and over 0 Hz"},
        {"bfo", [](lmx_listen& l) { l.bfo_hz = 3000.001; }, "listen: the BFO must be within +-3000 Hz"},
        {"agc 3", [](lmx_listen& l) { l.agc = 3; }, "listen: agc must be 0, 1 or 2"},
        {"de-emphasis 25", [](lmx_listen& l) { l.deemphasis_us = 25; }, "listen: de-emphasis must be 0, 50 or 75 us"},
        {"mono 2", [](lmx_listen& l) { l.mono = 2; }, "listen: mono must be 0 or 1"},
        {"valid edges", [](lmx_listen& l) { l.bfo_hz = -3000; l.deemphasis_us = 75; l.mono = 1; l.agc = 2; }, nullptr},
        {"off with garbage", [](lmx_listen& l) { l.mode = 0; l.filter_hz = NAN; l.reserved = 5; l.agc = 9; }, nullptr},
    };
    for (const Case& c : cases) {
        lmx_listen l = listen(LMX_LISTEN_USB, 2400);
        c.edit(l);
        const char* got = lmx::listen_check(l);
        if (c.message == nullptr) {
            EXPECT_EQ(got, nullptr) << c.name << ": " << got;
        } else {
            EXPECT_STREQ(got, c.message) << c.name;
        }
    }
}

TEST(Demod, RateCheckAndEntryPointRefusals) {
    struct Case {
        const char* name;
        lmx_listen record;
        double stream;
        uint32_t log2;
        int32_t code;
        const char* message;
    };
    lmx_demod_out unused{};
    const Case cases[] = {
        {"AM 60000 at 150 kHz", listen(LMX_LISTEN_AM, 60000), 2.4e6, 4, LMX_OK, ""},
        {"AM 60001 at 150 kHz", listen(LMX_LISTEN_AM, 60001), 2.4e6, 4, LMX_ERR_INVALID,
         "listen: a filter of 60001 Hz is too wide for a channel rate of 150000 Hz (at most a 2.5th)"},
        {"broadcast 75000 at 150 kHz", listen(LMX_LISTEN_FM_BROADCAST, 75000), 2.4e6, 4, LMX_OK, ""},
        {"broadcast 75001 at 150 kHz", listen(LMX_LISTEN_FM_BROADCAST, 75001), 2.4e6, 4, LMX_ERR_INVALID,
         "listen: a filter of 75001 Hz is too wide for a channel rate of 150000 Hz (at most a half in FM broadcast)"},
        {"filter 374 at 150 kHz", listen(LMX_LISTEN_FM, 374), 2.4e6, 4, LMX_ERR_INVALID,
         "listen: a filter of 374 Hz is too narrow for a channel rate of 150000 Hz (at least a 400th)"},
        {"channel 37.5 kHz", listen(LMX_LISTEN_FM, 12500), 2.4e6, 6, LMX_ERR_INVALID,
         "test demod: the channel rate must be at least 48 kHz, got 37500 Hz"},
        {"rate_log2 13", listen(LMX_LISTEN_FM, 12500), 2.4e6, 13, LMX_ERR_INVALID,
         "test demod: rate_log2 must be 0 to 12"},
        {"stream rate", listen(LMX_LISTEN_FM, 12500), 1.5e9, 4, LMX_ERR_INVALID,
         "test demod: the stream rate must be finite, over 0 and at most 1 GHz"},
        {"record", listen(9, 12500), 2.4e6, 4, LMX_ERR_INVALID, "listen: mode must be 0 to 7"},
    };
    const std::vector<float> iq(2 * 100, 0.0f);
    for (const Case& c : cases) {
        const Demod d = demod(iq, c.record, {}, c.stream, c.log2);
        EXPECT_EQ(d.code, c.code) << c.name;
        EXPECT_EQ(d.message, c.message) << c.name;
    }
    unused.struct_size = 87;
    const lmx_listen fm = listen(LMX_LISTEN_FM, 12500);
    EXPECT_EQ(lmx_test_demod(iq.data(), 100, kStream, kLog2, &fm, nullptr, 0, &unused), LMX_ERR_INVALID);
    EXPECT_STREQ(lmx_last_error(), "test demod: struct_size is not sizeof(lmx_demod_out) of this library");
    EXPECT_EQ(lmx_test_demod(nullptr, 100, kStream, kLog2, &fm, nullptr, 0, &unused), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "test demod: null argument");
    EXPECT_EQ(demod(iq, fm, {60, 41}).message, "test demod: the cuts add up to more than n_samples");
    const std::vector<float> longer(2 * 20000, 0.1f);
    EXPECT_EQ(demod(longer, fm, {}, kStream, kLog2, 3).message, "test demod: the output's room is too small");
}

TEST(Demod, ResampleRatio) {
    struct Case {
        double stream;
        uint32_t log2;
        uint32_t up, down;
    };
    const Case cases[] = {{2.4e6, 4, 8, 25}, {20e6, 7, 192, 625}, {1.92e6, 3, 1, 5}, {48000, 0, 1, 1}};
    for (const Case& c : cases) {
        const lmx::ResampleRatio r = lmx::resample_ratio(c.stream, c.log2);
        EXPECT_EQ(r.up, c.up) << c.stream;
        EXPECT_EQ(r.down, c.down) << c.stream;
    }
    // A rate that is no whole number: the best convergent within the limits.
    const lmx::ResampleRatio r = lmx::resample_ratio(2.4e6 + 0.37, 4);
    EXPECT_LE(r.up, 4096u);
    EXPECT_LE(r.down, 16384u);
    EXPECT_NEAR(double(r.up) / r.down, 768000.0 / (2.4e6 + 0.37), 1e-7);
}

// Each mode turns its modulated test signal into the tone with the level its
// scaling gives: FM full scale at 5 kHz deviation, broadcast at 75 kHz, PM at
// pi rad; AM aims the carrier at 0.28284 (so depth m gives 0.28284 m), the
// sideband modes aim the RMS at 0.1. SINAD bounds: the IF and resampling
// filters are 70-80 dB designs, so 40 dB leaves room for the AGC's ripple.
TEST(Demod, EachModeRecoversItsTone) {
    struct Case {
        const char* name;
        lmx_listen record;
        std::vector<float> signal;
        double audio_hz;
        double amplitude;
        double tolerance;
    };
    const std::size_t n = static_cast<std::size_t>(kChannel);  // one second
    const double pm_index = 1.0;
    const Case cases[] = {
        {"AM", listen(LMX_LISTEN_AM, 10000), lmx_test::am_signal(n, kChannel, 0, 1000, 0.5, 0.3), 1000,
         0.28284271247461906 * 0.5, 0.03},
        {"FM", listen(LMX_LISTEN_FM, 12500), lmx_test::fm_signal(n, kChannel, 0, 1000, 2500, 0.5), 1000, 0.5, 0.01},
        {"FM broadcast", listen(LMX_LISTEN_FM_BROADCAST, 96000), lmx_test::fm_signal(n, kChannel, 0, 1000, 37500, 0.5),
         1000, 0.5, 0.01},
        {"PM", listen(LMX_LISTEN_PM, 12500),
         lmx_test::complex_signal(
             n, [&](std::size_t k) { return pm_index * std::sin(lmx_test::tone_phase(1000, kChannel, k)); },
             [](std::size_t) { return 0.5; }),
         1000, pm_index / std::numbers::pi, 0.02},
        {"USB", listen(LMX_LISTEN_USB, 2400), lmx_test::fm_signal(n, kChannel, 500, 1, 0, 0.2), 2000,
         0.1 * std::sqrt(2.0), 0.03},
        {"USB at the centre", listen(LMX_LISTEN_USB, 2400), lmx_test::fm_signal(n, kChannel, 0, 1, 0, 0.2), 1500,
         0.1 * std::sqrt(2.0), 0.03},
        {"LSB", listen(LMX_LISTEN_LSB, 2400), lmx_test::fm_signal(n, kChannel, -500, 1, 0, 0.2), 2000,
         0.1 * std::sqrt(2.0), 0.03},
        // 1000 Hz: whole cycles in each 1 ms AGC block, so the block powers do not ripple.
        {"CW", listen(LMX_LISTEN_CW, 800, 1000), lmx_test::fm_signal(n, kChannel, 0, 1, 0, 0.01), 1000,
         0.1 * std::sqrt(2.0), 0.03},
    };
    for (const Case& c : cases) {
        const Demod d = demod(c.signal, c.record);
        ASSERT_EQ(d.code, LMX_OK) << c.name << ": " << d.message;
        ASSERT_GE(d.mono.size(), 46000u) << c.name;  // one second less the filters' delays and a last IF block
        // The last half second: past warm-up and AGC settling.
        const std::size_t end = d.mono.size() - 200;
        const lmx_test::SineFit left = lmx_test::fit_sine(d.pairs, end - 24000, end, c.audio_hz, kAudio, 2, 0);
        const lmx_test::SineFit right = lmx_test::fit_sine(d.pairs, end - 24000, end, c.audio_hz, kAudio, 2, 1);
        EXPECT_NEAR(left.amplitude, c.amplitude, c.amplitude * c.tolerance) << c.name;
        EXPECT_DOUBLE_EQ(left.amplitude, right.amplitude) << c.name;
        EXPECT_GT(left.sinad_db, 40.0) << c.name;
    }
}

// Audio sample j stands at channel time j M / L: an FM frequency step at
// channel sample s0 crosses half way at audio index s0 L / M (the filters are
// centred), and block headers carry S_j = floor(j M / L) 2^k from index 0.
TEST(Demod, ResamplerTiming) {
    const std::size_t n = 48000;
    const std::size_t step_at = 24000 + 3;  // channel samples; 4800.6 audio samples
    double phase = 0.0;
    const std::vector<float> iq = lmx_test::complex_signal(
        n,
        [&](std::size_t k) {
            const double p = phase;
            phase += 2 * std::numbers::pi * (k < step_at ? -1000.0 : 1000.0) / kChannel;
            return p;
        },
        [](std::size_t) { return 0.5; });
    const Demod d = demod(iq, listen(LMX_LISTEN_FM, 12500));
    ASSERT_EQ(d.code, LMX_OK) << d.message;
    // Interpolate the zero crossing of the mono value (Hz) around the step.
    double crossing = -1;
    for (std::size_t j = 4000; j + 1 < d.mono.size() && j < 6000; ++j) {
        if (d.mono[j] < 0 && d.mono[j + 1] >= 0) crossing = j + d.mono[j] / (d.mono[j] - d.mono[j + 1]);
    }
    // f[m] is the phase step from m - 1 to m: -1000 Hz through m = step_at, +1000 Hz after.
    EXPECT_NEAR(crossing, (step_at + 0.5) / 5.0, 0.02);
    ASSERT_GE(d.blocks.size(), 9u);
    for (std::size_t b = 0; b < d.blocks.size(); ++b) {
        const lmx_shm_listen_entry& e = d.blocks[b];
        const uint64_t j = 960 * b;
        EXPECT_EQ(e.samples_before, j);
        EXPECT_EQ(e.stream_index, (j * 5) << kLog2);
        EXPECT_EQ(e.ticks, static_cast<uint64_t>(std::llround(double(e.stream_index) * 1e7 / kStream)));
        EXPECT_EQ(e.gap, b == 0 ? 1u : 0u);
        EXPECT_EQ(e.mode, LMX_LISTEN_FM);
        EXPECT_EQ(e.count, b + 1 < d.blocks.size() ? 960u : d.mono.size() - j);
    }
}

TEST(Demod, CutsNeverChangeTheAudio) {
    const std::vector<float> iq = lmx_test::am_signal(100000, kChannel, 300, 700, 0.6, 0.4);
    for (uint32_t mode : {LMX_LISTEN_AM, LMX_LISTEN_FM, LMX_LISTEN_USB}) {
        const lmx_listen l = listen(mode, 6000);
        const Demod whole = demod(iq, l);
        const Demod cut = demod(iq, l, {1, 1023, 1025, 7, 4000, 30000});
        ASSERT_EQ(cut.code, LMX_OK);
        EXPECT_EQ(whole.pairs, cut.pairs) << mode;
        EXPECT_EQ(whole.mono, cut.mono) << mode;
    }
}

// An unmodulated AM carrier gives silence after the warm-up; the block
// values show the gain that brings the carrier to 0.28284.
TEST(Demod, AmCarrierIsSilentAndReportsItsGain) {
    const double carrier = 0.05;
    const Demod d = demod(lmx_test::am_signal(120000, kChannel, 0, 1, 0.0, carrier), listen(LMX_LISTEN_AM, 10000));
    ASSERT_EQ(d.code, LMX_OK);
    const auto loudest = std::max_element(d.pairs.begin() + 4000, d.pairs.end(),
                                          [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_LT(std::fabs(*loudest), 1e-4);
    const float gain_db = std::bit_cast<float>(d.blocks.back().values[3]);
    EXPECT_NEAR(gain_db, 20 * std::log10(0.28284271247461906 / carrier), 0.05);
    EXPECT_EQ(d.blocks.back().values[0], 0u);
}

// After a 20 dB step up the AGC is back at its target within 10 ms (attack
// per 1 ms block: 1 - e^-0.5); a held AGC (agc 0) keeps the gain it starts with.
TEST(Demod, AgcSettlesAfterAStep) {
    const std::size_t n = 240000;
    const std::size_t step = 120000;  // 0.5 s: audio 24000
    auto amplitude = [&](std::size_t k) { return k < step ? 0.01 : 0.1; };
    const std::vector<float> iq = lmx_test::complex_signal(
        n, [](std::size_t k) { return lmx_test::tone_phase(400, kChannel, k); }, amplitude);
    const Demod usb = demod(iq, listen(LMX_LISTEN_USB, 2400));
    ASSERT_EQ(usb.code, LMX_OK);
    const lmx_test::SineFit before = lmx_test::fit_sine(usb.pairs, 20000, 23900, 1900, kAudio, 2);
    const lmx_test::SineFit after = lmx_test::fit_sine(usb.pairs, 24000 + 480, 24000 + 2400, 1900, kAudio, 2);
    EXPECT_NEAR(before.amplitude, 0.1414, 0.01);
    EXPECT_NEAR(after.amplitude, 0.1414, 0.015);
    const Demod held = demod(iq, listen(LMX_LISTEN_USB, 2400, 0, LMX_AGC_HOLD));
    ASSERT_EQ(held.code, LMX_OK);
    EXPECT_NEAR(lmx_test::fit_sine(held.pairs, 20000, 23900, 1900, kAudio, 2).amplitude, 0.01, 0.001);
    EXPECT_NEAR(lmx_test::fit_sine(held.pairs, 30000, 40000, 1900, kAudio, 2).amplitude, 0.1, 0.005);
}

}  // namespace
