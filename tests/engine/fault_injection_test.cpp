// Every fault site the engine consults, reached through the C interface: an
// armed site gives its code and message, or the recording's or save's final
// state, reason and message (a site that only changes timing leaves the
// outcome alone), leaks nothing, and leaves an engine that streams normally
// afterwards. Counted sites are swept over their count: a site armed with k
// fails exactly the next k consultations. A valued site is taken whole by one
// consultation, and the next one is served normally.
//
// One row per way of reaching a site; a site that a new stage consults
// becomes one more row.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/fault_table.h"
#include "lumetra_dsp.h"
#include "platform/file.h"
#include "tests/engine/config_fixture.h"
#include "tests/engine/configured_engine.h"
#include "tests/engine/engine_fixture.h"
#include "tests/recording/recording_fixture.h"
#include "tests/timedomain/zero_span_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// True when LeakSanitizer finds memory that nothing points to any more.
bool leaked() {
#if defined(__SANITIZE_ADDRESS__)
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

constexpr uint32_t kMiB = 1u << 20;

// An operation's result as a row states it: "0" or the count for a success,
// the code and the message for a failure.
std::string said(int32_t code) {
    return code >= 0 ? std::to_string(code) : std::to_string(code) + " " + lmx_last_error();
}

// The engine a row works on, with one second of history, and the state a
// consultation needs.
class Rig : public lmx_test::ConfiguredEngine {
public:
    enum class Stage { configured, streaming };

    explicit Rig(std::string name) : ConfiguredEngine(std::move(name)) {
        EXPECT_EQ(lmx_engine_set_history(handle(), 1.0), LMX_OK);
    }

    // A second mapping name for what a row creates beside the engine.
    std::string other_name() const { return name() + "_other"; }

    void bring_to(Stage stage) {
        const bool streaming = stats().engine_state == LMX_ENGINE_STREAMING;
        if (stage == Stage::streaming && !streaming) ASSERT_EQ(lmx_engine_start(handle()), LMX_OK) << lmx_last_error();
        if (stage == Stage::configured && streaming) ASSERT_EQ(lmx_engine_stop(handle()), LMX_OK);
    }

    // Feeds and drains n bytes; 0 or the first failing call's code.
    int32_t feed_and_drain(uint32_t n) {
        const std::vector<int8_t> bytes(n, 5);
        if (const int32_t code = lmx_engine_feed(handle(), bytes.data(), n); code != LMX_OK) return code;
        return lmx_engine_drain(handle(), lmx_test::kDrainMs);
    }

    // Streams 1 MiB and expects every whole frame of it aggregated.
    void expect_streams_normally(const std::string& what) {
        bring_to(Stage::streaming);
        const uint64_t spectra = stats().spectra;
        ASSERT_EQ(feed_and_drain(kMiB), LMX_OK) << what << ": " << lmx_last_error();
        const lmx_stats after = stats();
        EXPECT_GE(after.spectra - spectra, (kMiB - 2048u) / 1024u + 1u) << what;
        EXPECT_EQ(after.engine_state, LMX_ENGINE_STREAMING) << what;
    }

    bool zero_span_on() {
        lmx_zero_span stored{};
        lmx::engine_from(handle())->zero_span().read(stored);
        return stored.on == 1;
    }

    lmx_record_status status() {
        lmx_record_status s{};
        s.struct_size = sizeof s;
        EXPECT_EQ(lmx_engine_record_status(handle(), &s), LMX_OK) << lmx_last_error();
        return s;
    }

    // A continuous recording of a little over 1 MiB, stopped and finished.
    // `until_written`: feeds on, a MiB at a time, while the writer has
    // written nothing (a held copy needs the ring to pass it).
    std::string record(bool until_written) {
        const std::string path = next_file();
        if (const int32_t code = lmx_engine_record_start(handle(), path.c_str()); code != LMX_OK) return said(code);
        feed_and_drain(kMiB + 1000);
        for (int i = 0; i < 16 && until_written && status().state == LMX_REC_RECORDING && status().bytes == 0; ++i) {
            feed_and_drain(kMiB);
        }
        lmx_engine_record_stop(handle());  // -3 when the writer has already ended it
        const lmx_record_status s = recording_done();
        EXPECT_EQ(lmx_test::read_file(path).size(), s.bytes) << "the file holds what the status counts";
        return "recording ended in state " + std::to_string(s.state) + ", reason " + std::to_string(s.end_reason) +
               ": \"" + s.message + "\"";
    }

    // A recording whose log sees six gaps, read from its first record.
    std::string record_gaps() {
        if (const int32_t code = lmx_engine_record_start(handle(), next_file().c_str()); code != LMX_OK) return said(code);
        for (int i = 0; i < 6; ++i) {
            feed_and_drain(20000);
            lmx_engine_mark_gap(handle());
        }
        feed_and_drain(20000);
        lmx_segment out[8];
        const std::string read = said(lmx_engine_record_segments(handle(), LMX_SEGMENTS_RECORDING, 0, out, 8));
        lmx_engine_record_stop(handle());
        recording_done();
        return read;
    }

    // Saves the last 0.1 s. `until_done`: feeds on, a MiB at a time, while
    // the save lasts (a held save needs the ring to pass its stretch).
    std::string save_now(bool until_done) {
        feed_and_drain(kMiB);
        const std::string path = next_file();
        if (const int32_t code = lmx_engine_save_last(handle(), path.c_str(), 0.1, 0); code != LMX_OK) return said(code);
        for (int i = 0; i < 16 && until_done && status().save_state == LMX_SAVE_SAVING; ++i) feed_and_drain(kMiB);
        const lmx_record_status s = save_done();
        EXPECT_EQ(lmx_test::file_exists(path), s.save_state == LMX_SAVE_SAVED) << "a failed save leaves no file";
        return save_outcome(s);
    }

    // Saves the 0.25 s before a moment 10 s ahead, which the stream never
    // reaches: the save waits for it until its deadline. One still waiting
    // after 1.5 s (four times the computed deadline) ends at a stop of the stream.
    std::string save_ahead() {
        feed_and_drain(kMiB);
        const int64_t moment = lmx::platform::perf_counter() + 10 * lmx::platform::perf_frequency();
        if (const int32_t code = lmx_engine_save_last(handle(), next_file().c_str(), 0.25, moment); code != LMX_OK) {
            return said(code);
        }
        if (lmx_test::eventually([&] { return status().save_state != LMX_SAVE_SAVING; }, 1500)) {
            return save_outcome(status());
        }
        lmx_engine_stop(handle());
        return "still waiting after 1.5 s; at the stop, " + save_outcome(save_done());
    }

    // Moves the history ring to a new size at a restart, so that the old
    // one is released; the next restart brings the first size back.
    std::string resize_ring() {
        resized_ = !resized_;
        lmx_test_set_history_cap(handle(), resized_ ? 3 * kMiB : 0);
        lmx_engine_stop(handle());
        return said(lmx_engine_start(handle()));
    }

private:
    std::string next_file() { return folder_.file("f" + std::to_string(files_++) + ".iq"); }

    lmx_record_status recording_done() {
        EXPECT_TRUE(lmx_test::eventually([&] { return status().state >= LMX_REC_FINISHED; }, 20000));
        return status();
    }
    lmx_record_status save_done() {
        EXPECT_TRUE(lmx_test::eventually([&] { return status().save_state >= LMX_SAVE_SAVED; }, 20000));
        return status();
    }
    static std::string save_outcome(const lmx_record_status& s) {
        return "save ended in state " + std::to_string(s.save_state) + ", reason " +
               std::to_string(s.save_end_reason) + ": \"" + s.message + "\"";
    }

    lmx_test::ScratchFolder folder_;
    int files_ = 0;
    bool resized_ = false;
};

struct FaultRow {
    const char* name;
    uint32_t site;
    uint32_t value;                         // a valued site's value; 0: a counted site, swept over kCounts
    Rig::Stage stage;                       // where the engine is when the site is consulted
    std::function<void(Rig&)> prepare;      // what the consultation needs, done disarmed (may be empty)
    std::function<std::string(Rig&)> consult;  // one operation that consults the site once, and its outcome
    std::string injected;                   // the outcome while the site is armed
    std::string normal = "0";               // the outcome once it is not (the same for a timing site)
    std::optional<uint32_t> state_after = std::nullopt;  // the engine's state after an injected failure
    bool laps_on_purpose = false;           // the writer copies what the stream overwrites: not under TSan
};

// A create or start of something beside the engine: 0 when it succeeded
// (and is closed again), -4 when it returned null.
std::string engine_created(const std::string& name) {
    lmx_engine* other = lmx_engine_create(name.c_str(), 0);
    lmx_engine_destroy(other);
    return other != nullptr ? "0" : said(LMX_ERR_NOMEM);
}

std::string test_writer_started(const std::string& name) {
    lmx_test_writer* writer = lmx_test_writer_start(name.c_str(), 1000);
    if (writer == nullptr) return said(LMX_ERR_NOMEM);
    return said(lmx_test_writer_stop(writer));
}

const std::string kTooSlow = "\"the disk was too slow: the writer fell a ring behind the stream\"";

std::vector<FaultRow> fault_rows() {
    using Stage = Rig::Stage;
    const lmx_config config = lmx_test::fast_config();
    const lmx_zero_span zs = lmx::testing::zero_span_record(200e3, 10e3, 1e-4, LMX_ZS_PEAK);
    const auto zero_span_on = [zs](Rig& r) { ASSERT_EQ(lmx_engine_set_zero_span(r.handle(), &zs), LMX_OK); };
    const std::string finished = "recording ended in state 3, reason 0: \"\"";
    const std::string saved = "save ended in state 2, reason 0: \"\"";
    return {
        {"start", LMX_FAULT_THREAD_START, 0, Stage::configured, {},
         [](Rig& r) { return said(lmx_engine_start(r.handle())); }, "-4 start: cannot start the engine threads", "0",
         LMX_ENGINE_THREADS_FAILED},
        {"reconfigure", LMX_FAULT_THREAD_START, 0, Stage::streaming, {},
         [config](Rig& r) { return said(lmx_engine_configure(r.handle(), &config, 2)); },
         "-4 configure: cannot start the engine threads; the engine is stopped", "0", LMX_ENGINE_THREADS_FAILED},
        {"settle", LMX_FAULT_THREAD_START, 0, Stage::streaming, {},
         [](Rig& r) { return said(lmx_engine_settle(r.handle(), 0)); },
         "-4 settle: cannot start the engine threads; the engine is stopped", "0", LMX_ENGINE_THREADS_FAILED},
        {"create", LMX_FAULT_SHM_ALLOC, 0, Stage::streaming, {},
         [](Rig& r) { return engine_created(r.other_name()); }, "-4 shared memory: out of memory"},
        {"test writer", LMX_FAULT_SHM_ALLOC, 0, Stage::configured, {},
         [](Rig& r) { return test_writer_started(r.other_name()); }, "-4 shared memory: out of memory"},
        {"set_zero_span", LMX_FAULT_ZS_ALLOC, 0, Stage::streaming, {},
         [zs](Rig& r) { return said(lmx_engine_set_zero_span(r.handle(), &zs)); },
         "-4 set_zero_span: out of memory for the zero-span chain", "0", LMX_ENGINE_STREAMING},
        // Configure never fails for zero span: a record whose trial chain
        // cannot be built is turned off.
        {"configure's zero-span re-check", LMX_FAULT_ZS_ALLOC, 0, Stage::streaming, zero_span_on,
         [config](Rig& r) {
             const std::string configured = said(lmx_engine_configure(r.handle(), &config, 3));
             return configured + (r.zero_span_on() ? ", zero span on" : ", zero span off");
         },
         "0, zero span off", "0, zero span on", LMX_ENGINE_STREAMING},
        {"dispatch sync", LMX_FAULT_DISPATCH_SYNC, 0, Stage::streaming, {},
         [](Rig& r) { return said(r.feed_and_drain(kMiB)); }, "0"},
        {"writer delay", LMX_FAULT_WRITER_DELAY, 200, Stage::streaming, {},
         [](Rig& r) { return r.record(false); }, finished, finished},
        {"writer hold", LMX_FAULT_WRITER_HOLD, 13000000, Stage::streaming, {},
         [](Rig& r) { return r.save_now(true); }, "save ended in state 3, reason 2: " + kTooSlow, saved},
        {"short write", LMX_FAULT_SHORT_WRITE, 0, Stage::streaming, {},
         [](Rig& r) { return r.record(false); },
         "recording ended in state 4, reason 1: \"" + lmx::platform::error_text(28) + "\"", finished},
        {"ring release delay", LMX_FAULT_RING_RELEASE_DELAY, 100, Stage::streaming, {},
         [](Rig& r) { return r.resize_ring(); }, "0"},
        {"history wait", LMX_FAULT_HISTORY_WAIT, 2, Stage::streaming, {},
         [](Rig& r) { return r.record(true); }, "recording ended in state 4, reason 2: " + kTooSlow, finished,
         std::nullopt, true},
        {"segment log cap", LMX_FAULT_SEGMENT_LOG_CAP, 4, Stage::streaming, {},
         [](Rig& r) { return r.record_gaps(); },
         "-8 record segments: the recording's segments before 3 were overwritten (its log keeps the newest 4): "
         "read it as it grows",
         "7"},
        {"save deadline", LMX_FAULT_SAVE_DEADLINE, 60000, Stage::streaming, {},
         [](Rig& r) { return r.save_ahead(); }, "still waiting after 1.5 s; at the stop, save ended in state 2, reason 4: \"\"",
         "save ended in state 2, reason 4: \"\""},
    };
}

// The counts each counted site is swept over.
constexpr uint32_t kCounts[] = {1, 2, 5};

// Arms the row's site, consults it until it is used up, then once more,
// and checks that the engine streams normally and nothing leaked.
void run_row(const FaultRow& row) {
    const bool counted = row.value == 0;
    const std::vector<uint32_t> arms = counted ? std::vector<uint32_t>(std::begin(kCounts), std::end(kCounts))
                                               : std::vector<uint32_t>{row.value};
    const auto site = static_cast<lmx::FaultSite>(row.site);
    for (const uint32_t armed : arms) {
        const std::string what = std::string(row.name) + (counted ? ", count " : ", value ") + std::to_string(armed);
        {
            Rig rig(lmx_test::unique_mapping_name());
            ASSERT_NE(rig.handle(), nullptr);
            ASSERT_EQ(lmx_test_fault(row.site, armed), LMX_OK);
            // A timing site is consulted many times by one operation; a
            // failing one fails `armed` operations (one for a valued site),
            // then lets one pass.
            const uint32_t failures = row.injected == row.normal ? 0 : (counted ? armed : 1);
            for (uint32_t attempt = 0; attempt <= failures; ++attempt) {
                // Bringing the engine to its stage must not use up the site.
                const uint32_t left = lmx::fault_take(site);
                rig.bring_to(row.stage);
                if (row.prepare) row.prepare(rig);
                lmx::fault_arm(row.site, left);

                const std::string outcome = row.consult(rig);
                const std::string step = what + ", attempt " + std::to_string(attempt + 1);
                EXPECT_EQ(outcome, attempt == failures ? row.normal : row.injected) << step;
                if (attempt < failures && row.state_after) {
                    EXPECT_EQ(rig.stats().engine_state, *row.state_after) << step;
                }
            }
            if (counted) {
                EXPECT_FALSE(lmx::fault_hit(site)) << what << ": the count was not used up";
            } else {
                EXPECT_EQ(lmx::fault_take(site), 0u) << what << ": the value was not taken";
            }
            lmx_test_fault(row.site, 0);
            rig.expect_streams_normally(what);
        }
        EXPECT_FALSE(leaked()) << what;
    }
}

using FaultInjectionThreads = ::testing::Test;
using FaultInjection = ::testing::Test;

// The engine's own sites and the recorder's, apart so that they can run side by side.
TEST_F(FaultInjectionThreads, EngineSitesFailCleanlyAndTheEngineRecovers) {
    for (const FaultRow& row : fault_rows()) {
        if (row.site < LMX_FAULT_WRITER_DELAY) run_row(row);
    }
}

TEST_F(FaultInjectionThreads, RecorderSitesFailCleanlyAndTheEngineRecovers) {
    for (const FaultRow& row : fault_rows()) {
        if (row.site >= LMX_FAULT_WRITER_DELAY && !row.laps_on_purpose) run_row(row);
    }
}

// Lapping is a race the fault site provokes on purpose: outside the TSan suites.
TEST_F(FaultInjection, LappingSitesFailCleanlyAndTheEngineRecovers) {
    for (const FaultRow& row : fault_rows()) {
        if (row.laps_on_purpose) run_row(row);
    }
}

}  // namespace
