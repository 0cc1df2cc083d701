// The engine's lifecycle: the call frame of its exports, the state table with
// its messages and header states, reconfiguration, settle and thread-start
// failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "api/fault_table.h"
#include "tests/engine/engine_fixture.h"

namespace {

using lmx_test::EngineTest;
using lmx_test::fast_config;

// Drives the engine's C interface through allowed and refused calls and compares the return code,
// the last-error text and the state kept in the shared header. Most tests are tables of named
// lambdas, run in order, with expect_result() checking code and message together. The streaming
// tests feed a ramp, drain, and only then read the frames and continuations gathered in log_,
// because the engine's own threads do the processing. Feed and settle lengths are in bytes, two
// per I/Q sample, while frame positions are in samples.
struct Expectation {
    int32_t code;
    const char* message;  // null: the last error is not looked at
};

// Reads lmx_last_error() after the call under test has returned, so no other library call may come
// between the two, or the text could belong to that one. The code is compared even when the
// message is null, and a mismatch prints the last error to show what the engine objected to.
void expect_result(int32_t got, const Expectation& want, const std::string& what) {
    EXPECT_EQ(got, want.code) << what << ": " << lmx_last_error();
    if (want.message != nullptr) EXPECT_STREQ(lmx_last_error(), want.message) << what;
}

TEST(EngineCallFrame, NullHandlesAndArguments) {
    lmx_config wrong_size = lmx_test::valid_config();
    // A size the engine would refuse on its own. Paired with a null handle it must still give the
    // null message, which pins the null check ahead of the size check. The zeroed sweep below does
    // the same for the sweep call.
    wrong_size.struct_size = 151;
    lmx_sweep sweep{};
    const int8_t bytes[2] = {0, 0};
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        const char* message;
    };
    const Case cases[] = {
        {"configure, wrong size", [&] { return lmx_engine_configure(nullptr, &wrong_size, 0); },
         "configure: null engine or config"},
        {"configure, no record", [&] { return lmx_engine_configure(nullptr, nullptr, 0); },
         "configure: null engine or config"},
        {"configure sweep", [&] { return lmx_engine_configure_sweep(nullptr, &sweep, 0); },
         "configure sweep: null engine"},
        {"configure sweep, no record", [&] { return lmx_engine_configure_sweep(nullptr, nullptr, 0); },
         "configure sweep: null engine or sweep"},
        {"start", [] { return lmx_engine_start(nullptr); }, "start: null engine"},
        {"stop", [] { return lmx_engine_stop(nullptr); }, "stop: null engine"},
        {"settle", [] { return lmx_engine_settle(nullptr, 0); }, "settle: null engine"},
        {"set_flags", [] { return lmx_engine_set_flags(nullptr, 0); }, "set_flags: null engine"},
        {"feed", [&] { return lmx_engine_feed(nullptr, bytes, 2); }, "feed: null engine"},
        {"mark_gap", [] { return lmx_engine_mark_gap(nullptr); }, "mark_gap: null engine"},
        {"drain", [] { return lmx_engine_drain(nullptr, 0); }, "drain: null engine"},
        {"pause", [] { return lmx_test_pause_consumers(nullptr, 1); }, "test pause: null engine"},
    };
    // The sweep call words its two failures differently: with a record given only the engine is
    // named, with neither it says "null engine or sweep". Exact texts are compared, so rewording a
    // message in the engine breaks this table.
    for (const Case& c : cases) expect_result(c.call(), {LMX_ERR_NULL, c.message}, c.name);
    // There is no result to compare here; the check is that destroying a null handle returns at
    // all.
    lmx_engine_destroy(nullptr);
}

TEST(EngineCallFrame, CreateReportsTheMappingFailure) {
    EXPECT_EQ(lmx_engine_create("", 0), nullptr);
    EXPECT_STREQ(lmx_last_error(), "shared memory: empty mapping name");

    // Arms a single allocation failure. The next create uses it up, which is why the create after
    // that one can succeed without the fault being cleared.
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_SHM_ALLOC, 1), LMX_OK);
    EXPECT_EQ(lmx_engine_create(lmx_test::unique_mapping_name().c_str(), 0), nullptr);
    EXPECT_STREQ(lmx_last_error(), "shared memory: out of memory");

    // The name is the same one the failed create used, so this also shows that the failure left no
    // mapping behind to block it.
    lmx_engine* engine = lmx_engine_create(lmx_test::unique_mapping_name().c_str(), 0);
    ASSERT_NE(engine, nullptr) << lmx_last_error();
    // Relies on unique_mapping_name() giving the same name again within this test; a fresh name
    // per call would create a second engine here and the check would fail.
    EXPECT_EQ(lmx_engine_create(lmx_test::unique_mapping_name().c_str(), 0), nullptr) << "the name is taken";
    lmx_engine_destroy(engine);
}

using EngineLifecycleThreads = EngineTest;

// The steps form one story on one handle: each starts from the state its predecessor left, so
// inserting, removing or reordering a step changes what the later ones must return.
TEST_F(EngineLifecycleThreads, WalksTheStateTable) {
    const lmx_config config = fast_config();
    const int8_t pair[2] = {1, 1};
    struct Step {
        const char* name;
        std::function<int32_t()> call;
        Expectation result;
        // The header state expected once the call has returned. For a refused call it equals the
        // state before it, which shows that a refusal moves nothing.
        uint32_t state_after;
    };
    const Step steps[] = {
        {"start unconfigured",
         [&] { return lmx_engine_start(handle_); },
         {LMX_ERR_STATE, "start: configure the engine first"},
         LMX_ENGINE_CREATED},
        {"settle unconfigured",
         [&] { return lmx_engine_settle(handle_, 0); },
         {LMX_ERR_STATE, "settle: the engine is not streaming"},
         LMX_ENGINE_CREATED},
        {"stop unstarted", [&] { return lmx_engine_stop(handle_); }, {LMX_OK, nullptr}, LMX_ENGINE_CREATED},
        {"configure", [&] { return lmx_engine_configure(handle_, &config, 1); }, {LMX_OK, nullptr}, LMX_ENGINE_CREATED},
        {"mark_gap configured",
         [&] { return lmx_engine_mark_gap(handle_); },
         {LMX_ERR_STATE, "mark_gap: the engine is not streaming"},
         LMX_ENGINE_CREATED},
        {"drain configured",
         [&] { return lmx_engine_drain(handle_, 0); },
         {LMX_ERR_STATE, "drain: the engine is not streaming"},
         LMX_ENGINE_CREATED},
        {"feed configured",
         [&] { return lmx_engine_feed(handle_, pair, 2); },
         {LMX_ERR_STATE, "feed: the engine is not streaming"},
         LMX_ENGINE_CREATED},
        {"start", [&] { return lmx_engine_start(handle_); }, {LMX_OK, nullptr}, LMX_ENGINE_STREAMING},
        {"start again",
         [&] { return lmx_engine_start(handle_); },
         {LMX_ERR_STATE, "start: the engine is already started"},
         LMX_ENGINE_STREAMING},
        {"feed", [&] { return lmx_engine_feed(handle_, pair, 2); }, {LMX_OK, nullptr}, LMX_ENGINE_STREAMING},
        {"settle", [&] { return lmx_engine_settle(handle_, 0); }, {LMX_OK, nullptr}, LMX_ENGINE_STREAMING},
        {"reconfigure",
         [&] { return lmx_engine_configure(handle_, &config, 2); },
         {LMX_OK, nullptr},
         LMX_ENGINE_STREAMING},
        {"stop", [&] { return lmx_engine_stop(handle_); }, {LMX_OK, nullptr}, LMX_ENGINE_STOPPED},
        {"stop again", [&] { return lmx_engine_stop(handle_); }, {LMX_OK, nullptr}, LMX_ENGINE_STOPPED},
        {"feed stopped",
         [&] { return lmx_engine_feed(handle_, pair, 2); },
         {LMX_ERR_STATE, "feed: the engine is not streaming"},
         LMX_ENGINE_STOPPED},
        {"settle stopped",
         [&] { return lmx_engine_settle(handle_, 0); },
         {LMX_ERR_STATE, "settle: the engine is not streaming"},
         LMX_ENGINE_STOPPED},
        {"restart", [&] { return lmx_engine_start(handle_); }, {LMX_OK, nullptr}, LMX_ENGINE_STREAMING},
    };
    for (const Step& step : steps) {
        // The call runs before the state is read, because it is an argument evaluated ahead of
        // expect_result() and the comparison below is a separate statement.
        expect_result(step.call(), step.result, step.name);
        EXPECT_EQ(engine_state(), step.state_after) << step.name;
    }
    // Tag 1 came with the first configure and tag 2 with the one made while streaming. The stop
    // and restart that follow pass no tag, so 2 must survive them.
    EXPECT_EQ(header().tag, 2u) << "the tag of the configuration in force";
}

TEST_F(EngineLifecycleThreads, RefusesWhatItCannotRun) {
    lmx_config bad_field = fast_config();
    // One below the smallest accepted size of 16, so the check is tested right at its edge.
    bad_field.fft_size = 15;
    lmx_sweep sweep{};
    // The size is filled in so that the refusal comes from the zero n_steps, the field this case
    // is about, and not from the record's size.
    sweep.struct_size = sizeof sweep;
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        Expectation result;
    };
    const Case cases[] = {
        {"bad field",
         [&] { return lmx_engine_configure(handle_, &bad_field, 0); },
         {LMX_ERR_INVALID, "configure: fft_size must be in 16..65536"}},
        {"sweep without steps",
         [&] { return lmx_engine_configure_sweep(handle_, &sweep, 0); },
         {LMX_ERR_INVALID, "sweep: n_steps must be in 1..4096"}},
        {"flag 5",
         [&] { return lmx_engine_set_flags(handle_, 5); },
         {LMX_ERR_INVALID, "set_flags: only LMX_FLAG_REF_UNTRUSTED is sticky"}},
        {"flag 4", [&] { return lmx_engine_set_flags(handle_, LMX_FLAG_REF_UNTRUSTED); }, {LMX_OK, nullptr}},
    };
    for (const Case& c : cases) expect_result(c.call(), c.result, c.name);
    // The fixture's engine has had no accepted configuration, and the accepted flag call does not
    // count as one. If either refused record had been kept, start would find something to run and
    // succeed.
    EXPECT_EQ(lmx_engine_start(handle_), LMX_ERR_STATE) << "nothing refused was stored";
}

TEST_F(EngineLifecycleThreads, ThreadStartFailureStopsTheEngine) {
    const lmx_config config = fast_config();
    struct Case {
        const char* name;
        // True when the call needs running threads to replace. The loop then starts the engine
        // first; the plain start case must instead meet it stopped, or it would be refused as
        // already started.
        bool from_streaming;
        std::function<int32_t()> call;
        const char* message;
    };
    const Case cases[] = {
        {"start", false, [&] { return lmx_engine_start(handle_); }, "start: cannot start the engine threads"},
        {"reconfigure", true, [&] { return lmx_engine_configure(handle_, &config, 0); },
         "configure: cannot start the engine threads; the engine is stopped"},
        {"settle", true, [&] { return lmx_engine_settle(handle_, 0); },
         "settle: cannot start the engine threads; the engine is stopped"},
    };
    ASSERT_EQ(lmx_engine_configure(handle_, &config, 0), LMX_OK);
    for (const Case& c : cases) {
        if (c.from_streaming) ASSERT_EQ(lmx_engine_start(handle_), LMX_OK) << c.name;
        // Armed after the start above, otherwise that start would consume the fault and the call
        // under test would succeed.
        ASSERT_EQ(lmx_test_fault(LMX_FAULT_THREAD_START, 1), LMX_OK);
        expect_result(c.call(), {LMX_ERR_NOMEM, c.message}, c.name);
        EXPECT_EQ(engine_state(), LMX_ENGINE_THREADS_FAILED) << c.name;
        // A failed thread start must leave the engine refusing input, since no consumer would
        // empty the ring.
        EXPECT_EQ(feed_ramp(2), LMX_ERR_STATE) << c.name << ": input is closed";
        // The configuration outlives the failure: start works again without a new configure, and
        // the single fault is already spent.
        EXPECT_EQ(lmx_engine_start(handle_), LMX_OK) << c.name << ": startable again: " << lmx_last_error();
        EXPECT_EQ(engine_state(), LMX_ENGINE_STREAMING) << c.name;
        // Returns the engine to a stopped state, so that the next round's start is accepted.
        ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);
    }
}

TEST_F(EngineLifecycleThreads, ReconfigurationNeedingALargerRingLeavesTheStreamAlone) {
    start_with(fast_config());
    ASSERT_EQ(feed_ramp(1 << 20), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK) << lmx_last_error();

    lmx_config faster = fast_config();
    faster.sample_rate_hz = 3e6;
    // The need is 2 s x 3,000,000 samples/s x 2 bytes = 12,000,000 bytes, more than the 8,388,608
    // the running ring holds. The ring is not resized under a live stream, so the request is
    // refused as a whole.
    expect_result(lmx_engine_configure(handle_, &faster, 9),
                  {LMX_ERR_UNAVAILABLE,
                   "configure: the IQ ring holds 8388608 bytes and 3000000 Hz needs 12000000 (2 s); stop and start to "
                   "resize the ring"},
                  "larger rate");
    EXPECT_EQ(engine_state(), LMX_ENGINE_STREAMING);
    // The tag from start_with(), not the 9 of the refused request: a refusal must not publish any
    // part of the new configuration.
    EXPECT_EQ(header().tag, 7u);

    ASSERT_EQ(feed_ramp(1 << 20), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK) << lmx_last_error();
    const auto frames = log_->snapshot();
    // In bytes, a frame is 2048 (1024 samples) and a hop 1024. Two feeds of 1,048,576 bytes give
    // (2,097,152 - 2048) / 1024 + 1 = 2047 frames. A chain restarted between the feeds would lose
    // the frame that straddles them and come up short.
    ASSERT_EQ(frames.size(), ((2u << 20) - 2048u) / 1024u + 1u) << "every frame of both feeds, one chain";
    for (size_t k = 0; k < frames.size(); ++k) {
        // Frame 1023 starts at sample 523,776 and ends at 524,800, across the seam between the
        // feeds at 524,288. An unbroken 512-sample step through it, with no flags, shows the
        // refusal left no trace in the stream.
        ASSERT_EQ(frames[k].sample_index, k * 512u);
        ASSERT_EQ(frames[k].flags, 0u);
    }
    // A continuation is recorded when a running engine takes a new configuration, so an empty list
    // means the refused one never got that far.
    EXPECT_TRUE(log_->continuations_seen().empty());

    ASSERT_EQ(lmx_engine_stop(handle_), LMX_OK);
    // The same record that was refused while streaming is accepted once stopped, and the start
    // after it creates the ring at exactly the 12,000,000 bytes the message asked for.
    ASSERT_EQ(lmx_engine_configure(handle_, &faster, 9), LMX_OK) << lmx_last_error();
    ASSERT_EQ(lmx_engine_start(handle_), LMX_OK) << lmx_last_error();
    EXPECT_EQ(stream().ring.capacity(), 12000000u);
    EXPECT_EQ(header().tag, 9u);
}

TEST_F(EngineLifecycleThreads, ReconfigurationKeepsTracesOnlyForDisplayAndThreadChanges) {
    start_with(fast_config());
    struct Case {
        const char* name;
        std::function<void(lmx_config&)> change;
        bool keeps_traces;
    };
    const Case cases[] = {
        {"persist_range_db", [](lmx_config& c) { c.persist_range_db = 60.0f; }, true},
        {"fft_threads and row time",
         [](lmx_config& c) {
             c.fft_threads = 3;
             c.spectro_row_s = 1.0;
         },
         true},
        {"persist top and decay",
         [](lmx_config& c) {
             c.persist_top_dbfs = -10.0f;
             c.persist_decay_s = 0.0f;
         },
         true},
        {"fft_size",
         [](lmx_config& c) {
             // bin_hi moves with the size so that the displayed range still reaches the last bin
             // of the larger transform.
             c.fft_size = 2048;
             c.bin_hi = 2048;
         },
         false},
        {"center_hz", [](lmx_config& c) { c.center_hz = 101e6; }, false},
        {"detector", [](lmx_config& c) { c.detector = LMX_DET_SAMPLE; }, false},
    };
    const lmx_config base = fast_config();
    for (const Case& c : cases) {
        lmx_config next = base;
        c.change(next);
        ASSERT_EQ(lmx_engine_configure(handle_, &next, 0), LMX_OK) << c.name << ": " << lmx_last_error();
        ASSERT_EQ(lmx_engine_configure(handle_, &base, 0), LMX_OK) << c.name;  // back for the next case
        const auto seen = log_->continuations_seen();
        ASSERT_GE(seen.size(), 2u);
        // Each round reconfigures twice, so the last record belongs to the way back to base and
        // the one before it to the change under test. Reading the last would judge the return trip
        // instead.
        EXPECT_EQ(seen[seen.size() - 2].keep_traces, c.keeps_traces) << c.name;
        EXPECT_FALSE(seen[seen.size() - 2].frames_lost) << c.name << ": nothing was in flight";
    }
}

TEST_F(EngineLifecycleThreads, SettleDiscardsTheTransientAndCanHoldTheStream) {
    start_with(fast_config());
    ASSERT_EQ(feed_ramp(4096), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK);
    const size_t before = log_->snapshot().size();

    ASSERT_EQ(lmx_engine_settle(handle_, 9999), LMX_OK);  // rounded up to 10,000
    EXPECT_EQ(stream().held_until.load(), 14096u);
    ASSERT_EQ(feed_ramp(20000), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK) << lmx_last_error();
    auto frames = log_->snapshot();
    ASSERT_GT(frames.size(), before);
    // Byte 14,096 is sample 7048. The 20,000 bytes fed reach byte 24,096, leaving 10,000 bytes
    // past the hold, enough for the first 2048-byte frame.
    EXPECT_EQ(frames[before].sample_index, 14096u / 2) << "the first frame after the held input";

    ASSERT_EQ(lmx_engine_settle(handle_, UINT64_MAX), LMX_OK);
    // Added to a write position above zero, or rounded up, this length would wrap to a small
    // number and end the hold at once. It must stay at the maximum, meaning a hold without end.
    EXPECT_EQ(stream().held_until.load(), UINT64_MAX);
    const size_t held = log_->snapshot().size();
    ASSERT_EQ(feed_ramp(65536), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK) << "held input is taken and dropped";
    EXPECT_EQ(log_->snapshot().size(), held);
    // Held input still has to be consumed: if it stayed in the ring, a long hold would fill it and
    // the drain above would not finish.
    EXPECT_EQ(stream().ring.read_pos(), stream().ring.write_pos());

    // A settle of zero replaces the endless hold, so frames resume at the write position of this
    // moment, read below before anything more is fed.
    ASSERT_EQ(lmx_engine_settle(handle_, 0), LMX_OK);
    const uint64_t resume = stream().ring.write_pos();
    ASSERT_EQ(feed_ramp(4096), LMX_OK);
    ASSERT_EQ(lmx_engine_drain(handle_, lmx_test::kDrainMs), LMX_OK);
    frames = log_->snapshot();
    ASSERT_GT(frames.size(), held);
    EXPECT_EQ(frames[held].sample_index, resume / 2);
}

}  // namespace
