// Mapping names unique to this test process and test, and a reader's view of
// a mapping opened by name the way a user interface opens it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "lumetra_shm.h"
#include "platform/platform.h"

namespace lmx::testing {

inline std::string unique_mapping_name(const std::string& suffix = "") {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return "lmx-test-" + std::to_string(platform::current_process_id()) + "-" + test->test_suite_name() + "." +
           test->name() + suffix;
}

// A header word read the way the writer stores it (atomically), so that
// reading a live mapping in-process is no data race.
template <typename T>
T load_word(const T& word) {
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_acquire);
}

class MappingView {
public:
    explicit MappingView(const std::string& name) : error_(lmx_shm_open_view(name.c_str(), &view_)) {}
    ~MappingView() { lmx_shm_close_view(&view_); }
    MappingView(const MappingView&) = delete;
    MappingView& operator=(const MappingView&) = delete;

    int error() const { return error_; }
    const uint8_t* base() const { return view_.base; }
    const lmx_shm_header& header() const { return *reinterpret_cast<const lmx_shm_header*>(view_.base); }

private:
    lmx_shm_view view_{};
    int error_;
};

// One slot's worth of bytes, laid out like the slot.
inline std::vector<uint8_t> slot_buffer(int kind) {
    return std::vector<uint8_t>(lmx_shm_slot_geometry_of(kind)->stride);
}

}  // namespace lmx::testing
