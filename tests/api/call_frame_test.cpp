/*
 * Checks how failures reach callers of the C interface and how injected faults are used up. A
 * failing call leaves its message in storage belonging to the calling thread, where lmx_last_error
 * reads it. The fault tests arm a site with lmx_test_fault, then consume it through fault_hit or
 * fault_take, or disarm it, so nothing stays armed for the next test.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "api/call_frame.h"
#include "api/fault_table.h"
#include "lumetra_dsp.h"

namespace {

TEST(CallFrame, AbiVersionAndFreshThreadHasEmptyError) {
    EXPECT_EQ(lmx_abi_version(), 4);
    std::string seen = "unset";
    // A new thread is needed because earlier tests may have left a message on this one.
    std::thread([&] { seen = lmx_last_error(); }).join();
    EXPECT_EQ(seen, "");
}

TEST(CallFrame, FailureMessageSurvivesLaterSuccess) {
    EXPECT_EQ(lmx_test_fault(11, 1), LMX_ERR_INVALID);
    EXPECT_STREQ(lmx_last_error(), "test fault: unknown site 11");
    // Success leaves the old message in place, so callers must go by the return code.
    EXPECT_EQ(lmx_test_fault(10, 0), LMX_OK);
    EXPECT_STREQ(lmx_last_error(), "test fault: unknown site 11");
}

TEST(CallFrameThreads, EachThreadReadsItsOwnMessage) {
    std::string first, second;
    std::thread a([&] {
        for (int i = 0; i < 1000; ++i) lmx_test_fault(12, 0);
        first = lmx_last_error();
    });
    std::thread b([&] {
        // Above INT32_MAX: formatted as signed, this site would print as -294967296.
        for (int i = 0; i < 1000; ++i) lmx_test_fault(4000000000u, 0);
        second = lmx_last_error();
    });
    a.join();
    b.join();
    EXPECT_EQ(first, "test fault: unknown site 12");
    EXPECT_EQ(second, "test fault: unknown site 4000000000");
}

TEST(CallFrame, BarrierTurnsEscapingExceptionsIntoNoMem) {
    EXPECT_EQ(lmx::guarded([]() -> int32_t { throw std::bad_alloc(); }), LMX_ERR_NOMEM);
    EXPECT_STREQ(lmx_last_error(), "engine: unexpected system error");
    // An int is not a std::exception, so the barrier has to catch every type.
    EXPECT_EQ(lmx::guarded([]() -> int32_t { throw 42; }, "test zoom: out of memory"), LMX_ERR_NOMEM);
    EXPECT_STREQ(lmx_last_error(), "test zoom: out of memory");
    EXPECT_EQ(lmx::guarded([] { return int32_t{7}; }), 7);
}

TEST(FaultTable, CountedSiteInjectsOncePerCount) {
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_DISPATCH_SYNC, 2), LMX_OK);
    EXPECT_TRUE(lmx::fault_hit(lmx::FaultSite::dispatch_sync));
    EXPECT_TRUE(lmx::fault_hit(lmx::FaultSite::dispatch_sync));
    EXPECT_FALSE(lmx::fault_hit(lmx::FaultSite::dispatch_sync));
}

TEST(FaultTable, ValuedSiteIsTakenWholeOnce) {
    ASSERT_EQ(lmx_test_fault(LMX_FAULT_WRITER_DELAY, 250), LMX_OK);
    EXPECT_EQ(lmx::fault_take(lmx::FaultSite::writer_delay), 250u);
    EXPECT_EQ(lmx::fault_take(lmx::FaultSite::writer_delay), 0u);
}

TEST(FaultTable, ZeroDisarms) {
    lmx_test_fault(LMX_FAULT_SHORT_WRITE, 5);
    lmx_test_fault(LMX_FAULT_SHORT_WRITE, 0);
    EXPECT_FALSE(lmx::fault_hit(lmx::FaultSite::short_write));
}

}  // namespace
