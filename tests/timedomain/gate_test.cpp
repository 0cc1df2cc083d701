// The gate's record rules, its FFT geometry, its running average against a
// float64 reference of its own on a pulsed signal, and the read-behind race.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "lumetra_dsp.h"
#include "timedomain/gate_check.h"
#include "timedomain/gate_geometry.h"

namespace {

// Value-initialises the record, so fields not set here, kaiser_beta among them, start at zero. The
// Hann default leaves kaiser_beta unread, so a test can change one field and know that this field
// alone decides the result.
lmx_gate gate_record(double delay_s, double length_s, uint32_t avg_count = 100) {
    lmx_gate g{};
    g.struct_size = sizeof g;
    g.on = 1;
    g.delay_s = delay_s;
    g.length_s = length_s;
    g.avg_count = avg_count;
    g.window = LMX_WIN_HANN;
    return g;
}

// Where a case breaks two rules, the expected text fixes which is tested first. A length of 9e-6 s
// is 21.6 samples at 2.4 MHz, so it is also under 256 samples, yet the range text must win.
TEST(GateCheck, EveryRuleInOrder) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        lmx_gate record;
        double rate;
        bool zoomed;
        uint64_t ring;
        const char* text;  // null: accepted
    };
    // Takes the record by value, so the change lands on a copy and ok stays valid for the cases
    // after it.
    auto with = [](lmx_gate g, auto change) {
        change(g);
        return g;
    };
    // 1.1e-4 s at 2.4 MHz is 264 samples, just over the 256 minimum, so the base record passes and
    // each refusal comes from what its case alters.
    const lmx_gate ok = gate_record(0.0, 1.1e-4);
    // The last two cases bracket the half-ring limit. Half of 8388608 is 4194304 samples; at 1e8 a
    // delay plus length of 0.042 s needs 4200000 and is refused, while 0.04194304 s needs exactly
    // 4194304 and passes, so the limit is inclusive.
    const Case cases[] = {
        {"accepted", ok, 2.4e6, false, 1 << 20, nullptr},
        {"delay NaN", with(ok, [&](lmx_gate& g) { g.delay_s = nan; }), 2.4e6, false, 1 << 20, "delay_s must be 0 to 0.1 s"},
        {"delay", with(ok, [](lmx_gate& g) { g.delay_s = 0.11; }), 2.4e6, false, 1 << 20, "delay_s must be 0 to 0.1 s"},
        {"length", with(ok, [](lmx_gate& g) { g.length_s = 9e-6; }), 2.4e6, false, 1 << 20,
         "length_s must be 10 us to 0.1 s"},
        {"avg_count", with(ok, [](lmx_gate& g) { g.avg_count = 100001; }), 2.4e6, false, 1 << 20,
         "avg_count must be in 1..100000"},
        {"window", with(ok, [](lmx_gate& g) { g.window = 4; }), 2.4e6, false, 1 << 20, "window must be a LMX_WIN_* id"},
        {"beta", with(ok, [](lmx_gate& g) { g.window = LMX_WIN_KAISER; g.kaiser_beta = 701; }), 2.4e6, false, 1 << 20,
         "kaiser_beta must be finite, |beta| <= 700"},
        {"beta unused", with(ok, [](lmx_gate& g) { g.kaiser_beta = 701; }), 2.4e6, false, 1 << 20, nullptr},
        {"rate", ok, 0.0, false, 1 << 20, "the rate must be finite, > 0 and <= 1e9"},
        {"zoom", ok, 2.4e6, true, 1 << 20, "the gate needs the full rate (the zoom is on)"},
        {"24 samples", with(ok, [](lmx_gate& g) { g.length_s = 1e-5; }), 2.4e6, false, 1 << 20,
         "the gate is shorter than 256 samples: lengthen it"},
        {"half ring", gate_record(0.02, 0.022), 1e8, false, 8388608,
         "the gate's delay and length must fit in half the IQ ring (0.042 s at this rate): shorten them"},
        {"just fits", gate_record(0.02, 0.02194304), 1e8, false, 8388608, nullptr},
    };
    for (const Case& c : cases) {
        const char* got = lmx::gate_check(c.record, c.rate, c.zoomed, c.ring);
        if (c.text == nullptr) {
            // The message is streamed on failure alone, and then got is not null, so printing it
            // here is valid.
            EXPECT_EQ(got, nullptr) << c.name << ": " << got;
        } else {
            // Compares the characters, not the pointers, and reports a null got as a failure
            // instead of reading through it.
            EXPECT_STREQ(got, c.text) << c.name;
        }
    }
}

TEST(GateGeometry, FftSizeAndCount) {
    struct Case {
        double rate, length_s;
        uint32_t n, n_ffts;
    };
    // The FFT size is the largest power of two that fits the gate, up to 65536, and n_ffts counts
    // the whole FFTs in it. 264 samples give 256 once; 120000 give 65536 once; 500000 give 65536
    // seven times, with the rest unused; 1000 give 512 once.
    for (const Case& c : {Case{2.4e6, 1.1e-4, 256, 1}, Case{2.4e6, 0.05, 65536, 1}, Case{1e7, 0.05, 65536, 7},
                          Case{1e6, 1e-3, 512, 1}}) {
        const lmx::GateGeometry g(gate_record(0.0, c.length_s), c.rate, lmx::neutral_correction(false));
        EXPECT_EQ(g.fft_n, c.n) << c.rate << " " << c.length_s;
        EXPECT_EQ(g.n_ffts, c.n_ffts) << c.rate << " " << c.length_s;
    }
}

// Stretches of DC at four levels: the first avg_count give their plain
// mean, the fourth comes in with weight 1/3.
TEST(GateGeometry, RunningAverageWeights) {
    // 1e-3 s at 1 MHz is 1000 samples, which gives one FFT of 512 points. The average count of 3
    // makes the fourth stretch the first to be weighted differently.
    const lmx_gate record = gate_record(0.0, 1e-3, 3);
    std::vector<std::vector<int8_t>> stretches;
    std::vector<double> single;
    for (int8_t level : {20, 28, 35, 40}) {
        stretches.emplace_back(2 * 1000, 0);
        for (std::size_t k = 0; k < 1000; ++k) stretches.back()[2 * k] = level;
        // A new geometry for each level, so its average holds the power of that one stretch and
        // nothing carried over from the last.
        lmx::GateGeometry alone(record, 1e6, lmx::neutral_correction(false));
        alone.average_stretch(stretches.back().data());
        // The spectrum is DC-centred, so a constant level peaks in the middle bin.
        single.push_back(alone.average[alone.fft_n / 2]);
    }
    lmx::GateGeometry g(record, 1e6, lmx::neutral_correction(false));
    const double p1 = single[0], p2 = single[1], p3 = single[2], p4 = single[3];
    const double third = (p1 + p2 + p3) / 3;
    // With powers 400, 784, 1225 and 1600 the averages would be 400, 592, 803 and then 803 + 797 /
    // 3 = 1068.67. From the fourth on, the old average keeps 2/3 of the weight.
    const double expected[] = {p1, (p1 + p2) / 2, third, third + (p4 - third) / 3};
    for (std::size_t s = 0; s < 4; ++s) {
        g.average_stretch(stretches[s].data());
        EXPECT_NEAR(g.average[g.fft_n / 2], expected[s], 1e-9 * expected[s]) << s;
    }
    // The count keeps rising past avg_count; it is the weight that stops at 1/3.
    EXPECT_EQ(g.accumulated, 4u);
}

constexpr double kRate = 1e6;

// An always-on tone at bin +20 of 256, and a burst at bin -50 only from
// each event's start + 100 samples for 600 samples.
std::vector<int8_t> pulsed(uint64_t n, const std::vector<uint64_t>& events) {
    std::vector<int8_t> iq(2 * n);
    for (uint64_t k = 0; k < n; ++k) {
        std::complex<double> v = 20.0 * std::polar(1.0, 2 * std::numbers::pi * 20.0 * k / 256.0);
        for (uint64_t e : events) {
            // The phase runs on the absolute index k, so all bursts belong to one carrier. At 50.3
            // it lies between bins, which makes the comparison cover leakage too.
            if (k >= e + 100 && k < e + 700) v += 90.0 * std::polar(1.0, -2 * std::numbers::pi * 50.3 * k / 256.0);
        }
        // A tone of 20 plus one burst of 90 peaks at 110, inside int8. The clamp keeps the cast in
        // range should bursts overlap.
        iq[2 * k] = static_cast<int8_t>(std::lround(std::clamp(v.real(), -128.0, 127.0)));
        iq[2 * k + 1] = static_cast<int8_t>(std::lround(std::clamp(v.imag(), -128.0, 127.0)));
    }
    return iq;
}

// Hann-windowed DFTs of n points in double, power over (sum w)^2 in
// full-scale units, DC-centred; averaged over the FFTs then the stretches.
std::vector<double> reference(const std::vector<int8_t>& iq, const std::vector<uint64_t>& starts, uint32_t n,
                              uint32_t n_ffts) {
    std::vector<double> w(n), avg(n, 0.0);
    double sum_w = 0;
    // Fills the window and sums it in one step. Dividing by n rather than n - 1 gives the periodic
    // Hann, and the gate must use the same form to match.
    for (uint32_t k = 0; k < n; ++k) sum_w += w[k] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / n);
    for (uint64_t s : starts) {
        for (uint32_t f = 0; f < n_ffts; ++f) {
            for (uint32_t out = 0; out < n; ++out) {
                // Puts DC in the middle: for n = 512, out 0 reads bin 256 and out 256 reads bin 0.
                const uint32_t bin = (out + n - n / 2) % n;
                std::complex<double> acc;
                for (uint32_t k = 0; k < n; ++k) {
                    const uint64_t at = s + f * n + k;
                    const std::complex<double> x(iq[2 * at] / 128.0, iq[2 * at + 1] / 128.0);
                    acc += w[k] * x * std::polar(1.0, -2 * std::numbers::pi * double(bin) * k / n);
                }
                // Dividing by the squared window sum makes a full-scale tone on a bin read 1, or 0
                // dB. The share for FFTs and stretches is taken here too, so avg ends as a mean of
                // powers, not of decibels.
                avg[out] += std::norm(acc) / (sum_w * sum_w) / (double(n_ffts) * starts.size());
            }
        }
    }
    return avg;
}

TEST(GateGeometry, GatedSpectrumMatchesAFloat64Reference) {
    const std::vector<uint64_t> events = {1000, 5000, 9000, 14990};
    const std::vector<int8_t> iq = pulsed(15000, events);
    // The delay of 100 samples opens the gate where the burst begins, and 512 samples end it
    // before the burst's 600 are over, so the gate sees the burst throughout.
    const lmx_gate record = gate_record(100 / kRate, 512 / kRate);
    std::vector<float> out(1024);
    int32_t n_bins = 0, skipped = 0;
    double rbw = 0;
    ASSERT_EQ(lmx_test_gate(iq.data(), 15000, kRate, &record, events.data(), 4, out.data(), 1024, &n_bins, &rbw,
                            &skipped),
              LMX_OK)
        << lmx_last_error();
    // An assertion that stops the test, because the loops below index 512 bins.
    ASSERT_EQ(n_bins, 512);
    EXPECT_EQ(skipped, 1) << "the last event's stretch runs past the buffer";
    EXPECT_NEAR(rbw, 1.44 * kRate / 512, 0.01 * kRate / 512) << "Hann: 1.44 bins at -3 dB";
    // Starts are the events plus the 100-sample delay. The last event is left out: 14990 + 100 is
    // already beyond the 15000 samples.
    const std::vector<double> ref = reference(iq, {1100, 5100, 9100}, 512, 1);
    for (uint32_t b = 0; b < 512; ++b) {
        const double ref_db = 10 * std::log10(std::max(ref[b], 1e-30));
        // On weak bins a tiny absolute difference becomes a large one in dB, so those at or under
        // -90 dB are not compared.
        if (ref_db > -90) EXPECT_NEAR(out[b], ref_db, 0.01) << b;
    }
    // The burst's carrier dominates the gated spectrum, not the always-on tone.
    const auto strongest = std::max_element(out.begin(), out.begin() + n_bins) - out.begin();
    // -50.3 bins of 256 are -100.6 bins of 512, so the peak belongs at 155.4. The always-on tone
    // would sit at 256 + 40 = 296.
    EXPECT_NEAR(static_cast<double>(strongest), 256 - 100.6, 1.0);
}

TEST(GateGeometry, TestGateRefusalsAndSkips) {
    const std::vector<int8_t> iq(2 * 4096, 1);
    const lmx_gate record = gate_record(0.0, 256 / kRate);
    std::vector<float> out(256);
    // Starting at -1 shows that the call wrote these values, even when the result is 0.
    int32_t n_bins = -1, skipped = -1;
    double rbw = -1;
    // 4086 + 256 passes the 4096 samples, so the only event is skipped. That still counts as
    // success, with no bins but a valid rbw.
    const uint64_t late[] = {4096 - 10};
    ASSERT_EQ(lmx_test_gate(iq.data(), 4096, kRate, &record, late, 1, out.data(), 256, &n_bins, &rbw, &skipped), 0);
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(n_bins, 0);
    EXPECT_GT(rbw, 0.0);
    EXPECT_EQ(lmx_test_gate(iq.data(), 4096, kRate, &record, late, 1, out.data(), 255, &n_bins, &rbw, &skipped),
              LMX_ERR_INVALID);
    EXPECT_STREQ(lmx_last_error(), "test gate: max_bins is under the gate's FFT size");
    // The buffer's length stands in for the ring: half of 300 is 150 samples, under the gate's
    // 256. Times this short print as 0.000.
    EXPECT_EQ(lmx_test_gate(iq.data(), 300, kRate, &record, late, 1, out.data(), 256, &n_bins, &rbw, &skipped),
              LMX_ERR_INVALID);
    EXPECT_STREQ(lmx_last_error(),
                 "test gate: the gate's delay and length must fit in half the IQ ring (0.000 s at this rate): shorten "
                 "them");
    // Four samples would fail the half-ring rule as well, so this also fixes that null arguments
    // are refused first.
    EXPECT_EQ(lmx_test_gate(nullptr, 4, kRate, &record, late, 1, out.data(), 256, &n_bins, &rbw, &skipped),
              LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "test gate: null argument");
}

TEST(ReadBehindRace, SizesAreWholeWordsAndFit) {
    uint64_t out[6];
    const char* text = "test read behind: sizes in whole words, capacity >= 2 push_bytes >= read_bytes > 0";
    struct Case {
        uint64_t capacity;
        uint32_t push, read;
        uint64_t total;
    };
    // In order: a push of 12 that is not whole words, a capacity under two pushes, a read larger
    // than the capacity, a zero read, a zero push, and a capacity that is not whole words.
    for (const Case& c : {Case{65536, 12, 8192, 1 << 20}, Case{8192, 8192, 4096, 1 << 20}, Case{8192, 64, 16384, 8192},
                          Case{8192, 64, 0, 8192}, Case{8192, 0, 64, 8192}, Case{8193, 64, 64, 8192}}) {
        EXPECT_EQ(lmx_test_read_behind(c.capacity, c.push, c.read, c.total, out), LMX_ERR_INVALID) << c.push;
        EXPECT_STREQ(lmx_last_error(), text);
    }
    // Only the listed checks: read_bytes may exceed 2 push_bytes when the capacity holds it.
    EXPECT_EQ(lmx_test_read_behind(65536, 64, 8192, 65536, out), LMX_OK);
    EXPECT_EQ(lmx_test_read_behind(65536, 64, 64, 64, nullptr), LMX_ERR_NULL);
}

// A reader racing the writer is given whole copies only. (The copy races
// the writer on purpose and is told apart by the ring's claim, so this
// suite does not run under the thread sanitizer.)
TEST(ReadBehindRace, TornCopiesAreRefused) {
    // Runs until the reader has met every outcome; a loaded machine may need more than one.
    uint64_t sum[4] = {};
    // Which outcomes a run meets depends on thread timing, so runs are summed until the first
    // three have all been seen, eight at most. Torn copies are no part of the stop condition.
    for (int run = 0; run < 8 && (sum[0] == 0 || sum[1] == 0 || sum[2] == 0); ++run) {
        uint64_t out[6] = {};
        // The total is 1024 times the capacity, so the writer laps the ring many times while the
        // reader copies.
        ASSERT_EQ(lmx_test_read_behind(65536, 4096, 8192, uint64_t{64} << 20, out), LMX_OK) << lmx_last_error();
        for (int k = 0; k < 4; ++k) sum[k] += out[k];
        EXPECT_GT(out[4], 0u) << "push time";
    }
    EXPECT_GT(sum[0], 0u) << "copied";
    EXPECT_GT(sum[1], 0u) << "overwritten";
    EXPECT_GT(sum[2], 0u) << "not yet written";
    // Must hold over every run made, whereas the outcomes above need to occur just once.
    EXPECT_EQ(sum[3], 0u) << "torn copies used";
}

}  // namespace
