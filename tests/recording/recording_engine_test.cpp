// Recordings and saves through a streaming engine: the files are the fed
// bytes, the segment logs say where the stream jumped, lost input, clipped,
// changed flags or changed its chain.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "tests/recording/recording_fixture.h"

namespace lmx_test {
namespace {

using RecorderThreads = RecordingTest;

// Feeds a known byte stream to a running engine, then checks the recorded or saved file against
// the fed bytes and the status and segment log against positions worked out from the same feeds. A
// test drains the engine before it takes read_pos(), so that the position stands still while it is
// used. Writing goes on after a stop or save call has returned, so files are read only after
// recording_done() or save_done(). Feeds and positions count bytes while records count samples of
// two bytes, hence the divisions by 2.
constexpr uint64_t kMiB = 1048576;

// Leaves flags and tag to the callers. The rate is fixed at 2 MS/s because even the
// reconfiguration below keeps it. `what` names the record in each message, since a failure in this
// helper reports the same source line whichever record was wrong.
void expect_record(const lmx_segment& r, uint32_t kind, uint64_t file_sample, uint64_t stream_sample, uint64_t count,
                   const char* what) {
    EXPECT_EQ(r.size, 64u) << what;
    EXPECT_EQ(r.kind, kind) << what;
    EXPECT_EQ(r.file_sample, file_sample) << what;
    EXPECT_EQ(r.stream_sample, stream_sample) << what;
    EXPECT_EQ(r.count, count) << what;
    EXPECT_EQ(r.rate_hz, 2e6) << what;
}

TEST_F(RecorderThreads, ContinuousFileIsTheStreamAcrossGapClipSettleReconfigurationAndFlags) {
    start_with(fast_config());
    const std::string path = folder_.file("continuous.iq");
    ASSERT_EQ(lmx_engine_record_start(handle_, path.c_str()), LMX_OK) << lmx_last_error();

    // Byte 1001 is the second byte of sample 500 (1001 / 2, rounded down), which is where the clip
    // record is expected.
    feed_stream(3 * kMiB / 2, /*clip_at=*/1001);
    drain();
    // The drain puts the gap at a known place: 1,572,864 bytes have been fed, so its record must
    // name sample 786,432.
    const uint64_t gap_at = fed_.size();
    ASSERT_EQ(lmx_engine_mark_gap(handle_), LMX_OK);
    feed_stream(kMiB / 2);
    drain();
    const uint64_t settled_at = read_pos();
    const uint64_t settle_bytes = 100000;
    ASSERT_EQ(lmx_engine_settle(handle_, settle_bytes), LMX_OK) << lmx_last_error();
    // The discarded stretch is counted from the end of what was fed, so the stream resumes
    // settle_bytes after that point. The next feed therefore loses its first 100,000 bytes and
    // delivers the remaining half MiB.
    const uint64_t resumed_at = fed_.size() + settle_bytes;
    feed_stream(settle_bytes + kMiB / 2);
    drain();
    const uint64_t reconfigured_at = read_pos();
    lmx_config wider = fast_config();
    wider.fft_size = 2048;
    wider.bin_hi = 2048;
    ASSERT_EQ(lmx_engine_configure(handle_, &wider, 7), LMX_OK) << lmx_last_error();
    feed_stream(kMiB / 2);
    drain();
    const uint64_t flagged_at = read_pos();
    ASSERT_EQ(lmx_engine_set_flags(handle_, LMX_FLAG_REF_UNTRUSTED), LMX_OK);
    feed_stream(kMiB / 2 + 2);
    ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);

    const lmx_record_status s = recording_done();
    EXPECT_EQ(s.state, LMX_REC_FINISHED);
    EXPECT_EQ(s.end_reason, LMX_REC_END_STREAM_STOPPED);
    EXPECT_STREQ(s.message, "");
    // The expected file is the stream with the range from settled_at to resumed_at cut out and the
    // two ends joined.
    std::vector<int8_t> expected = fed(0, settled_at);
    const std::vector<int8_t> after = fed(resumed_at, fed_.size());
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(s.bytes, expected.size());
    EXPECT_TRUE(read_file(path) == expected) << "the file is not the fed stream";
    uint64_t ticks = 0;
    uint64_t handed = 0;
    ASSERT_EQ(lmx_test_history_cost(handle_, &ticks, &handed), LMX_OK);
    EXPECT_EQ(handed, expected.size()) << "every byte not discarded by the settle reached the history";
    EXPECT_GT(ticks, 0u);

    // File positions after the settle are shifted by the bytes it discarded.
    const uint64_t shift = resumed_at - settled_at;
    const std::vector<lmx_segment> log = segments(LMX_SEGMENTS_RECORDING);
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(s.segments, 6u);
    expect_record(log[0], LMX_SEG_START, 0, 0, 0, "start");
    EXPECT_EQ(log[0].tag, 7u);
    expect_record(log[1], LMX_SEG_CLIP, 500, 500, 1, "clip");
    expect_record(log[2], LMX_SEG_GAP, gap_at / 2, gap_at / 2, 0, "gap");
    // A jump is the one record here where the two positions part: the file goes on at the old
    // sample while the stream continues at the new one, and count holds the difference. With
    // everything read before the settle, shift is 100,000 bytes and count 50,000 samples.
    expect_record(log[3], LMX_SEG_JUMP, settled_at / 2, resumed_at / 2, shift / 2, "settle");
    expect_record(log[4], LMX_SEG_RECONFIGURE, (reconfigured_at - shift) / 2, reconfigured_at / 2, 0, "reconfigure");
    expect_record(log[5], LMX_SEG_FLAGS, (flagged_at - shift) / 2, flagged_at / 2, 0, "flags");
    EXPECT_EQ(log[5].flags, LMX_FLAG_REF_UNTRUSTED);
}

// The first recording stays below one MiB, so its bytes reach the file only because the stop
// flushes the remainder. The second starts in the same stream and must count its bytes and
// segments from zero, while its stream positions carry on.
TEST_F(RecorderThreads, StopReleasesTheMiBRuleAndANewStartResetsTheCounters) {
    start_with(fast_config());
    const std::string first = folder_.file("first.iq");
    ASSERT_EQ(lmx_engine_record_start(handle_, first.c_str()), LMX_OK) << lmx_last_error();
    feed_stream(300000);
    drain();
    const uint64_t stopped_at = read_pos();
    ASSERT_EQ(lmx_engine_record_stop(handle_), LMX_OK) << lmx_last_error();
    lmx_record_status s = recording_done();
    EXPECT_EQ(s.state, LMX_REC_FINISHED);
    EXPECT_EQ(s.end_reason, LMX_REC_END_HOST);
    EXPECT_EQ(s.bytes, stopped_at);
    EXPECT_EQ(s.bytes % 2, 0u);
    EXPECT_TRUE(read_file(first) == fed(0, stopped_at));
    EXPECT_EQ(lmx_engine_record_stop(handle_), LMX_ERR_UNAVAILABLE);
    EXPECT_STREQ(lmx_last_error(), "record stop: no recording is under way");

    const std::string second = folder_.file("second.iq");
    ASSERT_EQ(lmx_engine_record_start(handle_, second.c_str()), LMX_OK) << lmx_last_error();
    s = status();
    EXPECT_EQ(s.state, LMX_REC_RECORDING);
    EXPECT_EQ(s.bytes, 0u);
    EXPECT_EQ(s.segments, 1u);
    // The path is the one already being recorded to, yet the answer is about the state: a
    // recording under way is reported ahead of any trouble with the file.
    EXPECT_EQ(lmx_engine_record_start(handle_, second.c_str()), LMX_ERR_STATE);
    EXPECT_STREQ(lmx_last_error(), "record start: a recording is under way");
    feed_stream(2 * kMiB + 1000);
    drain();
    EXPECT_TRUE(eventually([&] { return status().bytes == 2 * kMiB; })) << "whole MiB are written while recording";
    s = status();
    EXPECT_EQ(s.start_sample, stopped_at / 2);
    // The backlog is what the engine has read since the start but not yet written, here the tail
    // that does not fill a MiB.
    EXPECT_EQ(s.backlog, read_pos() - stopped_at - 2 * kMiB);
    ASSERT_EQ(lmx_engine_record_stop(handle_), LMX_OK);
    recording_done();
    EXPECT_TRUE(read_file(second) == fed(stopped_at, read_pos()));
    const std::vector<lmx_segment> log = segments(LMX_SEGMENTS_RECORDING);
    ASSERT_EQ(log.size(), 1u) << "a stream without incident gives only the start record";
    EXPECT_EQ(log[0].stream_sample, stopped_at / 2);
}

// The history has to be set before start_with(), because the ring is sized when the engine starts.
TEST_F(RecorderThreads, SaveLastWritesTheSecondsBeforeTheMoment) {
    ASSERT_EQ(lmx_engine_set_history(handle_, 1.0), LMX_OK);
    start_with(fast_config());
    feed_stream(3 * kMiB, /*clip_at=*/3 * kMiB - 3000);
    feed_stream(3 * kMiB);
    drain();
    const uint64_t end = read_pos();

    struct Case {
        double seconds;
        uint64_t bytes;  // half a second, or everything held (1 s of 2 MS/s)
    };
    // The second case asks for 10 s but gets only the one second of history: 2,000,000 samples of
    // two bytes. With all 6,291,456 fed bytes read, it starts at byte 2,291,456 and includes the
    // clip at byte 3,142,728; the half second starts at 4,291,456 and does not.
    for (const Case c : {Case{0.5, 2000000}, Case{10.0, 4000000}}) {
        const std::string path = folder_.file("save_" + std::to_string(c.bytes) + ".iq");
        ASSERT_EQ(lmx_engine_save_last(handle_, path.c_str(), c.seconds, 0), LMX_OK) << lmx_last_error();
        const lmx_record_status s = save_done();
        EXPECT_EQ(s.save_state, LMX_SAVE_SAVED) << c.seconds;
        EXPECT_EQ(s.save_end_reason, LMX_SAVE_END_COMPLETE) << c.seconds;
        EXPECT_EQ(s.save_bytes, c.bytes) << c.seconds;
        EXPECT_EQ(s.save_start_sample, (end - c.bytes) / 2) << c.seconds;
        EXPECT_NEAR(s.history_s, 1.0, 1e-12);
        EXPECT_TRUE(read_file(path) == fed(end - c.bytes, end)) << c.seconds;
        const std::vector<lmx_segment> log = segments(LMX_SEGMENTS_SAVE);
        ASSERT_GE(log.size(), 1u);
        expect_record(log[0], LMX_SEG_START, 0, (end - c.bytes) / 2, 0, "save start");
        EXPECT_EQ(s.save_segments, log.size());
        if (c.bytes == 4000000) {
            // The clipped sample lies inside the longer stretch only.
            ASSERT_EQ(log.size(), 2u);
            const uint64_t clip_sample = (3 * kMiB - 3000) / 2;
            expect_record(log[1], LMX_SEG_CLIP, clip_sample - (end - c.bytes) / 2, clip_sample, 1, "save clip");
        } else {
            EXPECT_EQ(log.size(), 1u);
        }
    }
}

// Moments are perf_counter() ticks, so the difference between the lowest int64_t and a positive
// counter value does not fit in 64 bits. The extremes must still come out as "long gone" and "not
// yet".
TEST_F(RecorderThreads, SaveLastMomentsAtTheEndsOfTheCounterAreAnsweredNotOverflowed) {
    ASSERT_EQ(lmx_engine_set_history(handle_, 1.0), LMX_OK);
    start_with(fast_config());
    feed_stream(kMiB);
    drain();
    const std::string past = folder_.file("far_past.iq");
    EXPECT_EQ(lmx_engine_save_last(handle_, past.c_str(), 0.5, std::numeric_limits<int64_t>::min()), LMX_ERR_GONE);
    EXPECT_STREQ(lmx_last_error(), "save last: nothing of that moment is still held");
    const std::string future = folder_.file("far_future.iq");
    ASSERT_EQ(lmx_engine_save_last(handle_, future.c_str(), 0.5, std::numeric_limits<int64_t>::max()), LMX_OK);
    // The stream can never reach that moment, so the stop is what ends the wait and lets the save
    // finish with what is there.
    ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);
    const lmx_record_status s = save_done();
    EXPECT_EQ(s.save_state, LMX_SAVE_SAVED) << "a moment far ahead saves what the stream reached";
    EXPECT_EQ(s.save_end_reason, LMX_SAVE_END_MOMENT_MISSED);
}

}  // namespace
}  // namespace lmx_test
