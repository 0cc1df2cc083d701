// Resource bounds: many create/configure/start/feed/stop/destroy cycles of an
// engine that watches a UI process leave no descriptor, thread or
// shared-memory object behind. The figures, memory included, are printed.
// The suite runs 200 cycles (each creates a whole mapping, ~80 ms);
// LMX_BOUND_CYCLES changes the count, and scripts/churn runs 1,000.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumetra_dsp.h"
#include "tests/engine/config_fixture.h"
#include "tests/engine/engine_fixture.h"

namespace {

// Entries of directory `path` whose names start with `prefix`.
uint64_t entries(const char* path, const std::string& prefix = "") {
    DIR* dir = opendir(path);
    if (dir == nullptr) return 0;
    uint64_t n = 0;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.' && std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) ++n;
    }
    closedir(dir);
    return n;
}

// A value from /proc/self/status ("Threads", "VmRSS" in KiB).
uint64_t status_value(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    uint64_t value = 0;
    const size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, key, length) == 0 && line[length] == ':') value = std::strtoull(line + length + 1, nullptr, 10);
    }
    std::fclose(f);
    return value;
}

struct Resources {
    uint64_t descriptors;
    uint64_t threads;
    uint64_t shm_objects;  // named as this test's engines
    uint64_t rss_kib;
    uint64_t heap_bytes;   // in use by malloc (not meaningful under ASan)

    static Resources now(const std::string& mapping_name) {
        const struct mallinfo2 heap = mallinfo2();
        // The directory stream's own descriptor is one of those counted.
        return {entries("/proc/self/fd") - 1, status_value("Threads"), entries("/dev/shm", mapping_name),
                status_value("VmRSS"), heap.uordblks};
    }
};

uint32_t cycle_count() {
    const char* text = std::getenv("LMX_BOUND_CYCLES");
    const long n = text != nullptr ? std::atol(text) : 0;
    return n > 0 ? static_cast<uint32_t>(n) : 200u;
}

// One cycle; false (with a test failure) when a step fails.
bool cycle(const std::string& name, const std::vector<int8_t>& bytes) {
    lmx_engine* engine = lmx_engine_create(name.c_str(), static_cast<uint32_t>(getpid()));
    if (engine == nullptr) {
        ADD_FAILURE() << "create: " << lmx_last_error();
        return false;
    }
    const lmx_config config = lmx_test::fast_config();
    const bool ran = lmx_engine_configure(engine, &config, 1) == LMX_OK && lmx_engine_start(engine) == LMX_OK &&
                     lmx_engine_feed(engine, bytes.data(), static_cast<uint32_t>(bytes.size())) == LMX_OK &&
                     lmx_engine_stop(engine) == LMX_OK;
    if (!ran) ADD_FAILURE() << lmx_last_error();
    lmx_engine_destroy(engine);
    return ran;
}

TEST(EngineResourceBounds, CyclesLeaveNothingBehind) {
    const std::string name = lmx_test::unique_mapping_name();
    const std::vector<int8_t> bytes(1 << 16, 3);
    constexpr uint32_t kWarmUp = 10;
    for (uint32_t k = 0; k < kWarmUp; ++k) ASSERT_TRUE(cycle(name, bytes));
    const Resources before = Resources::now(name);

    const uint32_t cycles = cycle_count();
    const auto begun = std::chrono::steady_clock::now();
    for (uint32_t k = 0; k < cycles; ++k) ASSERT_TRUE(cycle(name, bytes)) << "cycle " << k;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const Resources after = Resources::now(name);

    EXPECT_LE(after.descriptors, before.descriptors + 1) << "open descriptors";
    EXPECT_LE(after.threads, before.threads + 1) << "threads";
    EXPECT_EQ(after.shm_objects, 0u) << "shared-memory objects";
    EXPECT_EQ(before.shm_objects, 0u) << "shared-memory objects";
    std::printf("resource bounds over %u cycles (%.1f ms each): descriptors %llu -> %llu, threads %llu -> %llu, "
                "shared-memory objects %llu -> %llu, resident %llu -> %llu KiB, heap in use %llu -> %llu bytes\n",
                cycles, 1000.0 * seconds / cycles, static_cast<unsigned long long>(before.descriptors),
                static_cast<unsigned long long>(after.descriptors), static_cast<unsigned long long>(before.threads),
                static_cast<unsigned long long>(after.threads), static_cast<unsigned long long>(before.shm_objects),
                static_cast<unsigned long long>(after.shm_objects), static_cast<unsigned long long>(before.rss_kib),
                static_cast<unsigned long long>(after.rss_kib), static_cast<unsigned long long>(before.heap_bytes),
                static_cast<unsigned long long>(after.heap_bytes));
}

}  // namespace
#endif
