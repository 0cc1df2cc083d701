// Lowering a thread's priority touches that thread alone, on whichever
// backend is built.
#include <gtest/gtest.h>

#include <thread>

#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// The calling thread's priority as its system counts it (Linux: -nice, so
// that larger means more urgent on both systems).
int own_priority() {
#if defined(_WIN32)
    return GetThreadPriority(GetCurrentThread());
#else
    return -getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
#endif
}

TEST(PlatformThreadPriority, LowersTheCallingThreadOnly) {
    const int before = own_priority();
    int lowered = 0;
    int in_thread_before = 0;
    std::thread([&] {
        in_thread_before = own_priority();
        lmx::platform::lower_this_thread_priority();
        lowered = own_priority();
    }).join();
    EXPECT_EQ(in_thread_before, before);
    EXPECT_LT(lowered, in_thread_before);
    EXPECT_EQ(own_priority(), before);  // the caller's own thread keeps its priority
}

}  // namespace
