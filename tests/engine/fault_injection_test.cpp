// Every fault site the engine consults, reached through the C interface: an
// armed site gives its code and message (or, for a site that only changes
// timing, leaves the result alone), leaks nothing, and leaves an engine that
// streams normally afterwards. Counted sites are swept over their count: a
// site armed with k fails exactly the next k consultations.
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
#include "tests/engine/config_fixture.h"
#include "tests/engine/configured_engine.h"
#include "tests/engine/engine_fixture.h"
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

// The engine a row works on, and the state a consultation needs.
class Rig : public lmx_test::ConfiguredEngine {
public:
    enum class Stage { configured, streaming };

    using ConfiguredEngine::ConfiguredEngine;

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
        ASSERT_EQ(feed_and_drain(1 << 20), LMX_OK) << what << ": " << lmx_last_error();
        const lmx_stats after = stats();
        EXPECT_GE(after.spectra - spectra, ((1u << 20) - 2048u) / 1024u + 1u) << what;
        EXPECT_EQ(after.engine_state, LMX_ENGINE_STREAMING) << what;
    }
};

struct FaultRow {
    const char* name;
    uint32_t site;
    Rig::Stage stage;                     // where the engine is when the site is consulted
    std::function<int32_t(Rig&)> consult;  // one operation that consults the site once
    int32_t code;                          // its result while the site is armed
    const char* message;                   // its message then; null: the site changes timing only
    std::optional<uint32_t> state_after;   // the engine's state after an injected failure
};

// A create or start of something beside the engine: 0 when it succeeded
// (and is closed again), -4 when it returned null.
int32_t engine_created(const std::string& name) {
    lmx_engine* other = lmx_engine_create(name.c_str(), 0);
    lmx_engine_destroy(other);
    return other != nullptr ? LMX_OK : LMX_ERR_NOMEM;
}

int32_t test_writer_started(const std::string& name) {
    lmx_test_writer* writer = lmx_test_writer_start(name.c_str(), 1000);
    if (writer == nullptr) return LMX_ERR_NOMEM;
    return lmx_test_writer_stop(writer);
}

std::vector<FaultRow> fault_rows() {
    using Stage = Rig::Stage;
    const lmx_config config = lmx_test::fast_config();
    return {
        {"start", LMX_FAULT_THREAD_START, Stage::configured, [](Rig& r) { return lmx_engine_start(r.handle()); },
         LMX_ERR_NOMEM, "start: cannot start the engine threads", LMX_ENGINE_THREADS_FAILED},
        {"reconfigure", LMX_FAULT_THREAD_START, Stage::streaming,
         [config](Rig& r) { return lmx_engine_configure(r.handle(), &config, 2); }, LMX_ERR_NOMEM,
         "configure: cannot start the engine threads; the engine is stopped", LMX_ENGINE_THREADS_FAILED},
        {"settle", LMX_FAULT_THREAD_START, Stage::streaming, [](Rig& r) { return lmx_engine_settle(r.handle(), 0); },
         LMX_ERR_NOMEM, "settle: cannot start the engine threads; the engine is stopped", LMX_ENGINE_THREADS_FAILED},
        {"create", LMX_FAULT_SHM_ALLOC, Stage::streaming, [](Rig& r) { return engine_created(r.other_name()); },
         LMX_ERR_NOMEM, "shared memory: out of memory", std::nullopt},
        {"test writer", LMX_FAULT_SHM_ALLOC, Stage::configured,
         [](Rig& r) { return test_writer_started(r.other_name()); }, LMX_ERR_NOMEM, "shared memory: out of memory",
         std::nullopt},
        {"set_zero_span", LMX_FAULT_ZS_ALLOC, Stage::streaming,
         [zs = lmx::testing::zero_span_record(200e3, 10e3, 1e-4, LMX_ZS_PEAK)](Rig& r) {
             return lmx_engine_set_zero_span(r.handle(), &zs);
         },
         LMX_ERR_NOMEM, "set_zero_span: out of memory for the zero-span chain", LMX_ENGINE_STREAMING},
        {"dispatch sync", LMX_FAULT_DISPATCH_SYNC, Stage::streaming,
         [](Rig& r) { return r.feed_and_drain(1 << 20); }, LMX_OK, nullptr, std::nullopt},
    };
}

// The counts each site is swept over.
constexpr uint32_t kCounts[] = {1, 2, 5};

using FaultInjectionThreads = ::testing::Test;

TEST_F(FaultInjectionThreads, EverySiteFailsCleanlyAndTheEngineRecovers) {
    for (const FaultRow& row : fault_rows()) {
        for (const uint32_t count : kCounts) {
            const std::string what = std::string(row.name) + ", count " + std::to_string(count);
            {
                Rig rig(lmx_test::unique_mapping_name());
                ASSERT_NE(rig.handle(), nullptr);
                ASSERT_EQ(lmx_test_fault(row.site, count), LMX_OK);
                const auto site = static_cast<lmx::FaultSite>(row.site);
                // A timing site is consulted many times by one operation; a
                // failing one fails `count` operations, then lets one pass.
                const uint32_t failures = row.message != nullptr ? count : 0;
                for (uint32_t attempt = 0; attempt <= failures; ++attempt) {
                    // Bringing the engine to its stage must not use up the count.
                    const uint32_t left = lmx::fault_take(site);
                    rig.bring_to(row.stage);
                    lmx::fault_arm(row.site, left);

                    const int32_t code = row.consult(rig);
                    const std::string step = what + ", attempt " + std::to_string(attempt + 1);
                    if (attempt == failures) {
                        EXPECT_EQ(code, LMX_OK) << step << ": " << lmx_last_error();
                        break;
                    }
                    EXPECT_EQ(code, row.code) << step;
                    EXPECT_STREQ(lmx_last_error(), row.message) << step;
                    if (row.state_after) EXPECT_EQ(rig.stats().engine_state, *row.state_after) << step;
                }
                EXPECT_FALSE(lmx::fault_hit(site)) << what << ": the count was not used up";
                lmx_test_fault(row.site, 0);
                rig.expect_streams_normally(what);
            }
            EXPECT_FALSE(leaked()) << what;
        }
    }
}

}  // namespace
