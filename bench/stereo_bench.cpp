// The FM broadcast demodulator with stereo and RDS against real time:
//   BM_DemodBroadcastStereo/<channel rate>: one DemodChain in FM broadcast
//   mode (filter half the rate, 50 us de-emphasis) on a stereo multiplex with
//   pilot and RDS, in 1024-sample pieces; x_real_time is the seconds of
//   signal processed per second of wall time, measured in the same run.
//   Below 125 kHz the chain runs mono (no pilot loop, no RDS): the 120 kHz
//   row shows what stereo and RDS cost.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "channels/demod_chain.h"
#include "channels/listen_check.h"

namespace {

// A second of stereo multiplex: 1 kHz left, 3 kHz right, pilot, and a 57 kHz
// subcarrier whose sign follows a fixed bit pattern at 1187.5 bits/s.
std::vector<float> stereo_signal(double rate) {
    const auto n = static_cast<std::size_t>(rate);
    std::vector<float> iq(2 * n);
    const double two_pi = 2 * std::numbers::pi;
    double phase = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) / rate;
        const double left = 0.45 * std::sin(two_pi * 1000 * t), right = 0.45 * std::sin(two_pi * 3000 * t);
        const double p = two_pi * std::fmod(19000 * t, 1.0);
        const double bit = ((static_cast<uint64_t>(t * 1187.5) * 2654435761u) >> 7) & 1 ? 1.0 : -1.0;
        const double mpx = 0.9 * ((left + right) / 2 + (left - right) / 2 * std::sin(2 * p)) + 0.09 * std::sin(p) +
                           0.04 * bit * std::sin(3 * p);
        iq[2 * k] = static_cast<float>(0.5 * std::cos(phase));
        iq[2 * k + 1] = static_cast<float>(0.5 * std::sin(phase));
        phase = std::fmod(phase + two_pi * 75000 * mpx / rate, two_pi);
    }
    return iq;
}

void BM_DemodBroadcastStereo(benchmark::State& state) {
    const auto rate = static_cast<double>(state.range(0));
    lmx_listen l = lmx::listen_off_record();
    l.mode = LMX_LISTEN_FM_BROADCAST;
    l.filter_hz = rate / 2;
    l.deemphasis_us = 50;
    lmx::DemodChain chain(l, 4 * rate, 2);
    const std::vector<float> iq = stereo_signal(rate);
    const std::size_t n = iq.size() / 2 / lmx::DemodChain::kMaxPiece * lmx::DemodChain::kMaxPiece;
    for (auto _ : state) {
        for (std::size_t at = 0; at < n; at += lmx::DemodChain::kMaxPiece) {
            chain.run(iq.data() + 2 * at, lmx::DemodChain::kMaxPiece);
            benchmark::DoNotOptimize(chain.audio().count);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(state.iterations() * n) / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DemodBroadcastStereo)->Arg(480000)->Arg(240000)->Arg(120000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
