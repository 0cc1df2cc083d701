// The built-in scene of tools/analyse (python/lumetra_dsp/scene.py: tones, an
// FM carrier, a burst once a second, an FM and an AM station, a broadcast FM
// station with stereo and RDS, noise) at the benchmarks' 20 MS/s. The first
// benchmark that asks renders it with bench/write_scene.py into LMX_BENCH_DIR
// (default /tmp), which takes a minute; later runs read that file.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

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

// Runs bench/write_scene.py for `path` (no shell: the path is one argument).
inline bool render_scene(const std::string& path) {
    std::string script = std::string(LMX_SOURCE_DIR) + "/bench/write_scene.py";
    std::string rate = std::to_string(kSceneRateHz);
    std::string seconds = std::to_string(kSceneSeconds);
    std::string python = LMX_BENCH_PYTHON;
    std::string target = path;
    char* argv[] = {python.data(), script.data(), target.data(), rate.data(), seconds.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, python.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The scene's int8 I/Q, I first; empty when it could not be made.
inline const std::vector<int8_t>& scene_iq() {
    static const std::vector<int8_t> bytes = [] {
        const std::string path = scene_path();
        if (!std::ifstream(path).good()) {
            std::fprintf(stderr, "rendering the built-in scene at 20 MS/s into %s\n", path.c_str());
            if (!render_scene(path)) return std::vector<int8_t>{};
        }
        std::ifstream in(path, std::ios::binary);
        return std::vector<int8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

}  // namespace lmx_bench
