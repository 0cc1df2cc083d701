// lmx_test_zero_span and lmx_test_zero_span_cuts: argument and record checks
// in their order, and points that no cut or read size changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lumetra_dsp.h"
#include "timedomain/zero_span_check.h"
#include "zero_span_test_support.h"

namespace lmx {
namespace {

using testing::zero_span_record;

constexpr double kRate = 2.4e6;
// The messages are compared as whole strings, so a rewording in the library has to be repeated
// here.
constexpr const char* kStructSize = "zero span: struct_size is not sizeof(lmx_zero_span) of this library";
constexpr const char* kRateMessage = "zero span: sample_rate_hz must be finite, > 0 and at most 1 GHz";
constexpr const char* kOn = "zero span: on must be 0 or 1";
constexpr const char* kOffset = "zero span: offset_hz must be finite and within +-sample_rate_hz/2";
constexpr const char* kRbw = "zero span: rbw_hz must be finite, from 1 Hz to sample_rate_hz/4";
constexpr const char* kPoint = "zero span: point_s must be finite, at most 60 s and at least one sample";
constexpr const char* kDetector = "zero span: detector must be a LMX_ZS_* id";
// Applies to the live check alone; the record check accepts the same short point.
constexpr const char* kLive = "set_zero_span: point_s must be at least 1 us on the live stream (RQ-DSP-15's budget)";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A record that passes every rule at kRate: an offset and RBW of 1 kHz and points of 1 ms, which
// is 2400 samples. The cases start from it so that a refusal comes from what they change.
lmx_zero_span valid() { return zero_span_record(1000.0, 1000.0, 1e-3, LMX_ZS_PEAK); }

// The rate is not part of the record, so `change` gets it as a second reference. Limits are tested
// at the exact value and at the next double beyond it, found with std::nextafter. For the shortest
// point, half a sample is still accepted as one and 0.49 of a sample is not.
struct RecordCase {
    const char* name;
    void (*change)(lmx_zero_span&, double& rate);
    const char* message;  // null: accepted
};

// Each case breaks (or just keeps) one rule; several break two, and the
// earlier rule's message wins.
const RecordCase kRecordCases[] = {
    {"size 39", [](lmx_zero_span& z, double&) { z.struct_size = 39; }, kStructSize},
    {"size 41 and NaN rate", [](lmx_zero_span& z, double& r) { z.struct_size = 41; r = kNaN; }, kStructSize},
    {"rate NaN", [](lmx_zero_span&, double& r) { r = kNaN; }, kRateMessage},
    {"rate 0", [](lmx_zero_span&, double& r) { r = 0.0; }, kRateMessage},
    {"rate infinite", [](lmx_zero_span&, double& r) { r = kInf; }, kRateMessage},
    {"rate above 1 GHz", [](lmx_zero_span&, double& r) { r = std::nextafter(1e9, 2e9); }, kRateMessage},
    {"rate 1 GHz", [](lmx_zero_span&, double& r) { r = 1e9; }, nullptr},
    {"rate bad and on 2", [](lmx_zero_span& z, double& r) { r = -1.0; z.on = 2; }, kRateMessage},
    {"on 2", [](lmx_zero_span& z, double&) { z.on = 2; }, kOn},
    {"on 2 and offset NaN", [](lmx_zero_span& z, double&) { z.on = 2; z.offset_hz = kNaN; }, kOn},
    {"offset +rate/2", [](lmx_zero_span& z, double&) { z.offset_hz = kRate / 2; }, nullptr},
    {"offset -rate/2", [](lmx_zero_span& z, double&) { z.offset_hz = -kRate / 2; }, nullptr},
    {"offset beyond +rate/2", [](lmx_zero_span& z, double&) { z.offset_hz = std::nextafter(kRate / 2, kRate); }, kOffset},
    {"offset beyond -rate/2", [](lmx_zero_span& z, double&) { z.offset_hz = std::nextafter(-kRate / 2, -kRate); }, kOffset},
    {"offset NaN", [](lmx_zero_span& z, double&) { z.offset_hz = kNaN; }, kOffset},
    {"rbw 1", [](lmx_zero_span& z, double&) { z.rbw_hz = 1.0; }, nullptr},
    {"rbw below 1", [](lmx_zero_span& z, double&) { z.rbw_hz = std::nextafter(1.0, 0.0); }, kRbw},
    {"rbw rate/4", [](lmx_zero_span& z, double&) { z.rbw_hz = kRate / 4; }, nullptr},
    {"rbw above rate/4", [](lmx_zero_span& z, double&) { z.rbw_hz = std::nextafter(kRate / 4, kRate); }, kRbw},
    {"rbw infinite", [](lmx_zero_span& z, double&) { z.rbw_hz = kInf; }, kRbw},
    {"rbw NaN and point NaN", [](lmx_zero_span& z, double&) { z.rbw_hz = kNaN; z.point_s = kNaN; }, kRbw},
    {"point half a sample", [](lmx_zero_span& z, double&) { z.point_s = 0.5 / kRate; }, nullptr},
    {"point 0.49 samples", [](lmx_zero_span& z, double&) { z.point_s = 0.49 / kRate; }, kPoint},
    {"point 60 s", [](lmx_zero_span& z, double&) { z.point_s = 60.0; }, nullptr},
    {"point above 60 s", [](lmx_zero_span& z, double&) { z.point_s = std::nextafter(60.0, 61.0); }, kPoint},
    {"point NaN", [](lmx_zero_span& z, double&) { z.point_s = kNaN; }, kPoint},
    {"point 0.999 us", [](lmx_zero_span& z, double&) { z.point_s = 0.999e-6; }, nullptr},
    {"detector 2", [](lmx_zero_span& z, double&) { z.detector = LMX_ZS_SAMPLE; }, nullptr},
    {"detector 3", [](lmx_zero_span& z, double&) { z.detector = 3; }, kDetector},
    {"off, detector 3", [](lmx_zero_span& z, double&) { z.on = 0; z.detector = 3; }, kDetector},
};

// Runs each case through the plain check and through the export, which must agree on both the
// verdict and the message. A record that is off is still checked in full here, as the last case
// shows; the live check below differs in that.
TEST(ZeroSpanExports, RecordRulesInTheirOrder) {
    const auto iq = testing::noise_iq(1000, 1);
    // Room for four points: one value and one I/Q pair, two floats, for each.
    float values[4], pairs[8];
    for (const auto& c : kRecordCases) {
        // Record and rate start afresh for each case, since `change` alters them in place.
        lmx_zero_span zs = valid();
        double rate = kRate;
        c.change(zs, rate);
        // EXPECT_STREQ treats two null pointers as equal, so the accepted cases check that no
        // message is returned.
        EXPECT_STREQ(zero_span_check(zs, rate), c.message) << c.name;
        // A start value that no refusal should leave behind: the 0 expected below proves that the
        // export wrote the count.
        int32_t n_points = 77;
        const int32_t code = lmx_test_zero_span(iq.data(), 1000, rate, &zs, values, pairs, 4, &n_points);
        EXPECT_EQ(code, c.message ? LMX_ERR_INVALID : LMX_OK) << c.name;
        // The error text is looked at only after a refusal; a successful call says nothing about
        // it here.
        if (c.message) EXPECT_STREQ(lmx_last_error(), c.message) << c.name;
        if (c.message) EXPECT_EQ(n_points, 0) << c.name;
    }
}

// At 2.4 MHz a point of 0.999 us is about 2.4 samples, which is long enough for the record rules,
// so the refusal comes from the live rule alone. That rule is checked last: a broken RBW together
// with a short point reports the RBW.
TEST(ZeroSpanExports, LiveStreamNeedsPointsOfAtLeastOneMicrosecond) {
    struct Case {
        const char* name;
        void (*change)(lmx_zero_span&);
        const char* message;
    } cases[] = {
        {"1 us", [](lmx_zero_span& z) { z.point_s = 1e-6; }, nullptr},
        {"0.999 us", [](lmx_zero_span& z) { z.point_s = 0.999e-6; }, kLive},
        {"off with every field broken",
         [](lmx_zero_span& z) {
             // Switching off ignores the remaining fields, whatever they hold. struct_size and
             // `on` itself are still checked, as the next two cases show.
             z.on = 0;
             z.offset_hz = kNaN;
             z.rbw_hz = -1.0;
             z.point_s = 0.0;
             z.detector = 9;
         },
         nullptr},
        {"off with a wrong size", [](lmx_zero_span& z) { z.on = 0; z.struct_size = 0; }, kStructSize},
        {"on 2", [](lmx_zero_span& z) { z.on = 2; }, kOn},
        {"on with a broken rbw", [](lmx_zero_span& z) { z.rbw_hz = 0.5; }, kRbw},
        {"on with a broken rbw and a short point", [](lmx_zero_span& z) { z.rbw_hz = 0.5; z.point_s = 1e-7; }, kRbw},
    };
    for (const auto& c : cases) {
        lmx_zero_span zs = valid();
        c.change(zs);
        EXPECT_STREQ(zero_span_live_check(zs, kRate), c.message) << c.name;
    }
}

// A pointer may be null when the count that goes with it is zero: iq with no samples, cuts with no
// cuts, both outputs with no room for points. The point count has no such exception and must
// always be given.
TEST(ZeroSpanExports, NullArguments) {
    const auto iq = testing::noise_iq(100, 2);
    const lmx_zero_span zs = valid();
    const uint32_t cuts[] = {10};
    float values[4], pairs[8];
    int32_t n = 0;
    // One row holds the full argument list of a call, apart from the rate and the read size, which
    // are the same for all rows. Each failing row has exactly one null pointer that its counts do
    // not excuse.
    struct Case {
        const char* name;
        const int8_t* iq;
        int32_t n_samples;
        const lmx_zero_span* zs;
        const uint32_t* cuts;
        int32_t n_cuts;
        float* values;
        float* pairs;
        uint32_t max_points;
        int32_t* n_points;
        int32_t code;
    } cases[] = {
        {"iq", nullptr, 100, &zs, cuts, 1, values, pairs, 4, &n, LMX_ERR_NULL},
        {"iq with no samples", nullptr, 0, &zs, nullptr, 0, values, pairs, 4, &n, LMX_OK},
        {"zs", iq.data(), 100, nullptr, cuts, 1, values, pairs, 4, &n, LMX_ERR_NULL},
        {"cuts", iq.data(), 100, &zs, nullptr, 1, values, pairs, 4, &n, LMX_ERR_NULL},
        {"values", iq.data(), 100, &zs, cuts, 1, nullptr, pairs, 4, &n, LMX_ERR_NULL},
        {"pairs", iq.data(), 100, &zs, cuts, 1, values, nullptr, 4, &n, LMX_ERR_NULL},
        {"outputs with no room", iq.data(), 100, &zs, cuts, 1, nullptr, nullptr, 0, &n, LMX_OK},
        {"n_points", iq.data(), 100, &zs, cuts, 1, values, pairs, 4, nullptr, LMX_ERR_NULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lmx_test_zero_span_cuts(c.iq, c.n_samples, kRate, c.zs, c.cuts, c.n_cuts, 0, c.values, c.pairs,
                                          c.max_points, c.n_points),
                  c.code)
            << c.name;
        if (c.code == LMX_ERR_NULL) EXPECT_STREQ(lmx_last_error(), "test zero span: null argument") << c.name;
    }
    // The export without cuts has its own entry point, so the null check is repeated for it.
    EXPECT_EQ(lmx_test_zero_span(nullptr, 100, kRate, &zs, values, pairs, 4, &n), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "test zero span: null argument");
}

struct Result {
    int32_t code = 0;
    std::vector<float> values;
    std::vector<float> pairs;
};

// Calls the export with room for max_points and trims the buffers to the count that came back. The
// cuts are block lengths in samples; what they leave over is processed as well. per_read sets how
// many points are fetched at a time. Empty vectors may pass null pointers, which the export
// accepts because their counts are zero.
Result run_cuts(const std::vector<int8_t>& iq, const lmx_zero_span& zs, const std::vector<uint32_t>& cuts,
             uint32_t per_read, uint32_t max_points) {
    Result r;
    r.values.assign(max_points, -1.0f);
    r.pairs.assign(2 * std::size_t{max_points}, -1.0f);
    // Starts at -1 so that a count that was not written ends as an empty result; without the clamp
    // to 0 below, the cast to size_t would turn it into a huge size.
    int32_t n = -1;
    r.code = lmx_test_zero_span_cuts(iq.data(), static_cast<int32_t>(iq.size() / 2), kRate, &zs, cuts.data(),
                                     static_cast<int32_t>(cuts.size()), per_read, r.values.data(), r.pairs.data(),
                                     max_points, &n);
    r.values.resize(static_cast<std::size_t>(std::max(n, 0)));
    r.pairs.resize(2 * r.values.size());
    return r;
}

// Point starts between decimated samples (37 samples a point, D = 8) and
// inside them; every detector; the same points whatever the cuts and reads.
TEST(ZeroSpanExports, CutsAndReadSizesNeverChangeThePoints) {
    const auto noise = testing::noise_iq(50000, 3);
    const auto tone = testing::tone_iq(50000, 20e3, kRate, 40.0);
    std::vector<int8_t> iq(noise.size());
    // A quarter of the noise stays within -32 to 31, which leaves room in int8_t for the tone of
    // amplitude 40 on top.
    for (std::size_t v = 0; v < iq.size(); ++v) iq[v] = static_cast<int8_t>(noise[v] / 4 + tone[v]);
    // Covers blocks shorter and longer than the decimation of 8, empty blocks, and sets that leave
    // one sample or none for the rest. The first set adds up to 5155, so a long remainder follows
    // it.
    const std::vector<std::vector<uint32_t>> cut_sets = {
        {1, 7, 8, 9, 31, 1000, 4099}, {4096, 4096, 4096}, {0, 0, 5}, {49999}, {50000}, {4097, 3, 0, 12345},
    };
    for (uint32_t detector = 0; detector < 3; ++detector) {
        // 37 samples put most starts between decimated samples, 64 is a multiple of 8 and puts
        // every start on one, and with 3 many points contain no decimated sample at all.
        for (double point_s : {37.0 / kRate, 64.0 / kRate, 3.0 / kRate}) {
            const auto zs = zero_span_record(25e3, 30e3, point_s, detector);
            // 100000 is more than the input can yield, about 16667 points at 3 samples each. 500
            // is fewer than any of the three lengths yields (64 samples still give about 780), so
            // there the output fills up before the input ends.
            for (uint32_t max_points : {100000u, 500u}) {
                // The reference: the whole input in one block, read with the default size.
                const Result whole = run_cuts(iq, zs, {}, 0, max_points);
                ASSERT_EQ(whole.code, LMX_OK);
                ASSERT_GT(whole.values.size(), 400u);
                for (const auto& cuts : cut_sets) {
                    for (uint32_t per_read : {0u, 1u, 3u, 256u}) {
                        const Result cut = run_cuts(iq, zs, cuts, per_read, max_points);
                        ASSERT_EQ(cut.code, LMX_OK);
                        // Has to hold before the comparisons below, which take their length from
                        // the reference.
                        ASSERT_EQ(cut.values.size(), whole.values.size()) << cuts.size() << " cuts, read " << per_read;
                        // Compares bytes and not values within a tolerance, so the order and
                        // grouping of the float operations must not depend on the cuts. Four is
                        // the size of a float.
                        ASSERT_EQ(std::memcmp(cut.values.data(), whole.values.data(), 4 * whole.values.size()), 0);
                        ASSERT_EQ(std::memcmp(cut.pairs.data(), whole.pairs.data(), 4 * whole.pairs.size()), 0);
                    }
                }
            }
        }
    }
}

// An empty result can be a success or a refusal, and the code tells them apart. The input has
// 20000 samples: 15000 + 5000 just fits and 15000 + 5001 does not. The cuts are checked even when
// the record is off. 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and seem to fit, so the sum has to
// be kept in a wider type.
TEST(ZeroSpanExports, WhatEndsWithNoPoints) {
    const auto iq = testing::noise_iq(20000, 4);
    const lmx_zero_span on = valid();
    lmx_zero_span off = valid();
    off.on = 0;
    struct Case {
        const char* name;
        const lmx_zero_span* zs;
        std::vector<uint32_t> cuts;
        uint32_t max_points;
        int32_t code;
        const char* message;
    } cases[] = {
        {"off", &off, {}, 100, LMX_OK, nullptr},
        {"no room", &on, {5000}, 0, LMX_OK, nullptr},
        {"cuts add up to the samples", &on, {15000, 5000}, 0, LMX_OK, nullptr},
        {"cuts one past the samples", &on, {15000, 5001}, 100, LMX_ERR_INVALID,
         "test zero span: the cuts add up to more than n_samples"},
        {"cuts past the samples while off", &off, {20001}, 100, LMX_ERR_INVALID,
         "test zero span: the cuts add up to more than n_samples"},
        {"cuts summing past 2^32", &on, {0xFFFFFFFFu, 2u}, 100, LMX_ERR_INVALID,
         "test zero span: the cuts add up to more than n_samples"},
    };
    for (const auto& c : cases) {
        const Result r = run_cuts(iq, *c.zs, c.cuts, 0, c.max_points);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_TRUE(r.values.empty()) << c.name;
        // Compared only for the refused cases, where the text belongs to the call just made.
        if (c.message) EXPECT_STREQ(lmx_last_error(), c.message) << c.name;
    }
}

// A negative count from the host would be read as more than 2^31 items.
TEST(ZeroSpanExports, NegativeCountsEndAsOutOfMemoryBeforeAnythingIsRead) {
    const lmx_zero_span zs = valid();
    // A single sample, so a count of -1 taken as unsigned would run far past this array. The
    // refusal has to come before the first read.
    const int8_t iq[2] = {0, 0};
    const uint32_t cuts[] = {1};
    float values[1], pairs[2];
    // Starts at 5 so that the 0 expected after the failure shows that the count was cleared.
    int32_t n = 5;
    EXPECT_EQ(lmx_test_zero_span(iq, -1, kRate, &zs, values, pairs, 1, &n), LMX_ERR_NOMEM);
    EXPECT_STREQ(lmx_last_error(), "test zero span: out of memory");
    EXPECT_EQ(n, 0);
    // Here the sample count is good and the number of cuts is negative, so the second count is
    // shown to be checked by itself.
    EXPECT_EQ(lmx_test_zero_span_cuts(iq, 1, kRate, &zs, cuts, -1, 0, values, pairs, 1, &n), LMX_ERR_NOMEM);
    EXPECT_STREQ(lmx_last_error(), "test zero span: out of memory");
}

}  // namespace
}  // namespace lmx
