// The UI-process watchdog: one thread that sleeps until the user-interface
// process ends or the watchdog is destroyed, whichever comes first, and in the
// first case runs the engine's UI-gone action once.
//
// The thread touches only what the action touches (the action must take no
// engine lock, so that it never waits behind a control export). Destroying
// the watchdog sets the watch's stop signal and joins the thread, which then
// returns at once; after that the action can no longer run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/process.h"

namespace lmx {

// lmx_engine_create's message for a failure to allocate or to start the watchdog.
inline constexpr const char* kCreateFailed = "engine: out of memory or cannot start the watchdog thread";

class Watchdog {
public:
    using Action = std::function<void()>;

    // Opens process `pid` for waiting and starts the thread. Null on failure,
    // with nothing left open and the calling thread's message set: -3
    // "engine: cannot watch the UI process <pid> (Win32 error <n>)" when the
    // process cannot be opened, n being the system's error number
    // (GetLastError on Windows, errno on POSIX); -4 kCreateFailed when the
    // stop signal, the thread or memory cannot be had.
    static std::unique_ptr<Watchdog> start(uint32_t pid, Action on_gone);

    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    Watchdog(platform::ProcessWatch watch, Action on_gone);
    void run();

    platform::ProcessWatch watch_;
    Action on_gone_;
    std::thread thread_;
};

}  // namespace lmx
