/*
 * Turns raw I/Q blocks and filtered video samples into trigger events. Host calls store settings,
 * mask and stream under settings_lock_ and raise atomic generations; the sample paths compare
 * these with what they last compiled and take the lock only on a difference. Crossings then drive
 * an EdgeState, whose reports go through report() to the event log and, when the settings freeze
 * the display, into a single hand-off slot read by pending() and closed by consume(). Where both
 * locks are needed, settings_lock_ is taken before hand_off_lock_; the reverse order could
 * deadlock.
 */
#include "timedomain/triggers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "api/call_frame.h"
#include "timedomain/if_power_kernels.h"

namespace lmx {
namespace {

constexpr int32_t kIfPowerFullScale = 16384;  // I^2 + Q^2 of a full-scale int8 sample (128 counts)

// A linear full-scale power as an IF power threshold: 0 when not above 0,
// 32,769 (never reached) above the largest int8 power, else rounded up.
int32_t if_power_threshold(double power) {
    const double x = power * kIfPowerFullScale;
    if (!(x > 0.0)) return 0;
    if (x > 32768.0) return 32769;
    // Powers are integers, so rounding up changes neither p >= x nor p < x. At -20 dBFS, x is
    // 163.84 and the threshold 164: 163 is below both and 164 is above both.
    return static_cast<int32_t>(std::ceil(x));
}

double db_to_power(double db) { return std::pow(10.0, db / 10.0); }

// The level at which a condition is left: below the level by the hysteresis
// for the rising slope, above it for the falling one.
double exit_db(const TriggerSettings& s) {
    // With a level of -20 dB and 3 dB of hysteresis, the rising slope leaves under -23 dB and the
    // falling one at -17 dB or more.
    return s.falling ? s.level_dbfs + s.hysteresis_db : s.level_dbfs - s.hysteresis_db;
}

// The floor turns a power of zero into -300 dB instead of minus infinity.
float power_db(double power) { return static_cast<float>(10.0 * std::log10(std::max(power, 1e-30))); }

// The exponent -14 divides by kIfPowerFullScale, 2^14; the two must change together. 16384 gives 0
// dB, and the largest power, 32768, about +3 dB.
float if_power_db(int32_t p) { return power_db(std::ldexp(static_cast<double>(p), -14)); }

}  // namespace

// Starts from the untouched `levels`, so it can be repeated whenever slope or hysteresis change. A
// level of -40 dB with 2 dB on the rising slope gives enter 1e-4, exit about 6.3e-5 and inverse
// 1e4. Both callers hold settings_lock_.
void MaskTables::rebuild(const TriggerSettings& settings) {
    for (uint32_t i = 0; i < count; ++i) {
        const double v = levels[i];
        const double h = settings.hysteresis_db;
        level[i] = v;
        enter[i] = static_cast<float>(db_to_power(v));
        exit[i] = static_cast<float>(db_to_power(settings.falling ? v + h : v - h));
        inverse[i] = static_cast<float>(db_to_power(-v));
    }
}

// Entries past the new count keep what they held before, so readers must stop at count.
void MaskTables::copy_from(const MaskTables& other) {
    count = other.count;
    std::copy(other.levels, other.levels + count, levels);
    std::copy(other.level, other.level + count, level);
    std::copy(other.enter, other.enter + count, enter);
    std::copy(other.exit, other.exit + count, exit);
    std::copy(other.inverse, other.inverse + count, inverse);
}

Triggers::Triggers(ShmPublisher& publisher, int64_t ticks_per_second)
    : publisher_(&publisher),
      ticks_per_second_(ticks_per_second),
      mask_(new MaskTables),
      frame_(std::make_unique<FrameTriggerState>()) {}

// With a caller's sink, emit() forwards to it and does not touch the mapping. Only its address is
// kept, so the sink must outlive this object.
Triggers::Triggers(EventOut& log, int64_t ticks_per_second)
    : log_(&log),
      ticks_per_second_(ticks_per_second),
      mask_(new MaskTables),
      frame_(std::make_unique<FrameTriggerState>()) {}

// ---- host side ------------------------------------------------------------------

int32_t Triggers::set(const lmx_trigger_ex& record, bool swept) {
    auto refuse = [](int32_t code, const char* text) {
        return set_last_error_f<200>(code, "set_trigger_ex: %s", text);
    };
    if (const char* text = trigger_ex_violation(record)) return refuse(LMX_ERR_INVALID, text);
    // The rate rule reads stream_, so it is tested under the lock that set_stream() takes. Up to
    // the last refusal nothing is written, and a refused record leaves the trigger in force as it
    // was.
    std::lock_guard<std::mutex> hold(settings_lock_);
    if (const char* text = trigger_ex_rate_violation(record, stream_.sample_rate_hz)) {
        return refuse(LMX_ERR_INVALID, text);
    }
    if (swept) {
        if (const char* text = trigger_ex_swept_violation(record)) return refuse(LMX_ERR_STATE, text);
    }
    uint64_t generation = 0;
    // Setting an equal record again still gets a new number. That re-arms a frozen display,
    // because hand_off() turns away only the generation already consumed.
    if (record.mode != LMX_TRIG_OFF) generation = ++arming_counter_;
    settings_ = compile_trigger(record, generation);
    // The enter and exit tables depend on slope and hysteresis, so a mask loaded earlier has to be
    // recomputed for the new settings.
    mask_->rebuild(settings_);
    // Raised while the lock is held and after the settings are written, so a compile that reads
    // both under the lock pairs each settings state with its own number.
    settings_generation_.fetch_add(1, std::memory_order_acq_rel);
    if_power_on_.store(record.mode == LMX_TRIG_IF_POWER, std::memory_order_release);
    video_sink_.store(record.mode == LMX_TRIG_VIDEO ? &video_sink_object_ : nullptr, std::memory_order_release);
    // Drops a hand-off left by the previous setting, which would otherwise be taken for one of the
    // new trigger.
    clear_pending();
    return LMX_OK;
}

int32_t Triggers::set_mask(const float* levels, int32_t n) {
    if (n < 1 || n > static_cast<int32_t>(MaskTables::kMaxLevels)) {
        return set_last_error(LMX_ERR_INVALID, "set_trigger_mask: 1 to 65536 levels");
    }
    // One NaN or infinite level refuses the whole mask and leaves the earlier one in place.
    if (!std::all_of(levels, levels + n, [](float v) { return std::isfinite(v); })) {
        return set_last_error(LMX_ERR_INVALID, "set_trigger_mask: the mask's levels must be finite");
    }
    std::lock_guard<std::mutex> hold(settings_lock_);
    std::copy(levels, levels + n, mask_->levels);
    mask_->count = static_cast<uint32_t>(n);
    // Uses the settings in force, so mask and trigger may be set in either order.
    mask_->rebuild(settings_);
    mask_generation_.fetch_add(1, std::memory_order_acq_rel);
    return LMX_OK;
}

void Triggers::disarm() {
    std::lock_guard<std::mutex> hold(settings_lock_);
    // With no trigger armed, the generations stay put and no path is made to recompile.
    if (settings_.mode == LMX_TRIG_OFF) return;
    // Makes the next compile_video() forget its anchor. set() leaves this number alone, so a mere
    // change of settings keeps the anchor.
    ++stream_generation_;
    settings_ = TriggerSettings{};
    settings_generation_.fetch_add(1, std::memory_order_acq_rel);
    if_power_on_.store(false, std::memory_order_release);
    video_sink_.store(nullptr, std::memory_order_release);
    clear_pending();
}

void Triggers::set_stream(const StreamParams& stream) {
    std::lock_guard<std::mutex> hold(settings_lock_);
    stream_ = stream;
    ++stream_generation_;
    // An armed trigger must recompile, since its thresholds in samples depend on the rate. With
    // the trigger off this can wait, because the next set() raises the generation itself.
    if (settings_.mode != LMX_TRIG_OFF) settings_generation_.fetch_add(1, std::memory_order_acq_rel);
    clear_pending();
}

TriggerView Triggers::view(uint64_t seq) {
    std::lock_guard<std::mutex> hold(settings_lock_);
    const bool off = settings_.mode == LMX_TRIG_OFF;
    // Mode 0 is shown with freeze 1, a null `triggers` and generation 0, so a reader must test the
    // pointer before using it.
    return TriggerView{settings_.mode,
                       settings_.arm_id,
                       settings_.level_dbfs,
                       settings_.window_s,
                       seq,
                       static_cast<uint8_t>(off || settings_.freeze ? 1 : 0),
                       off ? nullptr : this,
                       off ? 0 : settings_.generation};
}

void Triggers::clear_pending() {
    std::lock_guard<std::mutex> hold(hand_off_lock_);
    pending_.pending = false;
}

// ---- frame triggers -------------------------------------------------------------

void Triggers::sync_frames() {
    FrameTriggerState& f = *frame_;
    // The usual case, nothing changed, costs two atomic reads and no lock.
    if (settings_generation() == f.settings_generation && mask_generation() == f.mask_generation) return;
    std::lock_guard<std::mutex> hold(settings_lock_);
    // Read again under the lock, since a setter may have run after the first look; the number
    // stored must belong to the settings compiled here.
    const uint64_t settings_now = settings_generation_.load(std::memory_order_acquire);
    // A new mask alone skips the compile and only renews the tables. The copy below runs in both
    // cases, because new settings rebuild the tables too.
    if (settings_now != f.settings_generation) f.compile(settings_, stream_, ticks_per_second_);
    f.mask().copy_from(*mask_);
    f.settings_generation = settings_now;
    f.mask_generation = mask_generation_.load(std::memory_order_acquire);
}

// ---- IF power ---------------------------------------------------------------------

void Triggers::compile_if_power() {
    std::lock_guard<std::mutex> hold(settings_lock_);
    IfPowerState& s = if_power_;
    s.compiled = settings_generation_.load(std::memory_order_acquire);
    s.edge.compile(settings_, stream_.sample_rate_hz);
    s.enter = if_power_threshold(db_to_power(settings_.level_dbfs));
    s.exit = if_power_threshold(db_to_power(exit_db(settings_)));
    // The next block then starts a fresh position sequence and is not held against the one
    // expected before the change.
    s.next_known = false;
}

uint64_t Triggers::ticks_for(double samples, double rate) const {
    // With 10,000,000 ticks per second, 500 samples at 1 MHz are 5,000 ticks. The rate must be
    // above 0.
    return static_cast<uint64_t>(std::llround(static_cast<double>(ticks_per_second_) * samples / rate));
}

void Triggers::on_iq_block(const int8_t* bytes, uint32_t n, uint64_t position, uint64_t time, const GapList& gaps) {
    // Has to come before the mode test, which would otherwise judge the block by the old settings.
    if (settings_generation_.load(std::memory_order_acquire) != if_power_.compiled) compile_if_power();
    EdgeState& edge = if_power_.edge;
    if (edge.settings.mode != LMX_TRIG_IF_POWER) return;

    // Gap positions count bytes and the block position counts samples of two bytes, hence the
    // factor 2.
    const uint64_t first_byte = 2 * position;
    const uint64_t end_byte = 2 * (position + n);
    const bool gap_before = gaps.gap_through > first_byte ||
                            std::any_of(gaps.positions, gaps.positions + gaps.count,
                                        [&](uint64_t g) { return g <= first_byte; });
    // The samples before this block are not continuous with it, so a condition still open must not
    // run on across the gap.
    if (gap_before) edge.reset();
    // A block time of 0 means unknown and stays 0 for every part of the block; adding ticks would
    // make it look like a real time.
    auto time_at = [&](uint32_t d) { return time == 0 || d == 0 ? time : time + ticks_for(d, edge.rate); };
    uint32_t done = 0;
    for (uint32_t g = 0; g < gaps.count; ++g) {
        const uint64_t at = gaps.positions[g];
        // Gaps at or before the first byte were handled by the reset above, and those from the end
        // on do not split this block.
        if (at <= first_byte || at >= end_byte) continue;
        // For a block at position 1000 with 100 samples, a gap at byte 2050 gives k = 25: samples
        // 0 to 24 run, the state is reset, and 25 to 99 follow. A gap inside a sample rounds down
        // to that sample.
        const auto k = static_cast<uint32_t>((at - first_byte) / 2);
        // Two gaps on the same sample find nothing left to run between them and only reset again.
        // The split relies on rising gap positions.
        if (done < k) {
            run_if_power(bytes + 2 * std::size_t{done}, k - done, position + done, time_at(done));
            done = k;
        }
        edge.reset();
    }
    run_if_power(bytes + 2 * std::size_t{done}, n - done, position + done, time_at(done));
}

// Only the crossings go through the state machine; the stretches between
// are scanned a vector at a time.
void Triggers::run_if_power(const int8_t* iq, uint32_t n, uint64_t base, uint64_t time0) {
    IfPowerState& s = if_power_;
    EdgeState& edge = s.edge;
    // A jump in position without a listed gap also breaks an open condition. The parts of one
    // block follow on from each other and pass this test.
    if (s.next_known && s.next_position != base) edge.reset();
    // Stored before the scan, because the loop has early returns and the next call needs the
    // position on every path.
    s.next_position = base + n;
    s.next_known = true;

    const bool falling = edge.settings.falling;
    // Rising: enter is p >= enter, leave is p < exit; falling the reverse.
    auto enters = [&](int32_t p) { return falling ? p < s.enter : p >= s.enter; };
    auto leaves = [&](int32_t p) { return falling ? p >= s.exit : p < s.exit; };
    const auto b = static_cast<int64_t>(base);
    uint32_t i = 0;
    while (i < n) {
        uint32_t k = 0;
        if (!edge.in_event) {
            k = if_power_kernels::find(iq, i, n, s.enter, falling);
            // step() does not see the skipped samples, so the state machine is told here that some
            // passed without entering.
            if (k > i) edge.observed();
            if (k == n) return;
        } else {
            uint32_t limit = n;
            // Peak and elapsed time matter only while an event can still be reported; a suppressed
            // or already emitted one is just scanned for its exit.
            const bool open = !edge.suppressed && !edge.emitted;
            if (open && edge.rule == LMX_DURATION_LONGER) {
                // A longer-than rule is decided by time, with no crossing to stop at, so the scan
                // must halt where T1 is reached. With start and base 1000 and T1 50, reach is 49:
                // the sample at 1049 is stepped with end 1050, a length of 50.
                const int64_t reach = edge.start + std::max<int64_t>(edge.t1, 1) - 1 - b;
                // A reach already passed is raised to i, so the very next sample is stepped and
                // the index does not move backwards.
                if (reach <= static_cast<int64_t>(n)) limit = static_cast<uint32_t>(std::max<int64_t>(i, reach));
            }
            // Leaving is the opposite comparison to entering, hence the inverted flag. When the
            // scan ends at limit rather than n, sample k need not be an exit; step() decides.
            k = if_power_kernels::find(iq, i, limit, s.exit, !falling);
            // Done before the return below, so an event that runs on into the next block keeps the
            // peak of this one. Sample k itself is offered through step().
            if (open && k > i) edge.peak_db = std::max(edge.peak_db, if_power_db(if_power_kernels::largest(iq, i, k)));
            if (k == n) return;
        }
        const int32_t p = if_power_kernels::power_at(iq, k);
        const int64_t pos = b + k;
        const uint32_t bits = edge.step(enters(p), leaves(p), pos, pos + 1, pos, [&] { return if_power_db(p); });
        // One step can both start and report an event, so its time must be stored before report()
        // uses it.
        if (bits & EdgeState::kStarted) s.event_time = time0 == 0 ? 0 : time0 + ticks_for(k, edge.rate);
        if (bits & EdgeState::kReported) report(edge, LMX_TRIG_IF_POWER, s.event_time);
        i = k + 1;
    }
}

// ---- video ------------------------------------------------------------------------

void Triggers::VideoSink::samples(const float* i, const float* q, uint64_t count, uint64_t position) {
    owner_.video_samples(i, q, count, position);
}

void Triggers::VideoSink::restart(uint64_t position, uint64_t time) { owner_.video_restart(position, time); }

void Triggers::compile_video() {
    std::lock_guard<std::mutex> hold(settings_lock_);
    VideoState& s = video_;
    s.compiled = settings_generation_.load(std::memory_order_acquire);
    s.edge.compile(settings_, stream_.sample_rate_hz);
    s.enter = db_to_power(settings_.level_dbfs);
    s.exit = db_to_power(exit_db(settings_));
    // Only a new stream or a disarm drops the anchor and restarts the settling count; other
    // setting changes keep both.
    if (s.stream_generation_seen != stream_generation_) {
        s.stream_generation_seen = stream_generation_;
        s.anchor_known = false;
        s.settling = 0;
    }
}

void Triggers::video_restart(uint64_t position, uint64_t time) {
    VideoState& s = video_;
    // Compiling comes first because it may drop the anchor that the next test relies on.
    // video_samples() does not check for new settings, so they take effect at a restart.
    if (settings_generation_.load(std::memory_order_acquire) != s.compiled) compile_video();
    if (s.anchor_known) {
        // The same anchor announced again changes nothing: an open event and the settling count
        // carry on. A different position breaks continuity and resets the state machine.
        if (position == s.anchor_position) return;
        s.edge.reset();
    }
    s.anchor_position = position;
    s.anchor_time = time;
    s.anchor_known = true;
    s.settling = 0;
}

void Triggers::video_samples(const float* i, const float* q, uint64_t count, uint64_t offset) {
    constexpr uint32_t kSettlingSamples = 32;  // ignored after every anchor while the RBW filter settles
    VideoState& s = video_;
    EdgeState& edge = s.edge;
    if (edge.settings.mode != LMX_TRIG_VIDEO) return;
    const bool falling = edge.settings.falling;
    const auto pos = static_cast<int64_t>(s.anchor_position + offset);
    for (uint64_t c = 0; c < count; ++c) {
        // The count carries over between calls: after a batch of 20 samples, the first 12 of the
        // next are ignored as well.
        if (s.settling < kSettlingSamples) {
            ++s.settling;
            continue;
        }
        const double p = static_cast<double>(i[c]) * i[c] + static_cast<double>(q[c]) * q[c];
        const bool enter = falling ? p < s.enter : p >= s.enter;
        const bool leave = falling ? p >= s.exit : p < s.exit;
        const uint32_t bits = edge.step(enter, leave, pos, pos + 1, pos, [&] { return power_db(p); });
        if (bits & EdgeState::kStarted) {
            s.event_time = s.anchor_time == 0 ? 0 : s.anchor_time + ticks_for(static_cast<double>(offset), edge.rate);
        }
        if (bits & EdgeState::kReported) report(edge, LMX_TRIG_VIDEO, s.event_time);
    }
}

// ---- events -----------------------------------------------------------------------

void Triggers::report(const EdgeState& edge, uint32_t kind, uint64_t time) {
    // Filled in by the step() that returned kReported, so report() must run before the next step.
    const EdgeReport& r = edge.last_report;
    TriggerEvent event;
    event.start = static_cast<uint64_t>(r.start);
    event.end = static_cast<uint64_t>(r.end);
    event.time = time;
    event.kind = kind;
    event.peak_dbfs = r.peak_db;
    // From 1000 to 1050 at 1 MHz is 50 us.
    event.duration_s = static_cast<double>(r.end - r.start) / edge.rate;
    event.first_flag = r.first_flag ? 1u : 0u;
    emit(event);
    // Follows the emit, so the event is logged before a frame capture can be asked for it. The
    // position passed is where the event was decided, not where it began.
    if (edge.settings.freeze) hand_off(edge.settings.generation, static_cast<uint64_t>(r.decided));
}

// The entry's leading word is cleared first and written last, so that a
// reader who checks it before and after its copy never takes a half-written
// entry for a whole one.
void Triggers::emit(const TriggerEvent& event) {
    if (log_ != nullptr) {
        log_->emit(event);
        return;
    }
    std::lock_guard<std::mutex> hold(log_lock_);
    // A relaxed read is enough, as writers take turns under log_lock_. The number modulo the log
    // size picks the slot, so a full log overwrites its oldest entry.
    const uint64_t n = events_written_.load(std::memory_order_relaxed);
    auto* entry = reinterpret_cast<lmx_shm_trigger_event*>(
        publisher_->base() + LMX_SHM_TRIGGER_LOG_OFFSET + (n % LMX_SHM_TRIGGER_LOG_COUNT) * LMX_SHM_TRIGGER_LOG_STRIDE);
    mapped_word(entry->number_plus_one).store(0, std::memory_order_relaxed);
    // Keeps the field writes below from becoming visible ahead of the cleared word; a release on
    // the store alone would order only what comes before it.
    std::atomic_thread_fence(std::memory_order_release);
    mapped_word(entry->start).store(event.start, std::memory_order_relaxed);
    mapped_word(entry->end).store(event.end, std::memory_order_relaxed);
    mapped_word(entry->ticks).store(event.time, std::memory_order_relaxed);
    mapped_word(entry->kind).store(event.kind, std::memory_order_relaxed);
    mapped_word(entry->first_flag).store(event.first_flag, std::memory_order_relaxed);
    mapped_word(entry->peak_dbfs).store(event.peak_dbfs, std::memory_order_relaxed);
    mapped_word(entry->duration_s).store(event.duration_s, std::memory_order_relaxed);
    // Event n carries n + 1, so 0 can mean an entry being written, and a reader can tell a later
    // event in the same slot from the one it wanted.
    mapped_word(entry->number_plus_one).store(n + 1, std::memory_order_release);
    events_written_.store(n + 1, std::memory_order_release);
    // Raised after the entry is complete, so a reader that sees n + 1 here finds event n written,
    // unless later events have overwritten it.
    mapped_word(publisher_->header().trigger_events).store(n + 1, std::memory_order_release);
}

void Triggers::hand_off(uint64_t generation, uint64_t position) {
    std::lock_guard<std::mutex> hold(hand_off_lock_);
    // One arming gives one capture: once its generation is consumed, later events are logged but
    // no longer offered.
    if (generation == consumed_generation_) return;
    // The first event of an arming wins; later ones must not move the position while it waits. A
    // waiting entry of another generation is replaced.
    if (pending_.pending && pending_.generation == generation) return;
    pending_ = PendingHandOff{true, generation, position};
}

uint64_t Triggers::events_written() const { return events_written_.load(std::memory_order_acquire); }

PendingHandOff Triggers::pending() {
    // Returns a copy and leaves the slot filled, so the same hand-off can be read again until
    // consume().
    std::lock_guard<std::mutex> hold(hand_off_lock_);
    return pending_;
}

void Triggers::consume(uint64_t generation) {
    std::lock_guard<std::mutex> hold(hand_off_lock_);
    // Remembered past the clearing, so further events of this arming are turned away until set()
    // gives a new number.
    consumed_generation_ = generation;
    pending_.pending = false;
}

}  // namespace lmx
