// The recorder beside its bounds in the same run:
//   BM_HistoryBlock: one 512 KiB block through Recorder::on_block (marks,
//   gap list, clip scan, the copy into a 64 MiB history ring, wrapping)
//   beside BM_HistoryBlockMemcpy, a memcpy of the same block into a 64 MiB
//   buffer at the same advancing offsets;
//   BM_EndToEndHistory/<fft>: the whole real-time chain at 20 MS/s with the
//   history fed, beside the same chain with its hand-over cut off;
//   BM_WriterSustained: a continuous recording of a 256 MiB stream fed as
//   fast as the chain takes it, from the start until the writer closed the
//   file, beside BM_SequentialWrite, the same bytes written to a new file in
//   1 MiB writes. Files go to LMX_BENCH_DIR (default /tmp).
// All report bytes or samples per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "engine/engine.h"
#include "lumetra_dsp.h"
#include "platform/platform.h"
#include "recording/recorder.h"
#include "shm/shm_publisher.h"

namespace {

constexpr uint64_t kBlockBytes = 512 * 1024;
constexpr uint64_t kRingBytes = 64ull << 20;
constexpr uint64_t kStreamBytes = 256ull << 20;
constexpr uint64_t kFeedChunk = 1u << 20;

std::string bench_file(const char* what) {
    const char* dir = std::getenv("LMX_BENCH_DIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/lmx_bench_" + what + "_" + std::to_string(getpid()) + ".iq";
}

std::vector<int8_t> quiet_noise(uint64_t n) {
    std::vector<int8_t> v = lmx_bench::noise_iq(n / 2);
    for (auto& b : v) b = static_cast<int8_t>(b / 2);  // below full scale: nothing to log
    return v;
}

void BM_HistoryBlock(benchmark::State& state) {
    std::unique_ptr<lmx::ShmPublisher> mapping;
    const std::string name = "lmx_bench_history_" + std::to_string(getpid());
    if (lmx::ShmPublisher::create(name.c_str(), mapping) != LMX_OK) {
        state.SkipWithError(lmx_last_error());
        return;
    }
    // 64 MiB ring: (history + 2 s) of samples at 2 bytes each.
    constexpr double kRate = 1e6;
    lmx::Recorder recorder(lmx::platform::perf_frequency(), *mapping);
    recorder.set_history(kRingBytes / 2 / kRate - 2.0);
    recorder.stream_begin(kRate, 2);
    const std::vector<int8_t> block = quiet_noise(kBlockBytes);
    const lmx::GapList gaps;
    uint64_t position = 0;
    for (auto _ : state) {
        recorder.on_block(lmx::HistoryBlock{block.data(), kBlockBytes, position, 0, 0, 0}, gaps);
        position += kBlockBytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
    mapping->close();
}

void BM_HistoryBlockMemcpy(benchmark::State& state) {
    std::unique_ptr<int8_t[]> ring(new int8_t[kRingBytes]);
    std::memset(ring.get(), 0, kRingBytes);
    const std::vector<int8_t> block = quiet_noise(kBlockBytes);
    uint64_t position = 0;
    for (auto _ : state) {
        std::memcpy(ring.get() + position % kRingBytes, block.data(), kBlockBytes);
        benchmark::ClobberMemory();
        position += kBlockBytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
}

lmx_engine* streaming_engine(const char* what, uint32_t fft_size, bool history) {
    const std::string name = std::string("lmx_bench_") + what + "_" + std::to_string(getpid());
    lmx_engine* handle = lmx_engine_create(name.c_str(), 0);
    if (handle == nullptr) return nullptr;
    const lmx_config config = lmx_bench::streaming_config(fft_size, 2, 20e6, 0.05, 30);
    if (!history) lmx::engine_from(handle)->stream().recorder = nullptr;
    if (lmx_engine_configure(handle, &config, 0) != LMX_OK || lmx_engine_start(handle) != LMX_OK) {
        lmx_engine_destroy(handle);
        return nullptr;
    }
    return handle;
}

bool feed_all(lmx_engine* handle, const std::vector<int8_t>& piece, uint64_t n) {
    for (uint64_t at = 0; at < n; at += piece.size()) {
        if (lmx_engine_feed(handle, piece.data(), static_cast<uint32_t>(piece.size())) != LMX_OK) return false;
    }
    return true;
}

// Seconds to feed and drain `n` bytes.
double timed_feed(lmx_engine* handle, const std::vector<int8_t>& piece, uint64_t n) {
    const int64_t t0 = lmx::platform::perf_counter();
    if (!feed_all(handle, piece, n) || lmx_engine_drain(handle, 60000) != LMX_OK) return -1.0;
    return static_cast<double>(lmx::platform::perf_counter() - t0) / static_cast<double>(lmx::platform::perf_frequency());
}

// Two engines, one without its history hand-over, fed the same 64 MiB in
// turn in every iteration (taking turns at going first), so that both see
// the same machine load; the
// counter `with_over_without` is the throughput with history over that
// without.
void BM_EndToEndHistory(benchmark::State& state) {
    const auto fft_size = static_cast<uint32_t>(state.range(0));
    lmx_engine* without = streaming_engine("e2e_no_history", fft_size, false);
    lmx_engine* with = streaming_engine("e2e_history", fft_size, true);
    if (without == nullptr || with == nullptr) {
        state.SkipWithError(lmx_last_error());
        lmx_engine_destroy(without);
        lmx_engine_destroy(with);
        return;
    }
    const std::vector<int8_t> piece = quiet_noise(kFeedChunk);
    constexpr uint64_t kPerIteration = 64ull << 20;
    double seconds_without = 0.0;
    double seconds_with = 0.0;
    bool without_first = true;
    for (auto _ : state) {
        // Alternating which engine goes first keeps an order effect out of the ratio.
        const double a = without_first ? timed_feed(without, piece, kPerIteration) : 0.0;
        const double b = timed_feed(with, piece, kPerIteration);
        const double a_after = without_first ? 0.0 : timed_feed(without, piece, kPerIteration);
        without_first = !without_first;
        if (a < 0.0 || b < 0.0 || a_after < 0.0) {
            state.SkipWithError(lmx_last_error());
            break;
        }
        seconds_without += a + a_after;
        seconds_with += b;
        state.SetIterationTime(b);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPerIteration / 2));
    state.counters["with_over_without"] = seconds_with > 0.0 ? seconds_without / seconds_with : 0.0;
    lmx_engine_destroy(without);
    lmx_engine_destroy(with);
}

void BM_WriterSustained(benchmark::State& state) {
    lmx_engine* handle = streaming_engine("writer", 4096, true);
    if (handle == nullptr) {
        state.SkipWithError(lmx_last_error());
        return;
    }
    const std::vector<int8_t> piece = quiet_noise(kFeedChunk);
    const std::string path = bench_file("recording");
    for (auto _ : state) {
        ::unlink(path.c_str());
        if (lmx_engine_record_start(handle, path.c_str()) != LMX_OK || !feed_all(handle, piece, kStreamBytes) ||
            lmx_engine_drain(handle, 60000) != LMX_OK || lmx_engine_record_stop(handle) != LMX_OK) {
            state.SkipWithError(lmx_last_error());
            break;
        }
        lmx_record_status s{};
        s.struct_size = sizeof s;
        do {
            lmx::platform::sleep_ms(1);
            lmx_engine_record_status(handle, &s);
        } while (s.state == LMX_REC_RECORDING || s.state == LMX_REC_STOPPING);
        if (s.state != LMX_REC_FINISHED) state.SkipWithError(s.message);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
    ::unlink(path.c_str());
    lmx_engine_destroy(handle);
}

void BM_SequentialWrite(benchmark::State& state) {
    const std::vector<int8_t> piece = quiet_noise(kFeedChunk);
    const std::string path = bench_file("sequential");
    for (auto _ : state) {
        ::unlink(path.c_str());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        for (uint64_t at = 0; fd >= 0 && at < kStreamBytes; at += piece.size()) {
            if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
        }
        if (fd < 0 || ::close(fd) != 0) state.SkipWithError("sequential write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
    ::unlink(path.c_str());
}

}  // namespace

BENCHMARK(BM_HistoryBlock);
BENCHMARK(BM_HistoryBlockMemcpy);
BENCHMARK(BM_EndToEndHistory)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_WriterSustained)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SequentialWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
