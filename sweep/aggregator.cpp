/*
 * Turns a stream of power spectra into display regions in shared memory. Pending host changes are
 * applied first, then show() runs a frame past the trigger and adds it to the persistence image,
 * the spectrogram and, singly or as part of a fold, the reducer. Full spectrogram rows go out from
 * show() itself; traces, persistence and bins wait until the caller finds publish_due() true and
 * calls publish(). A captured frame bypasses that clock, and publish() then leaves those three
 * alone until a trigger change. publication_flags_ and peak_ gather between publications and are
 * cleared by publish().
 */
#include "sweep/aggregator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/stream_state.h"
#include "platform/platform.h"
#include "spectrum/fast_db.h"
#include "spectrum/traces.h"

namespace lmx {
namespace {

ReducerGeometry reducer_geometry(const DisplayGeometry& g) {
    ReducerGeometry r;
    r.frame_bins = g.total_bins;
    r.bin_lo = g.first_bin;
    r.shown_bins = g.shown_bins;
    r.n_points = g.n_points;
    r.frames_per_period = g.frames_per_period;
    r.frame_period_s = g.frame_period_s;
    return r;
}

// 128 counts are full scale: a peak of 128 gives 0 dBFS, 64 about -6.02. Zero is answered before
// the logarithm is taken.
float peak_dbfs(uint32_t peak) {
    if (peak == 0) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(20.0 * std::log10(static_cast<double>(peak) / 128.0));
}

void add_to_header(uint64_t& word, uint64_t n) { mapped_word(word).fetch_add(n, std::memory_order_relaxed); }

}  // namespace

DisplayGeometry realtime_display_geometry(const lmx_config& config, const ChainGeometry& chain,
                                          int64_t ticks_per_second) {
    DisplayGeometry g;
    const double rate = chain.frame_rate_hz;  // the zoom's when zoomed
    const double hop = chain.hop;
    g.total_bins = config.fft_size;
    g.first_bin = config.bin_lo;
    g.shown_bins = config.bin_hi - config.bin_lo;
    g.n_points = config.display_points;
    g.detector = config.detector;
    g.levels = PersistenceLevels{config.persist_top_dbfs, config.persist_range_db};
    g.persist_decay_s = config.persist_decay_s;
    g.frame_period_s = hop / rate;
    g.frames_per_row = frames_per_row(config.spectro_row_s, rate, chain.hop);
    // A display period is a whole number of frames, at least one: 48000 samples/s, hop 1000 and 30
    // publications/s give 48 / 30 = 1.6, rounded to 2.
    g.frames_per_period = static_cast<uint32_t>(std::max(1.0, std::round(rate / (hop * config.publish_hz))));
    // The hop counts samples after the zoom; a hop of 1024 with zoom_log2 = 3 stands for 8192
    // input samples.
    g.input_per_frame = chain.hop << config.zoom_log2;
    // Position k of the DC-centred spectrum holds the bin k - floor(n/2)
    // bins away from the centre.
    g.bin_width_hz = rate / config.fft_size;
    const double centred = static_cast<double>(config.bin_lo) - static_cast<double>(config.fft_size / 2);
    g.first_bin_hz = chain.frame_center_hz + centred * g.bin_width_hz;
    g.start_hz = g.first_bin_hz - 0.5 * g.bin_width_hz;
    g.point_width_hz = static_cast<double>(g.shown_bins) / config.fft_size * rate / config.display_points;
    g.publish_ticks = std::max<int64_t>(1, ticks_per_second / config.publish_hz);
    return g;
}

std::unique_ptr<FrameSink> make_aggregator(const SinkContext& context) {
    const ChainSurroundings& around = context.surroundings;
    const lmx_traces traces = around.traces != nullptr ? *around.traces : default_traces(context.config.detector);
    auto aggregator = std::make_unique<Aggregator>(
        *around.publisher, around.stream->ring,
        realtime_display_geometry(context.config, context.geometry, around.ticks_per_second), traces, around.tag,
        platform::perf_counter());
    aggregator->set_hits_writer(context.hits_writer);
    aggregator->set_fold_mode_word(context.fold_mode);
    return aggregator;
}

// reducer_ must stay declared before frame_row_, which is built from its point map. The first
// deadline lies one publication period after now.
Aggregator::Aggregator(ShmPublisher& publisher, const IqRing& ring, const DisplayGeometry& geometry,
                       const lmx_traces& traces, uint64_t tag, int64_t now)
    : publisher_(publisher),
      ring_(ring),
      geometry_(geometry),
      built_traces_(traces),
      reducer_(reducer_geometry(geometry), traces),
      frame_row_(reducer_.point_map(), geometry.detector),
      persistence_(geometry.n_points, geometry.levels, geometry.persist_decay_s, geometry.frame_period_s),
      spectrogram_(geometry.n_points, geometry.frames_per_row),
      latest_(geometry.shown_bins, 0.0f),
      tag_(tag),
      last_publish_(now),
      next_deadline_(now + geometry.publish_ticks),
      capture_(publisher, geometry.total_bins, geometry.first_bin, geometry.shown_bins, geometry.frame_period_s) {}

// ---- frames ----------------------------------------------------------------

void Aggregator::frame(const FrameRecord& record) {
    apply_pending();
    show(record, true);
}

void Aggregator::frames(const FrameRecord* records, uint32_t n, const FrameFold* folds) {
    // folds needs one entry per started group of kFrames; the last group may be shorter.
    for (uint32_t first = 0; first < n; first += FrameFold::kFrames) {
        const uint32_t count = std::min(FrameFold::kFrames, n - first);
        if (folds != nullptr) {
            show_folded(records + first, count, folds[first / FrameFold::kFrames]);
        } else {
            for (uint32_t m = first; m < first + count; ++m) frame(records[m]);
        }
    }
}

// A change that comes in after the first frame is applied before its frame,
// as frame() would: the frames before it then take their bins one by one
// (none of them ends a period, takes_fold said so).
void Aggregator::show_folded(const FrameRecord* records, uint32_t n, const FrameFold& fold) {
    apply_pending();
    uint32_t m = 0;
    // show() with reduce false leaves the reducer behind by the frames shown so far. A capture in
    // that state would render traces without them, so an active trigger rules the fold out.
    if (capture_.view().mode == LMX_TRIG_OFF && !capture_.capturing() && !holding_ && reducer_.takes_fold(fold)) {
        // The first frame is shown regardless because its pending changes were just taken; a later
        // one only if nothing has been posted since.
        for (; m < n && (m == 0 || !pending_.any()); ++m) show(records[m], false);
        if (m == n) {
            if (reducer_.reducer_add_fold(fold)) period_waiting_ = true;
            return;
        }
        for (uint32_t k = 0; k < m; ++k) reducer_.reducer_add_frame(records[k].spectrum);
    }
    for (; m < n; ++m) frame(records[m]);
}

void Aggregator::show(const FrameRecord& record, bool reduce) {
    const int64_t now = capture_.view().mode != LMX_TRIG_OFF ? platform::perf_counter() : 0;
    const FrameResult trigger = capture_.evaluate(record.spectrum, record.sample_index, static_cast<uint64_t>(now));
    const uint64_t number = mapped_word(publisher_.header().spectra).load(std::memory_order_relaxed);
    const float* row = record.row != nullptr ? record.row : frame_row_.compute(record.spectrum);
    persistence_.add_frame(row);
    spectrogram_.add(row, record.flags);
    publication_flags_ |= record.flags;
    peak_ = std::max(peak_, record.peak);
    count_into_header(record);
    if (reduce && reducer_.reducer_add_frame(record.spectrum)) period_waiting_ = true;
    ++frames_since_publication_;
    const bool row_full = spectrogram_.count_frame();
    // A capture takes precedence over a full row because hold_captured() publishes the row itself;
    // doing both would publish twice.
    if (const auto captured = capture_.decide(record.spectrum, trigger, number, static_cast<uint64_t>(now))) {
        hold_captured(*captured);
    } else if (row_full) {
        publish_row(platform::perf_counter());
    }
}

// The captured frame goes out at once with the trigger's flags: the row at
// the trigger's time, the traces as if the frame had just been added and its
// bins; the display then holds it.
void Aggregator::hold_captured(const CapturedFrame& captured) {
    // The flags must be in place before the publishing calls below, which stamp them on the row
    // and, through slot_fields(), on the slots.
    const uint32_t flags = capture_.capture_flags() | LMX_FLAG_TRIGGERED;
    spectrogram_.add_flags(flags);
    publication_flags_ |= flags;
    const auto time = static_cast<int64_t>(captured.start_time);
    publish_row(time);
    const float* shown = captured.bins + geometry_.first_bin;
    // publish_bins() renders from latest_, so the captured bins replace it first; captured.bins
    // starts at bin 0 of the whole frame.
    std::copy(shown, shown + geometry_.shown_bins, latest_.begin());
    publish_traces(time, captured.bins);
    publish_bins(time);
    capture_.captured(peak_column(captured), captured.frame, captured.start_time, captured.db);
    holding_ = true;
}

// The display point that holds the captured frame's strongest shown bin.
uint32_t Aggregator::peak_column(const CapturedFrame& captured) const {
    const float* shown = captured.bins + geometry_.first_bin;
    const float* peak = std::find(shown, shown + geometry_.shown_bins, captured.max);
    const auto bin = geometry_.first_bin + static_cast<uint32_t>(peak - shown);
    const PointMap& map = reducer_.point_map();
    const uint32_t* end = map.hi_data() + map.n_points();
    // The map holds exclusive bin ends in ascending order, so the first end above bin marks its
    // point: with ends 4, 8, 12, bin 3 is in point 0 and bin 4 in point 1.
    const auto point = static_cast<uint32_t>(std::upper_bound(map.hi_data(), end, bin) - map.hi_data());
    return std::min(point, map.n_points() - 1);
}

void Aggregator::release_capture() {
    holding_ = false;
    // The row begun under the capture is dropped, but lost input still has to be reported: the gap
    // flag is read before the restart and put back, the trigger flags are not.
    const uint32_t gap = spectrogram_.row_flags() & LMX_FLAG_GAP;
    spectrogram_.restart();
    spectrogram_.add_flags(gap);
}

void Aggregator::count_into_header(const FrameRecord& record) {
    lmx_shm_header& header = publisher_.header();
    add_to_header(header.spectra, 1);
    add_to_header(header.clipped_samples, record.clipped);
    add_to_header(header.samples_in, geometry_.input_per_frame);
}

void Aggregator::keep_latest_spectrum(const float* spectrum) {
    // Can run while a capture is held: publish() then skips publish_bins(), and a new capture
    // copies its own bins in first.
    std::copy(spectrum + geometry_.first_bin, spectrum + geometry_.first_bin + geometry_.shown_bins, latest_.begin());
}

void Aggregator::publish_row(int64_t now) {
    spectrogram_.publish(publisher_, RowStamp{static_cast<uint64_t>(now), tag_, geometry_.start_hz,
                                              geometry_.point_width_hz});
}

// ---- pending changes -----------------------------------------------------------

void Aggregator::apply_pending() {
    if (!pending_.any()) return;
    const PendingChange change = pending_.take();
    if (change.bits & kPendingTraces) {
        reducer_.traces_apply(change.traces);
        announce_fold_mode();
    }
    if (change.bits & kPendingDisplay) display_apply(change.display);
    if (change.bits & kPendingClearPersistence) persistence_.clear();
    if (change.bits & kPendingTrigger) {
        trigger_view_ = change.trigger;
        // Any trigger post ends a hold, even one with equal settings, before the capture is armed
        // anew.
        if (holding_) release_capture();
        capture_.arm(trigger_view_);
    }
}

void Aggregator::announce_fold_mode() {
    if (fold_mode_word_ != nullptr) fold_mode_word_->store(reducer_.fold_mode(), std::memory_order_relaxed);
}

void Aggregator::adopt_trigger(const TriggerView& view) {
    trigger_view_ = view;
    capture_.adopt(view);
    capture_.refresh_status();
}

void Aggregator::display_apply(const DisplayChange& change) {
    const PersistenceLevels& now_levels = persistence_.levels();
    // Counts gathered on the old level scale do not fit the new one, so a changed scale empties
    // the image; an unchanged one keeps it.
    if (change.levels.top_dbfs != now_levels.top_dbfs || change.levels.range_db != now_levels.range_db) {
        persistence_.set_levels(change.levels);
        persistence_.clear();
    }
    persistence_.set_decay(change.persist_decay_s);
    if (change.frames_per_row != spectrogram_.frames_per_row()) {
        // A partly filled row is published at once; the next row has the new length.
        if (spectrogram_.frames_in_row() > 0) publish_row(platform::perf_counter());
        spectrogram_.set_frames_per_row(change.frames_per_row);
    }
    // Changed only now, so a partial row published above still carries the old tag.
    tag_ = change.tag;
    mapped_word(publisher_.header().tag).store(change.tag, std::memory_order_release);
}

// ---- pacing and publication -------------------------------------------------------

bool Aggregator::publish_due(int64_t now, uint64_t backlog) {
    if (frames_since_publication_ == 0) return false;
    const int64_t period = geometry_.publish_ticks;
    const int64_t since_last = now - last_publish_;
    // With no completed display period, new frames still go out once two publication periods have
    // passed: with a period of 100 ticks and the last publication at 1000, at 1200.
    if (!period_waiting_) return since_last >= 2 * period;
    // Each early publication moves the deadline a full period on, so it runs ahead of now. With a
    // period of 100 and the deadline at 1300, a publication at 1050 is refused because 1050 <
    // 1100, and the flag drops until another display period completes.
    if (now < next_deadline_ - 2 * period) {
        // Publications ran ahead of the rate: let this period wait for the next one.
        period_waiting_ = false;
        return false;
    }
    // If the backlog holds enough frames to finish the next display period, publication waits for
    // that newer state, but not beyond one publication period: with 8 frames to go, a backlog of 7
    // publishes at once and 8 waits.
    const uint64_t to_complete = reducer_.frames_per_period() - reducer_.frames_in_period();
    return backlog < to_complete || since_last >= period;
}

void Aggregator::publish(int64_t now) {
    // A held capture stays on the display; the clock below runs either way.
    if (!holding_) publish_realtime(now);
    frames_since_publication_ = 0;
    last_publish_ = now;
    // Taking the later of the two keeps the average rate after an early publication and drops
    // missed periods after a late one: with deadline 1100 and period 100, publishing at 1050 gives
    // 1200, at 1150 gives 1250.
    next_deadline_ = std::max(next_deadline_, now) + geometry_.publish_ticks;
    period_waiting_ = false;
    publication_flags_ = 0;
    peak_ = 0;
}

void Aggregator::publish_realtime(int64_t now) {
    lmx_shm_header& header = publisher_.header();
    mapped_word(header.peak_dbfs).store(peak_dbfs(peak_), std::memory_order_relaxed);
    const float fill = static_cast<float>(static_cast<double>(ring_.high_water()) / static_cast<double>(ring_.capacity()));
    mapped_word(header.ring_fill).store(fill, std::memory_order_relaxed);
    publish_traces(now);
    publish_persistence(now);
    publish_bins(now);
}

SlotHeaderFields Aggregator::slot_fields(int64_t now) const {
    SlotHeaderFields fields;
    fields.tag = tag_;
    fields.ticks = static_cast<uint64_t>(now);
    // No frame is added during a publication, so its slots carry the same count.
    fields.spectra = mapped_word(publisher_.header().spectra).load(std::memory_order_relaxed);
    fields.start_hz = geometry_.start_hz;
    fields.step_hz = geometry_.point_width_hz;
    fields.n_points = geometry_.n_points;
    fields.flags = publication_flags_;
    return fields;
}

void Aggregator::publish_traces(int64_t now, const float* with_frame) {
    SlotWriter writer(publisher_, SlotKind::trace);
    uint8_t* slot = writer.begin();
    SlotHeaderFields fields = slot_fields(now);
    fields.n_traces = kTraceCount;
    write_slot_header(slot, fields);
    auto* values = reinterpret_cast<float*>(slot + LMX_SHM_SLOT_PAYLOAD);
    auto* descriptors = reinterpret_cast<TraceDescriptor*>(slot + LMX_SHM_TRACE_DESCRIPTORS);
    if (with_frame != nullptr) {
        reducer_.traces_render_with_frame(with_frame, values, descriptors);
    } else {
        reducer_.traces_render(values, descriptors);
    }
    writer.commit();
}

void Aggregator::publish_persistence(int64_t now) {
    SlotWriter writer(publisher_, SlotKind::persistence);
    uint8_t* slot = writer.begin();
    SlotHeaderFields fields = slot_fields(now);
    fields.rows = Persistence::kLevels;
    // The rows mean levels only together with this top and range, so they travel in the same slot.
    fields.aux0 = persistence_.levels().top_dbfs;
    fields.aux1 = persistence_.levels().range_db;
    write_slot_header(slot, fields);
    persistence_.render(reinterpret_cast<uint16_t*>(slot + LMX_SHM_SLOT_PAYLOAD));
    writer.commit();
}

void Aggregator::publish_bins(int64_t now) {
    SlotWriter writer(publisher_, SlotKind::bins);
    uint8_t* slot = writer.begin();
    SlotHeaderFields fields = slot_fields(now);
    // Overrides the point scale from slot_fields(): bins are placed by their centres, points from
    // the left edge.
    fields.start_hz = geometry_.first_bin_hz;
    fields.step_hz = geometry_.bin_width_hz;
    fields.n_points = geometry_.shown_bins;
    fields.n_traces = 1;
    write_slot_header(slot, fields);
    fast_db_array(latest_.data(), reinterpret_cast<float*>(slot + LMX_SHM_SLOT_PAYLOAD), latest_.size());
    writer.commit();
}

// ---- carry-over from the chain this one replaces -----------------------------------

void Aggregator::continue_clock(int64_t last_publish, int64_t next_deadline, bool gap) {
    const int64_t period = geometry_.publish_ticks;
    last_publish_ = last_publish;
    // With a period of 100 and the last publication at 1000, an inherited deadline of 1500 becomes
    // 1300 and one of 900 becomes 1100.
    next_deadline_ = std::clamp(next_deadline, last_publish_ + period, last_publish_ + 3 * period);
    if (gap) {
        publication_flags_ |= LMX_FLAG_GAP;
        spectrogram_.add_flags(LMX_FLAG_GAP);
    }
}

// Compares exactly the values reducer_geometry() hands to the reducer; one added there belongs
// here too. The detector and the levels may differ, as they are not part of that geometry.
bool Aggregator::same_display_as(const Aggregator& other) const {
    const DisplayGeometry& a = geometry_;
    const DisplayGeometry& b = other.geometry_;
    return a.total_bins == b.total_bins && a.first_bin == b.first_bin && a.shown_bins == b.shown_bins &&
           a.n_points == b.n_points && a.frames_per_period == b.frames_per_period &&
           a.frame_period_s == b.frame_period_s;
}

void Aggregator::continue_from(const FrameSink& previous, const SinkContinuation& how) {
    // Null for another kind of sink, whose deadline is not available; one is then set a period
    // after its last publication.
    const auto* old = dynamic_cast<const Aggregator*>(&previous);
    const int64_t last = previous.last_publish_ticks();
    const bool old_gap = how.keep_gap && old != nullptr && (old->publication_flags_ & LMX_FLAG_GAP) != 0;
    continue_clock(last, old != nullptr ? old->next_deadline_ : last + geometry_.publish_ticks,
                   how.frames_lost || old_gap);
    if (how.keep_traces && old != nullptr && same_display_as(*old)) {
        // Same buffers, same sizes: the copy reuses this reducer's storage.
        reducer_ = old->reducer_;
        // The copy brings the old trace settings along, so this display's own are applied on top
        // where they differ.
        if (std::memcmp(&reducer_.traces(), &built_traces_, sizeof built_traces_) != 0) {
            reducer_.traces_apply(built_traces_);
        }
        announce_fold_mode();
    }
}

}  // namespace lmx
