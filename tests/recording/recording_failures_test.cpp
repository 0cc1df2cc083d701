// What a recording or save does when it cannot be served: refused starts
// with their codes and messages, the history ring's sizing, and every fault
// the writer can meet (slow disk, short write, full disk, lapped ring,
// overflowing log, missed moment, destruction while it writes), each ending
// with its state, reason, message and the file it leaves.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/stat.h>

#include "platform/file.h"
#include "tests/recording/recording_fixture.h"

#if !defined(_WIN32)
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace lmx_test {
namespace {

using RecorderRefusals = RecordingTest;
using RecorderFaultsThreads = RecordingTest;
using RecorderFaults = RecordingTest;

// Provokes refusals and writer faults, and checks what each leaves behind: return code, message,
// status, log and file. Refusals are compared right after the call through expect_refusal(). Fault
// tests arm lmx_test_fault() before the feed or call that has to run into it, then wait for
// recording_done() or save_done() and compare the file with the fed bytes. A failed recording
// keeps the part that was written, cut to whole samples, whereas a failed save leaves no file.
// Byte counts follow from 2 MS/s at two bytes per sample, which is 4,000,000 bytes a second.
constexpr uint64_t kMiB = 1048576;
// Shared by record_start and record_each_start, which both answer a bad path with the "record
// start" wording.
const std::string kPathMessage = "record start: the path must name a file, in UTF-8";

// Filled by position at the calls: a label for the test output, the expected code, then the exact
// message text.
struct Refusal {
    const char* what;
    int32_t code;
    std::string message;
};

// Has to wrap the refused call directly, since another failing call on the same thread in between
// would replace the last error. The message is turned into a std::string so that the text is
// compared and not the pointer.
void expect_refusal(int32_t got, const Refusal& r) {
    EXPECT_EQ(got, r.code) << r.what;
    EXPECT_EQ(std::string(lmx_last_error()), r.message) << r.what;
}

// The engine is idle at first, then running, held and stopped, and the order of the checks shows
// which refusal wins when several apply.
TEST_F(RecorderRefusals, StartsAndSavesRefuseBadPathsAndStates) {
    const std::string existing = folder_.file("existing.iq");
    { std::ofstream(existing) << "keep"; }
    const std::string missing_dir = folder_.file("missing/x.iq");
    const std::string folder_itself = folder_.path().string();

    expect_refusal(lmx_engine_record_start(handle_, nullptr), {"null path", LMX_ERR_NULL, "record start: null engine or path"});
    expect_refusal(lmx_engine_record_start(nullptr, "x"), {"null engine", LMX_ERR_NULL, "record start: null engine"});
    expect_refusal(lmx_engine_save_last(handle_, nullptr, 1, 0), {"null save path", LMX_ERR_NULL, "save last: null engine or path"});
    const std::string with_separator = folder_itself + "/";
    // "\xC0" is a lone lead byte, "\xED\xA0\x80" encodes the surrogate U+D800, and
    // "\xF4\x90\x80\x80" encodes U+110000, one past the last code point; none is valid UTF-8. The
    // separator at the end and "C:" leave no file name. The engine is not running yet, so
    // LMX_ERR_INVALID also shows that the path is checked before the state.
    for (const char* bad : {"", with_separator.c_str(), "\xC0", "a\xED\xA0\x80", "\xF4\x90\x80\x80", "C:"}) {
        expect_refusal(lmx_engine_record_start(handle_, bad), {bad, LMX_ERR_INVALID, kPathMessage});
        expect_refusal(lmx_engine_record_each_start(handle_, bad, 0.1, 0.1), {bad, LMX_ERR_INVALID, kPathMessage});
        expect_refusal(lmx_engine_save_last(handle_, bad, 1, 0),
                       {bad, LMX_ERR_INVALID, "save last: the path must name a file, in UTF-8"});
    }
    const std::string each_message = "record each start: pre_s must be 0 to 1 s and post_s 1 ms to 10 s";
    // One bound is broken at a time: pre below 0, post below 1 ms, post above 10 s, and a NaN,
    // which must not slip through because comparisons with it are false. Only the first pair is
    // spelled out, as the list's element type is deduced from it.
    for (const auto& [pre, post] : {std::pair{-0.1, 0.1}, {0.1, 0.0}, {0.1, 10.5}, {std::nan(""), 0.1}}) {
        expect_refusal(lmx_engine_record_each_start(handle_, "x.iq", pre, post), {"each", LMX_ERR_INVALID, each_message});
    }
    const std::string idle = "Nothing is being measured: press Run first.";
    expect_refusal(lmx_engine_record_start(handle_, folder_.file("a.iq").c_str()), {"not running", LMX_ERR_UNAVAILABLE, idle});
    // The history is off at this point too, as the same call after start_with() shows, so never
    // having run is reported ahead of that.
    expect_refusal(lmx_engine_save_last(handle_, folder_.file("a.iq").c_str(), 1, 0),
                   {"never ran", LMX_ERR_UNAVAILABLE, "Nothing to save yet: press Run first."});

    start_with(fast_config());
    expect_refusal(lmx_engine_save_last(handle_, folder_.file("a.iq").c_str(), 1, 0),
                   {"history 0", LMX_ERR_UNAVAILABLE, "Save last is off: turn it on in Settings \xE2\x96\xB8 Recording."});
    // A failed file creation has LMX_ERR_NOMEM as its code whatever the cause; only the system's
    // text tells an existing file from a missing folder.
    expect_refusal(lmx_engine_record_start(handle_, existing.c_str()),
                   {"existing", LMX_ERR_NOMEM, lmx::platform::error_text(EEXIST)});
    EXPECT_TRUE(read_file(existing) == std::vector<int8_t>({'k', 'e', 'e', 'p'})) << "an existing file is never touched";
    expect_refusal(lmx_engine_record_start(handle_, folder_itself.c_str()),
                   {"a folder", LMX_ERR_NOMEM, lmx::platform::error_text(EEXIST)});
    expect_refusal(lmx_engine_record_start(handle_, missing_dir.c_str()),
                   {"missing folder", LMX_ERR_NOMEM, lmx::platform::error_text(ENOENT)});
    EXPECT_EQ(status().state, LMX_REC_NEVER_STARTED) << "a failed start changes no status";

    // Both lengths sit exactly on a limit, 1 s before and 1 ms after, and must be accepted.
    ASSERT_EQ(lmx_engine_record_each_start(handle_, folder_.file("each.iq").c_str(), 1.0, 0.001), LMX_OK)
        << lmx_last_error();
    ASSERT_EQ(lmx_engine_record_stop(handle_), LMX_OK);
    recording_done();
    // No feed can use up the largest possible count, so the hold is certain to be in force when
    // the recording is tried.
    ASSERT_EQ(lmx_engine_settle(handle_, std::numeric_limits<uint64_t>::max()), LMX_OK);
    expect_refusal(lmx_engine_record_start(handle_, folder_.file("held.iq").c_str()),
                   {"held", LMX_ERR_UNAVAILABLE, "record start: the stream is held while a device change settles"});
    ASSERT_EQ(lmx_engine_settle(handle_, 0), LMX_OK);
    ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);

    // With a history, a moment before anything held is gone.
    ASSERT_EQ(lmx_engine_set_history(handle_, 1.0), LMX_OK);
    ASSERT_EQ(lmx_engine_start(handle_), LMX_OK);
    feed_stream(kMiB);
    drain();
    expect_refusal(lmx_engine_save_last(handle_, folder_.file("s.iq").c_str(), 0.0, 0),
                   {"seconds", LMX_ERR_INVALID, "save last: seconds must be finite and > 0"});
    // A moment of 0 means now, as in the other saves, but 1 is a real tick value from long before
    // this stream began.
    expect_refusal(lmx_engine_save_last(handle_, folder_.file("old.iq").c_str(), 1.0, 1),
                   {"old moment", LMX_ERR_GONE, "save last: nothing of that moment is still held"});
    EXPECT_FALSE(file_exists(folder_.file("old.iq")));
}

// The limits 0 and 60 are themselves accepted, and the refused values lie just outside them.
TEST_F(RecorderRefusals, HistorySettingsStatusAndSegmentArguments) {
    for (double bad : {-0.001, 60.001, std::nan("")}) {
        expect_refusal(lmx_engine_set_history(handle_, bad),
                       {"history", LMX_ERR_INVALID, "set_history: seconds must be finite, 0 to 60"});
    }
    EXPECT_EQ(lmx_engine_set_history(handle_, 0.0), LMX_OK);
    EXPECT_EQ(lmx_engine_set_history(handle_, 60.0), LMX_OK);
    uint64_t ticks = 0;
    uint64_t bytes = 0;
    // Engine and output are both null here; the output is the one reported.
    expect_refusal(lmx_test_history_cost(nullptr, &ticks, nullptr), {"cost", LMX_ERR_NULL, "test history cost: null output"});
    expect_refusal(lmx_test_history_cost(nullptr, &ticks, &bytes), {"cost", LMX_ERR_NULL, "test history cost: null engine"});
    EXPECT_EQ(lmx_test_history_ring_id(nullptr), nullptr);
    EXPECT_EQ(lmx_test_history_ring_id(handle_), nullptr) << "no ring before the first start";
    lmx_record_status s{};
    // The size must match exactly, so a caller built against another layout of the struct is
    // turned away instead of being written to.
    s.struct_size = 247;
    expect_refusal(lmx_engine_record_status(handle_, &s),
                   {"status", LMX_ERR_INVALID, "record status: struct_size is not sizeof(lmx_record_status) of this library"});
    expect_refusal(lmx_engine_record_segments(handle_, 2, 0, nullptr, 0),
                   {"which", LMX_ERR_INVALID, "record segments: which must be 0 (the recording's) or 1 (the last save's)"});
    expect_refusal(lmx_engine_record_segments(handle_, 0, 0, nullptr, 1), {"out", LMX_ERR_NULL, "record segments: null output"});
    // A null output is fine when there is room for no records. Asking before anything was recorded
    // or saved, even from index 5, gives a count of 0 and not an error.
    EXPECT_EQ(lmx_engine_record_segments(handle_, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(lmx_engine_record_segments(handle_, 1, 5, nullptr, 0), 0);
}

// First checks the ring's size at successive starts, then whether it is the same ring, by its id.
TEST_F(RecorderFaultsThreads, RingIsSizedAtEachStartAndReusedWhenNothingHoldsIt) {
    struct Case {
        double history_s;
        uint64_t cap;
        uint64_t ring_bytes;
    };
    // 2 MS/s, 2 bytes per sample: (history + 2 s) of samples within the cap, never below 2^20 frames.
    const Case cases[] = {{0.0, 0, 8000000}, {1.0, 0, 12000000}, {1.0, 1, 2 * kMiB}, {0.0, 9000001, 8000000}};
    const lmx_config config = fast_config();
    ASSERT_EQ(lmx_engine_configure(handle_, &config, 7), LMX_OK);
    for (const Case& c : cases) {
        ASSERT_EQ(lmx_engine_set_history(handle_, c.history_s), LMX_OK);
        ASSERT_EQ(lmx_test_set_history_cap(handle_, c.cap), LMX_OK);
        ASSERT_EQ(lmx_engine_start(handle_), LMX_OK);
        EXPECT_EQ(status().ring_bytes, c.ring_bytes) << c.history_s << " s, cap " << c.cap;
        ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);
    }
    ASSERT_EQ(lmx_engine_start(handle_), LMX_OK);
    const void* id = lmx_test_history_ring_id(handle_);
    ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);
    ASSERT_EQ(lmx_engine_start(handle_), LMX_OK);
    EXPECT_EQ(lmx_test_history_ring_id(handle_), id) << "unchanged settings keep the ring";

    // A recording still being written holds the ring: the next start makes a new one.
    ASSERT_EQ(lmx_engine_record_start(handle_, folder_.file("held.iq").c_str()), LMX_OK);
    // The delay keeps the writer busy with the old ring across the stop and the next start.
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_WRITER_DELAY, 400), LMX_OK);
    feed_stream(2 * kMiB + 4000);
    ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_RING_RELEASE_DELAY, 100), LMX_OK);
    ASSERT_EQ(lmx_engine_start(handle_), LMX_OK);
    // The unfinished recording keeps the old ring alive, so its address cannot be handed out again
    // and the two ids can be compared reliably.
    EXPECT_NE(lmx_test_history_ring_id(handle_), id);
    const lmx_record_status s = recording_done();
    EXPECT_EQ(s.state, LMX_REC_FINISHED);
    EXPECT_EQ(s.end_reason, LMX_REC_END_STREAM_STOPPED);
    EXPECT_TRUE(read_file(folder_.file("held.iq")) == fed(0, fed_.size())) << "the replaced ring lived on for its job";
}

// Only whole MiB are written while recording, so at least the last 1,000 bytes are still owed when
// the stop comes. That makes the STOPPING state certain to be passed through, and the delay makes
// it last long enough to be seen.
TEST_F(RecorderFaultsThreads, StopDuringADelayedWriteStillWritesEverythingOwed) {
    start_with(fast_config());
    const std::string path = folder_.file("slow.iq");
    ASSERT_EQ(lmx_engine_record_start(handle_, path.c_str()), LMX_OK);
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_WRITER_DELAY, 300), LMX_OK);
    feed_stream(2 * kMiB + 1000);
    drain();
    ASSERT_TRUE(eventually([&] { return status().bytes >= kMiB; }));
    const uint64_t owed = read_pos();
    ASSERT_EQ(lmx_engine_record_stop(handle_), LMX_OK);
    EXPECT_EQ(status().state, LMX_REC_STOPPING);
    // A recording that is still finishing gives LMX_ERR_TIMEOUT, unlike one under way, which gives
    // LMX_ERR_STATE.
    EXPECT_EQ(lmx_engine_record_start(handle_, folder_.file("next.iq").c_str()), LMX_ERR_TIMEOUT);
    EXPECT_STREQ(lmx_last_error(), "record start: the last recording is still being written");
    const lmx_record_status s = recording_done();
    EXPECT_EQ(s.state, LMX_REC_FINISHED);
    EXPECT_EQ(s.end_reason, LMX_REC_END_HOST);
    EXPECT_STREQ(s.message, "");
    EXPECT_TRUE(read_file(path) == fed(0, owed));
}

TEST_F(RecorderFaultsThreads, ShortWriteFailsTheRecordingAndCutsFileAndLog) {
    start_with(fast_config());
    const std::string path = folder_.file("short.iq");
    ASSERT_EQ(lmx_engine_record_start(handle_, path.c_str()), LMX_OK);
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_SHORT_WRITE, 1), LMX_OK);
    feed_stream(kMiB / 2);
    drain();
    ASSERT_EQ(lmx_engine_mark_gap(handle_), LMX_OK);  // inside the written half
    // This completes the first MiB, with one sample to spare, and so sets off the write that falls
    // short.
    feed_stream(kMiB / 2 + 2);
    drain();
    ASSERT_EQ(lmx_engine_mark_gap(handle_), LMX_OK);  // beyond it
    feed_stream(kMiB);
    const lmx_record_status s = recording_done();
    EXPECT_EQ(s.state, LMX_REC_FAILED);
    EXPECT_EQ(s.end_reason, LMX_REC_END_IO_FAILURE);
    EXPECT_EQ(std::string(s.message), lmx::platform::error_text(28));
    // The fault writes n/2 + 1 bytes of the first MiB: the file keeps the whole frames.
    EXPECT_EQ(s.bytes, kMiB / 2);
    EXPECT_TRUE(read_file(path) == fed(0, kMiB / 2));
    const std::vector<lmx_segment> log = segments(LMX_SEGMENTS_RECORDING);
    // The file ends after 262,144 samples. The first gap was marked at exactly that sample, which
    // is one past the last sample kept, so it goes together with the later one and only the start
    // record stays.
    ASSERT_EQ(log.size(), 1u) << "records beyond the file's end are gone (the gap at its very end too)";
}

TEST_F(RecorderFaultsThreads, LappedSaveFailsAndLeavesNoFile) {
    ASSERT_EQ(lmx_engine_set_history(handle_, 1.0), LMX_OK);
    start_with(fast_config());
    feed_stream(3 * kMiB);
    drain();
    const std::string path = folder_.file("lapped_save.iq");
    // The held amount equals the ring that one second of history gives, 12,000,000 bytes, so the
    // writer falls a full ring behind before it may go on.
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_WRITER_HOLD, 12000000), LMX_OK);
    ASSERT_EQ(lmx_engine_save_last(handle_, path.c_str(), 0.5, 0), LMX_OK) << lmx_last_error();
    // Twelve feeds already make 12,582,912 bytes, more than the ring. The limit of 13 keeps the
    // test from feeding forever should the save never fail.
    for (int i = 0; i < 13 && status().save_state == LMX_SAVE_SAVING; ++i) feed_stream(kMiB);
    const lmx_record_status s = save_done();
    EXPECT_EQ(s.save_state, LMX_SAVE_FAILED);
    EXPECT_EQ(s.save_end_reason, LMX_SAVE_END_LAPPED);
    EXPECT_STREQ(s.message, "the disk was too slow: the writer fell a ring behind the stream");
    EXPECT_FALSE(file_exists(path));
}

TEST_F(RecorderFaultsThreads, SaveOfAMomentTheStreamNeverReachesHoldsWhatThereWas) {
    ASSERT_EQ(lmx_engine_set_history(handle_, 1.0), LMX_OK);
    start_with(fast_config());
    feed_stream(2 * kMiB);
    drain();
    const uint64_t end = read_pos();
    const std::string path = folder_.file("future.iq");
    // Nothing more is fed and the engine is not stopped, so only the deadline can end this save;
    // the fault sets it so the test need not wait for the moment.
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_SAVE_DEADLINE, 50), LMX_OK);
    const int64_t in_ten_seconds = lmx::platform::perf_counter() + 10 * lmx::platform::perf_frequency();
    ASSERT_EQ(lmx_engine_save_last(handle_, path.c_str(), 0.25, in_ten_seconds), LMX_OK) << lmx_last_error();
    const lmx_record_status s = save_done();
    EXPECT_EQ(s.save_state, LMX_SAVE_SAVED);
    // A missed moment still counts as saved, with an empty message. The file holds the asked
    // length, 0.25 s or 1,000,000 bytes, counted back from the last byte read.
    EXPECT_EQ(s.save_end_reason, LMX_SAVE_END_MOMENT_MISSED);
    EXPECT_STREQ(s.message, "");
    EXPECT_EQ(s.save_bytes, 1000000u);
    EXPECT_TRUE(read_file(path) == fed(end - 1000000, end));
}

TEST_F(RecorderFaultsThreads, SmallSegmentLogKeepsTheNewestRecords) {
    start_with(fast_config());
    // Set ahead of the start, whose log it is meant to limit.
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_SEGMENT_LOG_CAP, 4), LMX_OK);
    ASSERT_EQ(lmx_engine_record_start(handle_, folder_.file("log.iq").c_str()), LMX_OK);
    for (int i = 0; i < 6; ++i) {
        feed_stream(20000);
        drain();
        // Draining before each mark puts gap number i at byte i * 20,000, which is sample i *
        // 10,000.
        ASSERT_EQ(lmx_engine_mark_gap(handle_), LMX_OK);
    }
    feed_stream(20000);
    drain();
    // The start record and six gaps have indices 0 to 6. The count includes overwritten records,
    // so it says 7 although only 3 to 6 are still held.
    EXPECT_EQ(status().segments, 7u);
    lmx_segment out[8];
    EXPECT_EQ(lmx_engine_record_segments(handle_, 0, 0, out, 8), LMX_ERR_OVERWRITTEN);
    EXPECT_STREQ(lmx_last_error(),
                 "record segments: the recording's segments before 3 were overwritten (its log keeps the newest 4): "
                 "read it as it grows");
    // Indices stay fixed when old records drop out, so out[3] is index 6, the sixth gap at sample
    // 60,000. Asking from 7, the end of the log, gives 0 and no error.
    ASSERT_EQ(lmx_engine_record_segments(handle_, 0, 3, out, 8), 4);
    EXPECT_EQ(out[3].kind, LMX_SEG_GAP);
    EXPECT_EQ(out[3].file_sample, 60000u);
    EXPECT_EQ(lmx_engine_record_segments(handle_, 0, 7, out, 8), 0);
}

TEST_F(RecorderFaultsThreads, DestroyWhileTheWriterRunsClosesTheRecordingAndDeletesTheSave) {
    ASSERT_EQ(lmx_engine_set_history(handle_, 1.0), LMX_OK);
    start_with(fast_config());
    feed_stream(kMiB);
    drain();
    const std::string saved = folder_.file("unfinished_save.iq");
    // Far more than this test feeds, so the save cannot complete before the engine is destroyed.
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_WRITER_HOLD, 100000000), LMX_OK);
    ASSERT_EQ(lmx_engine_save_last(handle_, saved.c_str(), 0.1, 0), LMX_OK);
    const std::string recorded = folder_.file("unfinished.iq");
    ASSERT_EQ(lmx_engine_record_start(handle_, recorded.c_str()), LMX_OK);
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_WRITER_DELAY, 60000), LMX_OK);
    feed_stream(2 * kMiB);
    // The second MiB is complete in the ring but held back by the delay, so the destruction meets
    // a writer with work left.
    ASSERT_TRUE(eventually([&] { return status().bytes == kMiB; }));
    // Has to be read while the engine exists; it turns the start sample into a byte position of
    // the fed stream.
    const uint64_t start = status().start_sample * 2;
    lmx_engine_destroy(handle_);
    // The engine is gone, so the fixture must not be left with a handle to it.
    handle_ = nullptr;
    EXPECT_FALSE(file_exists(saved));
    // Exactly the first MiB remains: destruction closes the file at what was written and gives up
    // the MiB still waiting.
    EXPECT_TRUE(read_file(recorded) == fed(start, start + kMiB));
}

// Lapping is a race the fault site provokes on purpose: outside the TSan suites.
TEST_F(RecorderFaults, LappedRecordingFailsAndKeepsWhatWasWritten) {
    start_with(fast_config());
    const std::string path = folder_.file("lapped.iq");
    ASSERT_EQ(lmx_engine_record_start(handle_, path.c_str()), LMX_OK);
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_HISTORY_WAIT, 2), LMX_OK);
    feed_stream(kMiB + 4000);
    // Without history the ring holds 8,000,000 bytes, so 8 feeds of a MiB (8,388,608) go all the
    // way round it. The limit of 12 leaves some slack and still ends the loop if no failure comes.
    for (int i = 0; i < 12 && status().state == LMX_REC_RECORDING; ++i) feed_stream(kMiB);
    const lmx_record_status s = recording_done();
    EXPECT_EQ(s.state, LMX_REC_FAILED);
    EXPECT_EQ(s.end_reason, LMX_REC_END_LAPPED);
    EXPECT_STREQ(s.message, "the disk was too slow: the writer fell a ring behind the stream");
    // Not even the first MiB counts, because it was overwritten before its copy could be used.
    EXPECT_EQ(s.bytes, 0u);
    EXPECT_TRUE(read_file(path).empty()) << "the overwritten copy never reaches the file";
}

#if !defined(_WIN32)
TEST_F(RecorderFaultsThreads, FullDiskFailsTheRecordingWithTheSystemsText) {
    const std::string mount_point = folder_.file("small");
    ASSERT_EQ(::mkdir(mount_point.c_str(), 0700), 0);
    // Mounting needs root, so other users skip the test. This comes before start_with(), so no
    // stream is running when it is skipped.
    if (::geteuid() != 0 || ::mount("none", mount_point.c_str(), "tmpfs", 0, "size=1536k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    start_with(fast_config());
    const std::string path = mount_point + "/full.iq";
    ASSERT_EQ(lmx_engine_record_start(handle_, path.c_str()), LMX_OK);
    // The mount has room for 1,572,864 bytes: the first MiB fits, the second does not.
    feed_stream(3 * kMiB);
    const lmx_record_status s = recording_done();
    EXPECT_EQ(s.state, LMX_REC_FAILED);
    EXPECT_EQ(s.end_reason, LMX_REC_END_IO_FAILURE);
    EXPECT_EQ(std::string(s.message), lmx::platform::error_text(ENOSPC));
    // Read before the unmount below, which throws away what a tmpfs holds.
    const std::vector<int8_t> kept = read_file(path);
    EXPECT_EQ(kept.size(), s.bytes);
    EXPECT_EQ(s.bytes % 2, 0u);
    // How much of the second MiB fits is left open; the checks ask only for the full first MiB,
    // whole samples, and a size that agrees with the status.
    EXPECT_GE(s.bytes, kMiB);
    EXPECT_TRUE(kept == fed(0, kept.size()));
    ::umount(mount_point.c_str());
}
#endif

}  // namespace
}  // namespace lmx_test
