/*
 * Opens the process watch on the calling thread, so that a failure comes back as null with a
 * message. The watch then moves into an object whose thread waits on it once. The wait's outcome
 * picks the ending: run the action, report a failed wait on stderr, or return silently when
 * stopped.
 */
#include "engine/watchdog.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "api/call_frame.h"
#include "platform/platform.h"

namespace lmx {

std::unique_ptr<Watchdog> Watchdog::start(uint32_t pid, Action on_gone) {
    using Outcome = platform::ProcessWatch::OpenOutcome;
    platform::ProcessWatch watch;
    const platform::ProcessWatch::OpenResult opened = watch.open(pid);
    if (opened.outcome == Outcome::process_unavailable) {
        set_last_error_f<128>(LMX_ERR_UNAVAILABLE, "engine: cannot watch the UI process %lu (Win32 error %lu)",
                              static_cast<unsigned long>(pid), static_cast<unsigned long>(opened.system_error));
        return nullptr;
    }
    if (opened.outcome == Outcome::signal_unavailable) {
        set_last_error(LMX_ERR_NOMEM, kCreateFailed);
        return nullptr;
    }
    try {
        return std::unique_ptr<Watchdog>(new Watchdog(std::move(watch), std::move(on_gone)));
    } catch (const std::exception&) {  // the thread or memory
        set_last_error(LMX_ERR_NOMEM, kCreateFailed);
        return nullptr;
    }
}

// thread_ is declared last in the class, so watch_ and on_gone_ are already built when the new
// thread enters run().
Watchdog::Watchdog(platform::ProcessWatch watch, Action on_gone)
    : watch_(std::move(watch)), on_gone_(std::move(on_gone)), thread_([this] {
          platform::name_this_thread("lmx-watchdog");
          run();
      }) {}

Watchdog::~Watchdog() {
    // Signal before joining, or join() would wait until the process ends. The action must not
    // destroy the watchdog, since a thread cannot join itself.
    watch_.signal();
    thread_.join();
}

void Watchdog::run() {
    using Outcome = platform::ProcessWatch::WaitOutcome;
    const platform::ProcessWatch::WaitResult result = watch_.wait();
    if (result.outcome == Outcome::process_ended) {
        on_gone_();
    } else if (result.outcome == Outcome::failed) {
        // Nothing is known about the process: the input stays open.
        char message[96];
        std::snprintf(message, sizeof message, "watchdog: waiting for the UI process failed (system error %lu)",
                      static_cast<unsigned long>(result.system_error));
        report_on_stderr(message);
    }
}

}  // namespace lmx
