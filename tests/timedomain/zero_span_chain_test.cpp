// The zero-span chain's design and what it makes of known signals: levels
// against the Gaussian's analytic response, phase at point starts that fall
// between decimated samples, the detectors, the sink, the allocation fault.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "lumetra_dsp.h"
#include "timedomain/zero_span_chain.h"
#include "zero_span_test_support.h"

namespace lmx {
namespace {

using testing::gaussian_response_db;
using testing::tone_iq;
using testing::zero_span_record;

constexpr double kRate = 2.4e6;

struct Points {
    std::vector<float> db;
    std::vector<std::complex<float>> iq;
};

Points drain_all(ZeroSpanChain& chain) {
    Points p;
    float value = 0.0f, pair[2];
    while (chain.drain(&value, pair, 1) == 1) {
        p.db.push_back(value);
        p.iq.emplace_back(pair[0], pair[1]);
    }
    return p;
}

Points run_chain(const lmx_zero_span& zs, const std::vector<int8_t>& iq, double rate = kRate) {
    ZeroSpanChain chain(zs, rate);
    chain.process(iq.data(), iq.size() / 2);
    return drain_all(chain);
}

TEST(ZeroSpanChain, StageCountLeavesTheDecimatedRateBetween6And12Rbw) {
    struct Case {
        double rate, rbw;
        uint32_t stages;
    } cases[] = {
        {2.4e6, 1000.0, 8}, {2.4e6, 0.6e6, 0}, {12000.0, 1000.0, 1}, {12000.0, 1000.001, 0},
        {1e9, 1.0, 27},     {48000.0, 1.0, 12}, {20e6, 1e6, 1},      {20e6, 0.8e6, 2},
    };
    for (const auto& c : cases) {
        const uint32_t n = ZeroSpanChain::stages_for(c.rate, c.rbw);
        EXPECT_EQ(n, c.stages) << c.rate << " / " << c.rbw;
        if (n > 0) {
            const double decimated = std::ldexp(c.rate, -static_cast<int>(n));
            EXPECT_GE(decimated, 6.0 * c.rbw);
            EXPECT_LT(decimated, 12.0 * c.rbw);
        }
    }
}

TEST(ZeroSpanChain, LaterStagesGetTheSharperDesigns) {
    const ZeroSpanChain chain(zero_span_record(0.0, 1000.0, 1e-3, LMX_ZS_PEAK), kRate);
    ASSERT_EQ(chain.stages(), 8u);
    EXPECT_EQ(chain.decimation(), 256u);
    const int32_t taps[] = {7, 7, 7, 7, 7, 9, 15, 17};
    for (uint32_t j = 0; j < 8; ++j) EXPECT_EQ(chain.halfband(j).taps(), taps[j]) << "stage " << j;
    EXPECT_EQ(chain.point_samples(), 2400u);
}

// A half-band filter passes DC with gain 1 and its response is antisymmetric
// about a quarter of its input rate: H(f) + H(1/2 - f) = 1.
TEST(ZeroSpanChain, HalfbandDesignsAreHalfBand) {
    for (uint32_t row = 0; row < 4; ++row) {
        const auto c = HalfbandStage::design(row);
        const auto response = [&](double f) {
            double h = 0.5;
            for (std::size_t t = 0; t < c.size(); ++t) h += 2.0 * c[t] * std::cos(2.0 * std::numbers::pi * f * (2 * t + 1));
            return h;
        };
        EXPECT_NEAR(response(0.0), 1.0, 1e-6) << "row " << row;
        for (double f : {0.02, 0.1, 0.2, 0.25}) EXPECT_NEAR(response(f) + response(0.5 - f), 1.0, 1e-6) << row;
        EXPECT_NEAR(response(0.5), 0.0, 1e-6) << row;
    }
}

TEST(ZeroSpanChain, MixerTakesHalfTheRateEitherSideAsTheSameStep) {
    struct Case {
        double offset;
        int64_t step;
    } cases[] = {{kRate / 2, INT64_MIN}, {-kRate / 2, INT64_MIN}, {kRate / 4, int64_t{1} << 62},
                 {-kRate / 4, -(int64_t{1} << 62)}, {0.0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ZeroSpanMixer::phase_step_for(c.offset, kRate), c.step) << c.offset;
        const ZeroSpanChain chain(zero_span_record(c.offset, 1000.0, 1e-3, LMX_ZS_PEAK), kRate);
        EXPECT_EQ(chain.effective_offset_hz(), c.offset == kRate / 2 ? -kRate / 2 : c.offset);
    }
    const ZeroSpanChain odd(zero_span_record(123456.789, 1000.0, 1e-3, LMX_ZS_PEAK), kRate);
    EXPECT_NEAR(odd.effective_offset_hz(), 123456.789, kRate * 0x1p-63);
}

// The rounded tone's fundamental (amplitude and phase), in full-scale units.
std::complex<double> fundamental(const std::vector<int8_t>& iq, double f_hz) {
    std::complex<double> sum = 0.0;
    const std::size_t n = iq.size() / 2;
    for (std::size_t k = 0; k < n; ++k) {
        const double phase = -2.0 * std::numbers::pi * std::fmod(f_hz * static_cast<double>(k) / kRate, 1.0);
        sum += std::complex<double>(iq[2 * k], iq[2 * k + 1]) * std::polar(1.0, phase);
    }
    return sum / static_cast<double>(n) / 128.0;
}

// A tone reads its own level at the offset and follows the Gaussian's
// response beside it, once the filters have filled.
TEST(ZeroSpanChain, ToneLevelFollowsTheGaussianResponse) {
    struct Case {
        double rbw, delta, tolerance_db;
    } cases[] = {
        {1000.0, 0.0, 0.002},  {1000.0, 250.0, 0.005}, {1000.0, 500.0, 0.005}, {1000.0, -500.0, 0.005},
        {1000.0, 2000.0, 0.05}, {30e3, 15e3, 0.005},   {0.6e6, 0.3e6, 0.005},  {0.6e6, -0.1e6, 0.005},
    };
    const double offset = kRate / 4;
    for (const auto& c : cases) {
        const auto zs = zero_span_record(offset, c.rbw, 2e-3, LMX_ZS_SAMPLE);
        const auto iq = tone_iq(240000, offset + c.delta, kRate);
        const Points p = run_chain(zs, iq);
        ASSERT_GT(p.db.size(), 20u);
        const double expected = 20.0 * std::log10(std::abs(fundamental(iq, offset + c.delta))) + gaussian_response_db(c.delta, c.rbw);
        for (std::size_t k = 10; k < p.db.size(); ++k) {
            ASSERT_NEAR(p.db[k], expected, c.tolerance_db) << "rbw " << c.rbw << " delta " << c.delta << " point " << k;
        }
    }
}

// A tone one decimated rate away would alias onto the offset after the last
// stage if the half-band filters let it through.
TEST(ZeroSpanChain, HalfbandsRejectWhatWouldAliasOntoTheOffset) {
    const auto zs = zero_span_record(0.0, 1000.0, 2e-3, LMX_ZS_PEAK);
    const ZeroSpanChain probe(zs, kRate);
    const double decimated = kRate / static_cast<double>(probe.decimation());
    for (double f : {decimated, -decimated, 2.0 * decimated, 0.5 * kRate / 4}) {
        const Points p = run_chain(zs, tone_iq(480000, f, kRate));
        ASSERT_GT(p.db.size(), 90u);
        for (std::size_t k = 10; k < p.db.size(); ++k) ASSERT_LT(p.db[k], -90.0f) << f << " Hz, point " << k;
    }
}

TEST(ZeroSpanChain, ZeroInputReadsTheFloorAndFiltersStartFromZeros) {
    const auto zs = zero_span_record(0.0, 1000.0, 1e-3, LMX_ZS_SAMPLE);
    const Points silent = run_chain(zs, std::vector<int8_t>(2 * 100000, 0));
    ASSERT_FALSE(silent.db.empty());
    for (float v : silent.db) ASSERT_EQ(v, -300.0f);

    const Points tone = run_chain(zs, tone_iq(100000, 0.0, kRate));
    ASSERT_GT(tone.db.size(), 5u);
    EXPECT_LT(tone.db[0], tone.db.back() - 3.0f) << "the first point's Gaussian reaches back before the restart";
}

// Point k starts at input offset k P. With P not a multiple of D the start
// falls between decimated samples; the value there is the continuous
// filter's: the tone's phase at that instant, scaled by the response. An
// offset that is no multiple of rate/4096 turns the mixer's group rotation.
TEST(ZeroSpanChain, PointStartsBetweenDecimatedSamplesCarryTheTonePhase) {
    const double delta = 250.0, rbw = 1000.0, offset = 123456.789;
    const auto iq = tone_iq(480000, offset + delta, kRate);
    const std::complex<double> tone = fundamental(iq, offset + delta);
    const double response = std::pow(10.0, gaussian_response_db(delta, rbw) / 20.0);
    for (uint64_t p : {1000u, 256u * 3u, 100u}) {
        const auto zs = zero_span_record(offset, rbw, static_cast<double>(p) / kRate, LMX_ZS_SAMPLE);
        const Points points = run_chain(zs, iq);
        ASSERT_GT(points.iq.size(), 400000 / p);
        for (std::size_t k = 8000 / p + 10; k < points.iq.size(); ++k) {
            const double t = static_cast<double>(k * p);
            const std::complex<double> expected =
                tone * response * std::polar(1.0, 2.0 * std::numbers::pi * std::fmod(delta * t / kRate, 1.0));
            ASSERT_LT(std::abs(std::complex<double>(points.iq[k]) - expected), 2e-4) << "P " << p << " point " << k;
        }
    }
}

// Every detector keeps the start value as the point's I/Q; the sample
// detector reads its power, the peak is never below the others, and a point
// with no decimated sample strictly inside holds only its start value.
TEST(ZeroSpanChain, DetectorsShareTheStartValueAndOrderTheirPowers) {
    // Two tones 400 Hz apart beat inside the RBW: the power varies within each point.
    std::vector<int8_t> iq(2 * 200000);
    const auto a = tone_iq(200000, 100.0, kRate, 60.0), b = tone_iq(200000, -300.0, kRate, 60.0);
    for (std::size_t v = 0; v < iq.size(); ++v) iq[v] = static_cast<int8_t>(a[v] + b[v]);
    for (uint64_t point_samples : {2400u, 800u, 50u}) {
        Points by[3];
        for (uint32_t d = 0; d < 3; ++d) {
            by[d] = run_chain(zero_span_record(0.0, 1000.0, static_cast<double>(point_samples) / kRate, d), iq);
        }
        const std::size_t n = by[LMX_ZS_SAMPLE].db.size();
        ASSERT_GT(n, 50u);
        float widest_peak_gain = 0.0f;
        for (std::size_t k = 0; k < n; ++k) {
            const std::complex<float> z = by[LMX_ZS_SAMPLE].iq[k];
            const double p = static_cast<double>(z.real()) * z.real() + static_cast<double>(z.imag()) * z.imag();
            ASSERT_EQ(by[LMX_ZS_SAMPLE].db[k], static_cast<float>(10.0 * std::log10(std::max(p, 1e-30)))) << k;
            ASSERT_EQ(by[LMX_ZS_PEAK].iq[k], z) << k;
            ASSERT_EQ(by[LMX_ZS_AVERAGE].iq[k], z) << k;
            ASSERT_GE(by[LMX_ZS_PEAK].db[k], by[LMX_ZS_AVERAGE].db[k]) << k;
            ASSERT_GE(by[LMX_ZS_PEAK].db[k], by[LMX_ZS_SAMPLE].db[k]) << k;
            widest_peak_gain = std::max(widest_peak_gain, by[LMX_ZS_PEAK].db[k] - by[LMX_ZS_SAMPLE].db[k]);
            const uint64_t start = k * point_samples;
            const bool holds_only_its_start = (start / 256 + 1) * 256 >= start + point_samples;
            if (holds_only_its_start) {
                ASSERT_EQ(by[LMX_ZS_PEAK].db[k], by[LMX_ZS_SAMPLE].db[k]) << k;
                ASSERT_EQ(by[LMX_ZS_AVERAGE].db[k], by[LMX_ZS_SAMPLE].db[k]) << k;
            }
        }
        if (point_samples > 256) EXPECT_GT(widest_peak_gain, 1.0f) << "the beat shows within a point";
    }
}

class RecordingSink : public ZsSampleSink {
public:
    void samples(const float* i, const float* q, uint64_t count, uint64_t position) override {
        EXPECT_EQ(count, 1u);
        seen.emplace_back(position, std::complex<float>(*i, *q));
    }
    void restart(uint64_t, uint64_t) override { ++restarts; }

    std::vector<std::pair<uint64_t, std::complex<float>>> seen;
    int restarts = 0;
};

// The sink sees every decimated sample at its input offset; with points a
// whole number of decimated samples long, a point's value is the sample there.
TEST(ZeroSpanChain, SinkSeesEveryDecimatedSampleAtItsInputOffset) {
    const auto zs = zero_span_record(1000.0, 1000.0, 3.0 * 256 / kRate, LMX_ZS_SAMPLE);
    ZeroSpanChain chain(zs, kRate);
    RecordingSink sink;
    chain.set_sink(&sink);
    const auto iq = testing::noise_iq(300000, 9);
    chain.process(iq.data(), 300000);
    const Points points = drain_all(chain);
    EXPECT_EQ(sink.restarts, 0) << "restarts are announced by the zero-span thread, not the chain";
    ASSERT_GT(sink.seen.size(), 1000u);
    for (std::size_t s = 0; s < sink.seen.size(); ++s) ASSERT_EQ(sink.seen[s].first, s * 256) << s;
    ASSERT_FALSE(points.iq.empty());
    for (std::size_t k = 0; k < points.iq.size(); ++k) ASSERT_EQ(points.iq[k], sink.seen[3 * k].second) << k;
}

TEST(ZeroSpanChain, LiveBuildFailsWhileTheAllocationFaultIsArmed) {
    const auto zs = zero_span_record(0.0, 1000.0, 1e-3, LMX_ZS_PEAK);
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_ZS_ALLOC, 2), LMX_OK);
    EXPECT_EQ(ZeroSpanChain::build_live(zs, kRate), nullptr);
    EXPECT_EQ(ZeroSpanChain::build_live(zs, kRate), nullptr);
    EXPECT_NE(ZeroSpanChain::build_live(zs, kRate), nullptr);
}

}  // namespace
}  // namespace lmx
