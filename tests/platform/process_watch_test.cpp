// Waiting for another process to end or for a stop signal, on whichever
// backend is built. On POSIX the id-polling path that kernels without process
// descriptors take runs too, in a child whose process descriptors are filtered
// away.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace lmx::platform {
namespace {

using Open = ProcessWatch::OpenOutcome;
using End = ProcessWatch::WaitOutcome;

// A child process that ends by itself soon after it starts: on POSIX a fork
// that sleeps 100 ms, on Windows this test program running no test. It is
// reaped only when the object goes.
class Child {
public:
#if defined(_WIN32)
    Child() {
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        // The filter excludes every test, so the child ends without running any and without
        // starting children of its own. The path is quoted because it may contain spaces.
        std::wstring command = L"\"" + std::wstring(path) + L"\" --gtest_filter=-*";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // CreateProcessW may write to its command line, which is why it gets the string's own
        // buffer. On failure info_ stays zeroed and the destructor has nothing to wait for.
        if (!CreateProcessW(path, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_)) {
            ADD_FAILURE() << "CreateProcessW: error " << GetLastError();
            return;
        }
        // Only the process handle is needed. While it is open, Windows does not give the id to
        // another process.
        CloseHandle(info_.hThread);
    }
    ~Child() {
        if (info_.hProcess == nullptr) return;
        wait_until_ended();
        CloseHandle(info_.hProcess);
    }
    uint32_t pid() const { return info_.dwProcessId; }
    void wait_until_ended() { WaitForSingleObject(info_.hProcess, INFINITE); }

private:
    PROCESS_INFORMATION info_{};
#else
    Child() : pid_(fork()) {
        if (pid_ == 0) {
            sleep_ms(100);
            // _exit skips the exit handlers and stream flushing that the fork copied from the test
            // program.
            _exit(0);
        }
    }
    ~Child() { waitpid(pid_, nullptr, 0); }
    uint32_t pid() const { return static_cast<uint32_t>(pid_); }
    void wait_until_ended() {  // leaves it a zombie
        siginfo_t info{};
        // WNOWAIT leaves the ended child unreaped, so its id stays taken and the destructor can
        // still collect it.
        waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }

private:
    pid_t pid_;
#endif
};

// Sets the stop signal if the test is still running after 5 s, so that a
// missed end fails the test instead of hanging it.
class HangGuard {
public:
    explicit HangGuard(ProcessWatch& watch)
        : thread_([this, &watch] {
              const int64_t deadline = perf_counter() + 5 * perf_frequency();
              while (done_.load(std::memory_order_acquire) == 0) {
                  // The time left is worked out anew on each pass, so waking early does not
                  // lengthen the five seconds.
                  const int64_t left_ms = (deadline - perf_counter()) * 1000 / perf_frequency();
                  if (left_ms <= 0) {
                      watch.signal();
                      return;
                  }
                  wait_on_word(done_, 0, static_cast<uint32_t>(left_ms));
              }
          }) {}
    ~HangGuard() {
        // Waking the thread first spares the join from waiting out the deadline.
        bump_and_wake(done_);
        thread_.join();
    }

private:
    // Declared before thread_, so it is initialised before the thread starts to read it.
    std::atomic<uint32_t> done_{0};
    std::thread thread_;
};

#if !defined(_WIN32)
// Waiting for the child frees its id, which gives the tests a well-formed number whose process is
// gone.
uint32_t reaped_child_pid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return static_cast<uint32_t>(child);
}
#endif

void expect_refusals() {
    struct Case {
        uint32_t pid;
        uint32_t system_error;
    };
#if defined(_WIN32)
    const Case cases[] = {{0, ERROR_INVALID_PARAMETER}, {0xFFFFFFFCu, ERROR_INVALID_PARAMETER}};
#else
    // As a pid_t, 0x80000000 and 0xFFFFFFFF are negative, and zero or negative ids address groups
    // of processes in calls such as kill, hence EINVAL. 0x7FFFFFFE is a valid positive number but
    // above any id Linux hands out, hence ESRCH.
    const Case cases[] = {
        {0, EINVAL}, {0x80000000u, EINVAL}, {0xFFFFFFFFu, EINVAL}, {0x7FFFFFFEu, ESRCH}, {reaped_child_pid(), ESRCH}};
#endif
    for (const Case& c : cases) {
        ProcessWatch watch;
        const ProcessWatch::OpenResult result = watch.open(c.pid);
        EXPECT_EQ(result.outcome, Open::process_unavailable) << c.pid;
        EXPECT_EQ(result.system_error, c.system_error) << c.pid;
        EXPECT_FALSE(watch.is_open()) << c.pid;
    }
}

void expect_child_ends() {
    struct Case {
        const char* name;
        bool ended_before_wait;
        bool signal_before_wait;
        End expected;
    };
    // In the last case the process has ended and the signal is set too, and the signal must win.
    const Case cases[] = {
        {"ends during the wait", false, false, End::process_ended},
        {"ended before the wait", true, false, End::process_ended},
        {"stopped as it ended", true, true, End::signalled},
    };
    for (const Case& c : cases) {
        Child child;
        ProcessWatch watch;
        ASSERT_EQ(watch.open(child.pid()).outcome, Open::opened) << c.name;
        // Declared after the watch, so it is destroyed first and its thread never touches a watch
        // that is gone. If it fires, the outcome is signalled and the cases that expect
        // process_ended fail.
        HangGuard guard(watch);
        // The child is now a zombie: its id still exists, yet the watch must report the end.
        if (c.ended_before_wait) child.wait_until_ended();
        if (c.signal_before_wait) watch.signal();
        const ProcessWatch::WaitResult result = watch.wait();
        EXPECT_EQ(result.outcome, c.expected) << c.name;
        EXPECT_EQ(result.system_error, 0u) << c.name;
    }
}

TEST(ProcessWatch, RefusesProcessesThatDoNotExist) { expect_refusals(); }

// Waiting must not use the signal up. The test watches its own process, which cannot end during
// the test, so only signal() can end the wait.
TEST(ProcessWatch, SignalStaysSet) {
    ProcessWatch watch;
    ASSERT_EQ(watch.open(current_process_id()).outcome, Open::opened);
    watch.signal();
    watch.signal();
    EXPECT_EQ(watch.wait().outcome, End::signalled);
    EXPECT_EQ(watch.wait().outcome, End::signalled);
}

TEST(ProcessWatch, MovedWatchKeepsWatching) {
    ProcessWatch first;
    ASSERT_EQ(first.open(current_process_id()).outcome, Open::opened);
    ProcessWatch second = std::move(first);
    EXPECT_FALSE(first.is_open());
    ASSERT_TRUE(second.is_open());
    second.signal();
    EXPECT_EQ(second.wait().outcome, End::signalled);
}

TEST(ProcessWatchThreads, SignalWakesABlockedWait) {
    ProcessWatch watch;
    ASSERT_EQ(watch.open(current_process_id()).outcome, Open::opened);
    std::atomic<uint32_t> started{0};
    std::atomic<bool> returned{false};
    ProcessWatch::WaitResult result{};
    std::thread waiter([&] {
        started.store(1, std::memory_order_release);
        result = watch.wait();
        returned.store(true, std::memory_order_release);
    });
    while (started.load(std::memory_order_acquire) == 0) wait_on_word(started, 0, 1);
    // started is set just before the call to wait(), so this pause gives the thread time to block
    // in it.
    sleep_ms(20);
    EXPECT_FALSE(returned.load(std::memory_order_acquire)) << "returned without a signal";
    watch.signal();
    // result is a plain object written by the waiter; the join makes it readable here.
    waiter.join();
    EXPECT_EQ(result.outcome, End::signalled);
}

TEST(ProcessWatchThreads, ReportsTheEndOfAChild) { expect_child_ends(); }

#if !defined(_WIN32)
// Makes pidfd_open fail with ENOSYS in this process from now on, as on
// kernels that predate it. False when the system refuses the filter.
bool filter_away_process_descriptors() {
    // Loads the system call number; a match runs on to the ENOSYS result, and anything else jumps
    // over it to the allow result.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // Without extra privileges the kernel accepts a filter only after this flag is set. Neither
    // can be undone, so this belongs in a forked child.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return false;
    return syscall(SYS_pidfd_open, getpid(), 0) == -1 && errno == ENOSYS;
}

TEST(ProcessWatchPosixThreads, PollsIdsWithoutProcessDescriptors) {
    // A status apart from 0 for success and 1 for failed checks, so that a refused filter becomes
    // a skip.
    constexpr int kNoFilter = 77;
    const pid_t tester = fork();
    if (tester == 0) {
        if (!filter_away_process_descriptors()) _exit(kNoFilter);
        expect_refusals();
        expect_child_ends();
        // Failures recorded in the fork stay in its copy of the test state, so the exit status has
        // to carry the verdict to the parent.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(tester, &status, 0), tester);
    // A child killed by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    if (WEXITSTATUS(status) == kNoFilter) GTEST_SKIP() << "this system refuses system-call filters";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failures are listed above";
}
#endif

}  // namespace
}  // namespace lmx::platform
