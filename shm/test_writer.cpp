/*
 * Publishes synthetic traces, sweeps and I/Q blocks whose contents follow from running counters,
 * so a reader can recompute what it should have received. The starting call creates the mapping,
 * the sample buffer and the rates, tries the refusals, and only then launches the thread, which
 * from there on does the publishing and owns the counters. The destructor has to join that thread
 * before it touches or closes the mapping.
 */
#include "shm/test_writer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "api/call_frame.h"
#include "platform/platform.h"
#include "shm/iq_slot_writer.h"
#include "shm/pattern_fill.h"
#include "shm/sweep_slot.h"

namespace lmx {
namespace {

constexpr uint32_t kMaxHz = 1000000;
constexpr uint32_t kSweepBaseLog2 = 20;
constexpr int64_t kMaxLatePeriods = 100;
// One I/Q slot's worth of samples, plus the two bytes that an oversize
// publication would read if its room check were broken (see the self-check).
constexpr std::size_t kSampleBufferBytes = 2 * std::size_t{LMX_SHM_IQ_MAX_SAMPLES} + 2;

// Rounds up, so for hz of at least 1 a divider is never zero and can be used with %. hz is capped
// at 1000000, which keeps a + b - 1 far from overflow.
uint32_t ceil_div(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// Taking the array by reference keeps its length, so sizeof covers all elements, for example 24
// bytes for six uint32_t. memcpy puts no alignment demand on the target.
template <typename T, std::size_t N>
void store_array(uint8_t* at, const T (&values)[N]) {
    std::memcpy(at, values, sizeof values);
}

}  // namespace

int32_t TestWriter::start(const char* mapping_name, uint32_t hz, std::unique_ptr<TestWriter>& out) {
    if (hz < 1 || hz > kMaxHz) return set_last_error(LMX_ERR_INVALID, "test writer: hz must be in 1..1000000");
    std::unique_ptr<TestWriter> writer(new (std::nothrow) TestWriter());
    if (!writer) return set_last_error(LMX_ERR_NOMEM, kTestWriterFailure);
    if (const int32_t code = ShmPublisher::create(mapping_name, writer->publisher_); code != 0) return code;
    // Counts per tick, rounded down: a 10 MHz counter at hz 1000000 gives 10. The lower bound of 1
    // covers a counter slower than hz, where the division gives 0.
    writer->period_ = std::max<int64_t>(1, platform::perf_frequency() / hz);
    // At hz 5000 the dividers become 5 and 50, which holds the large payloads to 1000 sweeps and
    // 100 I/Q blocks a second; up to hz 100 both are 1.
    writer->sweep_divider_ = ceil_div(hz, 1000);
    writer->iq_divider_ = ceil_div(hz, 100);
    writer->samples_.reset(new (std::nothrow) int8_t[kSampleBufferBytes]);
    if (!writer->samples_) return set_last_error(LMX_ERR_NOMEM, kTestWriterFailure);
    // Has to come after the buffer exists, as the I/Q attempt passes it, and before the thread
    // starts, as each slot kind allows one writing thread.
    if (!writer->slot_writers_refuse_oversize()) {
        return set_last_error(LMX_ERR_TIMEOUT,
                              "test writer: publish_sweep or publish_iq took a geometry past its slot's room");
    }
    writer->publisher_->set_swept(1);
    writer->publisher_->set_engine_state(LMX_SHM_STATE_STREAMING);
    try {
        // The raw pointer stays valid when ownership moves to out, because the object itself does
        // not move, and the destructor joins the thread before the members go.
        writer->thread_ = std::thread([w = writer.get()] { w->run(); });
    } catch (const std::system_error&) {
        return set_last_error(LMX_ERR_NOMEM, kTestWriterFailure);
    }
    out = std::move(writer);
    return LMX_OK;
}

// The refusals are expected, so their messages must not reach the caller of a
// start that succeeds: the thread's last error is put back afterwards.
bool TestWriter::slot_writers_refuse_oversize() {
    const std::string caller_error = last_error_text();
    IqSlotHeader too_many_samples;
    too_many_samples.n_samples = LMX_SHM_IQ_MAX_SAMPLES + 1;
    SlotHeaderFields too_many_traces;
    too_many_traces.n_traces = LMX_SHM_MAX_TRACES + 1;
    // One point is within its limit, so only the trace count can cause this refusal. The next case
    // holds the traces at their limit for the same reason.
    too_many_traces.n_points = 1;
    SlotHeaderFields too_many_points;
    too_many_points.n_traces = LMX_SHM_MAX_TRACES;
    too_many_points.n_points = LMX_SHM_SWEEP_MAX_POINTS + 1;
    const auto leave_payload = [](uint8_t*) {};
    const bool refused = publish_iq(*publisher_, too_many_samples, samples_.get()) == LMX_ERR_INVALID &&
                         publish_sweep(*publisher_, too_many_traces, leave_payload) == LMX_ERR_INVALID &&
                         publish_sweep(*publisher_, too_many_points, leave_payload) == LMX_ERR_INVALID;
    set_last_error(LMX_OK, caller_error.c_str());
    return refused;
}

TestWriter::~TestWriter() {
    // After a start that failed early there is no thread and publisher_ may be null, so nothing
    // below may run; the members release themselves.
    if (!thread_.joinable()) return;
    stop_.store(true, std::memory_order_relaxed);
    thread_.join();
    publisher_->set_engine_state(LMX_SHM_STATE_STOPPED);
    samples_.reset();
    publisher_->close();
}

// Ticks are scheduled from the previous deadline rather than from the current time, so the time
// spent publishing does not accumulate as drift. Tick 0 publishes all three kinds.
void TestWriter::run() {
    int64_t next = platform::perf_counter();
    for (uint64_t n = 0; !stop_.load(std::memory_order_relaxed); ++n) {
        const auto now = static_cast<uint64_t>(platform::perf_counter());
        publish_trace(n, now);
        if (n % sweep_divider_ == 0) publish_sweep_pattern(now);
        if (n % iq_divider_ == 0) publish_iq_pattern(now);
        next += period_;
        int64_t current = platform::perf_counter();
        // With a period of 10 counts this triggers beyond 1000 counts of delay. n still advances
        // by one, so the trace numbers show no gap.
        if (current - next > kMaxLatePeriods * period_) {
            next = current;  // far behind: resynchronise instead of publishing a burst
            continue;
        }
        // The stop flag is polled here too, since at hz 1 the wait can last almost a second and
        // the destructor would block that long.
        while (current < next && !stop_.load(std::memory_order_relaxed)) {
            platform::spin_pause();
            current = platform::perf_counter();
        }
    }
}

void TestWriter::publish_trace(uint64_t n, uint64_t now) {
    SlotWriter writer(*publisher_, SlotKind::trace);
    uint8_t* slot = writer.begin();
    // Fields not named here are written as zero, which clears whatever an earlier publication left
    // in the reused slot.
    write_slot_header(slot, {.ticks = now,
                             .spectra = n,
                             .start_hz = 100000000.0,
                             .step_hz = 1000.0,
                             .n_points = LMX_SHM_TRACE_MAX_POINTS,
                             .n_traces = 1});
    fill_counting_floats(reinterpret_cast<float*>(slot + LMX_SHM_SLOT_PAYLOAD), n, LMX_SHM_TRACE_MAX_POINTS);
    writer.commit();
}

void TestWriter::publish_sweep_pattern(uint64_t now) {
    const uint64_t k = sweeps_++;
    lmx_shm_header& header = publisher_->header();
    mapped_word(header.clipped_samples).store(header.clipped_samples + 1, std::memory_order_relaxed);
    mapped_word(header.clipped_untrusted).store(header.clipped_untrusted + 2, std::memory_order_relaxed);
    // Alternating the length moves the start of each later trace, as traces are packed by
    // n_points: trace 1 begins at float 100001 in even sweeps and at 100000 in odd ones.
    const uint32_t n_points = k % 2 == 0 ? LMX_SHM_SWEEP_MAX_POINTS : LMX_SHM_SWEEP_MAX_POINTS - 1;
    // Sweeps 300, 601 and so on lack the partial flag, and in them the second statistics word
    // reaches 300, equal to the first.
    const SlotHeaderFields fields{.ticks = now,
                                  .spectra = k,
                                  .step_hz = 60000.0,
                                  .n_points = n_points,
                                  .n_traces = LMX_SHM_MAX_TRACES,
                                  .flags = k % 301 == 300 ? 0u : LMX_FLAG_SWEEP_PARTIAL};
    const auto k32 = static_cast<uint32_t>(k);
    publish_sweep(*publisher_, fields, [&](uint8_t* slot) {
        auto* traces = reinterpret_cast<float*>(slot + LMX_SHM_SLOT_PAYLOAD);
        for (uint32_t t = 0; t < LMX_SHM_MAX_TRACES; ++t) {
            // Keeps every value an exact float. The largest first value is 5 * 2^20 + 2^20 - 1 =
            // 6291455, and even 100000 more stays below 2^24, up to which a float holds each
            // integer.
            const uint64_t first = (k & ((uint64_t{1} << kSweepBaseLog2) - 1)) + (uint64_t{t} << kSweepBaseLog2);
            fill_counting_floats(traces + static_cast<std::size_t>(t) * n_points, first, n_points);
            const uint32_t descriptor[6] = {t, t, k32, t + 1, 1, k32};
            store_array(slot + LMX_SHM_SWEEP_DESCRIPTORS + LMX_SHM_DESCRIPTOR_BYTES * t, descriptor);
        }
        // For k = 2 the counts are 2, 2300, 2100 and 2200, the measures 0.002 and 4e7, and the
        // words 300, 2, 1 and 2. The measures follow the counts directly, while the words have an
        // offset of their own.
        const uint64_t counts[4] = {k, 1000 * k + 300, 1000 * k + 100, 1000 * k + 200};
        const double measures[2] = {static_cast<double>(k) / 1000.0, static_cast<double>(k % 301) * 2e7};
        const uint32_t words[4] = {300, static_cast<uint32_t>(k % 301), static_cast<uint32_t>(k % 2) + 1,
                                   static_cast<uint32_t>(k % 7)};
        store_array(slot + LMX_SHM_SWEEP_STATISTICS, counts);
        store_array(slot + LMX_SHM_SWEEP_STATISTICS + sizeof counts, measures);
        store_array(slot + LMX_SHM_SWEEP_STATISTICS_WORDS, words);
    });
}

void TestWriter::publish_iq_pattern(uint64_t now) {
    const uint64_t j = iq_published_++;
    // For j = 4 this gives sample index 4000, 1048575 samples, request 5 and flags 4, so a header
    // paired with another block's samples can be noticed.
    const IqSlotHeader header{.tag = j,
                              .ticks = now,
                              .sample_index = 1000 * j,
                              .center_hz = static_cast<double>(j) + 100000000.0,
                              .sample_rate_hz = 2000000.0,
                              .n_samples = LMX_SHM_IQ_MAX_SAMPLES - static_cast<uint32_t>(j % 3),
                              .request = static_cast<uint32_t>(j + 1),
                              .flags = static_cast<uint32_t>(j % 8)};
    fill_counting_u16(reinterpret_cast<uint8_t*>(samples_.get()), static_cast<uint32_t>(j), header.n_samples);
    publish_iq(*publisher_, header, samples_.get());
}

}  // namespace lmx
