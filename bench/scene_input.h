// The built-in scene of tools/analyse (python/lumetra_dsp/scene.py: tones, an
// FM carrier, a burst once a second, an FM and an AM station, a broadcast FM
// station with stereo and RDS, noise) at the benchmarks' 20 MS/s. The first
// benchmark that asks renders it with bench/write_scene.py into LMX_BENCH_DIR
// (default /tmp), which takes a minute; later runs read that file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lmx_bench {

inline constexpr double kSceneRateHz = 20e6;
inline constexpr double kSceneCentreHz = 100e6;
inline constexpr int kSceneSeconds = 2;  // two of the burst's one-second periods

inline std::string scene_path() {
    const char* dir = std::getenv("LMX_BENCH_DIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/lmx_bench_scene_20MSps_" + std::to_string(kSceneSeconds) +
           "s.cs8";
}

// The scene's int8 I/Q, I first; empty when it could not be made.
inline const std::vector<int8_t>& scene_iq() {
    static const std::vector<int8_t> bytes = [] {
        const std::string path = scene_path();
        if (!std::ifstream(path).good()) {
            const std::string command = std::string(LMX_BENCH_PYTHON) + " " + LMX_SOURCE_DIR +
                                        "/bench/write_scene.py " + path + " " + std::to_string(kSceneRateHz) + " " +
                                        std::to_string(kSceneSeconds);
            std::fprintf(stderr, "rendering the built-in scene at 20 MS/s into %s\n", path.c_str());
            if (std::system(command.c_str()) != 0) return std::vector<int8_t>{};
        }
        std::ifstream in(path, std::ios::binary);
        return std::vector<int8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

}  // namespace lmx_bench
