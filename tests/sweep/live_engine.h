// An engine driven only through the C interface, and a reader's view of its
// mapping opened by name the way a user interface opens it. The mapping name
// is unique to the test process and test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "lumetra_dsp.h"
#include "lumetra_shm.h"
#include "tests/engine/config_fixture.h"
#include "tests/shm/shm_test_support.h"

namespace lmx_test {

using lmx::testing::load_word;

// Interleaved int8 I/Q of a complex tone `bin` bins (of `fft_size`) away from
// the centre, amplitude in counts, for samples [first, first + n).
inline std::vector<int8_t> tone(uint64_t first, uint64_t n, double bin, uint32_t fft_size, double amplitude) {
    std::vector<int8_t> iq(2 * n);
    for (uint64_t k = 0; k < n; ++k) {
        const double phase = 2.0 * std::numbers::pi * bin * static_cast<double>(first + k) / fft_size;
        iq[2 * k] = static_cast<int8_t>(std::lround(amplitude * std::cos(phase)));
        iq[2 * k + 1] = static_cast<int8_t>(std::lround(amplitude * std::sin(phase)));
    }
    return iq;
}

inline std::vector<int8_t> silence(uint64_t n) { return std::vector<int8_t>(2 * n, 0); }

// I and Q uniform in [-spread, spread].
inline std::vector<int8_t> noise(uint64_t n, int spread, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(-spread, spread);
    std::vector<int8_t> iq(2 * n);
    for (auto& v : iq) v = static_cast<int8_t>(pick(rng));
    return iq;
}

// Samples that give exactly `frames` frames of `fft_size` at `hop`.
inline uint64_t samples_for_frames(uint64_t frames, uint32_t fft_size, uint32_t hop) {
    return fft_size + (frames - 1) * hop;
}

class LiveEngine : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = lmx::testing::unique_mapping_name();
        handle_ = lmx_engine_create(name_.c_str(), 0);
        ASSERT_NE(handle_, nullptr) << lmx_last_error();
        ASSERT_EQ(lmx_shm_open_view(name_.c_str(), &view_), 0);
    }
    void TearDown() override {
        lmx_shm_close_view(&view_);
        lmx_engine_destroy(handle_);
    }

    void start(const lmx_config& config, uint64_t tag = 7) {
        ASSERT_EQ(lmx_engine_configure(handle_, &config, tag), LMX_OK) << lmx_last_error();
        ASSERT_EQ(lmx_engine_start(handle_), LMX_OK) << lmx_last_error();
    }
    void feed(const std::vector<int8_t>& iq) {
        ASSERT_EQ(lmx_engine_feed(handle_, iq.data(), static_cast<uint32_t>(iq.size())), LMX_OK) << lmx_last_error();
    }
    void drain() { ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK) << lmx_last_error(); }

    const lmx_shm_header& header() const { return *reinterpret_cast<const lmx_shm_header*>(view_.base); }
    uint64_t spectra() const { return load_word(header().spectra); }
    uint64_t rows() const { return load_word(header().spectro_rows); }

    // The newest whole publication of a slot kind, laid out like the slot.
    std::vector<uint8_t> newest(int kind) const {
        std::vector<uint8_t> copy = lmx::testing::slot_buffer(kind);
        EXPECT_GE(lmx_shm_copy_newest(view_.base, kind, copy.data(), copy.size(), 1000, nullptr), 0);
        return copy;
    }
    static const lmx_shm_slot_header& slot_header(const std::vector<uint8_t>& slot) {
        return *reinterpret_cast<const lmx_shm_slot_header*>(slot.data());
    }
    static const float* trace(const std::vector<uint8_t>& slot, uint32_t t) {
        return reinterpret_cast<const float*>(slot.data() + LMX_SHM_SLOT_PAYLOAD) + t * slot_header(slot).n_points;
    }
    // Six words per trace: mode, detector, updates, avg_count, clear_seq, traces_id.
    static const uint32_t* descriptor(const std::vector<uint8_t>& slot, uint32_t t) {
        return reinterpret_cast<const uint32_t*>(slot.data() + LMX_SHM_TRACE_DESCRIPTORS) + 6 * t;
    }
    static uint16_t cell(const std::vector<uint8_t>& persistence, uint32_t point, uint32_t level) {
        return reinterpret_cast<const uint16_t*>(persistence.data() + LMX_SHM_SLOT_PAYLOAD)[point * 512 + level];
    }
    const lmx_shm_spectro_row& row_header(uint64_t r) const {
        return reinterpret_cast<const lmx_shm_spectro_row*>(view_.base + LMX_SHM_SPECTRO_HEADERS_OFFSET)[r % 2048];
    }
    const float* row_values(uint64_t r) const {
        return reinterpret_cast<const float*>(view_.base + LMX_SHM_SPECTRO_ROWS_OFFSET +
                                              (r % 2048) * LMX_SHM_SPECTRO_ROWS_STRIDE);
    }

    std::string name_;
    lmx_engine* handle_ = nullptr;
    lmx_shm_view view_{};
};

// Traces with every entry off except those given.
inline lmx_traces traces_with(std::initializer_list<lmx_trace_entry> on, uint32_t avg_type = LMX_AVG_POWER) {
    lmx_traces t{};
    t.struct_size = sizeof(lmx_traces);
    t.traces_id = 31;
    t.avg_type = avg_type;
    for (auto& e : t.traces) e = lmx_trace_entry{LMX_TRACE_OFF, LMX_DET_PEAK, 10, 0};
    uint32_t i = 0;
    for (const lmx_trace_entry& e : on) t.traces[i++] = e;
    return t;
}

inline double dbfs(double amplitude_counts) { return 20.0 * std::log10(amplitude_counts / 128.0); }

}  // namespace lmx_test
