// Recordings of trigger events: the events the triggers publish in the
// mapping's log become segments (merged when they overlap, continued when a
// merged one would grow too long), written back to back, each with its
// skip and trigger records.
#include <gtest/gtest.h>

#include <bit>
#include <utility>
#include <vector>

#include "tests/recording/recording_fixture.h"

namespace lmx_test {
namespace {

using TriggeredRecordingThreads = RecordingTest;

// One record the log must hold. The stream position is signed because the time before an event can
// reach back past the recording's start.
struct Expected {
    uint32_t kind;
    uint64_t file_sample;
    int64_t stream_sample;  // from the stream position at the recording's start
    uint64_t count;
};

// Positions count from the start of the case's own recording, and the time after an event runs
// from the event's start, not its end: 300000 with 0.01 s at 2 MS/s ends at 320000.
struct Case {
    const char* what;
    double pre_s, post_s;
    uint64_t feed_bytes;
    std::vector<uint64_t> event_starts;                 // stream samples; each event lasts 100 samples
    std::vector<std::pair<int64_t, int64_t>> stretches;  // stream samples the file holds, in order
    std::vector<Expected> log;
};

// 2 MS/s; history 0 s gives a ring of 4e6 frames, so a segment may grow to
// (4e6 - 0.25 s) / 2 = 1.75e6 frames.
const Case kCases[] = {
    {"two apart", 0.01, 0.01, 2 * 1048576, {300000, 800000}, {{280000, 320000}, {780000, 820000}},
     {{LMX_SEG_START, 0, 280000, 0},
      {LMX_SEG_TRIGGER, 20000, 300000, 100},
      {LMX_SEG_SKIP, 40000, 780000, 460000},
      {LMX_SEG_TRIGGER, 60000, 800000, 100}}},
    {"overlapping merge", 0.2, 0.2, 2 * 1048576, {300000, 500000}, {{-100000, 900000}},
     {{LMX_SEG_START, 0, -100000, 0},
      {LMX_SEG_TRIGGER, 400000, 300000, 100},
      {LMX_SEG_TRIGGER, 600000, 500000, 100}}},
    {"continued past the longest segment", 0.0, 1.0, 7800000, {200000, 1000000, 1800000}, {{200000, 3800000}},
     {{LMX_SEG_START, 0, 200000, 0},
      {LMX_SEG_TRIGGER, 0, 200000, 100},
      {LMX_SEG_TRIGGER, 2000000, 1000000, 100},
      {LMX_SEG_TRIGGER, 2000000, 1800000, 100}}},
};

TEST_F(TriggeredRecordingThreads, EventsBecomeSegmentsWrittenBackToBack) {
    start_with(fast_config());
    // The cases share one engine and one growing stream, so their order matters: the merge case
    // begins 100000 frames before its own start and finds them only because the case before it has
    // fed data.
    for (const Case& c : kCases) {
        const std::string path = folder_.file(std::string(c.what) + ".iq");
        ASSERT_EQ(lmx_engine_record_each_start(handle_, path.c_str(), c.pre_s, c.post_s), LMX_OK) << lmx_last_error();
        const int64_t base = static_cast<int64_t>(fed_.size() / 2);
        for (const uint64_t start : c.event_starts) {
            // The events are published before their samples are fed, so the recorder has to wait
            // for the stream to reach them. Adding the start to the ticks makes each event's stamp
            // distinct.
            publish_trigger_event(base + start, base + start + 100, 4242 + start, LMX_TRIG_LEVEL, -12.5f);
        }
        for (uint64_t left = c.feed_bytes; left > 0;) {
            const uint64_t n = std::min<uint64_t>(left, 1048576);
            feed_stream(n);
            left -= n;
        }
        // The fed data has to be through the engine before the stop, or the last stretch could be
        // cut short.
        drain();
        ASSERT_EQ(lmx_engine_record_stop(handle_), LMX_OK);
        const lmx_record_status s = recording_done();
        EXPECT_EQ(s.state, LMX_REC_FINISHED) << c.what;
        EXPECT_EQ(s.dropped, 0u) << c.what;
        EXPECT_EQ(s.start_sample, static_cast<uint64_t>(base + c.stretches.front().first)) << c.what;

        // The file must equal the stretches joined with nothing between them; a frame is 2 bytes,
        // hence the doubling.
        std::vector<int8_t> expected;
        for (const auto& [a, b] : c.stretches) {
            const std::vector<int8_t> part = fed(2 * static_cast<uint64_t>(base + a), 2 * static_cast<uint64_t>(base + b));
            expected.insert(expected.end(), part.begin(), part.end());
        }
        EXPECT_EQ(s.bytes, expected.size()) << c.what;
        EXPECT_TRUE(read_file(path) == expected) << c.what;

        const std::vector<lmx_segment> log = segments(LMX_SEGMENTS_RECORDING);
        ASSERT_EQ(log.size(), c.log.size()) << c.what;
        // A skip record sits where the next stretch begins and counts the frames left out: 780000
        // - 320000 = 460000. In the continued case the first segment ends at stream sample
        // 2200000, file sample 2000000. Both later events start before that point, so their
        // trigger records are placed at 2000000, where the continuing segment begins, and keep
        // their true stream samples. No skip is logged, as no frame is missing between the
        // segments.
        for (size_t i = 0; i < log.size(); ++i) {
            const Expected& e = c.log[i];
            const auto stream = static_cast<uint64_t>(base + e.stream_sample);
            EXPECT_EQ(log[i].kind, e.kind) << c.what << " record " << i;
            EXPECT_EQ(log[i].file_sample, e.file_sample) << c.what << " record " << i;
            EXPECT_EQ(log[i].stream_sample, stream) << c.what << " record " << i;
            EXPECT_EQ(log[i].count, e.count) << c.what << " record " << i;
            // The stream position minus base is the event's start, so this rebuilds the published
            // ticks. The peak travels as the float's bit pattern and is compared as such.
            if (e.kind == LMX_SEG_TRIGGER) {
                EXPECT_EQ(log[i].ticks, static_cast<int64_t>(4242 + stream - base)) << c.what;
                EXPECT_EQ(log[i].flags, static_cast<uint32_t>(LMX_TRIG_LEVEL)) << c.what;
                EXPECT_EQ(log[i].value, std::bit_cast<uint32_t>(-12.5f)) << c.what;
            }
        }
    }
}

TEST_F(TriggeredRecordingThreads, EventsPublishedBeforeTheStartOrOverwrittenAreNotRecorded) {
    start_with(fast_config());
    publish_trigger_event(1000, 1100, 1, LMX_TRIG_LEVEL, 0.0f);  // before the start: never recorded
    const std::string path = folder_.file("late.iq");
    ASSERT_EQ(lmx_engine_record_each_start(handle_, path.c_str(), 0.0, 0.001), LMX_OK) << lmx_last_error();
    // The stream passes the early event's samples well within this block. Had the event been
    // taken, 0.001 s would have put 2000 frames in the file, so the empty file shows it was
    // ignored.
    feed_stream(1048576);
    drain();
    ASSERT_EQ(lmx_engine_record_stop(handle_), LMX_OK);
    const lmx_record_status s = recording_done();
    EXPECT_EQ(s.state, LMX_REC_FINISHED);
    EXPECT_EQ(s.bytes, 0u);
    EXPECT_TRUE(read_file(path).empty());
    // The start record is there even when nothing was written.
    EXPECT_EQ(segments(LMX_SEGMENTS_RECORDING).size(), 1u);
}

}  // namespace
}  // namespace lmx_test
