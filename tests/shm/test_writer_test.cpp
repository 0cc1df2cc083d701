// The test writer through its exports, read back the way a user interface
// reads a mapping: by name, with the seq protocol.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lumetra_dsp.h"
#include "shm_test_support.h"
#include "test_writer_pattern.h"

namespace lmx {
namespace {

using testing::MappingView;
using testing::unique_mapping_name;

// Limits the copy attempts within one call. When they run out, newest_published sleeps a
// millisecond and calls again.
constexpr unsigned kTries = 1000;

// Copies the newest slot of `kind` once the writer has published one there.
std::vector<uint8_t> newest_published(const MappingView& view, int kind) {
    auto copy = testing::slot_buffer(kind);
    for (int waited_ms = 0; waited_ms < 20000; ++waited_ms) {
        // A copy can succeed on a slot that has not been written yet. Its seq is 0, and the wait
        // goes on.
        if (lmx_shm_copy_newest(view.base(), kind, copy.data(), copy.size(), kTries, nullptr) >= 0 &&
            reinterpret_cast<const lmx_shm_slot_header*>(copy.data())->seq != 0) {
            return copy;
        }
        platform::sleep_ms(1);
    }
    // Records a failure without ending the test, after at least 20 seconds of waiting; the caller
    // then receives an empty vector.
    ADD_FAILURE() << "nothing published in slot kind " << kind;
    return {};
}

// Serves traces and sweeps, which keep their number in spectra; for I/Q the tests read tag
// instead. A result of 0 can mean the first publication or a timeout, and the timeout has already
// been recorded as a failure.
uint64_t newest_count(const MappingView& view, int kind) {
    const auto copy = newest_published(view, kind);
    return copy.empty() ? 0 : reinterpret_cast<const lmx_shm_slot_header*>(copy.data())->spectra;
}

struct BadStart {
    const char* label;
    // Takes precedence over suffix: a null pointer is passed in place of the generated name.
    bool null_name;
    std::string suffix;
    uint32_t hz;
    const char* message;
};

TEST(TestWriterThreads, RefusedStartsReturnNullWithTheirMessage) {
    // The third case is wrong in both arguments and fixes the order of the checks, rate before
    // name. The byte 0xF8 cannot occur in valid UTF-8, so it spoils an otherwise good name.
    const BadStart cases[] = {
        {"hz 0", false, "", 0, "test writer: hz must be in 1..1000000"},
        {"hz 1000001", false, "", 1000001, "test writer: hz must be in 1..1000000"},
        {"hz before name", true, "", 0, "test writer: hz must be in 1..1000000"},
        {"null name", true, "", 1000, "shared memory: empty mapping name"},
        {"invalid name", false, "\xF8", 1000,
         "shared memory: mapping name is not valid UTF-8 or longer than 259 characters (Win32 error 1113)"},
    };
    for (const BadStart& c : cases) {
        const std::string name = unique_mapping_name(c.suffix);
        EXPECT_EQ(lmx_test_writer_start(c.null_name ? nullptr : name.c_str(), c.hz), nullptr) << c.label;
        EXPECT_STREQ(lmx_last_error(), c.message) << c.label;
    }
    EXPECT_EQ(lmx_test_writer_stop(nullptr), LMX_ERR_NULL);
    EXPECT_STREQ(lmx_last_error(), "test writer: null handle");
}

TEST(TestWriterThreads, PatternReadsBackAndStopMarksTheMappingStopped) {
    const std::string name = unique_mapping_name();
    lmx_test_writer* writer = lmx_test_writer_start(name.c_str(), 2000);
    ASSERT_NE(writer, nullptr) << lmx_last_error();
    MappingView view(name);
    ASSERT_EQ(view.error(), 0);
    // No waiting is needed here: the mapping has to be ready by the time start returns.
    ASSERT_TRUE(lmx_shm_is_ready(view.base()));
    // The writer is running, so header words are read through load_word. Once it has stopped,
    // plain reads of the header are enough.
    EXPECT_EQ(testing::load_word(view.header().swept), 1u);
    EXPECT_EQ(testing::load_word(view.header().engine_state), LMX_SHM_STATE_STREAMING);

    // At 2000 ticks a second a pause of 30 ms spans about 60 ticks, so later rounds look at newer
    // publications.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(testing::trace_pattern_error(newest_published(view, LMX_SHM_SLOT_TRACE).data()), "");
        EXPECT_EQ(testing::sweep_pattern_error(newest_published(view, LMX_SHM_SLOT_SWEEP).data()), "");
        EXPECT_EQ(testing::iq_pattern_error(newest_published(view, LMX_SHM_SLOT_IQ).data()), "");
        platform::sleep_ms(30);
    }

    ASSERT_EQ(lmx_test_writer_stop(writer), LMX_OK);
    // The view stays mapped on its own, so the header and slots can still be read after the writer
    // has gone.
    const lmx_shm_header& h = view.header();
    EXPECT_EQ(h.engine_state, LMX_SHM_STATE_STOPPED);
    // Sweeps are numbered from 0, hence the added one. Each sweep adds 1 to the first counter and
    // 2 to the second, so a newest sweep of 9 means 10 and 20.
    const uint64_t sweeps = newest_count(view, LMX_SHM_SLOT_SWEEP) + 1;
    EXPECT_EQ(h.clipped_samples, sweeps);
    EXPECT_EQ(h.clipped_untrusted, 2 * sweeps);
#if !defined(_WIN32)
    // Not checked on Windows, where a named mapping lasts as long as handles to it are open.
    EXPECT_EQ(MappingView(name).error(), LMX_SHM_OPEN_NOT_FOUND) << "the name goes with the writer";
#endif
}

// Tick n publishes a trace, sweep n / ceil(hz/1000) when that divides evenly,
// and I/Q publication n / ceil(hz/100) likewise; a stop lands between ticks.
TEST(TestWriterThreads, SweepAndIqFollowTheirDividers) {
    struct Case {
        uint32_t hz;
        uint64_t sweep_divider;
        uint64_t iq_divider;
    };
    // At 150 Hz the dividers are ceil(0.15) = 1 and ceil(1.5) = 2, at 2500 Hz ceil(2.5) = 3 and
    // 25. The rates below a multiple catch a divider that rounds down.
    for (const Case& c : {Case{150, 1, 2}, Case{2500, 3, 25}, Case{100000, 100, 1000}}) {
        const std::string name = unique_mapping_name("-" + std::to_string(c.hz));
        lmx_test_writer* writer = lmx_test_writer_start(name.c_str(), c.hz);
        ASSERT_NE(writer, nullptr) << lmx_last_error();
        MappingView view(name);
        ASSERT_EQ(view.error(), 0);
        // I/Q is the rarest of the three kinds at these rates, so once it has appeared the test is
        // not reading empty slots.
        newest_published(view, LMX_SHM_SLOT_IQ);
        platform::sleep_ms(50);
        ASSERT_EQ(lmx_test_writer_stop(writer), LMX_OK);

        // The newest trace gives the last tick, and integer division gives the last publication
        // due by then. At 2500 Hz, tick 2507 means sweep 835 and I/Q publication 100. The counts
        // are read after the stop, since a running writer could advance between the reads.
        const uint64_t ticks = newest_count(view, LMX_SHM_SLOT_TRACE);
        EXPECT_EQ(newest_count(view, LMX_SHM_SLOT_SWEEP), ticks / c.sweep_divider) << c.hz;
        const auto iq = newest_published(view, LMX_SHM_SLOT_IQ);
        EXPECT_EQ(reinterpret_cast<const lmx_shm_iq_header*>(iq.data())->tag, ticks / c.iq_divider) << c.hz;
    }
}

// The writer paces itself: unpaced it would run many times faster than 25
// ticks a second, and each tick (a sweep and an I/Q publication at this rate)
// is light enough to keep the pace even in sanitised builds.
TEST(TestWriterThreads, KeepsItsRate) {
    const std::string name = unique_mapping_name();
    constexpr uint32_t kHz = 25;
    lmx_test_writer* writer = lmx_test_writer_start(name.c_str(), kHz);
    ASSERT_NE(writer, nullptr) << lmx_last_error();
    MappingView view(name);
    ASSERT_EQ(view.error(), 0);
    const uint64_t first = newest_count(view, LMX_SHM_SLOT_TRACE);
    const int64_t since = platform::perf_counter();
    platform::sleep_ms(2000);
    const uint64_t last = newest_count(view, LMX_SHM_SLOT_TRACE);
    const double seconds = static_cast<double>(platform::perf_counter() - since) / platform::perf_frequency();
    ASSERT_EQ(lmx_test_writer_stop(writer), LMX_OK);
    const double ticks = static_cast<double>(last - first);
    // The first count is read just before the clock starts, so the slack of 2 absorbs ticks at the
    // edges of the interval. Over exactly 2 seconds the limits are 52 ticks above and 12.5 below.
    EXPECT_LE(ticks, kHz * seconds + 2.0);
    // A starved writer may fall behind, but it keeps publishing.
    EXPECT_GE(ticks, 0.25 * kHz * seconds);
}

TEST(TestWriterThreads, SecondWriterOnTheSameNameFails) {
    const std::string name = unique_mapping_name();
    lmx_test_writer* first = lmx_test_writer_start(name.c_str(), 100);
    ASSERT_NE(first, nullptr) << lmx_last_error();
    EXPECT_EQ(lmx_test_writer_start(name.c_str(), 100), nullptr);
    // The text is expected word for word on every platform, so the Win32 number belongs to the
    // message outside Windows too.
    EXPECT_STREQ(lmx_last_error(), "shared memory: a mapping with this name already exists (Win32 error 183)");
    EXPECT_EQ(lmx_test_writer_stop(first), LMX_OK);
}

TEST(TestWriterThreads, FaultSiteOneFailsTheNextStartOnly) {
    const std::string name = unique_mapping_name();
    // The fault is used up by one start. The second start uses the same name, so it also shows
    // that the failed one left no mapping behind.
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_SHM_ALLOC, 1), LMX_OK);
    EXPECT_EQ(lmx_test_writer_start(name.c_str(), 100), nullptr);
    EXPECT_STREQ(lmx_last_error(), "shared memory: out of memory");
    lmx_test_writer* writer = lmx_test_writer_start(name.c_str(), 100);
    ASSERT_NE(writer, nullptr) << lmx_last_error();
    EXPECT_EQ(lmx_test_writer_stop(writer), LMX_OK);
}

TEST(TestWriterThreads, SuccessfulStartLeavesTheLastErrorAlone) {
    // Plants a known message, so that a successful start which overwrites or clears it is noticed.
    EXPECT_EQ(lmx_test_writer_stop(nullptr), LMX_ERR_NULL);
    lmx_test_writer* writer = lmx_test_writer_start(unique_mapping_name().c_str(), 100);
    ASSERT_NE(writer, nullptr) << lmx_last_error();
    EXPECT_STREQ(lmx_last_error(), "test writer: null handle") << "the self-check's refusals must not show";
    EXPECT_EQ(lmx_test_writer_stop(writer), LMX_OK);
}

}  // namespace
}  // namespace lmx
