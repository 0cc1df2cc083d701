// POSIX backend of platform/process.h.
//
// A watched process is a process descriptor (pidfd), which becomes readable
// when the process ends and, unlike its id, can never come to name another
// process. Kernels without process descriptors get a poll of the id every
// kPollMs instead. The stop signal is an eventfd that is written and never
// read, so it stays readable once set.
#include "platform/process.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lmx::platform {
namespace {

constexpr int kPollMs = 50;

bool is_process_id(uint32_t pid) { return pid != 0 && pid <= static_cast<uint32_t>(INT32_MAX); }

// A descriptor of the process, or -1 with errno set. ENOSYS when the kernel
// has no process descriptors (container filters may report that as EPERM).
int open_process_descriptor(uint32_t pid) {
#if defined(SYS_pidfd_open)
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// The id-polling test: gone from the system, or an own child that has exited
// and waits to be reaped (kill() still finds those).
bool has_ended(uint32_t pid) {
    const auto id = static_cast<pid_t>(pid);
    if (kill(id, 0) == -1 && errno == ESRCH) return true;
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == id;
}

}  // namespace

bool process_is_alive(uint32_t pid) {
    // kill() treats 0 and negative ids as process groups, so they are no answer.
    if (!is_process_id(pid)) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

ProcessWatch::OpenResult ProcessWatch::open(uint32_t pid) {
    close();
    if (!is_process_id(pid)) return {OpenOutcome::process_unavailable, EINVAL};
    const int process = open_process_descriptor(pid);
    if (process == -1) {
        const int error = errno;
        if (error != ENOSYS && error != EPERM) return {OpenOutcome::process_unavailable, static_cast<uint32_t>(error)};
        if (kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) return {OpenOutcome::process_unavailable, ESRCH};
    }
    const int signal = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signal == -1) {
        const int error = errno;
        if (process != -1) ::close(process);
        return {OpenOutcome::signal_unavailable, static_cast<uint32_t>(error)};
    }
    pid_ = pid;
    process_ = process == -1 ? kNone : process;
    signal_ = signal;
    return {OpenOutcome::opened, 0};
}

ProcessWatch::WaitResult ProcessWatch::wait() {
    // The stop signal comes first, so that it wins when both are ready. A
    // negative descriptor is ignored by poll().
    pollfd fds[2] = {{static_cast<int>(signal_), POLLIN, 0}, {static_cast<int>(process_), POLLIN, 0}};
    const int timeout = process_ == kNone ? kPollMs : -1;
    for (;;) {
        const int ready = poll(fds, 2, timeout);
        if (ready == -1) {
            if (errno == EINTR) continue;
            return {WaitOutcome::failed, static_cast<uint32_t>(errno)};
        }
        if ((fds[0].revents | fds[1].revents) & POLLNVAL) return {WaitOutcome::failed, EBADF};
        if (fds[0].revents != 0) return {WaitOutcome::signalled, 0};
        if (fds[1].revents != 0) return {WaitOutcome::process_ended, 0};
        if (process_ == kNone && has_ended(pid_)) return {WaitOutcome::process_ended, 0};
    }
}

void ProcessWatch::signal() {
    // Adding to the counter again changes nothing a waiter can see.
    const uint64_t one = 1;
    while (write(static_cast<int>(signal_), &one, sizeof one) == -1 && errno == EINTR) {
    }
}

void ProcessWatch::close() {
    if (process_ != kNone) ::close(static_cast<int>(process_));
    if (signal_ != kNone) ::close(static_cast<int>(signal_));
    process_ = kNone;
    signal_ = kNone;
    pid_ = 0;
}

}  // namespace lmx::platform
