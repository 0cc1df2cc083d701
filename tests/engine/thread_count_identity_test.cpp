// What the real-time display publishes does not depend on how many FFT
// threads the chain runs: the same input through 1, 2 and 4 threads gives the
// same traces, persistence image, full-resolution bins and spectrogram rows,
// bit for bit. The digests of those outputs were recorded from the chain as
// it stood before its per-frame work was spread over the workers, so a
// change that reorders a floating-point sum is caught as well. They hold for
// this platform's math library; elsewhere only the threads are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/sweep/live_engine.h"
#include "tests/sweep/swept_scenario.h"

namespace lmx_test {
namespace {

struct Case {
    const char* name;
    lmx_config config;
    lmx_traces traces;
    uint64_t frames;
    uint64_t digest;  // of what one FFT thread published; 0: none recorded
};

lmx_config config_with(uint32_t fft_size, uint32_t detector) {
    lmx_config c = valid_config();
    c.fft_size = fft_size;
    c.bin_hi = fft_size;
    c.detector = detector;
    c.window = LMX_WIN_BLACKMAN_HARRIS;
    c.publish_hz = 120;
    c.spectro_row_s = 0.005;
    c.persist_decay_s = 0.02f;
    return c;
}

// Every accumulator: peak, min and the two sums, in the log domain with the
// video filter.
lmx_traces every_accumulator(uint32_t avg_type, double vbw_hz) {
    lmx_traces t = traces_with({{LMX_TRACE_WRITE, LMX_DET_PEAK, 1, 0},
                                {LMX_TRACE_MAX_HOLD, LMX_DET_AVERAGE, 1, 0},
                                {LMX_TRACE_MIN_HOLD, LMX_DET_MIN, 1, 0},
                                {LMX_TRACE_AVERAGE, LMX_DET_RMS, 5, 0},
                                {LMX_TRACE_WRITE, LMX_DET_SAMPLE, 1, 0}},
                               avg_type);
    t.vbw_hz = vbw_hz;
    return t;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"1024 peak, default trace", config_with(1024, LMX_DET_PEAK),
                   traces_with({{LMX_TRACE_WRITE, LMX_DET_PEAK, 1, 0}}), 700, 0x3d69cccc4447660full});
    out.push_back({"4096 average row, every accumulator, log domain with video filter",
                   config_with(4096, LMX_DET_AVERAGE), every_accumulator(LMX_AVG_LOG, 3000.0), 400,
                   0xeeccd5471fc846b2ull});
    {
        // Peak and minimum alone: the workers fold their frames for the reducer.
        lmx_traces t = traces_with({{LMX_TRACE_WRITE, LMX_DET_PEAK, 1, 0},
                                    {LMX_TRACE_MIN_HOLD, LMX_DET_MIN, 1, 0},
                                    {LMX_TRACE_MAX_HOLD, LMX_DET_AUTO, 1, 0}},
                                   LMX_AVG_LOG);
        out.push_back({"4096 peak row, folded peak and minimum, log domain", config_with(4096, LMX_DET_PEAK), t, 700,
                       0xa2e801634adda93dull});
    }
    {
        lmx_config c = config_with(4096, LMX_DET_RMS);
        c.display_points = 700;
        c.bin_lo = 300;
        c.bin_hi = 3900;
        c.dc_mode = LMX_DC_TRACK;
        c.iq_mode = LMX_IQ_ADAPTIVE;
        out.push_back({"4096 rms row on part of the bins, tracked corrections, voltage domain", c,
                       every_accumulator(LMX_AVG_VOLTAGE, 0.0), 300, 0xfce618a9a2a2deadull});
    }
    {
        lmx_config c = config_with(1001, LMX_DET_MIN);
        c.display_points = 333;
        // pocketfft's rounding differs between the optimised and the
        // sanitizer builds, so this case compares the threads only.
        out.push_back({"1001 (pocketfft) min row", c, every_accumulator(LMX_AVG_POWER, 500.0), 500, 0});
    }
    {
        lmx_config c = config_with(1024, LMX_DET_SAMPLE);
        c.zoom_log2 = 2;
        c.zoom_offset_hz = 150e3;
        out.push_back(
            {"1024 zoomed by 4, sample row", c, every_accumulator(LMX_AVG_POWER, 0.0), 200, 0xf77903701cade0daull});
    }
    out.push_back({"65536 peak row onto 1024 points", config_with(65536, LMX_DET_PEAK),
                   every_accumulator(LMX_AVG_LOG, 0.0), 24, 0x0bd61486e4a55b7full});
    return out;
}

// A tone that steps in frequency and level over noise, the same for every run.
std::vector<int8_t> input(uint64_t samples) {
    std::vector<int8_t> iq = noise(samples, 24, 5);
    for (uint64_t k = 0; k < samples; ++k) {
        const double bin = 40.0 + 7.0 * static_cast<double>((k >> 14) % 9);
        const double amplitude = 30.0 + 10.0 * static_cast<double>((k >> 15) % 5);
        const double phase = 2.0 * 3.14159265358979323846 * bin * static_cast<double>(k) / 1024.0;
        iq[2 * k] =
            static_cast<int8_t>(std::clamp<long>(iq[2 * k] + std::lround(amplitude * std::cos(phase)), -128, 127));
        iq[2 * k + 1] =
            static_cast<int8_t>(std::clamp<long>(iq[2 * k + 1] + std::lround(amplitude * std::sin(phase)), -128, 127));
    }
    return iq;
}

class ThreadCountIdentityThreads : public LiveEngine {
protected:
    // Everything the run published that does not depend on when the
    // publications happened: the newest traces (values and descriptors),
    // persistence image and bins, every spectrogram row with its flags and
    // length, and the header's frame and sample counts.
    std::vector<uint8_t> published() const {
        std::vector<uint8_t> out;
        auto add = [&out](const void* at, std::size_t n) {
            const auto* p = static_cast<const uint8_t*>(at);
            out.insert(out.end(), p, p + n);
        };
        const auto traces = newest(LMX_SHM_SLOT_TRACE);
        const uint32_t points = slot_header(traces).n_points;
        add(trace(traces, 0), std::size_t{6} * points * sizeof(float));
        add(descriptor(traces, 0), 6 * 6 * sizeof(uint32_t));
        const auto image = newest(LMX_SHM_SLOT_PERSIST);
        add(image.data() + LMX_SHM_SLOT_PAYLOAD, std::size_t{points} * 512 * sizeof(uint16_t));
        const auto bins = newest(LMX_SHM_SLOT_BINS);
        add(bins.data() + LMX_SHM_SLOT_PAYLOAD, std::size_t{slot_header(bins).n_points} * sizeof(float));
        for (uint64_t r = 0; r < rows() && r < 2048; ++r) {
            const lmx_shm_spectro_row& h = row_header(r);
            add(&h.flags, sizeof h.flags);
            add(&h.count, sizeof h.count);
            add(row_values(r), std::size_t{h.count} * sizeof(float));
        }
        const uint64_t counts[] = {spectra(), rows(), load_word(header().samples_in),
                                   load_word(header().clipped_samples)};
        add(counts, sizeof counts);
        return out;
    }

    std::vector<uint8_t> run(const Case& c, uint32_t threads) {
        TearDown();
        SetUp();
        lmx_config config = c.config;
        config.fft_threads = threads;
        EXPECT_EQ(lmx_engine_set_traces(handle_, &c.traces), LMX_OK) << lmx_last_error();
        start(config);
        const uint32_t hop = config.fft_size / 2;
        const uint64_t samples = samples_for_frames(c.frames, config.fft_size, hop) << config.zoom_log2;
        const std::vector<int8_t> iq = input(samples);
        // Pieces that do not fall on batch boundaries.
        for (std::size_t at = 0; at < iq.size(); at += 77777 * 2) {
            const std::size_t n = std::min<std::size_t>(77777 * 2, iq.size() - at);
            EXPECT_EQ(lmx_engine_feed(handle_, iq.data() + at, static_cast<uint32_t>(n)), LMX_OK);
        }
        drain();
        return published();
    }
};

TEST_F(ThreadCountIdentityThreads, OneTwoAndFourThreadsPublishTheSameBits) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> one = run(c, 1);
        ASSERT_GT(spectra(), 0u);
        const uint64_t digest = published_hash(one);
#if !defined(_WIN32)
        if (c.digest != 0) EXPECT_EQ(digest, c.digest) << std::hex << "0x" << digest;
#endif
        for (uint32_t threads : {2u, 4u}) {
            const std::vector<uint8_t> more = run(c, threads);
            ASSERT_EQ(more.size(), one.size()) << threads << " threads";
            EXPECT_TRUE(std::memcmp(more.data(), one.data(), one.size()) == 0) << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace lmx_test
