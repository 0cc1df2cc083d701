/*
 * Averages the spectrum of a stretch of IQ samples taken at a fixed delay after each trigger
 * event, and publishes it as a trace and a spectrum. The host side builds a GateContext and leaves
 * it in pending_; the gate thread takes it over when generation_ has moved. Each pass then follows
 * the event log in the mapping, reads the stretch behind each event from the IQ ring, adds it to
 * the average and publishes. context_lock_ guards the hand-over, processing_lock_ lets pause()
 * wait for a pass, and every change the thread must notice is stored before wake_ is bumped.
 */
#include "timedomain/gate.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include "api/call_frame.h"
#include "platform/platform.h"
#include "shm/slot_writer.h"
#include "spectrum/fast_db.h"
#include "spectrum/traces.h"
#include "timedomain/gate_check.h"

namespace lmx {
namespace {

// One less than the log's size, because the next event overwrites the oldest entry. With 8 entries
// and head 20, event 20 replaces 12, so 13 to 19 are readable.
constexpr uint64_t kLogSpan = LMX_SHM_TRIGGER_LOG_COUNT - 1;  // events the log still holds behind its head
constexpr uint32_t kGateSlotFlags = 32;
// An active gate looks again at this interval, both for new events and for samples an earlier
// event still waits for.
constexpr uint32_t kPollMs = 2;

int32_t refuse(int32_t code, const char* text) { return set_last_error_f<220>(code, "set_gate: %s", text); }

// Entries are reused in a circle, so the caller must check number_plus_one to know which event it
// got.
lmx_shm_trigger_event& log_entry(ShmPublisher& publisher, uint64_t number) {
    return *reinterpret_cast<lmx_shm_trigger_event*>(publisher.base() + LMX_SHM_TRIGGER_LOG_OFFSET +
                                                           (number % LMX_SHM_TRIGGER_LOG_COUNT) *
                                                               LMX_SHM_TRIGGER_LOG_STRIDE);
}

// The centre frequency of the first shown gate bin.
double first_bin_hz(const GateContext& c) {
    const double w = c.rate / c.geometry.fft_n;
    // Bin fft_n / 2 sits at the centre frequency. At 1 MHz, 1000 bins and first_bin 400, the
    // result is 100 kHz below the centre.
    return (static_cast<double>(c.first_bin) - static_cast<double>(c.geometry.fft_n / 2)) * w + c.centre_hz;
}

uint32_t clamp32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu)); }

}  // namespace

Gate::Gate(ShmPublisher& publisher, const IqRing& ring, int64_t ticks_per_second)
    : publisher_(publisher), ring_(ring), ticks_per_second_(ticks_per_second) {
    record_.struct_size = sizeof(lmx_gate);
}

// A std::thread destroyed while joinable ends the process, so the thread is joined first.
Gate::~Gate() { stop(); }

// ---- host side ---------------------------------------------------------------------

std::unique_ptr<GateContext> Gate::build(const lmx_config& config) const {
    // Reads record_, so callers store the new record before they build.
    return std::make_unique<GateContext>(record_, config, ticks_per_second_);
}

int32_t Gate::set(const lmx_gate& record, const lmx_config& config, bool streaming, uint32_t trigger_mode) {
    if (record.struct_size != static_cast<int32_t>(sizeof(lmx_gate))) {
        return refuse(LMX_ERR_INVALID, "struct_size must be sizeof(lmx_gate)");
    }
    if (record.on > 1) return refuse(LMX_ERR_INVALID, "on must be 0 or 1");
    if (record.on == 0) {
        // Only the switch is cleared; the other fields of the last record stay.
        record_.on = 0;
        hand_over(nullptr);
        return LMX_OK;
    }
    if (!streaming) return refuse(LMX_ERR_STATE, "the gate runs only while streaming");
    // Halved because the ring holds two values for each sample.
    if (const char* text = gate_check(record, config.sample_rate_hz, config.zoom_log2 > 0, ring_.capacity() / 2)) {
        return refuse(LMX_ERR_INVALID, text);
    }
    // process_event passes over events of all other kinds.
    if (trigger_mode != LMX_TRIG_VIDEO && trigger_mode != LMX_TRIG_IF_POWER) {
        return refuse(LMX_ERR_INVALID, "the gate takes its times from a video or IF power trigger: set one first");
    }
    // Kept because build() needs the new record in place; if memory runs out, the record goes back
    // and the gate already running is left as it was.
    const lmx_gate previous = record_;
    record_ = record;
    std::unique_ptr<GateContext> context;
    try {
        context = build(config);
    } catch (const std::bad_alloc&) {
        record_ = previous;
        return refuse(LMX_ERR_NOMEM, "no memory for the gate's FFTs and stretch: shorten it");
    }
    hand_over(std::move(context));
    return LMX_OK;
}

void Gate::hand_over(std::unique_ptr<GateContext> context) {
    {
        // The context, the event count and the generation change under one lock, so take_context
        // gets a matching set. The count makes the new gate begin with events logged from here on.
        std::lock_guard<std::mutex> hold(context_lock_);
        pending_ = std::move(context);
        events_at_hand_over_ = mapped_word(publisher_.header().trigger_events).load(std::memory_order_acquire);
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    platform::bump_and_wake(wake_);
}

bool Gate::start(const lmx_config& config, uint64_t tag, bool plain_start, bool swept) {
    stop();  // a restart whose caller stopped only the engine's other threads
    tag_ = tag;
    if (plain_start || swept ||
        gate_check(record_, config.sample_rate_hz, config.zoom_log2 > 0, ring_.capacity() / 2) != nullptr) {
        // The record cannot carry over to this stream, so the gate starts switched off.
        record_.on = 0;
    }
    std::unique_ptr<GateContext> context;
    if (record_.on == 1) {
        try {
            context = build(config);
        } catch (const std::bad_alloc&) {
            // A lack of memory costs the gate, not the start.
            record_.on = 0;
        }
    }
    context_.reset();
    // Read before hand_over raises the generation, so the new thread sees a difference and takes
    // the context. Read afterwards, it would match and the context would stay pending.
    taken_generation_ = generation_.load(std::memory_order_acquire);
    hand_over(std::move(context));
    // Cleared before the thread exists, or run() would return at once.
    stop_.store(0, std::memory_order_release);
    try {
        thread_ = std::thread([this] {
            platform::name_this_thread("lmx-gate");
            run();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Only asks, without waiting for the thread; stop() asks and joins.
void Gate::ask_stop() {
    if (!thread_.joinable()) return;
    stop_.store(1, std::memory_order_release);
    platform::bump_and_wake(wake_);
}

void Gate::stop() {
    if (!thread_.joinable()) return;
    ask_stop();
    thread_.join();
}

void Gate::pause(bool paused) {
    paused_.store(paused ? 1 : 0, std::memory_order_release);
    platform::bump_and_wake(wake_);
    // Returns once a running pass has ended. pass() tests paused_ again under this lock, so no
    // event is processed after that until the gate resumes.
    if (paused) std::lock_guard<std::mutex> wait_for_pass(processing_lock_);
}

// ---- the gate thread ------------------------------------------------------------------

bool Gate::halted() const {
    return stop_.load(std::memory_order_acquire) != 0 || paused_.load(std::memory_order_acquire) != 0;
}

void Gate::run() {
    while (stop_.load(std::memory_order_acquire) == 0) {
        // Read before the other words are checked. A change made after its check also bumps wake_,
        // so the wait below finds a different value and does not sleep through it.
        const uint32_t wake = wake_.load(std::memory_order_acquire);
        if (generation_.load(std::memory_order_acquire) != taken_generation_) take_context();
        const bool active = context_ != nullptr && paused_.load(std::memory_order_acquire) == 0;
        if (active) pass();
        if (stop_.load(std::memory_order_acquire) != 0) break;
        platform::wait_on_word(wake_, wake, active ? kPollMs : platform::kWaitForever);
    }
}

void Gate::take_context() {
    std::lock_guard<std::mutex> hold(context_lock_);
    // The old context is freed here, on the thread that uses it. A null one leaves the gate idle
    // until the next bump.
    context_ = std::move(pending_);
    next_event_ = events_at_hand_over_;
    taken_generation_ = generation_.load(std::memory_order_acquire);
    averaged_ = false;
    last_publication_ = 0;
}

void Gate::count_dropped(uint64_t n) {
    mapped_word(publisher_.header().gate_dropped).fetch_add(n, std::memory_order_relaxed);
}

void Gate::pass() {
    std::lock_guard<std::mutex> hold(processing_lock_);
    if (paused_.load(std::memory_order_acquire) != 0) return;
    const uint64_t head = mapped_word(publisher_.header().trigger_events).load(std::memory_order_acquire);
    // The log has overtaken this reader. With a span of 7, next event 3 and head 20, ten events
    // are counted as dropped and reading resumes at 13.
    if (head - next_event_ > kLogSpan) {
        count_dropped(head - next_event_ - kLogSpan);
        next_event_ = head - kLogSpan;
    }
    while (next_event_ < head && !halted()) {
        // False means the samples are not in the ring yet: the event stays next and is tried again
        // in a later pass, which keeps events in order.
        if (!process_event(next_event_)) break;
        ++next_event_;
    }
    // Publishes what min_interval held back during the loop, so no average waits for another
    // event.
    if (averaged_) publish(platform::perf_counter());
}

// Returns true when the event is finished with, whether averaged, passed over or dropped, and
// false when it must be tried again.
bool Gate::process_event(uint64_t b) {
    lmx_shm_trigger_event& e = log_entry(publisher_, b);
    const uint64_t number = mapped_word(e.number_plus_one).load(std::memory_order_acquire);
    const uint32_t kind = mapped_word(e.kind).load(std::memory_order_relaxed);
    const uint32_t first_flag = mapped_word(e.first_flag).load(std::memory_order_relaxed);
    const uint64_t start = mapped_word(e.start).load(std::memory_order_relaxed);
    // Keeps the second look at the number and the head from moving ahead of the copies above.
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint64_t head = mapped_word(publisher_.header().trigger_events).load(std::memory_order_acquire);
    // The entry is whole when its leading word still names it after the copy.
    if (number != b + 1 || mapped_word(e.number_plus_one).load(std::memory_order_relaxed) != b + 1 ||
        head - b > kLogSpan) {
        count_dropped(1);
        return true;
    }
    if ((kind != LMX_TRIG_VIDEO && kind != LMX_TRIG_IF_POWER) || first_flag != 0) return true;

    GateContext& c = *context_;
    const GateGeometry& g = c.geometry;
    const uint64_t max_f = (std::numeric_limits<uint64_t>::max() - g.length) / 2;
    if (start > max_f || start + g.delay > max_f) {
        count_dropped(1);
        return true;
    }
    // Positions count samples, ring offsets count two values per sample. An event at 1000 with
    // delay 200 and length 512 reads 1024 values from offset 2400.
    const uint64_t f = start + g.delay;
    const int32_t read = ring_.read_behind(2 * f, c.stretch.data(), 2 * g.length);
    if (read == IqRing::kNotWritten) return false;
    // A gap between the event and the stretch matters too, since the delay would then no longer be
    // the true one.
    if (read == IqRing::kOverwritten || gap_in(start, 2 * f + 2 * g.length)) {
        count_dropped(1);
        return true;
    }
    c.geometry.average_stretch(c.stretch.data());
    averaged_ = true;
    const int64_t now = platform::perf_counter();
    if (now - last_publication_ >= c.min_interval) publish(now);
    return true;
}

// Whether a gap mark lies inside the stretch (after the event's first byte,
// before the stretch's end), or the history cannot tell.
bool Gate::gap_in(uint64_t event_start, uint64_t stretch_end) const {
    // An event at sample 1000 whose stretch ends at 3424 is refused for marks from 2000 to 3423.
    const uint64_t before = event_start == 0 ? 0 : 2 * event_start - 1;
    const uint64_t marks = ring_.gap_mark_count();
    const uint64_t oldest = marks > IqRing::kGapSlots ? marks - IqRing::kGapSlots : 0;
    // Newest first: marks at or beyond the end say nothing, and the first one before it decides.
    for (uint64_t k = marks; k > oldest; --k) {
        const uint64_t mark = ring_.gap_history_at(k - 1);
        if (mark >= stretch_end) continue;
        return mark > before;
    }
    // Every mark still held lies beyond the stretch. If older ones have been overwritten, one of
    // them could lie inside, so the answer is yes.
    return marks > IqRing::kGapSlots;
}

// ---- publication ----------------------------------------------------------------------

void Gate::publish(int64_t now) {
    GateContext& c = *context_;
    std::vector<float>& db = c.out_db;
    // The conversion works on a copy, so the average stays linear for the next stretch.
    std::copy(c.geometry.average.begin(), c.geometry.average.end(), c.geometry.power.begin());
    fast_db_array(c.geometry.power.data(), db.data(), db.size());
    publish_trace(now);
    publish_spectrum(now);
    ++publications_;
    // Stored after both slots are committed, so a reader that sees count 5 finds publication 4
    // complete.
    mapped_word(publisher_.header().gate_spectra).store(publications_, std::memory_order_release);
    last_publication_ = now;
    averaged_ = false;
}

void Gate::publish_trace(int64_t now) {
    const GateContext& c = *context_;
    const double w = c.rate / c.geometry.fft_n;
    const double g = first_bin_hz(c);
    SlotWriter writer(publisher_, SlotKind::gate_trace);
    uint8_t* slot = writer.begin_at(static_cast<uint32_t>(publications_ % LMX_SHM_GATE_TRACE_COUNT));
    // The trace starts at the lower edge of the first bin, half a bin below its centre. The points
    // share the shown span equally: 1000 bins on 500 points make each two bins wide.
    SlotHeaderFields fields{tag_, static_cast<uint64_t>(now), c.geometry.accumulated, g - w / 2,
                            c.shown * w / c.points, c.points, kTraceCount, kGateSlotFlags, 0, 0.0f, 0.0f};
    write_slot_header(slot, fields);
    auto* values = reinterpret_cast<float*>(slot + LMX_SHM_SLOT_PAYLOAD);
    const uint64_t e = c.shown;
    const uint64_t p = c.points;
    for (uint64_t i = 0; i < p; ++i) {
        // Rounds the point edges to whole bins without gaps: 10 bins on 4 points give 0-1, 2-4,
        // 5-6 and 7-9. With fewer bins than points, each point takes the bin under its middle, so
        // 2 bins on 4 points give 0, 0, 1, 1.
        const uint64_t add = e < p ? e : p - 1;
        const uint64_t lo = (2 * i * e + add) / (2 * p);
        const uint64_t hi = std::max(lo + 1, (2 * (i + 1) * e + add) / (2 * p));
        const float* from = c.out_db.data() + c.first_bin;
        values[i] = *std::max_element(from + lo, from + std::min(hi, e));
    }
    // The slot has room for kTraceCount traces; the gate fills the first and marks the rest as
    // having no value.
    std::fill(values + p, values + kTraceCount * p, -std::numeric_limits<float>::infinity());
    uint8_t* descriptors = slot + LMX_SHM_TRACE_DESCRIPTORS;
    std::memset(descriptors, 0, kTraceCount * sizeof(TraceDescriptor));
    auto* first = reinterpret_cast<TraceDescriptor*>(descriptors);
    first->mode = LMX_TRACE_AVERAGE;
    first->detector = LMX_DET_PEAK;
    first->updates = clamp32(c.geometry.accumulated);
    first->avg_count = c.geometry.avg_count;
    writer.commit();
}

void Gate::publish_spectrum(int64_t now) {
    const GateContext& c = *context_;
    const double w = c.rate / c.geometry.fft_n;
    const double g = first_bin_hz(c);
    SlotWriter writer(publisher_, SlotKind::gate_spectrum);
    uint8_t* slot = writer.begin_at(static_cast<uint32_t>(publications_ % LMX_SHM_GATE_SPECTRUM_COUNT));
    // Unlike the trace, this gives the centre of the first bin and the bin width, as the bins are
    // copied unreduced.
    SlotHeaderFields fields{tag_, static_cast<uint64_t>(now), c.geometry.accumulated, g, w, c.shown, 1,
                            kGateSlotFlags, 0, 0.0f, 0.0f};
    write_slot_header(slot, fields);
    std::copy(c.out_db.begin() + c.first_bin, c.out_db.begin() + c.first_bin + c.shown,
              reinterpret_cast<float*>(slot + LMX_SHM_SLOT_PAYLOAD));
    uint8_t* trailer = slot + LMX_SHM_GATE_SPECTRUM_TRAILER;
    const double doubles[3] = {c.rbw_hz, c.record.delay_s, c.record.length_s};
    std::memcpy(trailer, doubles, sizeof doubles);
    const uint32_t words[2] = {c.geometry.fft_n, clamp32(c.geometry.accumulated)};
    // The words follow the three doubles, which take 24 bytes.
    std::memcpy(trailer + 24, words, sizeof words);
    writer.commit();
}

}  // namespace lmx
