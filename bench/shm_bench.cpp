// Mapping writers and the reader beside plain copies of the same bytes:
// publish_iq against memcpy into the slot, a reader's copy of the newest trace
// slot against memcpy of the bytes it copies, and the counting-pattern fill
// against plain 256-bit stores of the same floats.
#include <benchmark/benchmark.h>

#include <cstring>
#include <immintrin.h>
#include <memory>
#include <string>
#include <vector>

#include "lumetra_dsp.h"
#include "lumetra_shm.h"
#include "platform/platform.h"
#include "shm/iq_slot_writer.h"
#include "shm/pattern_fill.h"
#include "shm/shm_publisher.h"
#include "shm/slot_writer.h"

namespace {

// Times three pairs: an I/Q publish against a bare memcpy, a trace read against a memcpy of the
// same bytes, and a counting fill against plain vector stores. Each mapping benchmark asks this
// helper for a mapping named after the process id and its own suffix, so that names differ between
// processes and benchmarks, and returns early when it gets none, the skip being already reported.
// Inputs are prepared before the timed loop, so just the operation under test is measured.
std::unique_ptr<lmx::ShmPublisher> bench_mapping(benchmark::State& state, const char* what) {
    std::unique_ptr<lmx::ShmPublisher> publisher;
    const std::string name = "lmx-bench-" + std::to_string(lmx::platform::current_process_id()) + "-" + what;
    if (lmx::ShmPublisher::create(name.c_str(), publisher) != LMX_OK) state.SkipWithError("cannot create the mapping");
    return publisher;
}

void BM_MemcpyIntoIqSlot(benchmark::State& state) {
    auto publisher = bench_mapping(state, "memcpy-iq");
    if (!publisher) return;
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<int8_t> samples(2 * n, 3);
    uint8_t* payload = publisher->slot_address(lmx::SlotKind::iq, 1) + LMX_SHM_SLOT_PAYLOAD;
    for (auto _ : state) {
        std::memcpy(payload, samples.data(), samples.size());
        // Makes the compiler treat the mapping as read here; otherwise it could drop copies that
        // later iterations overwrite.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(samples.size()));
}
// The same two lengths as BM_PublishIq, so the rows compare pair by pair.
BENCHMARK(BM_MemcpyIntoIqSlot)->Arg(4096)->Arg(LMX_SHM_IQ_MAX_SAMPLES);

void BM_PublishIq(benchmark::State& state) {
    auto publisher = bench_mapping(state, "publish-iq");
    if (!publisher) return;
    const auto n = static_cast<uint32_t>(state.range(0));
    std::vector<int8_t> samples(2 * std::size_t{n}, 3);
    lmx::IqSlotHeader header;
    // The length reaches publish_iq through this field alone, so it must agree with the 2 * n
    // bytes in samples.
    header.n_samples = n;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lmx::publish_iq(*publisher, header, samples.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(samples.size()));
}
BENCHMARK(BM_PublishIq)->Arg(4096)->Arg(LMX_SHM_IQ_MAX_SAMPLES);

// One trace of 4096 points published, then read back the way a UI reads it.
constexpr std::size_t kTraceBytes = LMX_SHM_SLOT_PAYLOAD + 4 * LMX_SHM_TRACE_MAX_POINTS;

void BM_MemcpyTraceBytes(benchmark::State& state) {
    auto publisher = bench_mapping(state, "memcpy-trace");
    if (!publisher) return;
    std::vector<uint8_t> out(LMX_SHM_TRACE_STRIDE);
    const uint8_t* slot = publisher->slot_address(lmx::SlotKind::trace, 0);
    for (auto _ : state) {
        // Two copies, the slot from its start through one full trace, then the descriptors up to
        // the stride; what lies between is skipped. Offsets in out match those in the slot, hence
        // its full-stride size.
        std::memcpy(out.data(), slot, kTraceBytes);
        std::memcpy(out.data() + LMX_SHM_TRACE_DESCRIPTORS, slot + LMX_SHM_TRACE_DESCRIPTORS,
                    LMX_SHM_TRACE_STRIDE - LMX_SHM_TRACE_DESCRIPTORS);
        benchmark::ClobberMemory();
    }
    // Descriptor bytes are copied but left out of the rate. BM_ReaderCopiesNewestTrace counts the
    // same way, so keep the two in step.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTraceBytes));
}
BENCHMARK(BM_MemcpyTraceBytes);

void BM_ReaderCopiesNewestTrace(benchmark::State& state) {
    auto publisher = bench_mapping(state, "reader-trace");
    if (!publisher) return;
    lmx::SlotWriter writer(*publisher, lmx::SlotKind::trace);
    // Begin, header, commit, in that order and before the loop: the reader looks for the newest
    // slot, so one has to be committed first. The points themselves are not filled in, as this
    // times the copy and not the values.
    uint8_t* slot = writer.begin();
    lmx::write_slot_header(slot, {.n_points = LMX_SHM_TRACE_MAX_POINTS, .n_traces = 1});
    writer.commit();
    std::vector<uint8_t> out(LMX_SHM_TRACE_STRIDE);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            lmx_shm_copy_newest(publisher->base(), LMX_SHM_SLOT_TRACE, out.data(), out.size(), 4, nullptr));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTraceBytes));
}
BENCHMARK(BM_ReaderCopiesNewestTrace);

// The bound for the fill: the same floats stored as one broadcast value,
// 8 per 256-bit store.
void BM_VectorStoreFloats(benchmark::State& state) {
    std::vector<float> buffer(static_cast<std::size_t>(state.range(0)));
    float* const out = buffer.data();
    const std::size_t n = buffer.size();
    float value = 0.0f;
    for (auto _ : state) {
        const __m256 v = _mm256_set1_ps(value);
        std::size_t i = 0;
        // Unaligned stores, because a vector of floats need not start on a 32-byte boundary. For
        // 100001 floats this loop runs 12500 times and leaves one for the scalar loop; for 4096 it
        // runs 512 times and leaves none.
        for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, v);
        for (; i < n; ++i) out[i] = value;
        value += 1.0f;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VectorStoreFloats)->Arg(4096)->Arg(100001);

// The fill is a template argument, so the vector and scalar versions share one loop and differ in
// nothing but the function called.
template <void (*Fill)(float*, uint64_t, uint32_t)>
void BM_FillCounting(benchmark::State& state) {
    std::vector<float> out(static_cast<std::size_t>(state.range(0)));
    uint64_t first = 0;
    for (auto _ : state) {
        // The start moves up by one per iteration (0, 1, 2 and so on), so successive fills write
        // different values.
        Fill(out.data(), first++, static_cast<uint32_t>(out.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FillCounting<lmx::fill_counting_floats>)->Arg(4096)->Arg(100001);
BENCHMARK(BM_FillCounting<lmx::fill_counting_floats_scalar>)->Arg(4096)->Arg(100001);

}  // namespace
