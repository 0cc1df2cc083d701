// Resident memory of a streaming engine with everything on
// (bench/everything_engine.h) once it runs steadily: after 8 s of the
// built-in scene, as fast as it takes it, so that the history ring (5 s +
// 2 s) has been written all round. Beside it the mapping's fixed size.
//   BM_ResidentMemory/<fft>/<k>: the feature set k of features_for (8:
//   everything on, 7: every feature off, else everything but feature k), at
//   4096 or 65536 points.
// Counters in MiB: private_MiB is the process's resident anonymous memory
// the engine added (Linux RssAnon after less before); mapping_resident_MiB
// the pages of the mapping it touched (RssShmem), mapping_fixed_MiB its
// whole size; history_ring_MiB and input_ring_MiB the two rings the
// configuration asks for (5 s of history + 2 s of margin, and the 2 s input
// ring), which are part of private_MiB.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "bench/everything_engine.h"
#include "bench/scene_feed.h"
#include "bench/scene_input.h"
#include "lumetra_shm.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr uint64_t kPasses = 4;  // of the 2 s scene

// A "Name:   123 kB" line of /proc/self/status, in bytes.
double status_bytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    double kb = 0.0;
    while (status >> key) {
        if (key == field) {
            status >> kb;
            return kb * 1024.0;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0.0;
}

void BM_ResidentMemory(benchmark::State& state) {
    const auto& scene = lmx_bench::scene_iq();
    if (scene.empty()) {
        state.SkipWithError("the built-in scene could not be rendered (bench/write_scene.py)");
        return;
    }
    const auto fft_size = static_cast<uint32_t>(state.range(0));
    const lmx_bench::Features features = lmx_bench::features_for(state.range(1));
    state.SetLabel(lmx_bench::features_label(state.range(1)));
    const std::string recording = lmx_bench::bench_path("memory") + ".iq";
    const std::string name = "lmx_bench_memory_" + std::to_string(getpid());
    for (auto _ : state) {
        malloc_trim(0);
        const double anon_before = status_bytes("RssAnon:");
        const double shmem_before = status_bytes("RssShmem:");
        lmx_engine* handle = lmx_bench::everything_engine(name, fft_size, 4, features, recording);
        if (handle == nullptr) {
            state.SkipWithError(lmx_last_error());
            break;
        }
        uint64_t position = 0;
        if (!lmx_bench::feed_scene(handle, scene, kPasses * scene.size(), 1u << 20, 0.0, position) ||
            lmx_engine_drain(handle, 60000) != LMX_OK) {
            state.SkipWithError(lmx_last_error());
        }
        lmx::platform::sleep_ms(300);  // the channels, the listening and the writer catch up
        state.counters["private_MiB"] = (status_bytes("RssAnon:") - anon_before) / kMiB;
        state.counters["mapping_resident_MiB"] = (status_bytes("RssShmem:") - shmem_before) / kMiB;
        lmx_record_status s{};
        s.struct_size = sizeof s;
        lmx_engine_record_status(handle, &s);
        state.counters["history_ring_MiB"] = static_cast<double>(s.ring_bytes) / kMiB;
        if (features.recording) lmx_bench::finish_recording(handle);
        lmx_engine_destroy(handle);
        ::unlink(recording.c_str());
    }
    state.counters["mapping_fixed_MiB"] = LMX_SHM_TOTAL_BYTES / kMiB;
    state.counters["input_ring_MiB"] = 2.0 * 2.0 * lmx_bench::kSceneRateHz / kMiB;
}

void sizes_and_features(benchmark::internal::Benchmark* b) {
    for (int n : {4096, 65536}) {
        for (int k = 0; k <= 8; ++k) b->Args({n, k});
    }
}

}  // namespace

BENCHMARK(BM_ResidentMemory)->Apply(sizes_and_features)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
