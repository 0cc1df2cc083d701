// The frame capture: a window captures the strongest of its frames but names
// the trigger frame, and a video event finds its frame in the ring of recent
// frames or, when that frame is gone, takes the newest one and says so.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lumetra_dsp.h"
#include "shm/shm_publisher.h"
#include "tests/shm/shm_test_support.h"
#include "tests/timedomain/zero_span_test_support.h"
#include "timedomain/frame_capture.h"
#include "timedomain/triggers.h"

namespace {

class NoLog final : public lmx::EventOut {
public:
    void emit(const lmx::TriggerEvent&) override {}
    void hand_off(uint64_t, uint64_t) override {}
};

class FrameCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(lmx::ShmPublisher::create(lmx::testing::unique_mapping_name().c_str(), publisher_), LMX_OK);
    }
    // Offers frame k (all bins at `power`, stream position k * hop) and returns the capture, if any.
    std::optional<lmx::CapturedFrame> offer(lmx::FrameCapture& capture, uint32_t n, uint64_t k, float power) {
        frame_.assign(n, power);
        const lmx::FrameResult r = capture.evaluate(frame_.data(), k * (n / 2), 100 + k);
        return capture.decide(frame_.data(), r, k, 100 + k);
    }
    const lmx_shm_header& header() { return publisher_->header(); }

    std::unique_ptr<lmx::ShmPublisher> publisher_;
    std::vector<float> frame_;
};

TEST_F(FrameCaptureTest, WindowTakesTheStrongestFrameAndNamesTheTriggerFrame) {
    lmx::FrameCapture capture(*publisher_, 64, 0, 64, 0.01);
    capture.arm(lmx::TriggerView{LMX_TRIG_LEVEL, 7, -30.0f, 0.1f, 1, 1, nullptr, 0});
    EXPECT_EQ(header().status_armed, 1u);
    // Quiet, then the trigger at frame 3, the strongest at 9, and a stronger
    // one at 14 just past the window of 10 frames after the trigger frame.
    const std::vector<float> powers = {1e-6f, 1e-6f, 1e-6f, 1e-3f, 0.01f, 0.02f, 0.01f, 0.1f, 0.2f, 0.5f,
                                       0.1f,  0.1f,  0.1f,  0.1f, 0.9f};
    for (uint64_t k = 0; k < powers.size(); ++k) {
        const auto captured = offer(capture, 64, k, powers[k]);
        ASSERT_EQ(captured.has_value(), k == 13) << k;
        if (!captured) continue;
        EXPECT_EQ(captured->frame, 3u);
        EXPECT_EQ(captured->start_time, 103u);
        EXPECT_EQ(captured->end_time, 113u);
        EXPECT_FLOAT_EQ(captured->max, 0.5f);
        EXPECT_FLOAT_EQ(captured->bins[0], 0.5f);
        capture.captured(0, captured->frame, captured->start_time, captured->db);
    }
    EXPECT_EQ(header().status_armed, 0u);
    EXPECT_EQ(header().status_frame, 3u);
    EXPECT_EQ(capture.view().mode, LMX_TRIG_OFF) << "the simple trigger is off after its shot";
}

TEST_F(FrameCaptureTest, VideoEventFindsItsFrameOrFallsBackToTheNewest) {
    struct Case {
        const char* name;
        uint32_t n;             // frame size; the ring holds min(128, 524288 / n) frames
        uint64_t frames_before;  // frames stored before the event arrives
        uint64_t event_position;
        uint64_t expected_frame;
        uint32_t expected_flags;
    };
    const Case cases[] = {
        // Frame 5 (positions 160.., centre 192) is the first whose centre reaches 170.
        {"in the ring", 64, 8, 5 * 32 + 10, 5, 0},
        // A ring of 8 frames of 65536 no longer holds frame 0: the newest is taken.
        {"gone", 65536, 20, 10, 20, lmx::FrameCapture::kFellBack},
    };
    for (const Case& c : cases) {
        NoLog log;
        lmx::Triggers triggers(log, 0);
        lmx::StreamParams stream;
        stream.sample_rate_hz = stream.frame_rate_hz = 1e6;
        stream.fft_size = c.n;
        stream.hop = c.n / 2;
        triggers.set_stream(stream);
        lmx_trigger_ex video = lmx::testing::trigger_record(LMX_TRIG_VIDEO, -30.0f);
        video.freeze = 1;
        ASSERT_EQ(triggers.set(video, false), LMX_OK) << lmx_last_error();
        const lmx::TriggerView view = triggers.view(1);
        lmx::FrameCapture capture(*publisher_, c.n, 0, c.n, 0.01);
        capture.arm(view);
        for (uint64_t k = 0; k < c.frames_before; ++k) ASSERT_FALSE(offer(capture, c.n, k, 0.01f * k)) << c.name;
        triggers.hand_off(view.generation, c.event_position);
        const auto captured = offer(capture, c.n, c.frames_before, 0.01f * c.frames_before);
        ASSERT_TRUE(captured.has_value()) << c.name;
        EXPECT_EQ(captured->frame, c.expected_frame) << c.name;
        EXPECT_FLOAT_EQ(captured->bins[0], 0.01f * c.expected_frame) << c.name;
        EXPECT_EQ(capture.capture_flags(), c.expected_flags) << c.name;
        capture.captured(0, captured->frame, captured->start_time, captured->db);
        EXPECT_FALSE(triggers.pending().pending) << c.name << ": the hand-off is consumed";
        EXPECT_EQ(capture.view().freeze, 0u) << c.name;
    }
}

}  // namespace
