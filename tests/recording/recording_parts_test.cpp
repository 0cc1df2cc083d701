// The recorder's engine-free parts: the clip-scan kernel against its scalar
// twin, the path check, and the stream side of the history (marks, jumps,
// gaps, clip runs) driven block by block.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "recording/clip_scan_kernels.h"
#include "recording/path_check.h"
#include "recording/recorder.h"
#include "shm/shm_publisher.h"
#include "tests/recording/recording_fixture.h"

namespace lmx_test {
namespace {

TEST(ClipScanKernels, VectorAndScalarFindTheSameGroups) {
    // The fixed seed makes every run draw the same bytes, so a mismatch found once can be
    // reproduced.
    std::mt19937 random(16);
    // The sizes sit on and beside 32 and 128, so the kernels meet no whole group, exactly one, one
    // with a byte left over, and longer runs with a tail.
    for (const size_t n : {0u, 1u, 31u, 32u, 33u, 127u, 128u, 129u, 1000u, 4099u}) {
        for (const int clipped_in : {0, 3, 1000}) {
            std::vector<int8_t> bytes(n);
            // The background stops at 126 either way because 127, -127 and -128 all count as
            // clipped; only the values planted below may be found.
            for (auto& b : bytes) b = static_cast<int8_t>(std::uniform_int_distribution<int>(-126, 126)(random));
            // k moves on by 1 to 200 each time, so a limit of 3 plants one to three values and
            // 1000 plants at least five, sometimes on the same byte. The check on n also keeps the
            // modulo below from dividing by zero.
            for (int k = 0; k < clipped_in && n > 0; k += 1 + static_cast<int>(random() % 200)) {
                const int8_t full[] = {127, -127, -128};
                bytes[random() % n] = full[random() % 3];
            }
            std::vector<int8_t> vector_copy(n), scalar_copy(n);
            const bool v_clipped = lmx::clip_kernels::copy_finding_clips(vector_copy.data(), bytes.data(), n);
            const bool s_clipped = lmx::clip_kernels::copy_finding_clips_scalar(scalar_copy.data(), bytes.data(), n);
            ASSERT_EQ(v_clipped, s_clipped) << n;
            ASSERT_TRUE(vector_copy == bytes && scalar_copy == bytes) << n;
            // The group search sees whole groups of 32 bytes only. With n = 33 that is one group,
            // and byte 32 is covered by the copy comparison alone.
            const size_t groups = n / 32;
            // Walks from one clipped group to the next in both kernels. An index equal to groups
            // means none is left. Since from is the last hit plus one, it can itself equal groups,
            // as it does at once when n is below 32, and the kernels must answer that without
            // reading a group.
            for (size_t from = 0;;) {
                const auto v = lmx::clip_kernels::next_clipped_group(bytes.data(), groups, from);
                const auto s = lmx::clip_kernels::next_clipped_group_scalar(bytes.data(), groups, from);
                ASSERT_EQ(v.index, s.index) << n;
                ASSERT_EQ(v.mask, s.mask) << n;
                if (v.index == groups) break;
                from = v.index + 1;
            }
        }
    }
    // Bit i stands for byte i: 127, -127 and -128 at places 2, 3 and 4 give 0b11100, while 126 and
    // -126 stay below the limit.
    const int8_t edge[] = {126, -126, 127, -127, -128, 0};
    EXPECT_EQ(lmx::clip_kernels::clip_mask(edge, 6), 0b11100u);
}

TEST(RecordingPathCheck, AcceptsFileNamesInStrictUtf8Only) {
    struct Case {
        const char* path;
        bool ok;
    };
    // A path ending in a separator or a bare drive names no file. The last six hold neither a
    // separator nor a colon, so it is their encoding that must get them refused.
    const Case cases[] = {
        {"a.iq", true},           {"dir/a.iq", true},         {"C:\\dir\\a.iq", true}, {"\xC3\xA9t\xC3\xA9.iq", true},
        {"\xF0\x9F\x93\xBB", true}, {"", false},               {"dir/", false},         {"dir\\", false},
        {"C:", false},            {"/", false},               {"\xC0\xAF", false},     {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false},  {"\xF4\x90\x80\x80", false}, {"\xC3", false},         {"a\x80", false},
    };
    for (const Case& c : cases) EXPECT_EQ(lmx::names_a_file(c.path), c.ok) << c.path;
}

TEST(RecordStatusMessage, IsCutToWholeCharactersWithin159Bytes) {
    const std::string euro = "\xE2\x82\xAC";  // 3 bytes
    struct Case {
        std::string text;
        size_t kept;
    };
    // The field has 160 bytes, one of them for the terminator. 157 letters and the 3-byte
    // character make 160, one too many, so the whole character goes and 157 remain; 156 letters
    // and the same character make exactly 159 and stay. 158 letters with a 2-byte character fall
    // back to 158.
    const Case cases[] = {{"short", 5}, {std::string(200, 'a'), 159}, {std::string(157, 'a') + euro, 157},
                          {std::string(156, 'a') + euro, 159}, {std::string(158, 'a') + "\xC3\xA9", 158}};
    for (const Case& c : cases) {
        char field[160];
        // Filling with x exposes a missing terminator: strlen would count on past the copied text.
        std::memset(field, 'x', sizeof field);
        lmx::copy_status_message(field, c.text);
        EXPECT_EQ(std::strlen(field), c.kept) << c.text.size();
        EXPECT_EQ(std::string(field), c.text.substr(0, c.kept)) << c.text.size();
    }
}

// A recorder on its own mapping, fed block by block at 1000 samples/s
// (2000 bytes a second), recording into a scratch file.
class HistoryStreamThreads : public ::testing::Test {
protected:
    static constexpr double kRate = 1000.0;

    // The mapping comes first because the recorder is built on a reference to it. History length
    // and stream rate are set before the recording starts, so each test begins with a recording
    // already running.
    void SetUp() override {
        ASSERT_EQ(lmx::ShmPublisher::create(unique_mapping_name().c_str(), mapping_), LMX_OK);
        recorder_ = std::make_unique<lmx::Recorder>(1000000, *mapping_);
        ASSERT_EQ(recorder_->set_history(1.0), LMX_OK);
        recorder_->stream_begin(kRate, 2);
        start_recording("r.iq");
    }
    void start_recording(const std::string& name) {
        lmx::StartInfo info;
        // Every position gets stamp 0 here. The ticks that the tests check on jumps, gaps, clips
        // and saved stretches come from the block stamps instead.
        info.stamp_of = [](uint64_t) { return int64_t{0}; };
        ASSERT_EQ(recorder_->record_start(folder_.file(name).c_str(), info, std::nullopt), LMX_OK)
            << lmx_last_error();
    }
    lmx_record_status status() {
        lmx_record_status s{};
        s.struct_size = sizeof s;
        EXPECT_EQ(recorder_->status(s), LMX_OK);
        return s;
    }
    // The recorder must go before the mapping it refers to is closed. The mapping can be null,
    // since TearDown also runs after a failed SetUp.
    void TearDown() override {
        recorder_.reset();
        if (mapping_) mapping_->close();
    }

    // One block of `n` bytes at stream `position`, full scale at the given byte offsets.
    void block(uint64_t position, uint64_t n, std::vector<uint64_t> clipped = {}, lmx::GapList gaps = {}) {
        // The filler value 5 never clips. The clipped offsets count bytes from the start of this
        // block, not of the stream.
        std::vector<int8_t> bytes(n, 5);
        for (uint64_t c : clipped) bytes[c] = -128;
        lmx::HistoryBlock b;
        b.bytes = bytes.data();
        b.length = n;
        b.position = position;
        b.stamp = static_cast<int64_t>(position) * 500;  // 1e6 ticks per second, 2 bytes a sample
        b.tag = 3;
        recorder_->on_block(b, gaps);
    }
    // The log is read only once the state says finished, so records still being added cannot be
    // missed. Afterwards start_recording may be called again for another file.
    std::vector<lmx_segment> finish() {
        EXPECT_EQ(recorder_->record_stop(), LMX_OK);
        EXPECT_TRUE(eventually([&] { return status().state == LMX_REC_FINISHED; }));
        return log_of(LMX_SEGMENTS_RECORDING);
    }
    std::vector<lmx_segment> log_of(int32_t which) {
        std::vector<lmx_segment> log(64);
        const int32_t n = recorder_->segments(which, 0, log.data(), 64);
        log.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return log;
    }

    ScratchFolder folder_;
    std::unique_ptr<lmx::ShmPublisher> mapping_;
    std::unique_ptr<lmx::Recorder> recorder_;
};

TEST_F(HistoryStreamThreads, JumpsForwardAndBackGiveDiscontinuitiesWithTheirFrameCounts) {
    block(0, 4000);
    block(4000 + 2000, 4000);  // 1000 frames ahead
    block(0, 4000);            // back to the start
    const std::vector<lmx_segment> log = finish();
    // Record 0 is the start. The first block leaves 2000 frames in the file and the next was due
    // at byte 4000 but comes at 6000, so 2000 bytes or 1000 frames are missing.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].kind, LMX_SEG_JUMP);
    EXPECT_EQ(log[1].file_sample, 2000u);
    EXPECT_EQ(log[1].stream_sample, 3000u);
    EXPECT_EQ(log[1].count, 1000u);
    EXPECT_EQ(log[1].ticks, 6000 * 500);
    EXPECT_EQ(log[2].kind, LMX_SEG_JUMP);
    EXPECT_EQ(log[2].file_sample, 4000u);
    // Going back from byte 10000 to 0 skips nothing, so the count is 0 and not a wrapped
    // difference.
    EXPECT_EQ(log[2].count, 0u);
}

TEST_F(HistoryStreamThreads, ClippedSamplesFormRunsUnlessASecondApart) {
    // 0.5 s apart: one run from sample 10 to 510; 1.5 s later a second run.
    block(0, 8000, {20, 1021, 4021});
    const std::vector<lmx_segment> log = finish();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].kind, LMX_SEG_CLIP);
    EXPECT_EQ(log[1].file_sample, 10u);
    // Either byte of a pair clips its frame: bytes 20 and 1021 are frames 10 and 510. The count
    // spans first to last, 510 - 10 + 1 = 501, including the unclipped frames between.
    EXPECT_EQ(log[1].count, 501u);
    EXPECT_EQ(log[1].ticks, 20 * 500);
    EXPECT_EQ(log[2].kind, LMX_SEG_CLIP);
    EXPECT_EQ(log[2].file_sample, 2010u);
    EXPECT_EQ(log[2].count, 1u);
}

TEST_F(HistoryStreamThreads, GapsInsideABlockAreLoggedInOrderAndOncePerPosition) {
    // The gaps are added out of order on purpose; the log must still give byte 600 (frame 300)
    // before byte 3000 (frame 1500).
    lmx::GapList gaps;
    gaps.add(3000);
    gaps.add(600);
    block(0, 4000, {}, gaps);
    lmx::GapList repeat;
    repeat.add(4000);
    block(4000 + 200, 2000, {}, repeat);  // a jump, then a gap at the same ring position
    const std::vector<lmx_segment> log = finish();
    // Start, two gaps and one jump. The jump of 200 bytes already marks ring position 4000, so the
    // gap reported there adds no fifth record.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].kind, LMX_SEG_GAP);
    EXPECT_EQ(log[1].file_sample, 300u);
    EXPECT_EQ(log[1].ticks, 600 * 500);
    EXPECT_EQ(log[2].kind, LMX_SEG_GAP);
    EXPECT_EQ(log[2].file_sample, 1500u);
    EXPECT_EQ(log[3].kind, LMX_SEG_JUMP);
    EXPECT_EQ(log[3].file_sample, 2000u);
    EXPECT_EQ(log[3].count, 100u);
}

TEST_F(HistoryStreamThreads, AJumpAtAFilesFirstFrameGivesNoRecordAndOneFrameLaterDoes) {
    block(0, 4000);
    finish();
    start_recording("second.iq");
    block(6000, 2);     // jumps, at the new file's first frame
    block(6004, 4000);  // one frame skipped, one frame into the file
    const std::vector<lmx_segment> log = finish();
    ASSERT_EQ(log.size(), 2u);
    // The start record takes its position from the first block that lands in the file, byte 6000
    // or frame 3000, not from frame 2000 where the stream stood at the start. That already tells
    // of the jump, so no record of its own is needed.
    EXPECT_EQ(log[0].stream_sample, 3000u);
    EXPECT_EQ(log[1].kind, LMX_SEG_JUMP);
    EXPECT_EQ(log[1].file_sample, 1u);
    EXPECT_EQ(log[1].count, 1u);
}

TEST_F(HistoryStreamThreads, AClipRunBeganBeforeASavedStretchStartsItsLog) {
    // One open run of clipped frames, none more than a second apart, the last at frame 3900.
    block(0, 8000, {20, 1021, 2001, 3001, 4001, 5001, 6001, 7001, 7801});
    // 0.3 s is 300 frames or 600 bytes, ending at byte 8000, so the saved stretch begins at byte
    // 7400, frame 3700.
    ASSERT_EQ(recorder_->save_last(folder_.file("s.iq").c_str(), 0.3, 8000, false), LMX_OK) << lmx_last_error();
    EXPECT_TRUE(eventually([&] { return status().save_state == LMX_SAVE_SAVED; }));
    EXPECT_EQ(status().save_bytes, 600u);
    EXPECT_EQ(status().save_start_sample, 3700u);
    const std::vector<lmx_segment> log = log_of(LMX_SEGMENTS_SAVE);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, LMX_SEG_START);
    EXPECT_EQ(log[0].ticks, 7400 * 500);
    EXPECT_EQ(log[1].kind, LMX_SEG_CLIP);
    EXPECT_EQ(log[1].file_sample, 0u);
    EXPECT_EQ(log[1].stream_sample, 3700u);
    // The run began at frame 10, but the saved file can only show it from its own first frame:
    // 3900 - 3700 + 1 = 201 frames.
    EXPECT_EQ(log[1].count, 201u);
    EXPECT_EQ(read_file(folder_.file("s.iq")).size(), 600u);
}

}  // namespace
}  // namespace lmx_test
