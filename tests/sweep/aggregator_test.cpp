/*
 * Feeds made-up power spectra to a display aggregator and reads the results back from the
 * publisher's shared mapping: trace, persistence and bin slots, spectrogram rows and header words.
 * Frames gather into display periods and, separately, into rows; publish_due() decides whether a
 * display should go out and publish() writes it. Ticks for these two calls are plain numbers
 * chosen by the tests, so pacing is checked without waiting. Posted changes wait for the next
 * frame, and a new aggregator can take over the clock, pending gap and traces of an old one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "lumetra_shm.h"
#include "platform/platform.h"
#include "shm/shm_publisher.h"
#include "spectrum/fast_db.h"
#include "spectrum/spectrogram.h"
#include "spectrum/traces.h"
#include "sweep/aggregator.h"
#include "tests/shm/shm_test_support.h"

namespace {

using lmx::Aggregator;
using lmx::DisplayGeometry;
using lmx::FrameRecord;
using lmx::SinkContinuation;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int64_t kPeriod = 1000;  // ticks per publication period
constexpr uint32_t kBins = 64;
constexpr uint32_t kPoints = 16;   // 4 bins per point
// Unlike the row length of 4, so periods and rows end on different frames and cannot be mistaken
// for each other.
constexpr uint32_t kFramesPerPeriod = 3;
constexpr uint32_t kFramesPerRow = 4;

DisplayGeometry small_geometry() {
    DisplayGeometry g;
    g.total_bins = kBins;
    g.first_bin = 0;
    g.shown_bins = kBins;
    g.n_points = kPoints;
    g.detector = LMX_DET_PEAK;
    // 512 levels cover these 100 dB downwards from 0, so a power of p dB falls in level floor(-p *
    // 5.12).
    g.levels = lmx::PersistenceLevels{0.0f, 100.0f};
    // No decay, so each frame adds a plain 1 to the cells it hits.
    g.persist_decay_s = 0.0;
    g.frame_period_s = 1e-3;
    g.frames_per_row = kFramesPerRow;
    g.frames_per_period = kFramesPerPeriod;
    g.input_per_frame = 32;
    g.start_hz = 1000.0;
    g.point_width_hz = 40.0;
    // The centre of bin 0, which spans 1000 to 1010 Hz, whereas start_hz is the left edge of the
    // first point.
    g.first_bin_hz = 1005.0;
    g.bin_width_hz = 10.0;
    g.publish_ticks = kPeriod;
    return g;
}

// A spectrum of kBins powers: `level` everywhere, `tone` at bin `tone_bin`.
std::vector<float> spectrum(float level, uint32_t tone_bin, float tone) {
    std::vector<float> s(kBins, level);
    s[tone_bin] = tone;
    return s;
}

class AggregatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The publisher and ring must be ready before make(), which passes both to the aggregator.
        ASSERT_EQ(lmx::ShmPublisher::create(lmx::testing::unique_mapping_name().c_str(), publisher_), LMX_OK)
            << lmx_last_error();
        ASSERT_TRUE(ring_.allocate(1 << 16));
        aggregator_ = make(small_geometry(), lmx::default_traces(LMX_DET_PEAK));
    }

    std::unique_ptr<Aggregator> make(const DisplayGeometry& g, const lmx_traces& traces, uint64_t tag = 5) {
        return std::make_unique<Aggregator>(*publisher_, ring_, g, traces, tag, 0);
    }

    void feed(Aggregator& a, const std::vector<float>& s, int frames, uint32_t flags = 0, uint32_t peak = 0) {
        // Each frame reports one clipped sample, whatever its flags, which is where the header's
        // count of 3 after three frames comes from.
        for (int i = 0; i < frames; ++i) a.frame(FrameRecord{s.data(), flags, 1, peak, 0});
        // The bins slot shows a single spectrum, so it is handed over once after the frames rather
        // than with each of them.
        a.keep_latest_spectrum(s.data());
    }

    const lmx_shm_header& header() const { return publisher_->header(); }
    const uint8_t* newest(lmx::SlotKind kind) {
        // The index word names the slot published last. It must be read again after each
        // publish(), since an address taken earlier may no longer be the newest.
        return publisher_->slot_address(kind, *publisher_->current_index_word(kind));
    }
    const lmx_shm_slot_header& newest_header(lmx::SlotKind kind) {
        return *reinterpret_cast<const lmx_shm_slot_header*>(newest(kind));
    }
    const float* newest_trace(uint32_t t) {
        return reinterpret_cast<const float*>(newest(lmx::SlotKind::trace) + LMX_SHM_SLOT_PAYLOAD) + t * kPoints;
    }
    const lmx::TraceDescriptor& descriptor(uint32_t t) {
        return reinterpret_cast<const lmx::TraceDescriptor*>(newest(lmx::SlotKind::trace) + LMX_SHM_TRACE_DESCRIPTORS)[t];
    }
    uint16_t persistence_cell(uint32_t point, uint32_t level) {
        // Cells are stored point by point, 512 levels each.
        return reinterpret_cast<const uint16_t*>(newest(lmx::SlotKind::persistence) + LMX_SHM_SLOT_PAYLOAD)[point * 512 + level];
    }

    std::unique_ptr<lmx::ShmPublisher> publisher_;
    lmx::IqRing ring_;
    // Declared after the publisher and the ring it is built on, so it is destroyed before them.
    std::unique_ptr<Aggregator> aggregator_;
};

// Each case: frames fed (a period is 3), the frames still in flight, when
// publish_due is asked, and its answer.
TEST_F(AggregatorTest, PublishDuePacesByPeriodsAndBacklog) {
    struct Case {
        const char* name;
        int frames;
        uint64_t backlog;
        int64_t now;
        bool due;
    };
    // A partial period becomes due only after two periods, at tick 2000. A complete one goes out
    // at once if the backlog cannot fill another: 2 frames in flight are fewer than the 3 needed,
    // so tick 1 is enough. With 3 in flight a newer display is on its way, and the complete one
    // waits for the deadline at 1000.
    const Case cases[] = {
        {"nothing arrived", 0, 0, 10 * kPeriod, false},
        {"partial period, before two periods", 1, 0, 2 * kPeriod - 1, false},
        {"partial period, two periods on", 1, 0, 2 * kPeriod, true},
        {"period done, nothing more coming", 3, 2, 1, true},
        {"period done, the next one is coming", 3, 3, kPeriod - 1, false},
        {"period done, one period on", 3, 3, kPeriod, true},
    };
    const std::vector<float> s = spectrum(1e-6f, 10, 1.0f);
    for (const Case& c : cases) {
        auto a = make(small_geometry(), lmx::default_traces(LMX_DET_PEAK));
        feed(*a, s, c.frames);
        EXPECT_EQ(a->publish_due(c.now, c.backlog), c.due) << c.name;
        // Being due publishes nothing by itself, so the frames still count as unpublished after
        // the answer.
        EXPECT_EQ(a->has_unpublished(), c.frames != 0) << c.name;
    }
}

TEST_F(AggregatorTest, PublicationsAheadOfTheRateDropTheWaitingPeriod) {
    Aggregator& a = *aggregator_;
    const std::vector<float> s = spectrum(1e-6f, 10, 1.0f);
    for (int i = 0; i < 3; ++i) {
        feed(a, s, 1);
        a.publish(0);  // bunched publications push the deadline ahead
    }
    // The first deadline is 1000 and each publication adds a period to it even though the clock
    // stands at 0: 2000, 3000, 4000.
    EXPECT_EQ(a.next_deadline(), 4 * kPeriod);
    feed(a, s, kFramesPerPeriod);
    ASSERT_TRUE(a.period_waiting());
    // Asking has an effect: at tick 100 the deadline is 3900 ticks away, more than 2000, so the
    // waiting period is dropped. At tick 2000 it is exactly two periods away and nothing is
    // dropped.
    EXPECT_FALSE(a.publish_due(100, 0)) << "now is more than two periods before the deadline";
    EXPECT_FALSE(a.period_waiting());
    EXPECT_TRUE(a.publish_due(2 * kPeriod, 0)) << "then it is published as a stalled partial display";
}

TEST_F(AggregatorTest, PublicationWritesTracesPersistenceBinsAndHeader) {
    Aggregator& a = *aggregator_;
    const std::vector<float> s = spectrum(1e-6f, 41, 0.25f);  // bin 41 -> point 10
    feed(a, s, kFramesPerPeriod, LMX_FLAG_GAP, 64);
    ASSERT_TRUE(a.publish_due(1, 0));
    a.publish(1234);

    const lmx_shm_slot_header& trace = newest_header(lmx::SlotKind::trace);
    EXPECT_EQ(trace.seq, 2u);
    EXPECT_EQ(trace.tag, 5u);
    EXPECT_EQ(trace.ticks, 1234u);
    EXPECT_EQ(trace.spectra, 3u);
    EXPECT_EQ(trace.start_hz, 1000.0);
    EXPECT_EQ(trace.step_hz, 40.0);
    EXPECT_EQ(trace.n_points, kPoints);
    EXPECT_EQ(trace.n_traces, 6u);
    EXPECT_EQ(trace.flags, LMX_FLAG_GAP);
    // 10 log10(0.25) is -6.02 dB. Point 10 covers bins 40 to 43 and the peak detector keeps the
    // tone among them.
    EXPECT_NEAR(newest_trace(0)[10], -6.0206f, 1e-3);
    EXPECT_NEAR(newest_trace(0)[3], -60.0f, 1e-3);
    EXPECT_EQ(newest_trace(1)[10], -kInf) << "an off trace";
    const lmx::TraceDescriptor d0 = descriptor(0);
    EXPECT_EQ(d0.mode, LMX_TRACE_WRITE);
    EXPECT_EQ(d0.detector, LMX_DET_PEAK);
    // Trace updates count display periods, not frames: three frames make one.
    EXPECT_EQ(d0.updates, 1u);
    EXPECT_EQ(descriptor(5).avg_count, 10u);

    const lmx_shm_slot_header& persistence = newest_header(lmx::SlotKind::persistence);
    EXPECT_EQ(persistence.n_points, kPoints);
    EXPECT_EQ(persistence.n_traces, 0u);
    EXPECT_EQ(persistence.rows, 512u);
    EXPECT_EQ(persistence.aux0, 0.0f);
    EXPECT_EQ(persistence.aux1, 100.0f);
    // 6.02 * 5.12 = 30.8, cut to level 30, and 60 * 5.12 = 307.2, cut to 307. The count of 3 is
    // one per frame.
    EXPECT_EQ(persistence_cell(10, 30), 3) << "-6 dB is level 30 of 0..-100 dB";
    EXPECT_EQ(persistence_cell(3, 307), 3) << "-60 dB is level 307";

    const lmx_shm_slot_header& bins = newest_header(lmx::SlotKind::bins);
    EXPECT_EQ(bins.start_hz, 1005.0);
    EXPECT_EQ(bins.step_hz, 10.0);
    EXPECT_EQ(bins.n_points, kBins);
    EXPECT_EQ(bins.n_traces, 1u);
    const float* bin_db = reinterpret_cast<const float*>(newest(lmx::SlotKind::bins) + LMX_SHM_SLOT_PAYLOAD);
    // Compared with fast_db itself rather than a rounded decibel figure, so equality can be exact.
    EXPECT_EQ(bin_db[41], lmx::fast_db(0.25f));

    // From the sample peak passed to feed(), not from the spectrum: 20 log10(64 / 128). It matches
    // the tone's level only by the choice of numbers.
    EXPECT_FLOAT_EQ(header().peak_dbfs, -6.0206f);
    EXPECT_EQ(header().clipped_samples, 3u);
    // Three frames of 32 input samples each.
    EXPECT_EQ(header().samples_in, 96u);

    // The next publication starts from a clean slate: no flags, no peak.
    feed(a, s, 1);
    a.publish(2234);
    EXPECT_EQ(newest_header(lmx::SlotKind::trace).flags, 0u);
    // The frame fed above reports a peak of 0, whose logarithm is minus infinity.
    EXPECT_EQ(header().peak_dbfs, -kInf);
    // The publication at 1234 was past its deadline of 1000, so the next was set to 2234;
    // publishing exactly then adds one more period.
    EXPECT_EQ(a.next_deadline(), 3234);
}

TEST_F(AggregatorTest, SpectrogramRowsCarryTheirFramesMaximumAndFlags) {
    Aggregator& a = *aggregator_;
    const std::vector<float> quiet = spectrum(1e-8f, 41, 1e-8f);
    const std::vector<float> tone = spectrum(1e-8f, 41, 1e-2f);
    feed(a, quiet, 1);
    feed(a, tone, 1, LMX_FLAG_CLIP);
    // Brings the row to four frames with the tone in only one of them. A last-value or averaging
    // row would not show -20 dB.
    feed(a, quiet, 2);
    ASSERT_EQ(header().spectro_rows, 1u);
    feed(a, quiet, kFramesPerRow);
    ASSERT_EQ(header().spectro_rows, 2u);

    const auto* rows = reinterpret_cast<const lmx_shm_spectro_row*>(publisher_->base() + LMX_SHM_SPECTRO_HEADERS_OFFSET);
    const auto* values = reinterpret_cast<const float*>(publisher_->base() + LMX_SHM_SPECTRO_ROWS_OFFSET);
    EXPECT_EQ(rows[0].tag, 5u);
    EXPECT_EQ(rows[0].flags, LMX_FLAG_CLIP);
    EXPECT_EQ(rows[0].count, kPoints);
    EXPECT_EQ(rows[0].start_hz, 1000.0);
    EXPECT_EQ(rows[0].step_hz, 40.0);
    EXPECT_FLOAT_EQ(values[10], -20.0f);
    EXPECT_EQ(rows[1].flags, 0u) << "flags start again with each row";
    // The stride is in bytes, so it is divided by 4 to step through floats.
    EXPECT_FLOAT_EQ(values[LMX_SHM_SPECTRO_ROWS_STRIDE / 4 + 10], -80.0f);
    EXPECT_LE(rows[0].ticks, rows[1].ticks);
}

TEST(FramesPerRow, RoundsToTheNearestWithinOneTo2Pow31) {
    struct Case {
        double row_s, rate_hz;
        uint32_t hop;
        uint32_t frames;
    };
    // 0.1 s at 2 MHz and hop 512 is 390.6 frames, rounded to 391, and 0.000384 s is 1.5, rounded
    // up to 2. A tiny row time still gives one frame, and an hour at a hop of 1 is held at 2^31.
    const Case cases[] = {{0.1, 2e6, 512, 391}, {0.01, 2e6, 512, 39}, {1e-9, 2e6, 512, 1},
                          {3600.0, 1e9, 1, 0x80000000u}, {0.000384, 2e6, 512, 2}};
    for (const Case& c : cases) EXPECT_EQ(lmx::frames_per_row(c.row_s, c.rate_hz, c.hop), c.frames) << c.row_s;
}

TEST_F(AggregatorTest, PendingChangesTakeEffectBeforeTheNextFrame) {
    Aggregator& a = *aggregator_;
    const std::vector<float> tone = spectrum(1e-8f, 41, 1e-2f);
    feed(a, tone, kFramesPerPeriod + 1);  // one period, and a row of 4 frames
    feed(a, tone, 1);                     // one frame into the next row

    lmx_traces traces = lmx::default_traces(LMX_DET_PEAK);
    traces.traces[1].mode = LMX_TRACE_MAX_HOLD;
    a.post_traces(traces);
    lmx::DisplayChange change;
    // The same levels as before, so this change alone must not clear the persistence image.
    change.levels = lmx::PersistenceLevels{0.0f, 100.0f};
    change.persist_decay_s = 2.0;
    change.frames_per_row = 2;
    change.tag = 77;
    a.post_display(change);
    EXPECT_EQ(a.reducer().traces().traces[1].mode, LMX_TRACE_OFF) << "nothing changes before the next frame";
    EXPECT_EQ(header().spectro_rows, 1u);

    feed(a, tone, 1);
    EXPECT_EQ(a.reducer().traces().traces[1].mode, LMX_TRACE_MAX_HOLD);
    EXPECT_EQ(a.reducer().trace_updates(0), 1u) << "an unchanged trace keeps its updates";
    EXPECT_EQ(header().spectro_rows, 2u) << "the partial row went out when the row length changed";
    EXPECT_EQ(header().tag, 77u);
    // The frame period divided by the decay time, 0.001 / 2, as an exponent.
    EXPECT_EQ(a.persistence().growth(), std::exp(1e-3 / 2.0));
    a.publish(1);
    // -20 dB is level 102 of 100 dB, and the 6 comes from five frames before the change and one
    // after it.
    EXPECT_EQ(persistence_cell(10, 102), 6) << "only the decay changed: the image stays";

    change.levels.range_db = 60.0f;
    a.post_display(change);
    feed(a, tone, 1);
    a.publish(2);
    EXPECT_EQ(persistence_cell(10, 102), 0) << "a new range clears the image";
    // With 60 dB over 512 levels, -20 dB moves to 20 * 512 / 60 = 170.7, level 170. Only the frame
    // fed after the change is counted.
    EXPECT_EQ(persistence_cell(10, 170), 1);

    a.post_clear_persistence();
    // The clear waits for a frame, and a quiet one is used so that it does not refill the tone's
    // cell.
    feed(a, spectrum(1e-8f, 41, 1e-8f), 1);
    a.publish(10);
    EXPECT_EQ(persistence_cell(10, 170), 0);
    EXPECT_EQ(newest_header(lmx::SlotKind::trace).tag, 77u);
}

TEST_F(AggregatorTest, ContinuationClampsTheDeadlineAndCarriesGapAndTraces) {
    struct Case {
        int publications;      // by the old display, all at 5000
        int64_t new_deadline;  // the old one's is 5000 + publications * P
    };
    // The deadline handed over is held between one and three periods after the last publication.
    // Five publications at 5000 push the old one to 10000, which becomes 8000; the first two cases
    // lie within the limits and pass unchanged.
    const Case cases[] = {{1, 5000 + kPeriod}, {2, 5000 + 2 * kPeriod}, {5, 5000 + 3 * kPeriod}};
    const std::vector<float> tone = spectrum(1e-8f, 41, 1e-2f);
    for (const Case& c : cases) {
        auto old = make(small_geometry(), lmx::default_traces(LMX_DET_PEAK));
        for (int i = 0; i < c.publications; ++i) old->publish(5000);
        auto next = make(small_geometry(), lmx::default_traces(LMX_DET_PEAK));
        next->continue_from(*old, SinkContinuation{});
        EXPECT_EQ(next->last_publish_ticks(), 5000) << c.publications;
        EXPECT_EQ(next->next_deadline(), c.new_deadline) << c.publications;
        EXPECT_EQ(next->publication_flags(), 0u) << c.publications;
    }

    auto old = make(small_geometry(), lmx::default_traces(LMX_DET_PEAK));
    feed(*old, tone, 2 * kFramesPerPeriod);
    ASSERT_EQ(old->reducer().trace_updates(0), 2u);
    auto lost = make(small_geometry(), lmx::default_traces(LMX_DET_PEAK));
    lost->continue_from(*old, SinkContinuation{true, false});
    EXPECT_EQ(lost->publication_flags(), LMX_FLAG_GAP) << "frames lost in the change";
    EXPECT_EQ(lost->reducer().trace_updates(0), 0u);

    // The seventh frame leaves the old display with a pending gap and one frame into its third
    // period, both of which the `kept` case must find again.
    feed(*old, tone, 1, LMX_FLAG_GAP);
    auto settled = make(small_geometry(), lmx::default_traces(LMX_DET_PEAK));
    settled->continue_from(*old, SinkContinuation{});
    EXPECT_EQ(settled->publication_flags(), 0u) << "a settle carries no gap";
    EXPECT_EQ(settled->reducer().trace_updates(0), 0u) << "nor the traces";
    auto kept = make(small_geometry(), lmx::default_traces(LMX_DET_PEAK));
    kept->continue_from(*old, SinkContinuation{false, true, true});
    EXPECT_EQ(kept->publication_flags() & LMX_FLAG_GAP, LMX_FLAG_GAP) << "the old display's pending gap";
    EXPECT_EQ(kept->reducer().trace_updates(0), 2u) << "the traces carry over";
    EXPECT_EQ(kept->reducer().frames_in_period(), 1u) << "and so does the display period under way";

    // From a swept display: its clock clamped the same way, and its gap.
    auto from_sweep = make(small_geometry(), lmx::default_traces(LMX_DET_PEAK));
    // The arguments are the last publication, the old deadline and whether a gap is pending. Ten
    // periods ahead is cut to three, and further down a deadline equal to the last publication is
    // raised to one period after it.
    from_sweep->continue_clock(7000, 7000 + 10 * kPeriod, true);
    EXPECT_EQ(from_sweep->last_publish_ticks(), 7000);
    EXPECT_EQ(from_sweep->next_deadline(), 7000 + 3 * kPeriod);
    EXPECT_EQ(from_sweep->publication_flags(), LMX_FLAG_GAP);
    auto early = make(small_geometry(), lmx::default_traces(LMX_DET_PEAK));
    early->continue_clock(7000, 7000, false);
    EXPECT_EQ(early->next_deadline(), 7000 + kPeriod);
    EXPECT_EQ(early->publication_flags(), 0u);

    DisplayGeometry wider = small_geometry();
    wider.n_points = kPoints * 2;
    auto other = make(wider, lmx::default_traces(LMX_DET_PEAK));
    // The same continuation as for `kept`, so only the different number of points can explain the
    // lost traces.
    other->continue_from(*old, SinkContinuation{false, true, true});
    EXPECT_EQ(other->reducer().trace_updates(0), 0u) << "another display geometry cannot take them";
}

}  // namespace
