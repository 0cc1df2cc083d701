// The frame triggers and the gate, for comparison in the same run with the
// end-to-end chain's time per frame (BM_EndToEnd/4096/1: hop 2048 samples at
// 20 MS/s) and with one PowerStage frame of the gate's FFT size
// (BM_PowerStageRunIq8/1024):
//   BM_FrameTriggerStep, one frame of 4096 bins through the level (1) or the
//   mask (4) test and the edge state machine, every bin shown;
//   BM_GateEvent, one gate event at 20 MS/s with length_s = 100 us (2000
//   samples, one 1024-point FFT): the stretch read behind the ring's writer
//   and averaged.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/iq_ring.h"
#include "lumetra_dsp.h"
#include "timedomain/frame_triggers.h"
#include "timedomain/gate_geometry.h"
#include "timedomain/trigger_settings.h"

namespace {

class NoEvents final : public lmx::EventOut {
public:
    void emit(const lmx::TriggerEvent&) override { ++events; }
    void hand_off(uint64_t, uint64_t) override {}
    uint64_t events = 0;
};

void BM_FrameTriggerStep(benchmark::State& state) {
    constexpr uint32_t kN = 4096;
    lmx_trigger_ex record{};
    record.struct_size = sizeof record;
    record.mode = static_cast<uint32_t>(state.range(0));
    record.level_dbfs = -20.0f;
    record.hysteresis_db = 3.0f;
    lmx::StreamParams stream;
    stream.sample_rate_hz = stream.frame_rate_hz = 20e6;
    stream.fft_size = kN;
    stream.hop = kN / 2;
    lmx::FrameTriggerState frames;
    lmx::MaskTables& mask = frames.mask();
    mask.count = kN;
    std::fill(mask.levels, mask.levels + kN, -20.0f);
    const lmx::TriggerSettings settings = lmx::compile_trigger(record, 1);
    mask.rebuild(settings);
    frames.compile(settings, stream, 0);
    // Noise well under the level: the common case, no crossing.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(0.0f, 1e-4f);
    std::vector<float> bins(kN);
    for (float& b : bins) b = noise(rng);
    NoEvents out;
    uint64_t position = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(frames.frame_step(bins.data(), 0, kN, position, 0, out));
        position += kN / 2;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_GateEvent(benchmark::State& state) {
    constexpr double kRate = 20e6;
    lmx_gate gate{};
    gate.struct_size = sizeof gate;
    gate.on = 1;
    gate.length_s = 100e-6;
    gate.avg_count = 100;
    gate.window = LMX_WIN_HANN;
    lmx::GateGeometry g(gate, kRate, lmx::neutral_correction(false));
    lmx::IqRing ring;
    ring.allocate(8u << 20);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> noise(-40, 40);
    std::vector<int8_t> input(1u << 20);
    for (int8_t& v : input) v = static_cast<int8_t>(noise(rng));
    for (uint64_t at = 0; at < ring.capacity(); at += input.size()) ring.write(at, 0, input.data(), input.size());
    std::vector<int8_t> stretch(2 * g.length);
    uint64_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ring.read_behind(at, stretch.data(), stretch.size()));
        g.average_stretch(stretch.data());
        at = (at + 40000) % (ring.capacity() - stretch.size());
    }
    state.counters["fft_n"] = g.fft_n;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_FrameTriggerStep)->Arg(LMX_TRIG_LEVEL)->Arg(LMX_TRIG_MASK);
BENCHMARK(BM_GateEvent);
