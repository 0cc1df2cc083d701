// Engines for tests: a mapping name unique to the test process and test, a
// sink that logs every frame consumer A hands over, and small helpers to wait
// for the engine's threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/clock_only_sink.h"
#include "engine/engine.h"
#include "lumetra_dsp.h"
#include "platform/platform.h"
#include "tests/engine/config_fixture.h"

namespace lmx_test {

inline std::string unique_mapping_name(const char* extra = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("lmx_engine_") + std::to_string(lmx::platform::current_process_id()) + "_" + info->test_suite_name() + "_" + info->name() +
           extra;
}

// What the sinks of every chain of one engine saw.
struct FrameLog {
    struct Frame {
        uint32_t flags;
        uint64_t sample_index;
    };

    std::mutex lock;
    std::vector<Frame> frames;
    std::vector<lmx::SinkContinuation> continuations;

    void clear() {
        std::lock_guard<std::mutex> hold(lock);
        frames.clear();
        continuations.clear();
    }
    std::vector<Frame> snapshot() {
        std::lock_guard<std::mutex> hold(lock);
        return frames;
    }
    std::vector<lmx::SinkContinuation> continuations_seen() {
        std::lock_guard<std::mutex> hold(lock);
        return continuations;
    }
};

class RecordingSink : public lmx::ClockOnlySink {
public:
    RecordingSink(const lmx::SinkContext& context, std::shared_ptr<FrameLog> log)
        : ClockOnlySink(context.surroundings.ticks_per_second / context.config.publish_hz, lmx::platform::perf_counter()),
          log_(std::move(log)) {}

    void frame(const lmx::FrameRecord& record) override {
        ClockOnlySink::frame(record);
        std::lock_guard<std::mutex> hold(log_->lock);
        log_->frames.push_back({record.flags, record.sample_index});
    }
    void continue_from(const lmx::FrameSink& previous, const lmx::SinkContinuation& how) override {
        ClockOnlySink::continue_from(previous, how);
        std::lock_guard<std::mutex> hold(log_->lock);
        log_->continuations.push_back(how);
    }

private:
    std::shared_ptr<FrameLog> log_;
};

// Polls `condition` every millisecond for up to `timeout_ms`. The default is
// generous, for a loaded machine under the thread sanitizer: a condition that
// holds returns at once.
inline bool eventually(const std::function<bool()>& condition, int timeout_ms = 60000) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A configuration that publishes often, so that drains are short.
inline lmx_config fast_config() {
    lmx_config c = valid_config();
    c.publish_hz = 120;
    return c;
}

// An engine bound to a fresh mapping, with a frame-logging sink; destroyed
// with the fixture.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = lmx_engine_create(unique_mapping_name().c_str(), 0);
        ASSERT_NE(handle_, nullptr) << lmx_last_error();
        engine().set_sink_factory(
            [log = log_](const lmx::SinkContext& context) { return std::make_unique<RecordingSink>(context, log); });
    }
    void TearDown() override { lmx_engine_destroy(handle_); }

    lmx::Engine& engine() { return *lmx::engine_from(handle_); }
    lmx::StreamState& stream() { return engine().stream(); }
    const lmx_shm_header& header() { return engine().publisher().header(); }
    uint32_t engine_state() { return lmx::mapped_word(engine().publisher().header().engine_state).load(); }

    void start_with(const lmx_config& config) {
        ASSERT_EQ(lmx_engine_configure(handle_, &config, 7), LMX_OK) << lmx_last_error();
        ASSERT_EQ(lmx_engine_start(handle_), LMX_OK) << lmx_last_error();
    }

    // Feeds n bytes of a ramp that never repeats within a frame.
    // Feeds n bytes of a sequence that does not repeat along the stream (so a
    // frame read from the wrong place differs) and stays below full scale (so
    // no frame is flagged as clipped).
    int32_t feed_ramp(uint64_t n) {
        std::vector<int8_t> bytes(n);
        for (uint64_t i = 0; i < n; ++i) bytes[i] = stream_byte(ramp_position_ + i);
        const int32_t code = lmx_engine_feed(handle_, bytes.data(), static_cast<uint32_t>(n));
        if (code == LMX_OK) ramp_position_ += n;
        return code;
    }
    static int8_t stream_byte(uint64_t position) {
        return static_cast<int8_t>(static_cast<int32_t>(((position * 2654435761u) >> 7) % 253) - 126);
    }

    lmx_engine* handle_ = nullptr;
    uint64_t ramp_position_ = 0;
    std::shared_ptr<FrameLog> log_ = std::make_shared<FrameLog>();
};

}  // namespace lmx_test
