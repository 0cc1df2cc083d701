// The test writer: a mapping of its own, filled by one thread with a known
// pattern at a chosen rate, so that readers can be exercised without an engine.
//
// Tick n (at hz ticks a second, spinning on the performance counter):
//   trace slot: spectra n, 4096 points, point i = (float)(n + i)
//   every ceil(hz/1000) ticks, sweep k: 6 traces of 100001 (k even) or 100000
//     points, point i of trace t = (float)((k mod 2^20) + t * 2^20 + i), with
//     descriptors and statistics derived from k
//   every ceil(hz/100) ticks, I/Q publication j: 1048576 - (j mod 3) samples,
//     sample i the 16-bit little-endian word (j + i) mod 65536
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "shm/shm_publisher.h"

namespace lmx {

inline constexpr const char* kTestWriterFailure = "test writer: out of memory or cannot start the thread";

class TestWriter {
public:
    // Creates the mapping, checks that the slot writers refuse geometries past
    // their room, marks the mapping swept and streaming, and starts the thread.
    // Returns 0 with `out` set, or the failure's code and message; a failure
    // leaves nothing behind.
    static int32_t start(const char* mapping_name, uint32_t hz, std::unique_ptr<TestWriter>& out);

    // Stops the thread, marks the mapping stopped and closes it.
    ~TestWriter();
    TestWriter(const TestWriter&) = delete;
    TestWriter& operator=(const TestWriter&) = delete;

private:
    TestWriter() = default;
    bool slot_writers_refuse_oversize();
    void run();
    void publish_trace(uint64_t n, uint64_t now);
    void publish_sweep_pattern(uint64_t now);
    void publish_iq_pattern(uint64_t now);

    // Written by the stopping thread, polled by the writer: a line of its own.
    alignas(64) std::atomic<bool> stop_{false};
    alignas(64) std::unique_ptr<ShmPublisher> publisher_;
    std::thread thread_;
    int64_t period_ = 1;
    uint32_t sweep_divider_ = 1;
    uint32_t iq_divider_ = 1;
    std::unique_ptr<int8_t[]> samples_;
    uint64_t sweeps_ = 0;
    uint64_t iq_published_ = 0;
};

}  // namespace lmx
