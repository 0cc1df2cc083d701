// Engines that record: a scratch folder for the files, the status and
// segment readers, a wait for a job's final state, the fed stream's bytes to
// compare files with, and a writer of trigger events into the mapping's
// event log (the way the triggers publish them: entry first, its leading
// word last, then the header's count).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lumetra_dsp.h"
#include "lumetra_shm.h"
#include "tests/engine/engine_fixture.h"

namespace lmx_test {

// A fresh folder, removed with everything in it at the end of the test.
class ScratchFolder {
public:
    ScratchFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("lmx_rec_" + std::to_string(lmx::platform::current_process_id()) + "_" + info->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::vector<int8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<int8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

class RecordingTest : public EngineTest {
protected:
    lmx_record_status status() {
        lmx_record_status s{};
        s.struct_size = sizeof s;
        EXPECT_EQ(lmx_engine_record_status(handle_, &s), LMX_OK) << lmx_last_error();
        return s;
    }
    // Waits until the recording has left states 1 and 2.
    lmx_record_status recording_done() {
        EXPECT_TRUE(eventually([&] { return status().state >= LMX_REC_FINISHED; }, 20000));
        return status();
    }
    lmx_record_status save_done() {
        EXPECT_TRUE(eventually([&] { return status().save_state >= LMX_SAVE_SAVED; }, 20000));
        return status();
    }
    std::vector<lmx_segment> segments(int32_t which) {
        std::vector<lmx_segment> out(70000);
        const int32_t n = lmx_engine_record_segments(handle_, which, 0, out.data(), static_cast<uint32_t>(out.size()));
        EXPECT_GE(n, 0) << lmx_last_error();
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }
    void drain() { ASSERT_EQ(lmx_engine_drain(handle_, kDrainMs), LMX_OK) << lmx_last_error(); }

    // Feeds n bytes of the test stream (full scale at `clip_at` when given)
    // and keeps them in fed_.
    void feed_stream(uint64_t n, int64_t clip_at = -1) {
        const uint64_t from = fed_.size();
        for (uint64_t p = from; p < from + n; ++p) fed_.push_back(stream_byte(p));
        if (clip_at >= 0) fed_[from + static_cast<uint64_t>(clip_at)] = 127;
        ASSERT_EQ(lmx_engine_feed(handle_, fed_.data() + from, static_cast<uint32_t>(n)), LMX_OK) << lmx_last_error();
    }
    std::vector<int8_t> fed(uint64_t from, uint64_t to) const {
        return std::vector<int8_t>(fed_.begin() + static_cast<std::ptrdiff_t>(from),
                                   fed_.begin() + static_cast<std::ptrdiff_t>(to));
    }
    uint64_t read_pos() { return stream().ring.read_pos(); }

    // Publishes trigger event n = the header's count, as the triggers do.
    void publish_trigger_event(uint64_t start, uint64_t end, uint64_t ticks, uint32_t kind, float peak_dbfs) {
        uint8_t* base = engine().publisher().base();
        auto& header = *reinterpret_cast<lmx_shm_header*>(base);
        const uint64_t n = std::atomic_ref<uint64_t>(header.trigger_events).load();
        auto& entry = reinterpret_cast<lmx_shm_trigger_event*>(base + LMX_SHM_TRIGGER_LOG_OFFSET)[n % 4096];
        std::atomic_ref<uint64_t>(entry.number_plus_one).store(0, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        entry.start = start;
        entry.end = end;
        entry.ticks = ticks;
        entry.kind = kind;
        entry.first_flag = 0;
        entry.peak_dbfs = peak_dbfs;
        entry.duration_s = 0.0;
        std::atomic_ref<uint64_t>(entry.number_plus_one).store(n + 1, std::memory_order_release);
        std::atomic_ref<uint64_t>(header.trigger_events).store(n + 1, std::memory_order_release);
    }

    ScratchFolder folder_;
    std::vector<int8_t> fed_;
};

}  // namespace lmx_test
