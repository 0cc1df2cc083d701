// Consumer B and the IF power trigger at 20 MS/s, each on its own thread
// with nothing around it, reported in input samples per second:
//   BM_ConsumerBBlocks/<rbw>/<video>: ZeroSpanState over pool blocks of
//   32,768 samples (the batches of a 4096-point chain), publishing into a
//   mapping, with the video trigger armed on its samples when <video> is 1;
//   headroom = items_per_second / 20e6.
//   BM_IfPowerTrigger/<level>: Triggers::on_iq_block over the same blocks
//   of BM_EndToEnd's stream (a tone at about -6.5 dBFS in noise) at a level
//   of -20 dBFS (the tone stays above: one long condition) and -7 dBFS
//   (the noise crosses the level every few samples).
// Compare the trigger with BM_EndToEnd/4096/1 of the same run: its cost is
// the ratio of the end-to-end rate to the trigger's rate.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "lumetra_dsp.h"
#include "platform/platform.h"
#include "shm/shm_publisher.h"
#include "shm/zero_span_ring_writer.h"
#include "timedomain/triggers.h"
#include "timedomain/zero_span_state.h"

namespace {

constexpr double kRate = 20e6;
constexpr uint32_t kBlock = 32768;
constexpr uint32_t kBlocks = 64;

std::unique_ptr<lmx::ShmPublisher> bench_mapping(const char* what) {
    const std::string name = std::string("lmx_bench_") + what + "_" + std::to_string(getpid());
    std::unique_ptr<lmx::ShmPublisher> publisher;
    if (lmx::ShmPublisher::create(name.c_str(), publisher) != LMX_OK) publisher.reset();
    return publisher;
}

// A tone of 60 counts in noise of +-20, as BM_EndToEnd feeds.
std::vector<int8_t> tone_in_noise(std::size_t samples) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> noise(-20, 20);
    std::vector<int8_t> v(2 * samples);
    for (std::size_t k = 0; k < samples; ++k) {
        const double phase = 0.3 * static_cast<double>(k);
        v[2 * k] = static_cast<int8_t>(std::lround(60.0 * std::cos(phase)) + noise(rng));
        v[2 * k + 1] = static_cast<int8_t>(std::lround(60.0 * std::sin(phase)) + noise(rng));
    }
    return v;
}

void BM_ConsumerBBlocks(benchmark::State& state) {
    auto publisher = bench_mapping("consumer_b");
    if (!publisher) {
        state.SkipWithError(lmx_last_error());
        return;
    }
    lmx::ZsRingWriter writer(*publisher);
    const int64_t tps = lmx::platform::perf_frequency();
    lmx::Triggers triggers(*publisher, tps);
    if (state.range(1) != 0) {
        lmx::StreamParams stream;
        stream.sample_rate_hz = kRate;
        triggers.set_stream(stream);
        lmx_trigger_ex video{};
        video.struct_size = sizeof video;
        video.mode = LMX_TRIG_VIDEO;
        video.level_dbfs = -20.0f;
        video.hysteresis_db = 3.0f;
        triggers.set(video, false);
    }
    lmx::ZeroSpanState zero_span(writer, lmx::ZeroSpanStream{kRate, 100e6, tps, 1}, &triggers.video_sink());
    auto samples = lmx_bench::noise_iq(std::size_t{kBlock} * kBlocks);
    lmx::ZsBlock block;
    block.n = kBlock;
    block.record.struct_size = sizeof block.record;
    block.record.on = 1;
    block.record.offset_hz = 1.234e6;
    block.record.rbw_hz = static_cast<double>(state.range(0));
    block.record.point_s = 1e-4;
    uint64_t position = 0;
    for (auto _ : state) {
        for (uint32_t b = 0; b < kBlocks; ++b) {
            block.samples = samples.data() + 2 * std::size_t{b} * kBlock;
            block.restart = position == 0;
            block.position = position;
            zero_span.handle_block(block);
            position += kBlock;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock * kBlocks);
    state.counters["headroom_at_20MSps"] =
        benchmark::Counter(static_cast<double>(kBlock) * kBlocks / kRate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ConsumerBBlocks)
    ->Args({1, 0})
    ->Args({1000, 0})
    ->Args({5000000, 0})
    ->Args({1000, 1})
    ->Args({5000000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_IfPowerTrigger(benchmark::State& state) {
    auto publisher = bench_mapping("if_power");
    if (!publisher) {
        state.SkipWithError(lmx_last_error());
        return;
    }
    lmx::Triggers triggers(*publisher, lmx::platform::perf_frequency());
    lmx::StreamParams stream;
    stream.sample_rate_hz = kRate;
    triggers.set_stream(stream);
    lmx_trigger_ex t{};
    t.struct_size = sizeof t;
    t.mode = LMX_TRIG_IF_POWER;
    t.level_dbfs = static_cast<float>(-state.range(0));
    t.hysteresis_db = 0.5f;
    triggers.set(t, false);
    const auto samples = tone_in_noise(std::size_t{kBlock} * kBlocks);
    const lmx::GapList no_gaps;
    uint64_t position = 0;
    for (auto _ : state) {
        for (uint32_t b = 0; b < kBlocks; ++b) {
            triggers.on_iq_block(samples.data() + 2 * std::size_t{b} * kBlock, kBlock, position, 1, no_gaps);
            position += kBlock;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock * kBlocks);
    state.counters["events"] = static_cast<double>(triggers.events_written());
}
BENCHMARK(BM_IfPowerTrigger)->Arg(20)->Arg(7)->Unit(benchmark::kMillisecond);

}  // namespace
