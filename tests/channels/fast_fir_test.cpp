// Fast convolution against the direct form: the same outputs, at the same
// indices, within float rounding, however the input is cut into appends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "channels/channel_chain.h"
#include "channels/channel_filter.h"
#include "channels/fast_fir.h"

namespace {

std::vector<float> random_iq(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> value(0.0f, 0.3f);
    std::vector<float> v(2 * n);
    for (float& x : v) x = value(rng);
    return v;
}

// All outputs of a filter fed in appends of the given sizes, in turn.
std::vector<float> filtered(auto& filter, const std::vector<float>& iq, const std::vector<std::size_t>& sizes,
                            std::size_t room) {
    std::vector<float> out, part(2 * room);
    filter.reset(-7);
    for (std::size_t at = 0, s = 0; 2 * at < iq.size(); s = (s + 1) % sizes.size()) {
        const std::size_t n = std::min(sizes[s], iq.size() / 2 - at);
        filter.append(iq.data() + 2 * at, n);
        at += n;
        const std::size_t got = filter.run(part.data());
        out.insert(out.end(), part.begin(), part.begin() + 2 * got);
    }
    return out;
}

TEST(FastFir, MatchesTheDirectFormWithinFloatRounding) {
    struct Case {
        double bandwidth_over_q;
        std::vector<std::size_t> appends;
    };
    const Case cases[] = {{1.0 / 256, {1025}}, {1.0 / 256, {1, 1024, 333}}, {1.0 / 40, {1025, 17}}};
    for (const Case& c : cases) {
        const std::vector<float> taps = lmx::channel_filter_taps(c.bandwidth_over_q * 1e6, 1e6);
        const std::size_t h = taps.size() - 1;
        lmx::ChannelFilter direct(taps, 1025);
        lmx::FastSymmetricFir fast(taps, 1025);
        const std::vector<float> iq = random_iq(3 * fast.block_outputs() + 5 * h + 999, 4);
        const std::vector<float> a = filtered(direct, iq, c.appends, 1025);
        const std::vector<float> b = filtered(fast, iq, c.appends, fast.max_outputs_per_run());
        // The fast form holds back what its last, incomplete block would give.
        ASSERT_GE(b.size(), 2 * 3 * fast.block_outputs() - 2 * h) << h;
        ASSERT_LE(b.size(), a.size());
        EXPECT_EQ(fast.next_output_index(), -7 + static_cast<int64_t>(b.size() / 2));
        double worst = 0.0, power = 0.0;
        for (std::size_t k = 0; k < b.size(); ++k) {
            worst = std::max(worst, std::fabs(double{a[k]} - b[k]));
            power += double{a[k]} * a[k];
        }
        const double rms = std::sqrt(power / b.size());
        // Float rounding of an N-point transform pair: a few 1e-7 of the signal.
        EXPECT_LT(worst, 2e-6 * std::max(rms, 0.3)) << "h " << h << ", rms " << rms << ", worst " << worst;
        RecordProperty("worst_difference_h" + std::to_string(h), testing::PrintToString(worst));
        RecordProperty("rms_h" + std::to_string(h), testing::PrintToString(rms));
    }
}

// The chain picks fast convolution where the direct form would cost more than
// its budget: the narrowest channel at 20 MS/s, not at 2.4 MS/s.
TEST(FastFir, ChainPicksItWhereTheDirectFormCannotKeepUp) {
    auto narrowest = [](double rate, uint32_t log2) {
        lmx_channel c{};
        c.struct_size = sizeof c;
        c.on = 1;
        c.rate_log2 = log2;
        c.bandwidth_hz = std::ldexp(rate, -static_cast<int>(log2)) / 256;
        return lmx::ChannelChain(c, rate, 0).fast_filter();
    };
    EXPECT_TRUE(narrowest(20e6, 2));
    EXPECT_FALSE(narrowest(2.4e6, 4));
    EXPECT_FALSE(narrowest(20e6, 12));
}

}  // namespace
