// CPU time of this process's threads, by thread name (the engine names its
// threads "lmx-dispatch", "lmx-fft-0" and so on). Linux: the run time in
// nanoseconds of /proc/self/task/<tid>/schedstat and the name in .../comm.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>

namespace lmx_bench {

struct ThreadCpu {
    std::string name;
    uint64_t ns = 0;
};

// Every live thread of the process, by thread id.
inline std::map<long, ThreadCpu> thread_cpu_now() {
    std::map<long, ThreadCpu> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return threads;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        ThreadCpu t;
        std::ifstream(dir + "/comm") >> t.name;
        std::ifstream(dir + "/schedstat") >> t.ns;
        threads[std::stol(entry->d_name)] = t;
    }
    closedir(tasks);
    return threads;
}

// CPU seconds each engine thread ran between two readings, summed by name.
// Only threads in both readings under the same name count: the engine's
// threads all run before the first one is taken.
inline std::map<std::string, double> engine_cpu_seconds(const std::map<long, ThreadCpu>& before,
                                                        const std::map<long, ThreadCpu>& after) {
    std::map<std::string, double> seconds;
    for (const auto& [tid, t] : after) {
        const auto was = before.find(tid);
        if (t.name.rfind("lmx-", 0) != 0 || was == before.end() || was->second.name != t.name || t.ns < was->second.ns) {
            continue;
        }
        seconds[t.name] += static_cast<double>(t.ns - was->second.ns) * 1e-9;
    }
    return seconds;
}

}  // namespace lmx_bench
