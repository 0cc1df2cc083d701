// The down-converter against an independent double-precision model of the
// same mathematics: per-sample complex exponential, direct convolutions with
// the half-band and final designs, even centres only, zero history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "channels/channel_chain.h"
#include "channels/channel_filter.h"
#include "lumetra_dsp.h"

namespace {

using cd = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// Switched on and correctly sized; c{} leaves the fields not set here at zero, reserved among
// them.
lmx_channel channel(double offset_hz, double bandwidth_hz, uint32_t rate_log2) {
    lmx_channel c{};
    c.struct_size = sizeof(lmx_channel);
    c.on = 1;
    c.offset_hz = offset_hz;
    c.bandwidth_hz = bandwidth_hz;
    c.rate_log2 = rate_log2;
    return c;
}

// Rounds v / 2 up for either sign. Integer division truncates toward zero, so 5 gives 3 and -5
// gives -2.
int64_t ceil_half(int64_t v) { return v >= 0 ? (v + 1) / 2 : -((-v) / 2); }

// Modified Bessel function of the first kind, order zero, from which both reference filters build
// their Kaiser windows.
double i0(double x) { return std::cyl_bessel_i(0.0, x); }

// A run of samples whose element 0 has index `first`; zero before it.
struct Signal {
    int64_t first = 0;
    std::vector<cd> x;
    // Only the lower side is checked: callers keep index below end().
    cd at(int64_t index) const { return index < first ? cd{} : x[static_cast<std::size_t>(index - first)]; }
    int64_t end() const { return first + static_cast<int64_t>(x.size()); }
};

// Shifts the spectrum so that offset lands at 0 Hz. The phase comes from each sample's absolute
// index, not from a running product, so rounding does not build up.
Signal reference_mix(const std::vector<int8_t>& iq, double rate, int64_t start, double offset) {
    double c = offset / rate;
    // An offset of +rate/2 would scale to 2^63, one past what llround can return; -1/2 turn per
    // sample is the same rotation and fits.
    if (c >= 0.5) c -= 1.0;
    const auto step = static_cast<uint64_t>(std::llround(std::ldexp(c, 64)));
    Signal s{start, {}};
    for (std::size_t i = 0; i < iq.size() / 2; ++i) {
        // Counted in units of 2^-64 turn. Unsigned overflow drops whole turns, so negative starts
        // and steps come out right; read as signed on the next line, the rest lies within half a
        // turn of zero.
        const uint64_t turn = (static_cast<uint64_t>(start) + i) * step;
        const double angle = -2.0 * kPi * std::ldexp(static_cast<double>(static_cast<int64_t>(turn)), -64);
        s.x.push_back(cd(iq[2 * i], iq[2 * i + 1]) / 128.0 * std::polar(1.0, angle));
    }
    return s;
}

// Every output whose taps lie within the input.
Signal reference_halfband(const Signal& in, int taps, double beta) {
    // taps is the reach on either side, not a count: 17 means the odd offsets 1 to 17. The even
    // entries stay zero, as a half-band filter has them.
    std::vector<double> c(taps + 1);
    double sum = 0.0;
    for (int i = 1; i <= taps; i += 2) {
        const double r = static_cast<double>(i) / (taps + 1);
        c[i] = i0(beta * std::sqrt(1 - r * r)) / i0(beta) * std::sin(kPi * i / 2) / (kPi * i);
        sum += c[i];
    }
    // The first centre is the first even index at or after the input's start: an input from 5
    // starts the output at 3, centred on 6. Taps before the start read zero.
    Signal out{ceil_half(in.first), {}};
    for (int64_t m = out.first; 2 * m + taps < in.end(); ++m) {
        // The centre weighs 0.5 and the scaled taps add 0.25 on each side, so the gain at 0 Hz is
        // 1.
        cd y = 0.5 * in.at(2 * m);
        for (int i = 1; i <= taps; i += 2) y += c[i] * 0.25 / sum * (in.at(2 * m - i) + in.at(2 * m + i));
        out.x.push_back(y);
    }
    return out;
}

// Windowed-sinc low-pass for bandwidth b at sample rate q; the rate stays as it is.
Signal reference_final(const Signal& in, double b, double q) {
    // The half-length grows with q / b: 51 for b / q = 0.5, but 6424 for 1/256.
    const auto h = static_cast<int64_t>(std::ceil(36.025 / (b * 1.4357078426905352 / q)));
    // The cut-off lies at d / 2, which is 0.55 b: the point where FinalFilterResponse expects
    // about -6 dB.
    const double d = 1.1 * b / q;
    std::vector<double> w(h + 1);
    double sum = 0.0;
    for (int64_t i = 0; i <= h; ++i) {
        const double u = kPi * i * d, r = static_cast<double>(i) / h;
        w[i] = d * (i == 0 ? 1.0 : std::sin(u) / u) * i0(7.85726 * std::sqrt(std::max(0.0, 1 - r * r))) / i0(7.85726);
        // Each tap but the centre serves both sides and counts twice; dividing the output by the
        // sum gives a gain of 1 at 0 Hz.
        sum += (i == 0 ? 1 : 2) * w[i];
    }
    Signal out{in.first, {}};
    // The last h inputs get no output of their own, because their taps would reach past the end.
    for (int64_t k = in.first; k + h < in.end(); ++k) {
        cd y = w[0] * in.at(k);
        for (int64_t i = 1; i <= h; ++i) y += w[i] * (in.at(k - i) + in.at(k + i));
        out.x.push_back(y / sum);
    }
    return out;
}

Signal reference_channel(const std::vector<int8_t>& iq, double rate, int64_t start, const lmx_channel& ch) {
    constexpr int kTaps[] = {17, 15, 9, 7};
    constexpr double kBetas[] = {11.25, 11.5, 10.75, 9.75};
    Signal s = reference_mix(iq, rate, start, ch.offset_hz);
    for (uint32_t j = 0; j < ch.rate_log2; ++j) {
        // Rows count back from the last stage, so the stage nearest the channel rate has the
        // longest filter. Seven halvings use a reach of 7 four times, then 9, 15 and 17.
        const uint32_t row = std::min(ch.rate_log2 - 1 - j, 3u);
        s = reference_halfband(s, kTaps[row], kBetas[row]);
    }
    return reference_final(s, ch.bandwidth_hz, std::ldexp(rate, -static_cast<int>(ch.rate_log2)));
}

struct ChainRun {
    int64_t first_index = 0;
    std::vector<float> out;  // I, Q
};

// Takes after every push, so part needs room for one push only. take counts I/Q pairs, hence the
// factors of 2 around it.
ChainRun run_chain(const std::vector<int8_t>& iq, double rate, int64_t start, const lmx_channel& ch) {
    lmx::ChannelChain chain(ch, rate, start);
    ChainRun run{chain.first_available_index(), {}};
    std::vector<float> part(2 * chain.max_outputs_per_push());
    const std::size_t n = iq.size() / 2;
    for (std::size_t at = 0; at < n; at += lmx::ChannelChain::kMaxPiece) {
        chain.push(iq.data() + 2 * at, std::min(n - at, lmx::ChannelChain::kMaxPiece));
        const std::size_t got = chain.take(part.data(), chain.max_outputs_per_push());
        run.out.insert(run.out.end(), part.begin(), part.begin() + 2 * got);
    }
    return run;
}

// The fixed seed repeats the same bytes on every run. The distribution draws int because the
// standard does not allow int8_t there.
std::vector<int8_t> noise(std::size_t pairs, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(-128, 127);
    std::vector<int8_t> iq(2 * pairs);
    for (int8_t& b : iq) b = static_cast<int8_t>(byte(rng));
    return iq;
}

struct ChainCase {
    const char* name;
    double rate;
    lmx_channel ch;
    int64_t start;
    std::size_t samples;
};

TEST(ChannelChain, MatchesDoublePrecisionModel) {
    // The cases sit on the limits: 300 kHz is half of 2.4 MHz / 4, 585.9375 Hz is 1/256 of 150
    // kHz, and both ends of the offset range appear. Starts that are no multiple of the decimation
    // test the rounding of the first index.
    const ChainCase cases[] = {
        {"rate/4, widest", 2.4e6, channel(300e3, 300e3, 2), 0, 20000},
        {"rate/16, narrowest, odd start, -rate/2", 2.4e6, channel(-1.2e6, 585.9375, 4), 5, 140000},
        {"rate/128, negative start", 1e6, channel(123456.7, 3000, 7), -12345, 60000},
        {"rate/4096, +rate/2 start 4095", 2.4e6, channel(1.2e6, 290, 12), 4095, 600000},
    };
    for (const ChainCase& c : cases) {
        const auto iq = noise(c.samples, 5);
        const ChainRun run = run_chain(iq, c.rate, c.start, c.ch);
        const Signal ref = reference_channel(iq, c.rate, c.start, c.ch);
        EXPECT_EQ(run.first_index, ref.first) << c.name;
        ASSERT_EQ(run.out.size(), 2 * ref.x.size()) << c.name;
        // Keeps a case from passing on a handful of outputs.
        ASSERT_GT(ref.x.size(), 30u) << c.name;
        double worst = 0.0, power = 0.0;
        for (std::size_t k = 0; k < ref.x.size(); ++k) {
            const cd got(run.out[2 * k], run.out[2 * k + 1]);
            worst = std::max(worst, std::abs(got - ref.x[k]));
            power += std::norm(ref.x[k]);
        }
        const double rms = std::sqrt(power / ref.x.size());
        // The limit follows the signal, 80 dB below its rms, with a small absolute floor.
        EXPECT_LT(worst, 1e-4 * rms + 1e-6) << c.name << " (rms " << rms << ")";
    }
}

// A single sample at stream index P = k * 2^rate_log2 peaks exactly at
// channel sample k, symmetrically: no delay enters the time bookkeeping.
TEST(ChannelChain, ImpulseLandsOnItsChannelSample) {
    struct Case {
        uint32_t rate_log2;
        int64_t start;
        int64_t impulse;
    };
    for (const Case c : {Case{2, 0, 4000}, Case{3, 3, 8008}, Case{5, -70, 3200}, Case{9, 511, 40 * 512}}) {
        // 200 channel samples after the impulse leave room for the final filter, whose half-length
        // is 63 at a bandwidth of 0.4 of the channel rate.
        const std::size_t n = static_cast<std::size_t>(c.impulse - c.start) + (200u << c.rate_log2);
        std::vector<int8_t> iq(2 * n, 0);
        iq[2 * static_cast<std::size_t>(c.impulse - c.start)] = 127;
        const double rate = 1e6;
        const ChainRun run = run_chain(iq, rate, c.start, channel(0.0, std::ldexp(rate, -int(c.rate_log2)) * 0.4, c.rate_log2));
        std::vector<double> mag;
        for (std::size_t k = 0; 2 * k < run.out.size(); ++k) mag.push_back(std::hypot(run.out[2 * k], run.out[2 * k + 1]));
        const auto peak = std::max_element(mag.begin(), mag.end()) - mag.begin();
        // Turns the absolute channel index into a position in mag: for impulse 8008 at rate_log2
        // 3, 1001 less a first index of 1 gives 1000.
        const int64_t expected = (c.impulse >> c.rate_log2) - run.first_index;
        EXPECT_EQ(peak, expected) << "rate_log2 " << c.rate_log2;
        // Shifting the negated start rounds it up: start 3 at rate_log2 3 gives 1, start -70 at
        // rate_log2 5 gives -2.
        EXPECT_EQ(run.first_index, -((-c.start) >> c.rate_log2)) << "rate_log2 " << c.rate_log2;
        for (int d = 1; d <= 10 && d <= peak && peak + d < static_cast<int64_t>(mag.size()); ++d) {
            EXPECT_NEAR(mag[peak - d], mag[peak + d], 1e-6) << "rate_log2 " << c.rate_log2 << ", d " << d;
        }
    }
}

// Amplitude of a complex exponential of frequency f (cycles per sample) after
// the final filter, once the history has filled.
double filter_gain_db(double bandwidth, double q, double f) {
    lmx::ChannelFilter filter(bandwidth, q, 4096);
    filter.reset(0);
    const std::size_t h = filter.half_length();
    const std::size_t n = 4 * h + 4096;
    std::vector<float> in(2 * n), out(2 * (n + 1));
    for (std::size_t k = 0; k < n; ++k) {
        // fmod keeps the argument within one turn, so cos and sin stay accurate late in the run.
        const double phase = 2 * kPi * std::fmod(f * k, 1.0);
        in[2 * k] = static_cast<float>(std::cos(phase));
        in[2 * k + 1] = static_cast<float>(std::sin(phase));
    }
    std::size_t produced = 0;
    for (std::size_t at = 0; at < n; at += 4096) {
        filter.append(in.data() + 2 * at, std::min<std::size_t>(4096, n - at));
        produced += filter.run(out.data() + 2 * produced);
    }
    double peak = 0.0;
    // Outputs from h on see no zero history; starting at 2 * h leaves a margin. A filtered
    // exponential has constant magnitude, so its peak is the gain.
    for (std::size_t k = 2 * h; k < produced; ++k) peak = std::max(peak, std::hypot(double{out[2 * k]}, double{out[2 * k + 1]}));
    return 20 * std::log10(peak);
}

TEST(ChannelChain, FinalFilterResponse) {
    struct Case {
        double bandwidth_over_q;
        double f_over_b;
        double low_db, high_db;
    };
    // Flat to half the bandwidth, about -6 dB at 0.55 and at least 79 dB down from 0.6 on; -300
    // leaves the low side open in practice.
    const Case cases[] = {
        {0.5, 0.0, -0.01, 0.01},    {0.5, 0.25, -0.01, 0.01},   {0.5, 0.5, -0.01, 0.01},
        {0.5, -0.5, -0.01, 0.01},   {0.5, 0.55, -6.2, -5.8},    {0.5, 0.6, -300, -79},
        {0.5, 0.9, -300, -79},      {0.1, 0.45, -0.01, 0.01},   {0.1, -0.55, -6.2, -5.8},
        {0.1, 0.62, -300, -79},     {0.1, 3.0, -300, -79},      {1.0 / 256, 0.5, -0.01, 0.01},
        {1.0 / 256, 0.55, -6.2, -5.8}, {1.0 / 256, 0.6, -300, -79},
    };
    const double q = 150e3;
    for (const Case& c : cases) {
        const double b = c.bandwidth_over_q * q;
        // f/B times B/q gives cycles per sample: 0.55 at a B/q of 0.5 is 0.275.
        const double db = filter_gain_db(b, q, c.f_over_b * b / q);
        EXPECT_GE(db, c.low_db) << "B/q " << c.bandwidth_over_q << ", f/B " << c.f_over_b;
        EXPECT_LE(db, c.high_db) << "B/q " << c.bandwidth_over_q << ", f/B " << c.f_over_b;
    }
}

TEST(ChannelChain, ResetEqualsFreshChain) {
    const auto iq = noise(30000, 9);
    const lmx_channel ch = channel(-200e3, 40e3, 3);
    lmx::ChannelChain used(ch, 2.4e6, 0);
    std::vector<float> sink(2 * used.max_outputs_per_push());
    // Five full pushes, 20480 samples in all, fill the histories before the reset; the 30000
    // samples cover them without a shorter last piece.
    for (std::size_t at = 0; at < 20000; at += 4096) {
        used.push(iq.data() + 2 * at, 4096);
        used.take(sink.data(), sink.size() / 2);
    }
    // 777 is no multiple of 8, so the reset has to move the decimation grid as well as clear the
    // histories.
    used.reset(777);
    const ChainRun fresh = run_chain(iq, 2.4e6, 777, ch);
    std::vector<float> again;
    for (std::size_t at = 0; at < iq.size() / 2; at += 4096) {
        used.push(iq.data() + 2 * at, std::min<std::size_t>(4096, iq.size() / 2 - at));
        const std::size_t got = used.take(sink.data(), sink.size() / 2);
        again.insert(again.end(), sink.begin(), sink.begin() + 2 * got);
    }
    // Exact equality without a tolerance: history or phase left from the first pushes would change
    // the output.
    EXPECT_EQ(again, fresh.out);
}

}  // namespace
